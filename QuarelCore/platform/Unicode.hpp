// Text as a person sees it: user-perceived characters (extended grapheme
// clusters) and white space at the ends of a text. Works on UTF-8; a byte
// that is not valid UTF-8 stands for one character of its own.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarel {

// One emoji (flags, ZWJ sequences, skin tones and variation selectors
// included), one Chinese character, one Hangul syllable or one letter with
// its combining marks each count one.
std::size_t graphemeClusterCount(std::string_view utf8);

// The first `count` user-perceived characters of `utf8` (all of it when it has fewer).
std::string_view leadingGraphemeClusters(std::string_view utf8, std::size_t count);

// `utf8` without the white space and line breaks (Unicode separators, tab,
// CR, LF, VT, FF, NEL) at either end.
std::string_view trimmingWhitespace(std::string_view utf8);

}  // namespace quarel
