// The project's one JSON layer: parsing and the two text forms the system
// writes. Compact text escapes "/" as "\/" and keeps UTF-8 unescaped; pretty
// text sorts members, indents and leaves slashes plain. Integers stay
// integers; doubles print as the shortest text that reads back the same.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quarel {

using Json = nlohmann::json;

// Nesting of arrays and objects deeper than this is refused: the parser and
// the writers recurse once per level, and no document of ours comes near it.
inline constexpr std::size_t maximumJsonDepth = 512;

// Strict parse; the top level must be an object or an array, unless
// `anyValue` (the caller then words its own refusal of the rest). Text holding
// a NUL, raw or escaped, is refused, as is nesting deeper than maximumJsonDepth.
// Failures are QuarelError with the parser's message and position.
Json parseJson(std::string_view text, bool anyValue = false);

// Where byte `at` of `text` stands, as messages name it: "第 L 行第 C 列："
// (lines and characters counted from one).
std::string textPlace(std::string_view text, std::size_t at);

std::string compactJson(const Json& value);
std::string prettyJson(const Json& value);

}  // namespace quarel
