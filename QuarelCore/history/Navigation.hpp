// Moving through the history without making steps: undo, redo and going
// back to a node of the visible line. Each closes an open adjustment group.
#pragma once

#include <optional>
#include <string>

#include "records/Photo.hpp"

namespace quarel {

// Takes back the last action; undoing a step that replaced the line brings
// the old line back.
void undo(Photo& photo);

// Does again the action undone last.
void redoLast(Photo& photo);

// Moves the cursor to `node` on the visible line (absent: the start), as one
// undoable action. Throws QuarelError for a node off the line.
void checkout(Photo& photo, const std::optional<std::string>& node);

}  // namespace quarel
