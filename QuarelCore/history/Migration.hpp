// Brings a stored photo of an older shape (a linear edit list, or a graph
// without undo and redo stacks) up to the current history model. Called by
// every writer before it changes a photo; idempotent and never fails.
#pragma once

#include "records/Photo.hpp"

namespace quarel {

// Builds the graph from `edits` when there is no timeline, fills absent
// `records` and `preferredChildren`, then runs migrateLinearHistory.
void migrate(Photo& photo);

// Gives a graph without stacks its head and the undo and redo stacks of its
// line; does nothing once `historyVersion` is present.
void migrateLinearHistory(Photo& photo);

}  // namespace quarel
