// The service's care of the library folder itself: what an earlier run left
// behind, cleared at start, and a little disk space held back so that an
// answer can still be written when the disk is full.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>

namespace quarel::app {

// Where exports record their temporaries beside the targets (PendingOutputs).
inline constexpr const char* pendingOutputs = "pending-outputs";

// Removes, from a library no other instance serves: temporary files of
// atomic writes (hidden "*.tmp") in the root, the outbox and the masks
// folder; staging folders of imports (".import-*") under originals and
// masks; the temporaries of exports cut short, as recorded in
// pending-outputs; the markers of held requests (working/); and answers in
// the outbox older than a day, whose client is gone. Requests being written
// by clients and everything else are left alone.
void clearLeftovers(const std::filesystem::path& root);

// A preallocated file (".reserve") in the library root. Released when an
// answer cannot be written, so that the refusal reaches the client even
// though the disk filled up; made again once there is room for it twice.
class SpaceReserve {
public:
    static constexpr off_t size = 1 << 20;

    // Makes the file when there is room.
    explicit SpaceReserve(const std::filesystem::path& root);
    SpaceReserve(const SpaceReserve&) = delete;
    SpaceReserve& operator=(const SpaceReserve&) = delete;

    // Frees the space; false when there was none to free.
    bool release();
    // Makes the file again after a release, when there is room.
    void restore();

private:
    void restoreLocked();

    std::mutex mutex_;  // answers are written by render workers too
    std::filesystem::path root_;
    std::filesystem::path file_;
    bool held_ = false;
};

}  // namespace quarel::app
