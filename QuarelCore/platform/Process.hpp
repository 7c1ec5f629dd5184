// The process's own arguments and environment, liveness probes and the
// detached launch of another program.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarel {

// The arguments exactly as the process received them, argument zero included.
std::vector<std::string> processArguments();

std::optional<std::string> environmentValue(const char* name);

// The user's data folder: $XDG_DATA_HOME, else $HOME/.local/share.
std::filesystem::path userDataDirectory();

// The running executable: argument zero when it is a path, else the
// kernel's record of the executable; made absolute, links resolved.
std::filesystem::path executablePath();

// kill(pid, 0) == 0.
bool processIsAlive(int pid);

// Starts `executable` with `arguments` in a session of its own, standard
// streams on /dev/null, without waiting for it and never as our child.
// Returns false when the program could not be executed; throws QuarelError
// when no process could be created at all.
bool launchDetached(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

}  // namespace quarel
