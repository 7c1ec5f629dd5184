// One recorded change to a photo's layer stack, carried by a history step.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "masks/BrushStroke.hpp"
#include "records/Parameter.hpp"

namespace quarel {

struct MaskChange {
    // "create", "create-global", "stroke", "adjust", "delete", "replace",
    // "settings" or "order"; compared exactly.
    std::string kind;
    std::string mask;  // the layer concerned (carried but unused by "order")
    std::optional<std::string> name;
    std::optional<std::string> imagePath;
    std::optional<BrushStroke> stroke;
    std::optional<Values> values;
    std::optional<bool> enabled;
    std::optional<bool> inverted;
    std::optional<double> feather;
    std::optional<std::vector<std::string>> order;  // complete new order of layer ids, bottom first
    std::optional<Values> refinements;              // entries merged into the layer's

    // Note: `refinements` comes before `order` here, unlike the field order.
    MaskChange(std::string kind = {}, std::string mask = {}, std::optional<std::string> name = {},
               std::optional<std::string> imagePath = {}, std::optional<BrushStroke> stroke = {},
               std::optional<Values> values = {}, std::optional<bool> enabled = {},
               std::optional<bool> inverted = {}, std::optional<double> feather = {},
               std::optional<Values> refinements = {}, std::optional<std::vector<std::string>> order = {});

    // The short label of the change, used as the name of the step recording it.
    std::string summary() const;

    friend bool operator==(const MaskChange&, const MaskChange&) = default;
};

}  // namespace quarel
