// Reads in blocks and keeps only the line in progress.
#include "LineReader.hpp"

#include <unistd.h>

#include <cerrno>

namespace quarel::mcp {

namespace {

constexpr size_t blockSize = 1 << 16;

}  // namespace

LineReader::LineReader(int fd, size_t limit) : fd_(fd), limit_(limit) {}

// Each turn looks for a newline past what was already scanned; without one it drops or keeps the
// partial line and reads another block. With limit 10, a 16-byte line ending in \n inside one
// block reports overlong and resumes after the \n; a longer line still unterminated after a block
// is discarded, reported overlong once, and skipping_ swallows the rest up to its \n.
LineReader::Status LineReader::next(std::string& line) {
    for (;;) {
        size_t newline = buffer_.find('\n', start_ + scanned_);
        if (newline != std::string::npos) {
            bool skipped = skipping_;
            // The length tested includes a \r that would be stripped.
            if (!skipped && newline - start_ > limit_) {
                start_ = newline + 1;
                scanned_ = 0;
                return Status::overlong;
            }
            if (!skipped) {
                line.assign(buffer_, start_, newline - start_);
                if (!line.empty() && line.back() == '\r') line.pop_back();
            }
            start_ = newline + 1;
            scanned_ = 0;
            skipping_ = false;
            if (!skipped) return Status::line;
            continue;
        }
        // The next search starts after these bytes, so a long line is not rescanned on every fill.
        scanned_ = buffer_.size() - start_;
        if (skipping_) {
            buffer_.clear();
            start_ = scanned_ = 0;
        } else if (scanned_ > limit_) {
            buffer_.clear();
            start_ = scanned_ = 0;
            skipping_ = true;
            return Status::overlong;
        }
        if (ended_) {
            // Unterminated bytes at end of input form a last line; the following call finds the
            // buffer empty and returns end.
            bool rest = !skipping_ && start_ < buffer_.size();
            if (rest) line.assign(buffer_, start_);
            buffer_.clear();
            start_ = scanned_ = 0;
            skipping_ = false;
            return rest ? Status::line : Status::end;
        }
        fill();
    }
}

void LineReader::fill() {
    // Lines already handed out are dropped before the buffer grows.
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    size_t size = buffer_.size();
    buffer_.resize(size + blockSize);
    ssize_t n;
    do {
        n = ::read(fd_, buffer_.data() + size, blockSize);
    } while (n < 0 && errno == EINTR);
    // A failed read, like a zero-byte read, ends the input; the buffer is cut back to the bytes
    // actually read.
    buffer_.resize(size + static_cast<size_t>(n > 0 ? n : 0));
    if (n <= 0) ended_ = true;
}

}  // namespace quarel::mcp
