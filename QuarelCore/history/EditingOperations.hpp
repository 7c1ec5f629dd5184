// The writing side of the history: photo-wide adjustments, the checks every
// writer passes, committing a step, naming points and saving. Every change
// of state moves the revision counter, so writers in other processes can
// tell the photo changed under them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "records/Photo.hpp"

namespace quarel {

// The photo-wide values: those of the replayed base layer, empty when it was deleted.
Values values(const Photo& photo);

// Throws QuarelError for another processing version, a `revision` other than
// the photo's, or an "agent" writer without the open group's id.
void validateWriter(const Photo& photo, const std::string& source, const std::optional<std::string>& groupID,
                    std::optional<int64_t> revision);

// Records `adjustments` as one photo-wide step named `name`, unless they
// change nothing. A writer other than "agent" closes an open group first and
// gets a named record for the step; an agent's step is named when its group ends.
void apply(Photo& photo, const Values& adjustments, const std::string& source, const std::string& name,
           const std::optional<std::string>& groupID = std::nullopt,
           std::optional<int64_t> expectedRevision = std::nullopt);

// Names the cursor node, unless it is the start or already named.
void checkpoint(Photo& photo, const std::string& name, const std::string& source);

// Adds `edit` as a new node after the cursor and moves cursor and head to
// it; a step made behind the head replaces the line.
void commit(Photo& photo, const Edit& edit, bool record);

// Closes an open group, names the cursor and remembers it as saved.
void markSaved(Photo& photo, const std::string& name);

}  // namespace quarel
