// Remembering and comparing the photos' open groups.
#include "agent/AgentInterruptionSnapshot.hpp"

namespace quarel {

// Photos without an open group are not remembered, so matchingPhotoIDs never returns them.
AgentInterruptionSnapshot::AgentInterruptionSnapshot(const std::vector<Photo>& photos) {
    for (const Photo& photo : photos)
        if (photo.group) groups_.emplace(photo.id, *photo.group);
}

std::vector<std::string> AgentInterruptionSnapshot::matchingPhotoIDs(const std::vector<Photo>& photos) const {
    std::vector<std::string> ids;
    for (const Photo& photo : photos) {
        if (!photo.group) continue;
        auto remembered = groups_.find(photo.id);
        // begin gives every group a new id, so a photo whose group was closed and reopened since
        // no longer matches.
        if (remembered != groups_.end() && remembered->second == *photo.group) ids.push_back(photo.id);
    }
    return ids;
}

}  // namespace quarel
