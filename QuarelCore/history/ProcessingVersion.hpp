// The processing version a photo's edits are made for: only the current one
// may be edited or rendered; older photos are upgraded as separate copies.
#pragma once

#include <string>

#include "records/Photo.hpp"

namespace quarel {

bool supportsProcessingVersion(const Photo& photo);

// "未记录" when the version is absent, else its decimal text.
std::string processingVersionLabel(const Photo& photo);

// Throws QuarelError unless the photo is of the current processing version.
void validateProcessingVersion(const Photo& photo);

// A separate photo with a new id and the current processing version, its
// open group closed; `photo` itself is left as it is.
Photo upgradedProcessingCopy(const Photo& photo);

}  // namespace quarel
