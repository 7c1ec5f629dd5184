// Page files: segments checked first, then the real path held to the folder.
#include "PageFiles.hpp"

#include <climits>
#include <cstdlib>
#include <map>

namespace quarel::web {

namespace fs = std::filesystem;

namespace {

// Resolves symlinks, "." and ".." through the system; nothing when the path is missing or cannot
// be resolved, so a request for a file that does not exist ends here too.
std::optional<std::string> realPath(const fs::path& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}

}  // namespace

std::optional<fs::path> pageFile(const fs::path& folder, const std::string& requestPath) {
    if (requestPath.empty() || requestPath.front() != '/') return std::nullopt;
    if (requestPath.find('\\') != std::string::npos || requestPath.find('\0') != std::string::npos) return std::nullopt;
    // "/" maps to "index.html"; "/app.js" becomes "app.js".
    const std::string relative = requestPath == "/" ? "index.html" : requestPath.substr(1);
    // Each slash-separated segment is checked. "a//b" holds an empty segment and "a/" ends with
    // one, so both are refused, as are "..", "." and hidden names such as ".git".
    for (std::size_t start = 0;;) {
        const std::size_t end = relative.find('/', start);
        const std::string segment = relative.substr(start, end - start);
        if (segment.empty() || segment.front() == '.') return std::nullopt;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    const auto base = realPath(folder);
    const auto file = realPath(folder / relative);
    // The resolved file must begin with the resolved folder plus a slash, so a link leading out
    // fails. The slash keeps "/srv/page2/x" from passing for the folder "/srv/page".
    if (!base || !file || file->compare(0, base->size() + 1, *base + "/") != 0) return std::nullopt;
    std::error_code error;
    // An error counts as not regular, and folders are refused.
    if (!fs::is_regular_file(*file, error)) return std::nullopt;
    return fs::path(*file);
}

std::string pageFileType(const fs::path& file) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"}, {".png", "image/png"}, {".woff2", "font/woff2"},
        {".json", "application/json"}, {".txt", "text/plain; charset=utf-8"}, {".ico", "image/x-icon"}};
    // The extension is matched exactly as written, so ".HTML" yields empty.
    auto found = types.find(file.extension().string());
    return found == types.end() ? std::string() : found->second;
}

}  // namespace quarel::web
