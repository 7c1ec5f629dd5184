// How photos, histories and agent summaries look in answers.
#pragma once

#include "Service.hpp"
#include "platform/Json.hpp"
#include "records/Photo.hpp"

namespace quarel::app {

// The photo as clients see it; `full` adds the whole history graph.
Json photoJson(const Photo& photo, bool full = false);

// The visible line with its records, cursor and head.
Json historyJson(const Photo& photo);

// What the agent's nodes added between `before` and `after` changed.
Json summaryJson(const Photo& before, const Photo& after);

// What the agent's steps on the path from `from` (exclusive; absent: the
// start) to the cursor changed.
Json lineSummaryJson(const Photo& photo, const std::optional<std::string>& from);

}  // namespace quarel::app
