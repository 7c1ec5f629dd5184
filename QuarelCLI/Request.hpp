// Turning the command line into the request object.
#pragma once

#include <string>
#include <vector>

#include "platform/Json.hpp"

namespace quarel::cli {

// Removes every "--data-dir PATH" pair; throws when a --data-dir has no path.
std::vector<std::string> withoutDataDir(std::vector<std::string> arguments);

// Builds the request from the arguments left after the data-dir pairs:
// the command first, then options and positional arguments in any order.
Json buildRequest(const std::vector<std::string>& arguments);

}  // namespace quarel::cli
