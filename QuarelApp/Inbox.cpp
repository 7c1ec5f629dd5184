// inotify watch on the request folder; a full scan at start and after an
// event overflow, ordered by modification time so earlier requests go first.
// Request files are opened without trusting what they are.
#include "Inbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/Uuid.hpp"

namespace quarel::app {

namespace fs = std::filesystem;

// The length test turns away ".json" by itself (5 characters), while "a.json" (6) passes.
bool isRequestName(const std::string& name) {
    return name.size() > 5 && name.front() != '.' && name.ends_with(".json");
}

Inbox::Inbox(fs::path folder) : folder_(std::move(folder)) {
    // Non-blocking, so drainEvents' read returns at once when no events are left.
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) throwSystemError("无法监视文件夹", folder_.string(), errno);
    // Only files closed after writing or renamed into the folder are reported, so a half-written
    // file raises no event.
    if (::inotify_add_watch(inotify_, folder_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
        // errno is saved first because close may overwrite it.
        int error = errno;
        ::close(inotify_);
        throwSystemError("无法监视文件夹", folder_.string(), error);
    }
    // The scan runs after the watch is in place, so a file that arrives in between is seen by at
    // least one of the two; queued_ drops the duplicate.
    scan();
}

Inbox::~Inbox() {
    if (inotify_ >= 0) ::close(inotify_);
}

void Inbox::enqueue(const std::string& name) {
    // A name stays in queued_ from here until done(), even after next() pops it, so a new event
    // for a request being handled does not queue it again.
    if (!isRequestName(name) || queued_.count(name)) return;
    queued_.insert(name);
    queue_.push_back(name);
}

void Inbox::scan() {
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
        std::string name = entry.path().filename().string();
        if (!isRequestName(name) || queued_.count(name)) continue;
        auto time = entry.last_write_time(error);
        // A file whose time cannot be read sorts first; equal times fall back to name order
        // through the pair comparison.
        found.emplace_back(error ? fs::file_time_type::min() : time, name);
    }
    std::sort(found.begin(), found.end());
    for (const auto& [time, name] : found) enqueue(name);
}

void Inbox::drainEvents() {
    // Room for 16 events whose names are of the longest length.
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    for (;;) {
        ssize_t n = ::read(inotify_, buffer, sizeof buffer);
        // Once the queue is empty the non-blocking read fails, which ends the drain; errors end it
        // too.
        if (n <= 0) return;
        for (char* p = buffer; p < buffer + n;) {
            auto* event = reinterpret_cast<inotify_event*>(p);
            // After an overflow, events were lost, so a full rescan picks up whatever they named.
            if (event->mask & IN_Q_OVERFLOW)
                scan();
            else if (event->len > 0)
                enqueue(event->name);
            // Each record is its header plus `len` bytes of name, padding included.
            p += sizeof(inotify_event) + event->len;
        }
    }
}

std::optional<std::string> Inbox::next(std::chrono::milliseconds timeout, int stopFd, int wakeFd) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Pending events are drained before the deadline check, so a name that is already waiting
        // is returned even with a zero timeout.
        drainEvents();
        if (!queue_.empty()) {
            std::string name = queue_.front();
            queue_.pop_front();
            return name;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        // poll ignores a negative descriptor, which is how the default wakeFd of -1 takes no part.
        pollfd fds[3] = {{inotify_, POLLIN, 0}, {stopFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int ready = ::poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        // An interrupted poll goes round the loop again and waits for the time that is left.
        if (ready < 0 && errno != EINTR) return std::nullopt;
        // A stop or wake returns nothing even when events are also ready; they stay pending for
        // the next call.
        if ((fds[1].revents | fds[2].revents) & POLLIN) return std::nullopt;
    }
}

void Inbox::done(const std::string& name) {
    queued_.erase(name);
}

RequestFile readRequest(const fs::path& folder, const std::string& name) {
    using Status = RequestFile::Status;
    const fs::path path = folder / name;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    // A link (not followed) or a socket never becomes a request; anything else
    // may pass, like a lack of descriptors, and the file is met again later.
    if (fd < 0) return {errno == ELOOP || errno == ENXIO ? Status::notAFile : Status::gone, {}};
    struct stat info{};
    RequestFile file;
    // The checks are made on the opened descriptor, so they apply to the file that is then read,
    // not to whatever the name points to later.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        file.status = Status::notAFile;
    } else if (static_cast<std::size_t>(info.st_size) > maximumRequestSize) {
        file.status = Status::tooLarge;
    } else {
        file.text.reserve(static_cast<std::size_t>(info.st_size));
        const int error = readUpTo(fd, file.text, maximumRequestSize);
        // Grown past the limit as it was read: not a request a client wrote whole.
        file.status = error ? Status::gone : file.text.size() > maximumRequestSize ? Status::tooLarge : Status::read;
    }
    ::close(fd);
    // Only a full read keeps its text, so a partly read file that is too large or gone returns
    // nothing.
    if (file.status != Status::read) file.text.clear();
    return file;
}

void setAside(const fs::path& folder, const std::string& name) {
    const fs::path rejected = folder / "rejected";
    const fs::path entry = folder / name;
    try {
        createDirectories(rejected);
        // The plain name is tried first; when it is taken in rejected/, a fresh UUID suffix is
        // added.
        if (moveWithoutReplacing(entry, rejected / name) ||
            moveWithoutReplacing(entry, rejected / (name + "." + newUUID())))
            return;
    } catch (const QuarelError&) {
    }
    // Reached when both moves fail or either throws; the error_code form of remove_all does not
    // throw, and it also removes a directory with its contents.
    std::error_code error;
    fs::remove_all(entry, error);
}

}  // namespace quarel::app
