// Compact JSON text written straight from values, for files too large to go
// through a Json tree on every save. The text has the form compactJson gives:
// "/" escaped as "\/", UTF-8 kept (invalid bytes become U+FFFD), doubles as
// the shortest text that reads back the same, with ".0" on whole numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarel {

class JsonWriter {
public:
    explicit JsonWriter(size_t expectedSize = 0) { text_.reserve(expectedSize); }

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // A member name; the member's value follows.
    void key(std::string_view name);

    void string(std::string_view value);
    void boolean(bool value);
    void integer(int64_t value);
    // Throws QuarelError for NaN and infinities, which JSON cannot hold.
    void number(double value);
    void null();

    const std::string& text() const { return text_; }
    std::string take() { return std::move(text_); }

private:
    void separate() {
        if (needsComma_) text_ += ',';
        needsComma_ = true;
    }
    void appendEscaped(std::string_view value);

    std::string text_;
    bool needsComma_ = false;
};

}  // namespace quarel
