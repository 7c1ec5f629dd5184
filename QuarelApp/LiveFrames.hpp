// The last live mask frame of each photo, kept between stroke previews so
// that a run of previews on one layer pays for the frame once.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "rendering/InteractiveFrame.hpp"

namespace quarel::app {

struct LiveFrames {
    struct Entry {
        std::shared_ptr<InteractiveFrame> frame;
        double edge = 0;
        Visibility visibility;
    };

    // The photo's frame when it still fits (same revision, layer, edge and
    // view overrides), taken out so that one thread uses it at a time.
    std::shared_ptr<InteractiveFrame> take(const Photo& photo, const std::string& mask, double edge,
                                           const Visibility& visibility) {
        std::lock_guard lock(mutex);
        auto found = frames.find(photo.id);
        if (found == frames.end()) return nullptr;
        Entry entry = std::move(found->second);
        frames.erase(found);
        const bool fits = entry.frame->revision == photo.revision && entry.frame->maskID == mask &&
                          entry.edge == edge && entry.visibility == visibility;
        return fits ? entry.frame : nullptr;
    }
    void keep(const std::string& photo, Entry entry) {
        std::lock_guard lock(mutex);
        frames[photo] = std::move(entry);
    }

    std::mutex mutex;
    std::map<std::string, Entry> frames;  // photo id -> its last frame
};

}  // namespace quarel::app
