// Waking when a file appears in a folder (moved in or closed after writing),
// so a waiter need not poll; it still re-checks now and then, since a file
// that appeared before the watch began gives no event.
#pragma once

#include <chrono>
#include <filesystem>

namespace quarel {

class FolderWatch {
public:
    // Watches nothing (and wait() just sleeps) when the system refuses a watch.
    explicit FolderWatch(const std::filesystem::path& folder);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Returns when a file appeared in the folder or after `timeout`.
    void wait(std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
};

}  // namespace quarel
