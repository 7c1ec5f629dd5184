// The request folder as a queue: names of request files in arrival order,
// woken at once by inotify, with a scan for what was waiting at start.
#pragma once

#include <chrono>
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

}  // namespace quarel::app
