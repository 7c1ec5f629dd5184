// The real client as the benchmarks drive it: one process per command on a
// given library, and stopping that library's service.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.hpp"
#include "platform/Json.hpp"

extern char** environ;

namespace quarel::bench {

// Runs the client on the library at `root` with its output in `out` (a file)
// and returns the answer.
inline Json runClient(const std::filesystem::path& root, const std::vector<std::string>& arguments,
                      const std::filesystem::path& out) {
    std::vector<std::string> store{std::string(QUAREL_BIN_DIR) + "/ravelith", "--data-dir", root.string()};
    store.insert(store.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid;
    posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status;
    waitpid(pid, &status, 0);
    return Json::parse(readFile(out));
}

// The service's process id, 0 when none runs.
inline pid_t servicePid(const std::filesystem::path& root) {
    std::ifstream in(root / "pid");
    pid_t pid = 0;
    return in >> pid ? pid : 0;
}

inline void stopService(const std::filesystem::path& root) {
    pid_t pid = servicePid(root);
    if (pid == 0) return;
    kill(pid, SIGTERM);
    while (std::filesystem::exists(root / "pid")) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace quarel::bench
