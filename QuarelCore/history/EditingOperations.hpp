// The writing side of the history: photo-wide adjustments, the checks every
// writer passes, committing a step, naming points and saving. Every change
// of state moves the revision counter, so writers in other processes can
// tell the photo changed under them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "masks/PhotoMask.hpp"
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

// apply() for a caller that keeps the photo's layers between changes:
// `layers` are layersWithoutStrokes of the photo, brought up to date. Returns
// whether a step was recorded.
bool applyToLayers(Photo& photo, const std::vector<PhotoMask>& layers, const Values& adjustments,
                   const std::string& source, const std::string& name, const std::optional<std::string>& groupID,
                   std::optional<int64_t> expectedRevision);

// Names the cursor node, unless it is the start or already named.
void checkpoint(Photo& photo, const std::string& name, const std::string& source);

// Moves the revision on by one, before the change it counts is made. At the
// largest revision every change is refused instead: a revision that wrapped
// round could meet a writer's stale one and let it pass as current. A change
// that closes an open group moves it twice and may be refused after the
// group closed; the service works on a copy and keeps nothing then.
void advanceRevision(Photo& photo);

// Adds `edit` as a new node after the cursor and moves cursor and head to
// it; a step made behind the head replaces the line.
void commit(Photo& photo, const Edit& edit, bool record);

// Closes an open group, names the cursor and remembers it as saved.
void markSaved(Photo& photo, const std::string& name);

}  // namespace quarel
