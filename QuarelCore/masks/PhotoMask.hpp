// One layer of a photo's replayed stack. Layers are never stored; they are
// derived from the mask changes in the history and handed to clients.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "masks/BrushStroke.hpp"
#include "records/Parameter.hpp"

namespace quarel {

struct PhotoMask {
    std::string id;  // unique within one photo's stack
    std::string name;
    std::optional<std::string> imagePath;  // imported mask image; strokes paint on top of it
    std::vector<BrushStroke> strokes;      // in recording order
    Values values;
    bool enabled = true;
    bool inverted = false;
    double feather = 0;                 // 0 to 0.2
    std::optional<Values> refinements;  // expansion, innerFeather, luma*, color*
    std::optional<std::string> scope;   // "global": no mask, applies everywhere

    bool isGlobal() const { return scope && *scope == "global"; }

    friend bool operator==(const PhotoMask&, const PhotoMask&) = default;
};

}  // namespace quarel
