// Strict JSON pull reading.
#include "platform/JsonReader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/Error.hpp"
#include "platform/Json.hpp"

namespace quarel {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Stands for itself inside a JSON string.
bool isPlainAscii(char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
}

// True when one of the eight bytes at `p` is a quote, a backslash, a control
// character or not ASCII (may also be true for a plain byte after such a one).
bool hasSpecialByte(const char* p) {
    // Each byte of `ones` is 1 and each byte of `highs` is 0x80; multiplying `ones` by a byte
    // repeats that byte in all eight lanes.
    constexpr uint64_t ones = 0x0101010101010101, highs = 0x8080808080808080;
    uint64_t v;
    std::memcpy(&v, p, 8);
    // XOR with the repeated byte turns every byte equal to it into zero.
    uint64_t quote = v ^ (ones * '"'), backslash = v ^ (ones * '\\');
    // (x - ones) & ~x sets a lane's high bit when that lane is zero. v - ones*0x20 sets it when a
    // byte is below 0x20, and v itself sets it for bytes of 0x80 and up. Borrows between lanes are
    // why a plain byte can also be flagged.
    uint64_t found = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | (v - ones * 0x20) | v;
    return (found & highs) != 0;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point as one to four UTF-8 bytes. appendEscape passes only non-surrogates or
// combined pairs, which are at most 0x10FFFF; for example, 0x1F600 becomes F0 9F 98 80.
void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

// text_ is a view, so the caller's text must outlive the reader and every string_view the reader
// returns.
JsonReader::JsonReader(std::string_view text, std::string file) : text_(text), file_(std::move(file)) {}

void JsonReader::syntaxError(std::string_view problem) const {
    std::string message;
    // With placeOnly_ set, only the place and the problem remain. The position is clamped to the
    // text's length before it is located.
    if (!placeOnly_) message = file_.empty() ? "无法解码：" : "无法解码 " + file_ + "：";
    message += textPlace(text_, std::min(position_, text_.size()));
    message += problem;
    throw QuarelError(message);
}

// A standalone strict pass that reports only the first fault as text. finiteNumbers makes it
// refuse numbers a double cannot hold, and placeOnly_ leaves out the "无法解码" prefix.
std::optional<std::string> JsonReader::firstFault(std::string_view text) {
    JsonReader reader(text);
    reader.placeOnly_ = true;
    // nlohmann passes over a byte-order mark; the fault lies after it.
    if (text.starts_with("\xEF\xBB\xBF")) reader.position_ = 3;
    try {
        reader.skipValue(true);
        reader.finish();
    } catch (const QuarelError& error) {
        return error.message();
    }
    return std::nullopt;
}

// Distinguishes running off the end of the text from finding a byte that cannot start a value.
void JsonReader::noValue() const {
    syntaxError(position_ >= text_.size() ? "文本意外结束，应为一个值" : "应为一个值");
}

void JsonReader::readKey() {
    if (position_ >= text_.size() || text_[position_] != '"') syntaxError("应为成员名（字符串）");
    // Member names are mostly short plain ASCII; take those without the general path.
    size_t end = position_ + 1;
    while (end < text_.size() && isPlainAscii(text_[end])) ++end;
    // The fast scan stopped at the closing quote, so the name has no escapes or non-ASCII bytes
    // and can point straight into the input.
    if (end < text_.size() && text_[end] == '"') {
        key_ = text_.substr(position_ + 1, end - position_ - 1);
        position_ = end + 1;
    } else {
        // Names with escapes are decoded into keyScratch_, kept apart from valueScratch_ so that a
        // key view still holds while the member's string value is decoded.
        key_ = parseString(keyScratch_);
    }
    expect(':', "应为 \":\"");
}

std::string_view JsonReader::readString() {
    skipWhitespace();
    if (position_ >= text_.size() || text_[position_] != '"') syntaxError("应为字符串");
    return parseString(valueScratch_);
}

bool JsonReader::readBoolean() {
    skipWhitespace();
    // substr clamps at the end of the text, so a short tail simply fails to compare equal.
    if (text_.substr(position_, 4) == "true") {
        position_ += 4;
        return true;
    }
    if (text_.substr(position_, 5) == "false") {
        position_ += 5;
        return false;
    }
    syntaxError("应为 true 或 false");
}

void JsonReader::readNull() {
    skipWhitespace();
    if (text_.substr(position_, 4) != "null") syntaxError("应为 null");
    position_ += 4;
}

// Checks the number grammar and returns the literal without converting it. A leading 0 takes no
// more integer digits, so in "012" the number ends after "0" and the "12" is refused by whatever
// reads next.
std::string_view JsonReader::readNumber() {
    skipWhitespace();
    const char* begin = text_.data() + position_;
    const char* end = text_.data() + text_.size();
    const char* p = begin;
    auto digits = [&] {
        const char* first = p;
        while (p < end && isDigit(*p)) ++p;
        return p != first;
    };
    if (p < end && *p == '-') ++p;
    if (p < end && *p == '0') {
        ++p;
    } else if (!digits()) {
        syntaxError("数值格式无效");
    }
    if (p < end && *p == '.') {
        ++p;
        if (!digits()) syntaxError("数值格式无效");
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        if (p < end && (*p == '+' || *p == '-')) ++p;
        if (!digits()) syntaxError("数值格式无效");
    }
    position_ += static_cast<size_t>(p - begin);
    return std::string_view(begin, static_cast<size_t>(p - begin));
}

namespace {

// Eight ASCII digits at once (as in simdjson and fast_float).
uint64_t loadEight(const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// True when every byte's high nibble is 3 and adding 6 does not carry into it, which holds exactly
// for '0' through '9'.
bool eightDigits(uint64_t v) {
    return ((v & 0xF0F0F0F0F0F0F0F0) | (((v + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) ==
           0x3333333333333333;
}

uint32_t eightDigitValue(uint64_t v) {
    constexpr uint64_t mask = 0x000000FF000000FF;
    constexpr uint64_t mul1 = 0x000F424000000064;  // 100 + (1000000 << 32)
    constexpr uint64_t mul2 = 0x0000271000000001;  // 1 + (10000 << 32)
    v -= 0x3030303030303030;
    v = (v * 10) + (v >> 8);
    v = (((v & mask) * mul1) + (((v >> 16) & mask) * mul2)) >> 32;
    return static_cast<uint32_t>(v);
}

// Exactly representable powers of ten.
constexpr double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

// Checks the grammar like readNumber while gathering the decimal digits into one integer and a
// power of ten. For "12.5" the mantissa is 125 and the exponent is -1, and one division, 125 / 10,
// gives 12.5.
bool JsonReader::readDouble(double& value, std::string_view& text) {
    skipWhitespace();
    const char* begin = text_.data() + position_;
    const char* end = text_.data() + text_.size();
    const char* p = begin;
    bool negative = p < end && *p == '-';
    if (negative) ++p;
    // The digits are gathered while the grammar is checked; up to 19 fit.
    uint64_t mantissa = 0;
    size_t digits = 0;
    if (p < end && *p == '0') {
        ++p;
    } else {
        const char* first = p;
        while (p < end && isDigit(*p)) mantissa = mantissa * 10 + static_cast<uint64_t>(*p++ - '0');
        // A lone '-' or an empty literal is refused here.
        if (p == first) syntaxError("数值格式无效");
        digits = static_cast<size_t>(p - first);
    }
    int exponent = 0;
    if (p < end && *p == '.') {
        const char* first = ++p;
        // Fraction digits are folded in eight at a time while eight remain. Past 19 digits the
        // mantissa may wrap, but then the fast path below is not taken and from_chars reads the
        // text itself.
        while (end - p >= 8 && eightDigits(loadEight(p))) {
            mantissa = mantissa * 100000000 + eightDigitValue(loadEight(p));
            p += 8;
        }
        while (p < end && isDigit(*p)) mantissa = mantissa * 10 + static_cast<uint64_t>(*p++ - '0');
        if (p == first) syntaxError("数值格式无效");
        digits += static_cast<size_t>(p - first);
        // Capped at 100000 digits, as the exponent is below, so the int arithmetic stays in range;
        // such exponents are far beyond any double anyway.
        exponent = -static_cast<int>(std::min<size_t>(static_cast<size_t>(p - first), 100000));
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool down = p < end && *p == '-';
        if (p < end && (*p == '+' || *p == '-')) ++p;
        const char* first = p;
        int power = 0;
        while (p < end && isDigit(*p)) {
            if (power < 100000) power = power * 10 + (*p - '0');
            ++p;
        }
        if (p == first) syntaxError("数值格式无效");
        exponent += down ? -power : power;
    }
    position_ += static_cast<size_t>(p - begin);
    text = std::string_view(begin, static_cast<size_t>(p - begin));

    // Clinger's fast path: a mantissa of at most 2^53 and an exact power of ten
    // make one correctly rounded operation. The rest goes the general way.
    if (digits <= 19 && mantissa <= (uint64_t{1} << 53) &&
        (mantissa == 0 || (exponent >= -22 && exponent <= 22))) {
        double magnitude = static_cast<double>(mantissa);
        // Zero skips the scaling, so any exponent is accepted and the sign is still applied below:
        // "-0e500" gives -0.0.
        if (mantissa != 0) {
            magnitude = exponent < 0 ? magnitude / powersOfTen[-exponent] : magnitude * powersOfTen[exponent];
        }
        value = negative ? -magnitude : magnitude;
        return true;
    }
    // Reached for more than 19 digits, mantissas above 2^53 or exponents outside ±22; from_chars
    // rounds correctly from the full text.
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec == std::errc()) return true;
    // Too small to represent reads as zero or a subnormal; too large is refused.
    std::string copy(text);
    // from_chars leaves value untouched on out_of_range, so strtod supplies zero or a subnormal on
    // underflow and an infinity on overflow, which returns false.
    value = std::strtod(copy.c_str(), nullptr);
    return std::isfinite(value);
}

// Uses an explicit stack of open containers, where true means object. After each scalar or newly
// opened container, the inner loop closes finished containers until one has another member or
// element, or until the stack empties and the value is done.
void JsonReader::skipValue(bool finiteNumbers) {
    // Iterative, so that deeply nested unknown values cannot exhaust the stack.
    std::vector<bool> containers;  // true: object
    for (;;) {
        switch (peek()) {
            case Kind::object:
                beginObject();
                containers.push_back(true);
                break;
            case Kind::array:
                beginArray();
                containers.push_back(false);
                break;
            case Kind::string: readString(); break;
            case Kind::number:
                if (finiteNumbers) {
                    const size_t start = position_;
                    double value;
                    std::string_view number;
                    if (!readDouble(value, number)) {
                        // The position is reset to the literal's start so that the message points
                        // at the number, not past it.
                        position_ = start;
                        syntaxError("数值超出范围");
                    }
                } else {
                    readNumber();
                }
                break;
            case Kind::boolean: readBoolean(); break;
            case Kind::null: readNull(); break;
        }
        for (;;) {
            if (containers.empty()) return;
            if (containers.back() ? nextMember() : nextElement()) break;
            containers.pop_back();
        }
    }
}

void JsonReader::finish() {
    skipWhitespace();
    if (position_ != text_.size()) syntaxError("值之后有多余的内容");
}

// Returns the decoded text; it points into the input when the string has no
// escapes, else into `scratch`.
std::string_view JsonReader::parseString(std::string& scratch) {
    // The caller has already checked that this byte is the quote.
    ++position_;  // opening quote
    size_t start = position_;
    // Eight bytes at a time while none of them needs a closer look.
    while (position_ + 8 <= text_.size() && !hasSpecialByte(text_.data() + position_)) position_ += 8;
    bool escaped = false;
    for (;;) {
        // Plain printable ASCII is by far the most common; step over it quickly.
        while (position_ < text_.size()) {
            unsigned char c = static_cast<unsigned char>(text_[position_]);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            // Once an escape has been seen, every later byte is copied into scratch; before that,
            // the result is still a slice of the input.
            if (escaped) scratch += static_cast<char>(c);
            ++position_;
        }
        if (position_ >= text_.size()) syntaxError("字符串没有结束");
        unsigned char c = static_cast<unsigned char>(text_[position_]);
        if (c == '"') {
            ++position_;
            if (escaped) return scratch;
            return text_.substr(start, position_ - 1 - start);
        }
        if (c == '\\') {
            if (!escaped) {
                // At the first backslash the plain prefix is copied, so scratch holds the whole
                // decoded text so far; this assign also discards whatever an earlier call left in
                // scratch.
                scratch.assign(text_.data() + start, position_ - start);
                escaped = true;
            }
            appendEscape(scratch);
        } else if (c < 0x20) {
            syntaxError("字符串中有未转义的控制字符");
        } else {
            size_t sequence = position_;
            checkUtf8Sequence();
            // Non-ASCII bytes are validated as one UTF-8 sequence and copied unchanged.
            if (escaped) scratch.append(text_.data() + sequence, position_ - sequence);
        }
    }
}

void JsonReader::appendEscape(std::string& scratch) {
    ++position_;  // backslash
    if (position_ >= text_.size()) syntaxError("字符串没有结束");
    char c = text_[position_++];
    switch (c) {
        case '"': scratch += '"'; return;
        case '\\': scratch += '\\'; return;
        case '/': scratch += '/'; return;
        case 'b': scratch += '\b'; return;
        case 'f': scratch += '\f'; return;
        case 'n': scratch += '\n'; return;
        case 'r': scratch += '\r'; return;
        case 't': scratch += '\t'; return;
        case 'u': break;
        // Steps back so that the error points at the letter after the backslash.
        default: --position_; syntaxError("无效的转义序列");
    }
    auto readHex = [&]() -> uint32_t {
        if (position_ + 4 > text_.size()) syntaxError("无效的 \\u 转义");
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hexValue(text_[position_ + static_cast<size_t>(i)]);
            if (digit < 0) syntaxError("无效的 \\u 转义");
            value = value * 16 + static_cast<uint32_t>(digit);
        }
        position_ += 4;
        return value;
    };
    uint32_t code = readHex();
    // A low surrogate may appear only after a high one.
    if (code >= 0xDC00 && code <= 0xDFFF) syntaxError("孤立的低位代理项");
    if (code >= 0xD800 && code <= 0xDBFF) {
        if (text_.substr(position_, 2) != "\\u") syntaxError("高位代理项后缺少低位代理项");
        position_ += 2;
        uint32_t low = readHex();
        if (low < 0xDC00 || low > 0xDFFF) syntaxError("高位代理项后缺少低位代理项");
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    appendUtf8(scratch, code);
}

void JsonReader::checkUtf8Sequence() {
    // Reads past the end as 0, which fails every continuation test, so a truncated sequence is
    // refused.
    auto byte = [&](size_t i) -> unsigned {
        return position_ + i < text_.size() ? static_cast<unsigned char>(text_[position_ + i]) : 0;
    };
    auto continuation = [&](size_t i) { return (byte(i) & 0xC0) == 0x80; };
    unsigned c = byte(0);
    size_t length = 0;
    // C0 and C1 could only start overlong forms, so valid two-byte leads begin at C2.
    if (c >= 0xC2 && c <= 0xDF) {
        length = continuation(1) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
        // After E0 the second byte must be A0 or more, which rules out overlong forms; after ED it
        // must be at most 9F, which excludes the surrogate range.
        bool ok = continuation(1) && continuation(2) && !(c == 0xE0 && byte(1) < 0xA0) &&
                  !(c == 0xED && byte(1) > 0x9F);
        length = ok ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4) {
        // After F0 the second byte must be 90 or more, which rules out overlong forms; after F4 it
        // must be at most 8F, which keeps code points at or below 0x10FFFF. Leads from F5 up keep
        // length 0.
        bool ok = continuation(1) && continuation(2) && continuation(3) && !(c == 0xF0 && byte(1) < 0x90) &&
                  !(c == 0xF4 && byte(1) > 0x8F);
        length = ok ? 4 : 0;
    }
    // Also reached for stray continuation bytes (80–BF) and for C0 or C1 leads.
    if (length == 0) syntaxError("字符串不是有效的 UTF-8");
    position_ += length;
}

}  // namespace quarel
