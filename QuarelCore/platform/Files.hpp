// File primitives shared by every subsystem: whole-file reads, atomic
// replacement, folder creation with owner-only permissions, and the one way
// a path typed by a user is made absolute and standardised.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace quarel {

// Throws QuarelError naming the file and the system's reason.
std::string readFile(const std::filesystem::path& path);

// Writes into a temporary file beside `path`, flushes it to disk, renames it
// over `path` and flushes the folder: readers see the old or the new bytes.
// On failure the temporary file is removed and `path` is untouched.
void writeFileAtomically(const std::filesystem::path& path, std::string_view data);

// Creates `path` and any missing parents; each folder created gets `mode`.
// Existing folders keep their permissions.
void createDirectories(const std::filesystem::path& path, mode_t mode = 0700);

// Absolute against the current directory, "." and ".." removed lexically,
// no trailing slash; links are not resolved.
std::filesystem::path standardizedPath(const std::filesystem::path& path);

}  // namespace quarel
