// Pointing a photo's mask changes at other copies of their images, as a
// package is written or loaded. Internal to the project code.
#pragma once

#include <map>
#include <string>

#include "records/Photo.hpp"

namespace quarel::QuarelProject {

// A copy of `photo` whose mask changes name `paths[old]` wherever their image
// path is a key of `paths`, in the linear edits and the timeline alike.
Photo remapMasks(const Photo& photo, const std::map<std::string, std::string>& paths);

}  // namespace quarel::QuarelProject
