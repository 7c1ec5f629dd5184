// The folder's path is also kept in fixed buffers, so that a signal handler
// can remove it without allocating.
#include "Scratch.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/Error.hpp"
#include "platform/Uuid.hpp"

namespace quarel::mcp {

namespace fs = std::filesystem;

namespace {

char signalFolder[PATH_MAX];
char signalFile[PATH_MAX];

void copyForSignal(char* buffer, const std::string& text) {
    if (text.size() >= PATH_MAX) return;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
}

extern "C" void removeAndDie(int signal) {
    if (signalFile[0]) ::unlink(signalFile);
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

}  // namespace

Scratch::~Scratch() {
    if (folder_.empty()) return;
    std::error_code error;
    fs::remove_all(folder_, error);
    signalFolder[0] = '\0';
}

fs::path Scratch::newFile(const std::string& extension) {
    if (folder_.empty()) {
        std::error_code error;
        fs::path base = fs::temp_directory_path(error);
        if (error) base = "/tmp";
        // The service needs an absolute path, whatever TMPDIR says.
        base = fs::absolute(base, error);
        std::string pattern = (base / "ravelith-mcp-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throwSystemError("无法创建临时文件夹", pattern, errno);
        folder_ = pattern;
        copyForSignal(signalFolder, folder_.string());
        removeOnSignals();
    }
    fs::path file = folder_ / (newUUID() + extension);
    copyForSignal(signalFile, file.string());
    return file;
}

void Scratch::remove(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
    signalFile[0] = '\0';
}

}  // namespace quarel::mcp
