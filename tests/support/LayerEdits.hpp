// Layer edits as a person at the editor makes them, for tests that build a
// photo's layer stack step by step.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "masks/LayerChanges.hpp"

namespace quarel::test {

// What a layer change carries besides its kind and layer, set by name
// (in MaskChange's member order); whatever is not named stays unset, and
// the `= {}` spares each such change a missing-initialiser warning.
struct ChangeFields {
    std::optional<std::string> name = {};
    std::optional<std::string> imagePath = {};
    std::optional<BrushStroke> stroke = {};
    std::optional<Values> values = {};
    std::optional<bool> enabled = {};
    std::optional<bool> inverted = {};
    std::optional<double> feather = {};
    std::optional<std::vector<std::string>> order = {};
    std::optional<Values> refinements = {};
};

// A layer change without MaskChange's long positional list, whose
// `refinements` and `order` trade places.
inline MaskChange maskChange(std::string kind, std::string id, ChangeFields f) {
    return MaskChange(std::move(kind), std::move(id), std::move(f.name), std::move(f.imagePath), std::move(f.stroke),
                      std::move(f.values), f.enabled, f.inverted, f.feather, std::move(f.refinements),
                      std::move(f.order));
}

inline void create(Photo& photo, const std::string& id, bool global = false) {
    applyMask(photo, MaskChange(global ? "create-global" : "create", id), "user");
}
inline void adjust(Photo& photo, const std::string& id, Values values) {
    applyMask(photo, maskChange("adjust", id, {.values = std::move(values)}), "user");
}
inline void paint(Photo& photo, const std::string& id, const BrushStroke& stroke) {
    applyMask(photo, maskChange("stroke", id, {.stroke = stroke}), "user");
}

}  // namespace quarel::test
