// Adjustment groups: an agent opens one, makes any number of steps quoting
// its id, and closes it; the group becomes one named point of the history.
// Any other writer, and undo, redo, checkout or save, closes it early.
#pragma once

#include <string>

#include "records/Photo.hpp"

namespace quarel {

// Opens a group named `name` and returns its id. Throws QuarelError for
// another processing version or when a group is open already.
std::string begin(Photo& photo, const std::string& name);

// Closes the open group `groupID`, naming the cursor when it moved since the
// group began. Throws QuarelError when that group is not the open one.
void end(Photo& photo, const std::string& groupID);

// Closes the open group, if any, as end() would, whatever its id.
void interrupt(Photo& photo);

}  // namespace quarel
