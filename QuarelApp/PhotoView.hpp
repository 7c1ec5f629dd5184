// How photos, histories and agent summaries look in answers.
#pragma once

#include "Service.hpp"
#include "platform/Json.hpp"
#include "records/Photo.hpp"

namespace quarel::app {

// The photo as clients see it: layers carry their stroke count; `full`
// gives them their strokes and adds the whole history graph.
Json photoJson(const Photo& photo, bool full = false);

// A layer as answers show it: `strokeCount` in place of the strokes unless `full`.
Json layerJson(const PhotoMask& layer, bool full = false);

// A photo in a list: its id, name, path, revision, group and isDirty.
Json photoEntryJson(const Photo& photo);

// The visible line with its records, cursor and head; each step says what it
// changed, a stroke by its mask, mode and point count unless `full`.
Json historyJson(const Photo& photo, bool full = false);

// What the steps `source` added between `before` and `after` changed.
Json summaryJson(const Photo& before, const Photo& after, const std::string& source = agentSource);

// What the agent's steps on the path from `from` (exclusive; absent: the
// start) to the cursor changed.
Json lineSummaryJson(const Photo& photo, const std::optional<std::string>& from);

}  // namespace quarel::app
