// Streaming hash-and-copy and the folder and path rules of project assets, on
// POSIX calls so that no step follows a link it was not meant to.
#include "projects/AssetFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/Sha256.hpp"
#include "platform/Unicode.hpp"

namespace quarel::AssetFiles {

namespace fs = std::filesystem;

namespace {

// An open file closed on every way out; a failing close is of no interest
// by then.
class Descriptor {
public:
    // -1 stands for no file; the destructor and the bool test both go by it.
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The source is left holding -1, so only one of the two ever closes the file.
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            // The file already held is closed before the other's is taken, so it does not leak.
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// The system would cut such a path short at the NUL and act on another file.
bool hasNul(const fs::path& path) {
    return path.native().find('\0') != std::string::npos;
}

int openAt(int folder, const fs::path& path, int flags, mode_t mode = 0) {
    // A path with a NUL is reported as a missing file, so callers print the same reason they would
    // for any absent path.
    if (hasNul(path)) {
        errno = ENOENT;
        return -1;
    }
    int fd;
    // A call interrupted by a signal is retried.
    do fd = ::openat(folder, path.c_str(), flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A refusal naming the file, then the system's reason.
[[noreturn]] void withReason(const std::string& refusal, const fs::path& path, int error) {
    // The file's name goes into the message through excerpt, and the path argument is left empty.
    throwSystemError(refusal + excerpt(fileName(path)), "", error);
}

[[noreturn]] void notAFolder(const fs::path& path, int error) { withReason("路径不是普通文件夹：", path, error); }

// lstat reports a link as a link, not as its target. A path with a NUL fails without touching
// errno.
bool statWithoutFollowing(const fs::path& path, struct stat& info) {
    return !hasNul(path) && ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> components(const fs::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : standardizedPath(path)) parts.push_back(part.string());
    return parts;
}

// Size plus modification and status-change times, compared to the nanosecond; if any of them
// differ, the file changed while it was open.
bool unchanged(const struct stat& before, const struct stat& after) {
    return before.st_size == after.st_size && before.st_mtim.tv_sec == after.st_mtim.tv_sec &&
           before.st_mtim.tv_nsec == after.st_mtim.tv_nsec &&
           before.st_ctim.tv_sec == after.st_ctim.tv_sec && before.st_ctim.tv_nsec == after.st_ctim.tv_nsec;
}

QuarelError changedWhileRead() {
    return QuarelError("资源在复制期间发生变化，请重新导入");
}

// Non-blocking, so that a FIFO or a device in place of a file cannot hang the
// open; only regular files get past the status check that follows.
constexpr int sourceFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
// With O_NOFOLLOW and O_DIRECTORY, a link or a non-folder in the last place fails to open.
constexpr int folderFlags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY;

// Without `beneath`, the path is opened directly, and only its last component is kept from being a
// link. With it, each folder below `beneath` is opened relative to the one before. For example,
// beneath /p and source /p/original/a.raw give parts [/, p, original, a.raw]: the loop starts at
// index 2 and opens "original", then a.raw is opened inside it.
Descriptor openSource(const fs::path& source, const std::optional<fs::path>& beneath) {
    if (!beneath) {
        Descriptor input(openAt(AT_FDCWD, source, sourceFlags));
        if (!input) withReason("无法读取原始资源：", source, errno);
        return input;
    }
    // contains requires the source to lie strictly deeper than `beneath`, so `beneath` itself is
    // refused.
    if (!contains(source, *beneath)) throw QuarelError("资源路径超出项目范围");
    Descriptor folder(openAt(AT_FDCWD, standardizedPath(*beneath), folderFlags));
    if (!folder) notAFolder(*beneath, errno);
    std::vector<std::string> parts = components(source);
    for (size_t i = components(*beneath).size(); i + 1 < parts.size(); ++i) {
        Descriptor next(openAt(folder.get(), parts[i], folderFlags));
        if (!next) throw QuarelError("资源缺失或包含符号链接：" + excerpt(fileName(source)));
        // The move assignment closes the folder that was just passed through.
        folder = std::move(next);
    }
    Descriptor input(openAt(folder.get(), parts.back(), sourceFlags));
    if (!input) withReason("无法读取原始资源：", source, errno);
    return input;
}

// The source, once its status shows a regular file; `status` receives it.
Descriptor openRegularFile(const fs::path& source, const std::optional<fs::path>& beneath,
                           struct stat& status) {
    Descriptor input = openSource(source, beneath);
    // The status is taken from the open descriptor, not the path, so the file checked is the one
    // that will be read.
    if (::fstat(input.get(), &status) != 0 || !S_ISREG(status.st_mode))
        throw QuarelError("资源必须是普通文件：" + excerpt(fileName(source)));
    // A regular file: reads may wait for the disk as usual.
    int flags = ::fcntl(input.get(), F_GETFL);
    if (flags >= 0) ::fcntl(input.get(), F_SETFL, flags & ~O_NONBLOCK);
    return input;
}

}  // namespace

AssetFingerprint read(const fs::path& source, const std::optional<fs::path>& into,
                      const std::optional<fs::path>& beneath) {
    struct stat before{};
    // `before` is the size and times every later check compares against.
    Descriptor input = openRegularFile(source, beneath, before);
    ::posix_fadvise(input.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    Descriptor output;
    if (into) {
        // O_EXCL refuses an existing file, and O_NOFOLLOW refuses a link as the last component.
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
        output = Descriptor(openAt(AT_FDCWD, *into, flags, 0600));
        if (!output) withReason("无法创建资源副本：", *into, errno);
        // Exact, whatever the umask took away.
        if (::fchmod(output.get(), 0600) != 0) throwSystemError("无法设置文件权限", into->string(), errno);
    }

    Sha256 digest;
    std::unique_ptr<char[]> buffer(new char[chunkSize]);
    int64_t count = 0;
    for (;;) {
        ssize_t n = ::read(input.get(), buffer.get(), chunkSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwSystemError("无法读取文件", source.string(), errno);
        }
        if (n == 0) break;
        count += n;
        // Grown past the size it had when opened: it has changed, so stop
        // before copying what may never end.
        if (count > before.st_size) throw changedWhileRead();
        digest.update(buffer.get(), static_cast<size_t>(n));
        if (output) writeAll(output.get(), std::string_view(buffer.get(), static_cast<size_t>(n)), *into);
    }

    struct stat after{};
    // A file that shrank, or whose times changed during the read, is refused just as a grown one
    // is.
    if (::fstat(input.get(), &after) != 0 || count != before.st_size || !unchanged(before, after))
        throw changedWhileRead();
    // The copy is flushed to storage before its fingerprint is returned.
    if (output && ::fsync(output.get()) != 0) throwSystemError("无法写入文件", into->string(), errno);
    return AssetFingerprint{digest.finishHex(), count};
}

std::string readBounded(const fs::path& file, const fs::path& beneath, size_t limit) {
    struct stat info{};
    Descriptor input = openRegularFile(file, beneath, info);
    // A file already larger than the limit is refused with EFBIG before any read.
    if (static_cast<uint64_t>(info.st_size) > limit) throwSystemError("无法读取文件", file.string(), EFBIG);
    // Read one byte past the limit, so that a file grown since its status
    // was taken is refused as well.
    std::string text(static_cast<size_t>(info.st_size) + 1, '\0');
    size_t have = 0;
    for (;;) {
        // When the buffer fills, it grows by doubling, up to limit + 1 bytes. For example, with
        // size 10 and limit 15, the buffer starts at 11 bytes; if those fill, it grows to min(16,
        // 22) = 16, and if those 16 fill too, 16 > 15 raises EFBIG.
        if (have == text.size()) {
            if (text.size() > limit) throwSystemError("无法读取文件", file.string(), EFBIG);
            text.resize(std::min(limit + 1, text.size() * 2));
        }
        ssize_t n = ::read(input.get(), text.data() + have, text.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwSystemError("无法读取文件", file.string(), errno);
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    // The text is trimmed to what was read, so a file that shrank yields a shorter text.
    text.resize(have);
    return text;
}

void existingDirectory(const fs::path& path) {
    struct stat info{};
    // A NUL path skips lstat, so ENOENT is supplied here instead of errno.
    if (!statWithoutFollowing(path, info)) notAFolder(path, hasNul(path) ? ENOENT : errno);
    // A link is reported as ELOOP, and anything else that is not a folder as ENOTDIR.
    if (!S_ISDIR(info.st_mode)) notAFolder(path, S_ISLNK(info.st_mode) ? ELOOP : ENOTDIR);
}

void directory(const fs::path& path) {
    struct stat info{};
    // Folders are created only when nothing at all is at the path. A link or a file is left in
    // place, and the check after this refuses it.
    if (!hasNul(path) && !statWithoutFollowing(path, info)) createDirectories(path, 0700);
    existingDirectory(path);
}

bool contains(const fs::path& child, const fs::path& parent) {
    std::vector<std::string> inner = components(child);
    std::vector<std::string> outer = components(parent);
    // The comparison is by components, not by string prefix: /a/bc is not inside /a/b. The child
    // must also be strictly longer than the parent.
    return inner.size() > outer.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

void noLinks(const fs::path& child, const fs::path& parent) {
    if (!contains(child, parent)) throw QuarelError("资源路径超出项目范围");
    existingDirectory(parent);
    std::vector<std::string> parts = components(child);
    fs::path current = standardizedPath(parent);
    // Every component below the parent is checked with lstat in turn. A missing component or a
    // link anywhere is refused.
    for (size_t i = components(parent).size(); i < parts.size(); ++i) {
        current /= parts[i];
        struct stat info{};
        if (!statWithoutFollowing(current, info) || S_ISLNK(info.st_mode))
            throw QuarelError("资源缺失或包含符号链接：" + excerpt(fileName(child)));
    }
}

fs::path packageFile(std::string_view relative, const fs::path& package) {
    const QuarelError invalid("项目资源路径无效");
    // Only "folder/name" is accepted, with the folder "original" or "masks". For example,
    // "masks/m.png" passes, while "masks/a/b", "/x/y", "original/.." and "x/y" are refused.
    if (relative.empty() || relative.front() == '/') throw invalid;
    size_t slash = relative.find('/');
    if (slash == std::string_view::npos || relative.find('/', slash + 1) != std::string_view::npos)
        throw invalid;
    std::string_view folder = relative.substr(0, slash);
    std::string_view name = relative.substr(slash + 1);
    for (std::string_view piece : {folder, name}) {
        if (piece.empty() || piece == "." || piece == ".." || piece.find('\0') != std::string_view::npos)
            throw invalid;
    }
    if (folder != "original" && folder != "masks") throw invalid;
    return package / fs::path(std::string(relative));
}

fs::path resolvedPath(const fs::path& path) {
    fs::path standard = standardizedPath(path);
    // A path with a NUL is returned standardized, without touching the file system.
    if (hasNul(standard)) return standard;
    std::error_code error;
    // weakly_canonical resolves links in the part of the path that exists; on an error or an empty
    // result, the standardized input is returned instead.
    fs::path resolved = fs::weakly_canonical(standard, error);
    if (error || resolved.empty()) return standard;
    return standardizedPath(resolved);
}

void moveItem(const fs::path& from, const fs::path& to) {
    // A false result from moveWithoutReplacing is reported as EEXIST.
    if (!moveWithoutReplacing(from, to)) throwSystemError("无法将 " + from.string() + " 移动到", to.string(), EEXIST);
}

void makeReadOnly(const fs::path& path) {
    if (hasNul(path)) throwSystemError("无法设置文件权限", path.string(), ENOENT);
    // chmod follows a link to its target, and leaves the file readable by everyone and writable by
    // no one.
    if (::chmod(path.c_str(), 0444) != 0) throwSystemError("无法设置文件权限", path.string(), errno);
}

void removeItem(const fs::path& path) noexcept {
    if (path.empty() || hasNul(path)) return;
    std::error_code error;
    // Folders are removed with their contents. Errors go into `error` and are dropped, as are
    // empty and NUL paths, so nothing escapes this noexcept function.
    fs::remove_all(path, error);
}

}  // namespace quarel::AssetFiles
