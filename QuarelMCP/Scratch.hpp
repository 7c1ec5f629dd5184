// The server's private folder for pictures it renders only to send inline:
// made with mkdtemp on first use, each file removed once read, the folder
// removed when the server ends, a termination signal included. The folder's
// name carries the server's pid, so that one left by a server killed outright
// is known and removed when the next one starts.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

namespace quarel::mcp {

// Where scratch folders are made: the temporary folder, absolute.
std::filesystem::path scratchBase();

// Removes the scratch folders in `base` whose process is no longer alive.
// Those of live processes, other users' and anything else are left alone.
void removeAbandonedScratch(const std::filesystem::path& base);

class Scratch {
public:
    Scratch() = default;
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // A new path inside the folder; nothing is created at it. Safe to use
    // from several threads at once, as is remove().
    std::filesystem::path newFile(const std::string& extension);
    // Removes what is at `file`, if anything.
    void remove(const std::filesystem::path& file);

private:
    std::mutex mutex_;
    std::filesystem::path folder_;
};

}  // namespace quarel::mcp
