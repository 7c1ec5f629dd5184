// The careful file primitives under preserved originals and project packages:
// one streaming pass that hashes a file and may copy it at the same time, and
// the folder and path rules that keep every asset inside its package and away
// from symbolic links. Internal to the project code; paths given here are
// expected standardised (see standardizedPath) unless a function says
// otherwise.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "projects/AssetFingerprint.hpp"

namespace quarel::AssetFiles {

// The size of one read: memory use stays flat whatever the file's size.
inline constexpr std::size_t chunkSize = 1 << 20;

// Hashes `source` in one pass and, given `into`, writes a byte-exact copy
// there: created exclusively with permissions 600 and flushed to disk. A
// source that is a link, not a regular file, or changes while it is read is
// refused. Given `beneath`, the source must lie inside that folder and is
// reached one component at a time without following any link, so that it
// cannot be redirected after the caller checked it. A failed copy is left
// where it is: callers copy into staging folders that they remove.
AssetFingerprint read(const std::filesystem::path& source,
                      const std::optional<std::filesystem::path>& into = std::nullopt,
                      const std::optional<std::filesystem::path>& beneath = std::nullopt);

// The whole of a small file inside `beneath`, reached as `read` reaches it;
// a file larger than `limit` bytes is refused before any of it is read.
std::string readBounded(const std::filesystem::path& file, const std::filesystem::path& beneath,
                        std::size_t limit);

// Succeeds only for an existing real folder; a link to a folder is refused.
void existingDirectory(const std::filesystem::path& path);

// Creates the folder (with missing parents, 700) when nothing is there, then
// requires it to be a real folder.
void directory(const std::filesystem::path& path);

// Textual test on standardised components: true when `parent`'s components
// are the first ones of `child` and `child` has more. Case-sensitive, no link
// resolved; a path never contains itself.
bool contains(const std::filesystem::path& child, const std::filesystem::path& parent);

// Requires `child` to lie inside the real folder `parent` with every step on
// the way from `parent` existing and none a symbolic link.
void noLinks(const std::filesystem::path& child, const std::filesystem::path& parent);

// A manifest path ("original/NAME" or "masks/NAME") as a file inside
// `package`; anything else is refused.
std::filesystem::path packageFile(std::string_view relative, const std::filesystem::path& package);

// Standardised, then its links resolved as far as the path exists. Never
// fails: what cannot be resolved stays as written.
std::filesystem::path resolvedPath(const std::filesystem::path& path);

// Renames `from` to `to`, refusing to replace anything already at `to`, and
// flushes the folder that received it.
void moveItem(const std::filesystem::path& from, const std::filesystem::path& to);

// Permissions 444 on a copy that is complete.
void makeReadOnly(const std::filesystem::path& path);

// Removes a file or a folder with its content, never following a link;
// failures are ignored.
void removeItem(const std::filesystem::path& path) noexcept;

}  // namespace quarel::AssetFiles
