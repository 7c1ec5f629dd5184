// The `range` kernel: a mask limited by the luminance and hue of a
// reference image, with soft edges on every bound.
#pragma once

#include <optional>

#include "platform/image/Image.hpp"

namespace quarel {

// x, y: luminance low and high (perceptual, 0 to 1; −1 and 100 do not limit);
// z: hue centre (1 is a full turn; below 0 no hue limit); w: hue tolerance.
struct RangeLimits {
    float x = -1;
    float y = 100;
    float z = -1;
    float w = 0.1f;
};

class RangeKernel {
public:
    // Per pixel: the mask's colour times how much of it the reference's
    // straight colour keeps, opaque, over the reference's extent. Nothing for
    // a reference without pixels.
    std::optional<Image> apply(const Image& mask, const Image& reference, const RangeLimits& limits) const;
};

}  // namespace quarel
