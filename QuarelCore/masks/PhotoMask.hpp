// One layer of a photo's replayed stack. Layers are never stored; they are
// derived from the mask changes in the history and handed to clients.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
    double feather = 0;                 // in featherRange
    std::optional<Values> refinements;  // keys of refinementRanges
    std::optional<std::string> scope;   // "global": no mask, applies everywhere

    bool isGlobal() const { return scope && *scope == "global"; }

    friend bool operator==(const PhotoMask&, const PhotoMask&) = default;

    // What a layer's mask settings may hold; a change outside them is refused.
    static constexpr Range featherRange{0, 0.2};
    static constexpr std::pair<std::string_view, Range> refinementRanges[] = {
        {"expansion", {-0.1, 0.1}}, {"innerFeather", {0, 1}},   {"lumaMin", {0, 1}},
        {"lumaMax", {0, 1}},        {"lumaEnabled", {0, 1}},    {"colorHue", {0, 1}},
        {"colorTolerance", {0, 1}}, {"colorEnabled", {0, 1}},
    };
};

}  // namespace quarel
