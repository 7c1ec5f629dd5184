// Brush strokes as recorded: a path of points normalised to the unrotated
// source image (0..1 across, 0..1 down) and the brush that drew it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/SharedVector.hpp"
#include "records/Parameter.hpp"

namespace quarel {

struct MaskPoint {
    double x = 0;  // 0 = left edge, 1 = right edge
    double y = 0;  // 0 = top edge, 1 = bottom edge

    friend bool operator==(const MaskPoint&, const MaskPoint&) = default;
};

struct BrushStroke {
    // In drawing order. Shared by the copies of a stroke: the history's and
    // every replayed layer's.
    SharedVector<MaskPoint> points;
    double radius = 0;    // fraction of the mask bitmap's shorter side
    double hardness = 0;  // 0 soft edge .. 1 hard edge
    double opacity = 0;   // how far one dab moves a pixel towards its target
    std::string mode;     // "add" or "erase"

    static constexpr std::size_t maximumPoints = 50'000;
    static constexpr Range radiusRange{0.0001, 0.5};
    static constexpr Range unitRange{0, 1};  // hardness, opacity and the points' x and y

    // Throws QuarelError "画笔坐标或参数无效" unless the stroke has 1 to
    // maximumPoints points inside the image, its radius, hardness and opacity
    // lie in their ranges and the mode is "add" or "erase".
    void validate() const;

    friend bool operator==(const BrushStroke&, const BrushStroke&) = default;
};

}  // namespace quarel
