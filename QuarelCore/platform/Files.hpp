// File primitives shared by every subsystem: whole-file reads, atomic
// replacement, folder creation with owner-only permissions, and the one way
// a path typed by a user is made absolute and standardised.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quarel {

// Throws QuarelError naming the file and the system's reason, or its size
// when it holds more than `maximumSize` bytes (a device never ends).
std::string readFile(const std::filesystem::path& path, std::size_t maximumSize = SIZE_MAX);

// Appends what is left of `fd` to `data`, stopping once `data` holds more
// than `maximumSize` bytes. Returns 0, or the errno of a read that failed.
int readUpTo(int fd, std::string& data, std::size_t maximumSize);

// All of `data` to the descriptor, retrying short writes; failures name `path`.
void writeAll(int fd, std::string_view data, const std::filesystem::path& path);

// Whether an atomic write also survives a power cut: `unflushed` skips the
// flushes, for files worth nothing after a crash (requests, the pid).
enum class Durability { flushed, unflushed };

// Who may read a written file: anyone, or its owner alone (a secret such as an access token).
enum class Readers { anyone, owner };

// Writes into a temporary file beside `path`, flushes it to disk, renames it
// over `path` and flushes the folder: readers see the old or the new bytes.
// On failure the temporary file is removed and `path` is untouched.
void writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                         Durability durability = Durability::flushed, Readers readers = Readers::anyone);

// The same for a file that must not exist yet: the move into place refuses
// to replace anything, so a file created at `path` meanwhile is kept (the
// write then fails with the system's "File exists").
void writeNewFileAtomically(const std::filesystem::path& path, std::string_view data);

// Whether anything is at `path`, a dangling link included (links are not followed).
bool entryExists(const std::filesystem::path& path);

// Refuses, before any work is spent on it, a new file at `path` that could
// not be created: its folder missing, read-only or not a folder, its name
// too long. Throws QuarelError `failure`, the path and the system's reason.
void checkCreatable(const std::filesystem::path& path, const std::string& failure);

// Renames `from` (a file or a folder) to `to` unless something exists at
// `to` (atomically where the file system allows), then flushes the folder.
// False, moving nothing, when something exists there; other failures throw
// the system's reason.
bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// A file written in pieces and published whole, for contents too large to
// hold twice: the pieces go to a temporary file beside `path`, and commit()
// flushes it to disk and renames it over `path`. Destroyed without commit()
// (a failure on the way), it removes the temporary file and `path` is
// untouched. The disk starts writing pieces as they come, so that commit()
// waits only for the last of them.
class AtomicFileWriter {
public:
    // `replace`: the commit replaces an existing file; otherwise it refuses to.
    explicit AtomicFileWriter(std::filesystem::path path, bool replace = true,
                              Durability durability = Durability::flushed, Readers readers = Readers::anyone);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    void write(std::string_view data);
    // The pieces one after the other, in as few system calls as they allow.
    void write(std::span<const std::string_view> pieces);
    // Waits until what was written is on disk; commit() does it when not done yet.
    void flush();
    void commit();

private:
    std::filesystem::path path_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    bool committed_ = false;
    bool replace_ = true;
    bool flushed_ = false;
    Durability durability_ = Durability::flushed;
    uint64_t written_ = 0;
    uint64_t flushRequested_ = 0;

    void startWriteback();
};

// Creates `path` and any missing parents; each folder created gets `mode`.
// Existing folders keep their permissions.
void createDirectories(const std::filesystem::path& path, mode_t mode = 0700);

// The last component of the path, "." and ".." resolved lexically and
// trailing slashes ignored: "/" for the root, "" for the empty path.
std::string fileName(const std::filesystem::path& path);

// Absolute against the current directory, "." and ".." removed lexically,
// no trailing slash; links are not resolved.
std::filesystem::path standardizedPath(const std::filesystem::path& path);

}  // namespace quarel
