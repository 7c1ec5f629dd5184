// Lines from a file descriptor, each at most `limit` bytes. A longer line is
// reported once and the rest of it skipped, so memory stays bounded whatever
// arrives.
#pragma once

#include <cstddef>
#include <string>

namespace quarel::mcp {

class LineReader {
public:
    enum class Status { line, overlong, end };

    LineReader(int fd, size_t limit);

    // The next line without its "\n" (nor a "\r" before it); the last line
    // needs no "\n". `end` once the input is exhausted.
    Status next(std::string& line);

private:
    int fd_;
    size_t limit_;
    std::string buffer_;
    size_t start_ = 0;    // where the unread part of buffer_ begins
    size_t scanned_ = 0;  // how far past start_ no "\n" was found
    bool skipping_ = false;
    bool ended_ = false;

    void fill();
};

}  // namespace quarel::mcp
