// Characters as a person counts them, and white space trimmed from the ends.
#include <gtest/gtest.h>

#include "platform/Unicode.hpp"

namespace quarel {
namespace {

// Checks the UTF-8 text helpers: graphemeClusterCount counts characters as a reader sees them,
// excerpt keeps the first 200 such characters of a longer text and appends '…', and
// trimmingWhitespace removes Unicode white space and line breaks from both ends. Malformed or
// truncated bytes are not rejected: each one is counted, kept and cut as a single character.
TEST(Unicode, CountsUserPerceivedCharacters) {
    struct Case {
        const char* what;
        std::string text;
        std::size_t count;
    };
    const Case cases[] = {
        {"empty", "", 0},
        {"ASCII", "sky 1", 5},
        {"Chinese", "天空图层", 4},
        {"CR LF is one", "a\r\nb", 3},
        {"family: ZWJ sequence", "👨‍👩‍👧‍👦", 1},
        {"two flags side by side", "🇨🇳🇯🇵", 2},
        {"odd regional indicator", "🇨🇳🇯", 2},
        {"skin tone modifier", "👍🏽x", 2},
        {"variation selector", "❤️", 1},
        {"combining marks", "e\u0301\u0302a", 2},
        {"Hangul syllable from jamo", "\u1100\u1161\u11A8\u1100\u1161", 2},
        {"keycap", "1\uFE0F\u20E3", 1},
        {"invalid bytes count one each", "a\xFF\xFE" "b", 4},
        {"truncated sequence", "\xE4\xB8", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Regional indicators pair up two by two, so three of them make two characters, and the
        // two bytes of a truncated sequence count as two.
        EXPECT_EQ(graphemeClusterCount(c.text), c.count);
    }
}

TEST(Unicode, ExcerptsKeepTwoHundredCharactersOfALongText) {
    auto times = [](const std::string& piece, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += piece;
        return text;
    };
    struct Case {
        const char* what;
        std::string text;
        std::string excerpt;
    };
    const Case cases[] = {
        {"short", "sky", "sky"},
        {"exactly the limit", times("a", 200), times("a", 200)},
        {"one over", times("a", 201), times("a", 200) + "…"},
        {"huge", times("a", 1 << 20), times("a", 200) + "…"},
        {"Chinese is cut between characters", times("岚", 300), times("岚", 200) + "…"},
        {"invalid bytes count one each", times("\xFF", 300), times("\xFF", 200) + "…"},
        {"a cut never splits a sequence", times("a", 199) + "岚岚", times("a", 199) + "岚…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cut falls after 200 characters, not bytes: with 199 'a' and two 岚 the first 岚 stays
        // whole, and '…' is added only when something was cut.
        EXPECT_EQ(excerpt(c.text), c.excerpt);
    }
}

TEST(Unicode, TrimsWhiteSpaceAndLineBreaksAtBothEnds) {
    struct Case {
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"  a  ", "a"},
        {"\t\r\n a b \n", "a b"},
        {"\u3000天空\u00A0\u2028", "天空"},
        {"\u0085\u2003", ""},
        {"", ""},
        {"x\xFF ", "x\xFF"},
        {" \xE4\xB8", "\xE4\xB8"},
        {"\u200B", "\u200B"},  // zero width space is not white space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // U+3000, U+00A0, U+2028, U+0085 and U+2003 are trimmed as white space, while invalid or
        // truncated bytes at an end stay as text.
        EXPECT_EQ(trimmingWhitespace(c.text), c.trimmed);
    }
}

}  // namespace
}  // namespace quarel
