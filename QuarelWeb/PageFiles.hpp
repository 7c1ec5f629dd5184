// The page's own files: what a request path may name inside the page folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quarel::web {

// The file `requestPath` names inside `folder` ("/" is index.html), or
// nothing when it names no regular file there: a "..", ".", empty or hidden
// segment, a backslash or NUL, or a link that leads out of the folder.
std::optional<std::filesystem::path> pageFile(const std::filesystem::path& folder, const std::string& requestPath);

// The Content-Type a page file is served with; empty for kinds the page does not use.
std::string pageFileType(const std::filesystem::path& file);

}  // namespace quarel::web
