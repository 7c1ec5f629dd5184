// Layer edits as a person at the editor makes them, for tests that build a
// photo's layer stack step by step.
#pragma once

#include <string>
#include <utility>

#include "masks/LayerChanges.hpp"

namespace quarel::test {

inline void create(Photo& photo, const std::string& id, bool global = false) {
    applyMask(photo, MaskChange(global ? "create-global" : "create", id), "user");
}
inline void adjust(Photo& photo, const std::string& id, Values values) {
    applyMask(photo, MaskChange("adjust", id, {}, {}, {}, std::move(values)), "user");
}
inline void paint(Photo& photo, const std::string& id, const BrushStroke& stroke) {
    applyMask(photo, MaskChange("stroke", id, {}, {}, stroke), "user");
}

}  // namespace quarel::test
