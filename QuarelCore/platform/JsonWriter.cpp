// Direct compact JSON output.
#include "platform/JsonWriter.hpp"

#include <charconv>
#include <cmath>

#include "platform/Error.hpp"

namespace quarel {

namespace {

// Length of the valid UTF-8 sequence starting at `p`, or 0.
size_t validSequenceLength(const unsigned char* p, const unsigned char* end) {
    unsigned char c = p[0];
    size_t left = static_cast<size_t>(end - p);
    auto continuation = [&](size_t i) { return i < left && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) return continuation(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 2) return 0;
        if (c == 0xE0 && p[1] < 0xA0) return 0;  // overlong
        if (c == 0xED && p[1] > 0x9F) return 0;  // surrogates
        return continuation(1) && continuation(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 2) return 0;
        if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
        if (c == 0xF4 && p[1] > 0x8F) return 0;  // above U+10FFFF
        return continuation(1) && continuation(2) && continuation(3) ? 4 : 0;
    }
    return 0;
}

}  // namespace

void JsonWriter::beginObject() {
    separate();
    text_ += '{';
    needsComma_ = false;
}

void JsonWriter::endObject() {
    text_ += '}';
    needsComma_ = true;
}

void JsonWriter::beginArray() {
    separate();
    text_ += '[';
    needsComma_ = false;
}

void JsonWriter::endArray() {
    text_ += ']';
    needsComma_ = true;
}

void JsonWriter::key(std::string_view name) {
    separate();
    appendEscaped(name);
    text_ += ':';
    needsComma_ = false;
}

void JsonWriter::string(std::string_view value) {
    separate();
    appendEscaped(value);
}

void JsonWriter::boolean(bool value) {
    separate();
    text_ += value ? "true" : "false";
}

void JsonWriter::integer(int64_t value) {
    separate();
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text_.append(buffer, result.ptr);
}

void JsonWriter::number(double value) {
    if (!std::isfinite(value)) throw QuarelError("无法编码 JSON：数值不是有限数");
    separate();
    char buffer[40];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    text_.append(buffer, result.ptr);
    // Whole numbers keep a fraction so that they read back as floating point.
    if (std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)).find_first_of(".e") ==
        std::string_view::npos)
        text_ += ".0";
}

void JsonWriter::null() {
    separate();
    text_ += "null";
}

void JsonWriter::appendEscaped(std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    text_ += '"';
    auto* p = reinterpret_cast<const unsigned char*>(value.data());
    auto* end = p + value.size();
    while (p < end) {
        // Copy the run of bytes that need no attention in one go.
        auto* run = p;
        while (p < end && *p >= 0x20 && *p < 0x80 && *p != '"' && *p != '\\' && *p != '/') ++p;
        text_.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        if (p == end) break;
        unsigned char c = *p;
        if (c >= 0x80) {
            size_t length = validSequenceLength(p, end);
            if (length == 0) {
                text_ += "\xEF\xBF\xBD";
                ++p;
            } else {
                text_.append(reinterpret_cast<const char*>(p), length);
                p += length;
            }
            continue;
        }
        ++p;
        switch (c) {
            case '"': text_ += "\\\""; break;
            case '\\': text_ += "\\\\"; break;
            case '/': text_ += "\\/"; break;
            case '\b': text_ += "\\b"; break;
            case '\f': text_ += "\\f"; break;
            case '\n': text_ += "\\n"; break;
            case '\r': text_ += "\\r"; break;
            case '\t': text_ += "\\t"; break;
            default:
                text_ += "\\u00";
                text_ += hex[c >> 4];
                text_ += hex[c & 0xF];
        }
    }
    text_ += '"';
}

}  // namespace quarel
