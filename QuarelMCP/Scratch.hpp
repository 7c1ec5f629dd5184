// The server's private folder for pictures it renders only to send inline:
// made with mkdtemp on first use, each file removed once read, the folder
// removed when the server ends, a termination signal included.
#pragma once

#include <filesystem>

namespace quarel::mcp {

class Scratch {
public:
    Scratch() = default;
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // A new path inside the folder; nothing is created at it.
    std::filesystem::path newFile(const std::string& extension);
    // Removes what is at `file`, if anything.
    void remove(const std::filesystem::path& file);

private:
    std::filesystem::path folder_;
};

}  // namespace quarel::mcp
