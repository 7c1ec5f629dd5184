// The check a brush stroke passes before it is recorded.
#include "masks/BrushStroke.hpp"

#include "platform/Error.hpp"

namespace quarel {

void BrushStroke::validate() const {
    bool usable = !points.empty() && points.size() <= maximumPoints && radiusRange.holds(radius) &&
                  unitRange.holds(hardness) && unitRange.holds(opacity) && (mode == "add" || mode == "erase");
    for (size_t i = 0; usable && i < points.size(); ++i)
        usable = unitRange.holds(points[i].x) && unitRange.holds(points[i].y);
    if (!usable) throw QuarelError("画笔坐标或参数无效");
}

}  // namespace quarel
