// The utf8proc adapter: its tables and break rules follow the Unicode
// standard, so cluster boundaries are not hand-maintained here.
#include "platform/Unicode.hpp"

#include <cstdint>

#include <utf8proc.h>

namespace quarel {

namespace {

constexpr utf8proc_int32_t replacementCharacter = 0xFFFD;

// Decodes the code point at `offset`; an invalid byte becomes U+FFFD of length one.
utf8proc_int32_t decodeAt(std::string_view text, std::size_t offset, std::size_t& length) {
    utf8proc_int32_t codepoint = 0;
    utf8proc_ssize_t read = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + offset),
                                             static_cast<utf8proc_ssize_t>(text.size() - offset), &codepoint);
    if (read <= 0) {
        length = 1;
        return replacementCharacter;
    }
    length = static_cast<std::size_t>(read);
    return codepoint;
}

bool isWhitespace(utf8proc_int32_t codepoint) {
    if ((codepoint >= 0x09 && codepoint <= 0x0D) || codepoint == 0x85) return true;
    switch (utf8proc_category(codepoint)) {
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
            return true;
        default:
            return false;
    }
}

}  // namespace

namespace {

// Counts clusters up to `limit`; `end` is the byte offset where the last counted one ends.
std::size_t countClusters(std::string_view utf8, std::size_t limit, std::size_t& end) {
    std::size_t count = 0;
    utf8proc_int32_t state = 0;
    utf8proc_int32_t previous = 0;
    end = utf8.size();
    for (std::size_t offset = 0, length = 0; offset < utf8.size(); offset += length) {
        utf8proc_int32_t codepoint = decodeAt(utf8, offset, length);
        if (offset == 0 || utf8proc_grapheme_break_stateful(previous, codepoint, &state)) {
            if (count == limit) {
                end = offset;
                return count;
            }
            ++count;
        }
        previous = codepoint;
    }
    return count;
}

}  // namespace

std::size_t graphemeClusterCount(std::string_view utf8) {
    std::size_t end = 0;
    return countClusters(utf8, std::string_view::npos, end);
}

std::string_view leadingGraphemeClusters(std::string_view utf8, std::size_t count) {
    std::size_t end = 0;
    countClusters(utf8, count, end);
    return utf8.substr(0, end);
}

std::string_view trimmingWhitespace(std::string_view utf8) {
    std::size_t begin = 0;
    while (begin < utf8.size()) {
        std::size_t length = 0;
        if (!isWhitespace(decodeAt(utf8, begin, length))) break;
        begin += length;
    }
    // From the back: step over continuation bytes to the start of the last code point.
    std::size_t end = utf8.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(utf8[start]) & 0xC0) == 0x80)
            --start;
        std::size_t length = 0;
        utf8proc_int32_t codepoint = decodeAt(utf8, start, length);
        if (start + length != end) {
            // The bytes before `end` are not one whole code point: the last byte alone is invalid.
            start = end - 1;
            codepoint = replacementCharacter;
        }
        if (!isWhitespace(codepoint)) break;
        end = start;
    }
    return utf8.substr(begin, end - begin);
}

std::string excerpt(std::string_view utf8) {
    // Counted in code points, not clusters: a cluster has no bound on its
    // length, and the cut must bound what is repeated whatever the text.
    std::size_t end = 0;
    for (std::size_t kept = 0; end < utf8.size() && kept < excerptLength; ++kept) {
        std::size_t length = 0;
        decodeAt(utf8, end, length);
        end += length;
    }
    if (end == utf8.size()) return std::string(utf8);
    return std::string(utf8.substr(0, end)) + "…";
}

}  // namespace quarel
