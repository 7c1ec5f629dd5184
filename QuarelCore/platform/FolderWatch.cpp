// inotify on one folder; events are only a wake-up, never read for names.
#include "platform/FolderWatch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <thread>

namespace quarel {

FolderWatch::FolderWatch(const std::filesystem::path& folder) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // On any failure fd_ stays -1, and wait() falls back to sleeping the whole timeout.
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

void FolderWatch::wait(std::chrono::milliseconds timeout) {
    if (fd_ < 0) {
        std::this_thread::sleep_for(timeout);
        return;
    }
    pollfd watch{fd_, POLLIN, 0};
    // A timeout and a poll error return alike; the caller re-checks the folder either way.
    if (::poll(&watch, 1, static_cast<int>(timeout.count())) <= 0) return;
    alignas(inotify_event) char events[4096];
    // Drains every queued event, since the descriptor is non-blocking and read fails once it is
    // empty, so the next wait() blocks until something new arrives.
    while (::read(fd_, events, sizeof events) > 0) {
    }
}

}  // namespace quarel
