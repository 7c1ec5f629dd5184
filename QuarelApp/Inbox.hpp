// The request folder as a queue: names of request files in arrival order,
// woken at once by inotify, with a scan for what was waiting at start; and
// the careful read of one request file.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace quarel::app {

class Inbox {
public:
    explicit Inbox(std::filesystem::path folder);
    ~Inbox();
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;

    // The next request file's name, waiting at most `timeout`. Returns nothing
    // on time-out or when `stopFd` or `wakeFd` (if not negative) becomes readable.
    std::optional<std::string> next(std::chrono::milliseconds timeout, int stopFd, int wakeFd = -1);

    // The request was answered or skipped; forget it.
    void done(const std::string& name);

private:
    void scan();
    void drainEvents();
    void enqueue(const std::string& name);

    std::filesystem::path folder_;
    int inotify_ = -1;
    std::deque<std::string> queue_;
    std::set<std::string> queued_;
};

// A request file: "*.json", not hidden (temporary files of atomic writes are).
bool isRequestName(const std::string& name);

// Far above any real request; a larger one is refused unread.
inline constexpr std::size_t maximumRequestSize = std::size_t(64) << 20;

// What was found under a request's name, and its text when it was read
// (`gone`: nothing to read now, left where it is).
struct RequestFile {
    enum class Status { read, gone, notAFile, tooLarge };
    Status status = Status::gone;
    std::string text;
};

// Reads FOLDER/NAME when it is a regular file of at most maximumRequestSize
// bytes. Anyone can put anything in the inbox: a link is not followed and a
// FIFO or device is not waited on, so no entry can hold the service up.
RequestFile readRequest(const std::filesystem::path& folder, const std::string& name);

// Moves FOLDER/NAME into FOLDER/rejected/ (under a fresh name when that one
// is taken), or removes it when it cannot be moved, so that no later start
// meets it again.
void setAside(const std::filesystem::path& folder, const std::string& name);

}  // namespace quarel::app
