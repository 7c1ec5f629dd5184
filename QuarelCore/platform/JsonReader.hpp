// A strict pull reader over JSON text (RFC 8259: UTF-8 checked, no trailing
// commas, no comments), for decoding large files straight into records
// without building a Json tree. Syntax errors are QuarelError naming the file,
// line and column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarel {

class JsonReader {
public:
    enum class Kind { object, array, string, number, boolean, null };

    // `file` names the text in error messages; `text` must outlive the reader.
    explicit JsonReader(std::string_view text, std::string file = {});

    // The kind of the value that comes next; a syntax error when none does.
    Kind peek() {
        skipWhitespace();
        if (position_ < text_.size()) {
            switch (text_[position_]) {
                case '{': return Kind::object;
                case '[': return Kind::array;
                case '"': return Kind::string;
                case 't':
                case 'f': return Kind::boolean;
                case 'n': return Kind::null;
                default: {
                    char c = text_[position_];
                    if (c == '-' || (c >= '0' && c <= '9')) return Kind::number;
                }
            }
        }
        noValue();
    }

    void beginObject() {
        expect('{', "应为 \"{\"");
        first_ = true;
    }
    // Moves to the next member of the current object and returns true with its
    // name in key(), or consumes the closing brace and returns false.
    bool nextMember() {
        skipWhitespace();
        if (position_ < text_.size() && text_[position_] == '}') {
            ++position_;
            first_ = false;
            return false;
        }
        if (!first_) {
            if (position_ >= text_.size() || text_[position_] != ',') syntaxError("应为 \",\" 或 \"}\"");
            ++position_;
            skipWhitespace();
        }
        first_ = false;
        readKey();
        return true;
    }
    // The current member's name, valid until the next string or member is read.
    std::string_view key() const { return key_; }

    void beginArray() {
        expect('[', "应为 \"[\"");
        first_ = true;
    }
    // True when another element follows, false after consuming the closing bracket.
    bool nextElement() {
        skipWhitespace();
        if (position_ < text_.size() && text_[position_] == ']') {
            ++position_;
            first_ = false;
            return false;
        }
        if (!first_) {
            if (position_ >= text_.size() || text_[position_] != ',') syntaxError("应为 \",\" 或 \"]\"");
            ++position_;
        }
        first_ = false;
        return true;
    }

    // The next value, which the caller has checked with peek(). A string is
    // valid until the next string or member is read.
    std::string_view readString();
    bool readBoolean();
    void readNull();
    // The number's text, checked against the JSON grammar.
    std::string_view readNumber();
    // The number as the nearest double, with its text in `text`; false when it
    // is too large for a double.
    bool readDouble(double& value, std::string_view& text);

    // Skips one whole value, checking its syntax (and, when `finiteNumbers`,
    // that every number fits a double).
    void skipValue(bool finiteNumbers = false);
    // Only white space may follow the top-level value.
    void finish();

    const std::string& file() const { return file_; }

    [[noreturn]] void syntaxError(std::string_view problem) const;

    // Where `text` first fails to be one JSON document whose numbers all fit
    // a double, worded "第 L 行第 C 列：PROBLEM"; nothing when it does not.
    static std::optional<std::string> firstFault(std::string_view text);

private:
    void skipWhitespace() {
        while (position_ < text_.size()) {
            char c = text_[position_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
            ++position_;
        }
    }
    void expect(char c, std::string_view problem) {
        skipWhitespace();
        if (position_ >= text_.size() || text_[position_] != c) syntaxError(problem);
        ++position_;
    }
    [[noreturn]] void noValue() const;
    void readKey();
    std::string_view parseString(std::string& scratch);
    void appendEscape(std::string& scratch);
    void checkUtf8Sequence();

    std::string_view text_;
    std::string file_;
    size_t position_ = 0;
    bool first_ = false;
    bool placeOnly_ = false;  // messages without "无法解码 FILE：" before the place
    std::string_view key_;
    std::string keyScratch_;
    std::string valueScratch_;
};

}  // namespace quarel
