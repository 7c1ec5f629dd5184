// Compact JSON text written straight from values, for files too large to go
// through a Json tree on every save. The text has the form compactJson gives:
// "/" escaped as "\/", UTF-8 kept (invalid bytes become U+FFFD), doubles as
// the shortest text that reads back the same, with ".0" on whole numbers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quarel {

class JsonWriter {
public:
    // Collects the text in memory for take().
    explicit JsonWriter(size_t expectedSize = 0);
    // Hands the text to `sink` in pieces as it is produced; flush() hands over the rest.
    explicit JsonWriter(std::function<void(std::string_view)> sink);

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    // A member name; the member's value follows.
    void key(std::string_view name);
    // A member name that needs no escaping (a field name of the program's own).
    void plainKey(std::string_view name);

    void string(std::string_view value);
    void boolean(bool value);
    void integer(int64_t value);
    // Throws QuarelError for NaN and infinities, which JSON cannot hold.
    void number(double value);
    void null();

    void flush();
    // The collected text (in-memory writers only).
    std::string take();

private:
    static constexpr size_t bufferSize = 1 << 16;

    void separate() {
        if (needsComma_) put(',');
        needsComma_ = true;
    }
    void put(char c) {
        if (cursor_ == limit_) flush();
        *cursor_++ = c;
    }
    void put(const char* data, size_t size);
    // At least `size` (at most 64) free bytes at cursor_.
    char* room(size_t size) {
        if (static_cast<size_t>(limit_ - cursor_) < size) flush();
        return cursor_;
    }
    void appendEscaped(std::string_view value);

    std::unique_ptr<char[]> buffer_;
    char* cursor_;
    char* limit_;
    std::function<void(std::string_view)> sink_;
    std::string text_;
    bool needsComma_ = false;
};

}  // namespace quarel
