// Clearing leftovers at start and holding the reserve, on POSIX calls that
// never follow a link out of the library.
#include "LibraryUpkeep.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "Inbox.hpp"
#include "platform/PendingOutputs.hpp"

namespace quarel::app {

namespace fs = std::filesystem;

namespace {

bool isTemporary(const std::string& name) { return name.size() > 5 && name.front() == '.' && name.ends_with(".tmp"); }

bool isStaging(const std::string& name) { return name.starts_with(".import-"); }

// Calls `remove` for every entry of `folder` whose name and lstat match.
template <class Matches>
void clear(const fs::path& folder, Matches matches) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        struct stat info{};
        if (::lstat(entry.path().c_str(), &info) != 0) continue;
        if (!matches(entry.path().filename().string(), info)) continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);  // a link is removed, not followed
    }
}

}  // namespace

void clearLeftovers(const fs::path& root) {
    auto temporary = [](const std::string& name, const struct stat& info) {
        return S_ISREG(info.st_mode) && isTemporary(name);
    };
    for (const char* folder : {"", "outbox", "masks"}) clear(root / folder, temporary);

    auto staging = [](const std::string& name, const struct stat& info) {
        return S_ISDIR(info.st_mode) && isStaging(name);
    };
    for (const char* folder : {"originals", "masks"}) clear(root / folder, staging);

    PendingOutputs::removeRecorded(root / pendingOutputs);
    // A marker of a request held by the run that ended.
    clear(root / "working", [](const std::string&, const struct stat& info) { return S_ISREG(info.st_mode); });

    using Clock = std::chrono::system_clock;
    const time_t dayAgo = Clock::to_time_t(Clock::now() - std::chrono::hours(24));
    clear(root / "outbox", [&](const std::string& name, const struct stat& info) {
        return S_ISREG(info.st_mode) && isRequestName(name) && info.st_mtime < dayAgo;
    });
}

SpaceReserve::SpaceReserve(const fs::path& root) : root_(root), file_(root / ".reserve") {
    std::lock_guard lock(mutex_);
    restoreLocked();
}

bool SpaceReserve::release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    return ::unlink(file_.c_str()) == 0;
}

void SpaceReserve::restore() {
    std::lock_guard lock(mutex_);
    restoreLocked();
}

void SpaceReserve::restoreLocked() {
    if (held_) return;
    struct stat info{};
    if (::lstat(file_.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == size &&
        info.st_blocks * 512 >= size) {
        held_ = true;
        return;
    }
    // Taking the last free megabyte would only make the next save fail.
    struct statvfs disk{};
    if (::statvfs(root_.c_str(), &disk) != 0 || static_cast<double>(disk.f_bavail) * disk.f_frsize < 2.0 * size) return;
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    held_ = ::ftruncate(fd, 0) == 0 && ::posix_fallocate(fd, 0, size) == 0;
    ::close(fd);
    if (!held_) ::unlink(file_.c_str());
}

}  // namespace quarel::app
