// Handing a request to the editor application through the library folders
// and printing its answer.
#pragma once

#include <filesystem>

#include "platform/Json.hpp"

namespace quarel::cli {

// Makes sure the editor application runs, writes the request, waits for the
// answer and prints it. Returns the exit status: 0 when the answer's `ok` is
// the boolean true, else 1.
int exchange(const std::filesystem::path& root, const Json& request);

}  // namespace quarel::cli
