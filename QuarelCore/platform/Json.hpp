// The project's one JSON layer: parsing and the two text forms the system
// writes. Compact text escapes "/" as "\/" and keeps UTF-8 unescaped; pretty
// text sorts members, indents and leaves slashes plain. Integers stay
// integers; doubles print as the shortest text that reads back the same.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quarel {

using Json = nlohmann::json;

// Strict parse; the top level must be an object or an array. Failures are
// QuarelError with the parser's message and position.
Json parseJson(std::string_view text);

std::string compactJson(const Json& value);
std::string prettyJson(const Json& value);

}  // namespace quarel
