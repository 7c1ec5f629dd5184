// File primitives on POSIX calls, reporting failures with file and reason.
#include "platform/Files.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/Error.hpp"
#include "platform/Uuid.hpp"

namespace quarel {

namespace fs = std::filesystem;

void writeAll(int fd, std::string_view data, const fs::path& path) {
    const char* p = data.data();
    size_t left = data.size();
    // Each pass writes what is left: a short write of n bytes moves the start by n and retries the
    // rest, and an interrupted call is simply repeated.
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwSystemError("无法写入文件", path.string(), errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

namespace {

void syncFolder(const fs::path& folder) {
    // Best effort: a folder that cannot be opened is not flushed and no error is raised; the empty
    // parent of a bare file name means the current directory.
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

int readUpTo(int fd, std::string& data, std::size_t maximumSize) {
    char buffer[1 << 16];
    // The test runs before each read, so reading stops once data passes maximumSize, by at most
    // one 64 KiB buffer; the caller sees the excess by size. With SIZE_MAX it reads to end of
    // file.
    while (data.size() <= maximumSize) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return 0;
}

std::string readFile(const fs::path& path, std::size_t maximumSize) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throwSystemError("无法读取文件", path.string(), errno);
    std::string data;
    struct stat info{};
    // Reserving from fstat saves regrowth for regular files; a size of 0, as pipes and many
    // special files report, reserves nothing.
    if (::fstat(fd, &info) == 0 && info.st_size > 0)
        data.reserve(std::min(static_cast<size_t>(info.st_size), maximumSize));
    // The descriptor is closed before either failure is thrown, so no way out of here leaks it.
    const int error = readUpTo(fd, data, maximumSize);
    ::close(fd);
    if (error) throwSystemError("无法读取文件", path.string(), error);
    if (data.size() > maximumSize)
        throw QuarelError("文件过大：" + path.string() + "（最多 " + std::to_string(maximumSize >> 20) + " MiB）");
    return data;
}

void writeFileAtomically(const fs::path& path, std::string_view data, Durability durability, Readers readers) {
    AtomicFileWriter file(path, true, durability, readers);
    file.write(data);
    file.commit();
}

void writeNewFileAtomically(const fs::path& path, std::string_view data) {
    AtomicFileWriter file(path, false);
    file.write(data);
    file.commit();
}

bool entryExists(const fs::path& path) {
    struct stat info{};
    // A name with an embedded NUL is reported absent, since c_str would end it early and stat a
    // shorter path.
    return path.native().find('\0') == std::string::npos && ::lstat(path.c_str(), &info) == 0;
}

void checkCreatable(const fs::path& path, const std::string& failure) {
    int error = path.native().find('\0') != std::string::npos ? EINVAL
                : path.filename().native().size() > NAME_MAX  ? ENAMETOOLONG
                                                              : 0;
    if (error == 0) {
        // A real create-and-delete in the target folder catches a missing, read-only or non-folder
        // parent at once; the probe's own name is short, so the real name's length is checked
        // apart.
        const fs::path probe = path.parent_path() / ("." + newUUID() + ".tmp");
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) error = errno;
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.c_str());
        }
    }
    if (error != 0) throwSystemError(failure, path.string(), error);
}

bool moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    int error = 0;
    if (from.native().find('\0') != std::string::npos || to.native().find('\0') != std::string::npos) {
        error = EINVAL;  // the system would see a shorter name
    } else if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        error = errno;
    }
    // These errors mean the flag is unsupported; link then fails with EEXIST on an existing name,
    // and only the last fallback checks and renames in two steps.
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        // A file system without the flag: a hard link refuses an existing name just as well.
        error = ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        if (error == 0) {
            ::unlink(from.c_str());
        } else if (error == EPERM || error == EOPNOTSUPP) {
            // Nor hard links (folders, FAT and the like): check, then rename.
            error = entryExists(to) ? EEXIST : ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        }
    }
    // EEXIST from renameat2, link or the existence check all mean nothing was moved.
    if (error == EEXIST) return false;
    // Named by where it was going: the source is often a temporary name of ours.
    if (error != 0) throwSystemError("无法将文件移动到", to.string(), error);
    syncFolder(to.parent_path());
    return true;
}

AtomicFileWriter::AtomicFileWriter(fs::path path, bool replace, Durability durability, Readers readers)
    : path_(std::move(path)), replace_(replace), durability_(durability) {
    // The temporary sits in the same folder so the final rename stays on one file system, and a
    // fresh UUID with O_EXCL never reuses an existing file.
    temporary_ = path_.parent_path() / ("." + path_.filename().string() + "." + newUUID() + ".tmp");
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, readers == Readers::owner ? 0600 : 0644);
    if (fd_ < 0) throwSystemError("无法写入文件", path_.string(), errno);
}

AtomicFileWriter::~AtomicFileWriter() {
    // After commit the temporary name no longer exists; a commit that threw after closing left fd_
    // at -1, so only the unlink runs.
    if (committed_) return;
    if (fd_ >= 0) ::close(fd_);
    ::unlink(temporary_.c_str());
}

void AtomicFileWriter::write(std::string_view data) {
    // fd_ is -1 after commit, so writing to a committed writer throws EBADF.
    if (fd_ < 0) throwSystemError("无法写入文件", path_.string(), EBADF);
    writeAll(fd_, data, path_);
    written_ += data.size();
    startWriteback();
}

void AtomicFileWriter::write(std::span<const std::string_view> pieces) {
    if (fd_ < 0) throwSystemError("无法写入文件", path_.string(), EBADF);
    std::vector<iovec> vectors;
    vectors.reserve(std::min<size_t>(pieces.size(), IOV_MAX));
    size_t next = 0;
    while (next < pieces.size()) {
        vectors.clear();
        // Batches of at most IOV_MAX vectors, as writev takes no more; empty pieces take no slot.
        for (; next < pieces.size() && vectors.size() < IOV_MAX; ++next)
            if (!pieces[next].empty())
                vectors.push_back({const_cast<char*>(pieces[next].data()), pieces[next].size()});
        // Short writes resume inside the piece they stopped in.
        for (size_t first = 0; first < vectors.size();) {
            ssize_t n = ::writev(fd_, vectors.data() + first, static_cast<int>(vectors.size() - first));
            if (n < 0) {
                if (errno == EINTR) continue;
                throwSystemError("无法写入文件", path_.string(), errno);
            }
            written_ += static_cast<uint64_t>(n);
            // Consumes n bytes from the front: after 10 bytes of pieces of 4 and 8, the first is
            // done and the second starts 6 bytes in with 2 left.
            for (size_t done = static_cast<size_t>(n); done > 0 && first < vectors.size();) {
                const size_t step = std::min(done, vectors[first].iov_len);
                vectors[first].iov_base = static_cast<char*>(vectors[first].iov_base) + step;
                vectors[first].iov_len -= step;
                done -= step;
                if (vectors[first].iov_len == 0) ++first;
            }
        }
        startWriteback();
    }
}

void AtomicFileWriter::startWriteback() {
    if (durability_ == Durability::unflushed) return;
    // Start writeback of each few megabytes now rather than all of it at
    // commit; the final fsync still makes it durable.
    constexpr uint64_t step = 4 << 20;
    // With written_ at 5 MiB and nothing requested, bytes 0 to 5 MiB are queued and the next
    // request waits until 9 MiB; the result is ignored, as this only starts writes early.
    if (written_ - flushRequested_ >= step) {
        ::sync_file_range(fd_, static_cast<off_t>(flushRequested_),
                          static_cast<off_t>(written_ - flushRequested_), SYNC_FILE_RANGE_WRITE);
        flushRequested_ = written_;
    }
}

void AtomicFileWriter::flush() {
    if (fd_ < 0) throwSystemError("无法写入文件", path_.string(), EBADF);
    // With unflushed durability nothing is synced, yet flushed_ is set so commit does not call
    // this again.
    if (durability_ == Durability::flushed && ::fsync(fd_) != 0) throwSystemError("无法写入文件", path_.string(), errno);
    flushed_ = true;
}

void AtomicFileWriter::commit() {
    if (!flushed_) flush();
    int fd = fd_;
    // fd_ goes to -1 before close so that, if close or the rename fails, the destructor does not
    // close it twice but still removes the temporary.
    fd_ = -1;
    if (::close(fd) != 0) throwSystemError("无法写入文件", path_.string(), errno);
    if (replace_) {
        if (::rename(temporary_.c_str(), path_.c_str()) != 0) throwSystemError("无法替换文件", path_.string(), errno);
    } else if (!moveWithoutReplacing(temporary_, path_)) {
        throwSystemError("无法写入文件", path_.string(), EEXIST);
    }
    // Set only once the file is in place; any earlier throw leaves the cleanup to the destructor.
    committed_ = true;
    if (durability_ == Durability::flushed) syncFolder(path_.parent_path());
}

void createDirectories(const fs::path& path, mode_t mode) {
    fs::path current;
    for (const auto& part : path) {
        current /= part;
        // The root and the empty part a trailing slash yields are not folders to create.
        if (part == "/" || part.empty()) continue;
        if (::mkdir(current.c_str(), mode) == 0) {
            ::chmod(current.c_str(), mode);  // exact, whatever the umask
            continue;
        }
        int error = errno;
        struct stat info{};
        if (error == EEXIST && ::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        // EEXIST on something that is not a folder is reported as ENOTDIR, which names the real
        // problem.
        throwSystemError("无法创建文件夹", current.string(), error == EEXIST ? ENOTDIR : error);
    }
}

fs::path standardizedPath(const fs::path& path) {
    // From /home/u, "a/../b/" becomes "/home/u/b/" after normalising and "/home/u/b" once the
    // trailing slash is dropped; "/" alone stays as it is.
    fs::path absolute = path.is_absolute() ? path : fs::current_path() / path;
    fs::path normal = absolute.lexically_normal();
    std::string text = normal.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

std::string fileName(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    std::string name = fs::path(text).filename().string();
    // For "/a/b/" the name is "b"; the root has no filename, so "/" comes back, and the empty path
    // gives "".
    return name.empty() ? text : name;
}

}  // namespace quarel
