// The check a brush stroke passes before it is recorded.
#include "masks/BrushStroke.hpp"

#include <cmath>

#include "platform/Error.hpp"

namespace quarel {

namespace {

constexpr size_t maximumPoints = 50'000;

// Written as "inside" tests so that NaN fails them.
bool within(double value, double low, double high) { return value >= low && value <= high; }

}  // namespace

void BrushStroke::validate() const {
    bool usable = !points.empty() && points.size() <= maximumPoints && std::isfinite(radius) &&
                  within(radius, 0.0001, 0.5) && within(hardness, 0, 1) && within(opacity, 0, 1) &&
                  (mode == "add" || mode == "erase");
    for (size_t i = 0; usable && i < points.size(); ++i)
        usable = within(points[i].x, 0, 1) && within(points[i].y, 0, 1);
    if (!usable) throw QuarelError("画笔坐标或参数无效");
}

}  // namespace quarel
