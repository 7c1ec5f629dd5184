// The `range` kernel: a mask limited by the luminance and hue of a
// reference image, with soft edges on every bound.
#pragma once

#include "imaging/engine/Image.hpp"

namespace quarel {

struct RangeLimits {
    // Perceptual luminance, 0 to 1; −1 and 100 do not limit.
    float lumaLow = -1;
    float lumaHigh = 100;
    // Hue centre, 1 a full turn; below 0 no hue limit.
    float hue = -1;
    float hueTolerance = 0.1f;
};

class RangeKernel {
public:
    // Per pixel: the mask's colour times how much of it the reference's
    // straight colour keeps, opaque, over the reference's extent.
    Image apply(const Image& mask, const Image& reference, const RangeLimits& limits) const;
    // The same for a grey mask's values, as a blend's coverage.
    CoverageFunction coverage(const RangeLimits& limits) const;
};

}  // namespace quarel
