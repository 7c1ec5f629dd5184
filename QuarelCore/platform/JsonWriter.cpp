// Direct compact JSON output.
#include "platform/JsonWriter.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "platform/Error.hpp"

namespace quarel {

namespace {

// Length of the valid UTF-8 sequence starting at `p`, or 0.
size_t validSequenceLength(const unsigned char* p, const unsigned char* end) {
    // Returns a length only for a shortest-form sequence of a Unicode scalar value; ASCII bytes,
    // stray continuation bytes and leads 0xC0, 0xC1 and 0xF5 to 0xFF all reach the final 0.
    unsigned char c = p[0];
    size_t left = static_cast<size_t>(end - p);
    // continuation(i) also checks that byte i lies before `end`, so a sequence cut short by the
    // end of the text gives 0 and is never read past.
    auto continuation = [&](size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return continuation(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        // p[1] is needed by the two range checks below; for example, E0 9F 80 would be an overlong
        // form and gives 0.
        if (left < 2) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
        if (c == 0xED && p[1] > 0x9F) return 0;  // surrogates
        return continuation(1) && continuation(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 2) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
        // For example, F4 90 80 80 would lie above U+10FFFF and gives 0.
        if (c == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
        return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

// True when one of the eight bytes at `p` is a quote, a backslash, a slash, a
// control character or not ASCII (may also be true for a plain byte after such a one).
bool hasSpecialByte(const unsigned char* p) {
    constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    uint64_t v;
    // memcpy reads the eight bytes without any alignment requirement; callers only call this while
    // at least eight bytes remain.
    std::memcpy(&v, p, 8);
    uint64_t quote = v ^ (ones * '"'), backslash = v ^ (ones * '\\'), slash = v ^ (ones * '/');
    // XOR turns a matching byte into zero, and (x - 1) & ~x then sets that byte's high bit; v -
    // 0x20 sets it for bytes below 0x20, for example 0x1F - 0x20 borrows to 0xFF; v itself carries
    // it for bytes of 0x80 and above. A borrow can also mark the following byte, which only sends
    // that byte through the slower byte loop.
    uint64_t found = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) |
                     ((slash - ones) & ~slash) | (v - ones * 0x20) | v;
    return (found & highs) != 0;
}

}  // namespace

JsonWriter::JsonWriter(size_t expectedSize)
    : buffer_(new char[bufferSize]), cursor_(buffer_.get()), limit_(buffer_.get() + bufferSize) {
    // Only reserves room; the text still grows past expectedSize when needed.
    text_.reserve(expectedSize);
}

JsonWriter::JsonWriter(std::function<void(std::string_view)> sink)
    : buffer_(new char[bufferSize]),
      cursor_(buffer_.get()),
      limit_(buffer_.get() + bufferSize),
      sink_(std::move(sink)) {}

void JsonWriter::flush() {
    // The cursor is reset before the text is handed over, so the buffer is empty afterwards; an
    // empty buffer hands nothing to the sink.
    std::string_view pending(buffer_.get(), static_cast<size_t>(cursor_ - buffer_.get()));
    cursor_ = buffer_.get();
    if (pending.empty()) return;
    if (sink_)
        sink_(pending);
    else
        text_.append(pending);
}

std::string JsonWriter::take() {
    flush();
    // With a sink every byte has gone to the sink, so the string returned here is then empty.
    return std::move(text_);
}

void JsonWriter::put(const char* data, size_t size) {
    // Flushing first keeps the output in order; a piece larger than the whole 65536-byte buffer
    // then bypasses it entirely.
    if (static_cast<size_t>(limit_ - cursor_) < size) {
        flush();
        if (size > bufferSize) {
            if (sink_)
                sink_(std::string_view(data, size));
            else
                text_.append(data, size);
            return;
        }
    }
    std::memcpy(cursor_, data, size);
    cursor_ += size;
}

void JsonWriter::beginObject() {
    separate();
    put('{');
    // Cleared so that the first member or element inside gets no comma.
    needsComma_ = false;
}

void JsonWriter::endObject() {
    put('}');
    // A closed container counts as a finished value, so a following sibling is preceded by a
    // comma.
    needsComma_ = true;
}

void JsonWriter::beginArray() {
    separate();
    put('[');
    needsComma_ = false;
}

void JsonWriter::endArray() {
    put(']');
    needsComma_ = true;
}

void JsonWriter::key(std::string_view name) {
    separate();
    appendEscaped(name);
    put(':');
    // Cleared so that the member's value, which calls separate(), is not preceded by a comma.
    needsComma_ = false;
}

void JsonWriter::plainKey(std::string_view name) {
    // Longer names go through key(), so room() is never asked for more than 60 + 3 = 63 bytes,
    // within its 64-byte limit; shorter names are copied without any escaping.
    if (name.size() > 60) return key(name);
    separate();
    char* out = room(name.size() + 3);
    *out++ = '"';
    std::memcpy(out, name.data(), name.size());
    out += name.size();
    *out++ = '"';
    *out++ = ':';
    cursor_ = out;
    needsComma_ = false;
}

void JsonWriter::string(std::string_view value) {
    separate();
    appendEscaped(value);
}

void JsonWriter::boolean(bool value) {
    separate();
    if (value)
        put("true", 4);
    else
        put("false", 5);
}

void JsonWriter::integer(int64_t value) {
    separate();
    // 24 bytes hold the 20 characters of the most negative int64_t.
    char* p = room(24);
    cursor_ = std::to_chars(p, p + 24, value).ptr;
}

void JsonWriter::number(double value) {
    // Checked before separate(), so a rejected value leaves needsComma_ unchanged.
    if (!std::isfinite(value)) throw QuarelError("无法编码 JSON：数值不是有限数");
    separate();
    char* p = room(40);
    // Limited to 38 bytes so that the two bytes of ".0" still fit in the 40 reserved.
    char* end = std::to_chars(p, p + 38, value).ptr;
    // Whole numbers keep a fraction so that they read back as floating point.
    const char* c = p;
    while (c < end && *c != '.' && *c != 'e') ++c;
    // For example, 3.0 prints as "3" and becomes "3.0", while 1e21 prints as "1e+21", whose 'e'
    // keeps it unchanged.
    if (c == end) {
        *end++ = '.';
        *end++ = '0';
    }
    cursor_ = end;
}

void JsonWriter::null() {
    separate();
    put("null", 4);
}

void JsonWriter::appendEscaped(std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    put('"');
    auto* p = reinterpret_cast<const unsigned char*>(value.data());
    auto* end = p + value.size();
    while (p < end) {
        // Copy the run of bytes that need no attention in one go.
        auto* run = p;
        while (end - p >= 8 && !hasSpecialByte(p)) p += 8;
        while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\' && *p != '/') ++p;
        put(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        if (p == end) break;
        unsigned char c = *p;
        if (c >= 0x80) {
            size_t length = validSequenceLength(p, end);
            if (length == 0) {
                // Only the one invalid byte is skipped, so the next byte is tried as a new lead;
                // for example, C0 41 gives U+FFFD followed by "A".
                put("\xEF\xBF\xBD", 3);
                ++p;
            } else {
                put(reinterpret_cast<const char*>(p), length);
                p += length;
            }
            continue;
        }
        ++p;
        // Six bytes hold the longest escape, a backslash, 'u' and four hex digits.
        char* out = room(6);
        *out++ = '\\';
        switch (c) {
            case '"': *out++ = '"'; break;
            case '\\': *out++ = '\\'; break;
            case '/': *out++ = '/'; break;
            case '\b': *out++ = 'b'; break;
            case '\f': *out++ = 'f'; break;
            case '\n': *out++ = 'n'; break;
            case '\r': *out++ = 'r'; break;
            case '\t': *out++ = 't'; break;
            default:
                *out++ = 'u';
                *out++ = '0';
                *out++ = '0';
                *out++ = hex[c >> 4];
                *out++ = hex[c & 0xF];
        }
        cursor_ = out;
    }
    put('"');
}

}  // namespace quarel
