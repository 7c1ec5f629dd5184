// Text as a person sees it: user-perceived characters (extended grapheme
// clusters), white space at the ends of a text, and the excerpt of a long
// text a message repeats. Works on UTF-8; a byte that is not valid UTF-8
// stands for one character of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarel {

// One emoji (flags, ZWJ sequences, skin tones and variation selectors
// included), one Chinese character, one Hangul syllable or one letter with
// its combining marks each count one.
std::size_t graphemeClusterCount(std::string_view utf8);

// The first `count` user-perceived characters of `utf8` (all of it when it has fewer).
std::string_view leadingGraphemeClusters(std::string_view utf8, std::size_t count);

// How much of a request's text a message repeats.
inline constexpr std::size_t excerptLength = 200;

// `utf8` as a message repeats it: its first excerptLength characters, and
// "…" when there is more, so that a huge input never comes back whole.
std::string excerpt(std::string_view utf8);

// `utf8` without the white space and line breaks (Unicode separators, tab,
// CR, LF, VT, FF, NEL) at either end.
std::string_view trimmingWhitespace(std::string_view utf8);

}  // namespace quarel
