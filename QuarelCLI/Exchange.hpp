// Handing a request to the editor application through the library folders.
// The client and the MCP server share it.
#pragma once

#include <filesystem>

#include "platform/Json.hpp"

namespace quarel::cli {

// Makes sure the editor application runs, writes the request and waits for
// the answer, an object. Throws QuarelError when the application cannot be
// started or does not answer in time.
Json exchange(const std::filesystem::path& root, const Json& request);

// Whether the answer's `ok` is the boolean true.
bool answerIsOk(const Json& answer);

}  // namespace quarel::cli
