// Process facts from /proc and POSIX, and a double-fork launch whose exec
// failure comes back through a close-on-exec pipe.
#include "platform/Process.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/Error.hpp"
#include "platform/Files.hpp"

namespace quarel {

namespace fs = std::filesystem;

std::vector<std::string> processArguments() {
    std::vector<std::string> arguments;
    std::string data;
    try {
        // /proc/self/cmdline holds each argument followed by a NUL; when it cannot be read the
        // result is empty.
        data = readFile("/proc/self/cmdline");
    } catch (const QuarelError&) {
        return arguments;
    }
    size_t start = 0;
    while (start < data.size()) {
        // For example, "a\0\0b\0" gives "a", "", "b"; an argument without a trailing NUL still
        // ends at data.size().
        size_t end = data.find('\0', start);
        if (end == std::string::npos) end = data.size();
        arguments.emplace_back(data, start, end - start);
        start = end + 1;
    }
    return arguments;
}

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

fs::path userDataDirectory() {
    // $XDG_DATA_HOME counts only when non-empty and absolute; otherwise $HOME, then the password
    // database, then "/" supply the home folder.
    if (auto xdg = environmentValue("XDG_DATA_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
        return fs::path(*xdg);
    std::string home;
    if (auto value = environmentValue("HOME"); value && !value->empty()) {
        home = *value;
    } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
        home = entry->pw_dir;
    } else {
        home = "/";
    }
    return fs::path(home) / ".local" / "share";
}

fs::path executablePath() {
    auto arguments = processArguments();
    std::error_code error;
    // Only argument zero with a slash is taken as a path, a relative one resolved against the
    // current folder; a bare name falls through to the kernel's link.
    if (!arguments.empty() && arguments[0].find('/') != std::string::npos) {
        fs::path resolved = fs::canonical(fs::absolute(arguments[0], error), error);
        if (!error) return resolved;
    }
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    // An empty path means neither source could be resolved.
    return error ? fs::path() : self;
}

bool processIsAlive(int pid) {
    // kill() also fails for a process that exists but may not be signalled by us, which then
    // counts as not alive.
    if (::kill(pid, 0) != 0) return false;
    // A process that died but was never reaped (its parent gone, an init
    // that does not reap) still answers kill(); it serves nobody.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name in parentheses may itself contain ')', so the last one is used; the state
    // letter is two characters after it. An unreadable stat file leaves the line empty, and the
    // process counts as alive.
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

bool launchDetached(const fs::path& executable, const std::vector<std::string>& arguments) {
    std::vector<std::string> storage;
    storage.push_back(executable.string());
    storage.insert(storage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // argv is built before fork, so the children need no allocation before execv.
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    int report[2];
    // With close-on-exec, a successful execv closes the grandchild's write end silently, while
    // each failure writes its errno.
    if (::pipe2(report, O_CLOEXEC) != 0) throwSystemError("无法启动进程", executable.string(), errno);

    pid_t middle = ::fork();
    if (middle < 0) {
        int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        throwSystemError("无法启动进程", executable.string(), error);
    }
    if (middle == 0) {
        // The middle process exits at once, so the program is adopted by init
        // and never waits as our zombie.
        ::close(report[0]);
        ::setsid();
        pid_t child = ::fork();
        if (child < 0) {
            int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(1);
        }
        if (child > 0) ::_exit(0);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (null > 2) ::close(null);
        }
        ::execv(argv[0], argv.data());
        int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    // Reaps the middle process, retrying when a signal interrupts the wait.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // Only end of file means success; an errno from the second fork or execv, or a failed read,
    // gives false.
    return n == 0;
}

}  // namespace quarel
