// Shared test support: refusals by their message, temporary folders that
// clean up after themselves and running a program as a black box
// (arguments, environment, folder, output).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Error.hpp"

extern char** environ;

namespace quarel::test {

namespace fs = std::filesystem;

// What refusalOf gives for an action that throws nothing.
inline const std::string kNothingThrown = "(no error)";

// The message of the QuarelError `action` throws; any other exception
// passes on to fail the test.
inline std::string refusalOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const QuarelError& error) {
        return error.message();
    }
    return kNothingThrown;
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "quarel-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        path_ = fs::canonical(pattern);
    }
    ~TempDir() {
        std::error_code error;
        // Tests make read-only files and folders; make them writable to remove them.
        for (auto it = fs::recursive_directory_iterator(path_, error); !error && it != fs::end(it);
             it.increment(error))
            if (!it->is_symlink()) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        fs::remove_all(path_, error);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& child) const { return path_ / child; }

private:
    fs::path path_;
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;
};

using Environment = std::map<std::string, std::optional<std::string>>;

inline std::vector<std::string> environmentWith(const Environment& changes) {
    std::map<std::string, std::string> values;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos) values[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value)
            values[name] = *value;
        else
            values.erase(name);
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : values) out.push_back(name + "=" + value);
    return out;
}

// Runs `program` with `arguments` (argument zero is `program`) and collects
// its output and exit status. With `input`, that is its whole standard input,
// written while the output is read; otherwise it shares ours.
inline RunResult runProgram(const fs::path& program, const std::vector<std::string>& arguments,
                            const Environment& changes = {}, const fs::path& folder = {},
                            const std::optional<std::string>& input = std::nullopt) {
    std::vector<std::string> argStore{program.string()};
    argStore.insert(argStore.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envStore = environmentWith(changes);
    std::vector<char*> argv, envp;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], err[2], in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    if (input && ::pipe2(in, O_CLOEXEC) != 0) std::abort();
    // A program that stops reading early must not end the test by SIGPIPE.
    if (input) ::signal(SIGPIPE, SIG_IGN);
    pid_t child = ::fork();
    if (child == 0) {
        if (input) ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    size_t sent = 0;
    if (input) {
        ::close(in[0]);
        ::fcntl(in[1], F_SETFL, O_NONBLOCK);
        if (input->empty()) ::close(in[1]), in[1] = -1;
    }
    RunResult result;
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    int open = 2;
    char buffer[4096];
    while (open > 0) {
        if (::poll(fds, 3, -1) < 0) continue;
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t n = ::write(fds[2].fd, input->data() + sent, input->size() - sent);
            if (n > 0) sent += static_cast<size_t>(n);
            if ((n < 0 && errno != EAGAIN) || sent == input->size()) {
                ::close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    if (fds[2].fd >= 0) ::close(fds[2].fd);
    int status = 0;
    ::waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Waits until `done` holds or `limit` passes; returns whether it held.
template <typename Condition>
bool eventually(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A process that has exited but waits to be reaped counts as gone: the
// container's init may never reap processes it adopted.
inline bool processGone(pid_t pid) {
    int status;
    ::waitpid(pid, &status, WNOHANG);
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Stops a process that is not necessarily our child and waits until it is gone.
inline void stopProcess(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status;
    if (!eventually([&] { return processGone(pid); }))
        ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

}  // namespace quarel::test
