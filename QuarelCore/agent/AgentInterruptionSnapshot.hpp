// Which photos are still in the adjustment group they were in when an agent
// started: taken before the agent's work, asked again after a pause.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "records/Photo.hpp"

namespace quarel {

class AgentInterruptionSnapshot {
public:
    // Remembers the open group of every photo that has one. Should two
    // photos share an id, the first one's group is kept.
    explicit AgentInterruptionSnapshot(const std::vector<Photo>& photos);

    // Photo id -> group id at the time of the snapshot.
    const std::map<std::string, std::string>& groups() const { return groups_; }

    // Ids of the photos, in the order given, whose group is still the one remembered.
    std::vector<std::string> matchingPhotoIDs(const std::vector<Photo>& photos) const;

private:
    std::map<std::string, std::string> groups_;
};

}  // namespace quarel
