// The folder's path and the files in use are also kept in fixed buffers, so
// that a signal handler can remove them without allocating.
#include "Scratch.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/Error.hpp"
#include "platform/Process.hpp"
#include "platform/Uuid.hpp"

namespace quarel::mcp {

namespace fs = std::filesystem;

namespace {

// "ravelith-mcp-PID-XXXXXX"
constexpr std::string_view folderPrefix = "ravelith-mcp-";

// More than the calls that can run at once, each with one file.
constexpr size_t signalFileSlots = 16;

char signalFolder[PATH_MAX];
char signalFiles[signalFileSlots][PATH_MAX];

void copyForSignal(char* buffer, const std::string& text) {
    if (text.size() >= PATH_MAX) return;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

extern "C" void removeAndDie(int signal) {
    for (auto& file : signalFiles)
        if (file[0]) ::unlink(file);
    if (signalFolder[0]) ::rmdir(signalFolder);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void removeOnSignals() {
    struct sigaction action {};
    action.sa_handler = removeAndDie;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

// The pid a scratch folder's name carries; nothing for any other name.
std::optional<int> ownerOf(const std::string& name) {
    if (!name.starts_with(folderPrefix)) return std::nullopt;
    const char* begin = name.data() + folderPrefix.size();
    const char* end = name.data() + name.size();
    int pid = 0;
    auto [rest, error] = std::from_chars(begin, end, pid);
    if (error != std::errc() || rest == begin || *begin == '+' || pid <= 0 || rest + 1 >= end || *rest != '-')
        return std::nullopt;
    return pid;
}

}  // namespace

fs::path scratchBase() {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (error) base = "/tmp";
    // The service needs an absolute path, whatever TMPDIR says.
    return fs::absolute(base, error);
}

void removeAbandonedScratch(const fs::path& base) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(base, error)) {
        auto pid = ownerOf(entry.path().filename().string());
        if (!pid || processIsAlive(*pid)) continue;
        // In a shared temporary folder only our own folders, never through a link.
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
            continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

Scratch::~Scratch() {
    if (folder_.empty()) return;
    std::error_code error;
    fs::remove_all(folder_, error);
    signalFolder[0] = '\0';
}

fs::path Scratch::newFile(const std::string& extension) {
    std::lock_guard lock(mutex_);
    if (folder_.empty()) {
        std::string pattern =
            (scratchBase() / (std::string(folderPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throwSystemError("无法创建临时文件夹", pattern, errno);
        folder_ = pattern;
        copyForSignal(signalFolder, folder_.string());
        removeOnSignals();
    }
    fs::path file = folder_ / (newUUID() + extension);
    for (auto& slot : signalFiles)
        if (!slot[0]) {
            copyForSignal(slot, file.string());
            break;
        }
    return file;
}

void Scratch::remove(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
    std::lock_guard lock(mutex_);
    for (auto& slot : signalFiles)
        if (file.native() == slot) slot[0] = '\0';
}

}  // namespace quarel::mcp
