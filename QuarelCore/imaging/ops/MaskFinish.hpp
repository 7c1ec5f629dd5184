// Finishing a brush mask: expansion, feather, inner feather and inversion.
#pragma once

#include "imaging/engine/Image.hpp"

namespace quarel {

// How a brush mask is finished: grown (expansion > 0) or shrunk (< 0) as
// the morphology filters do with a radius of |expansion| pixels, feathered
// by a Gaussian of standard deviation `feather`, with `innerFeather` kept
// within the grown mask (the minimum of both), then inverted (1 − v) when
// `inverted`. Each step reads beyond the extent the repeated edge of its
// input; the result keeps the mask's extent.
struct MaskFinish {
    double expansion = 0;
    double feather = 0;
    bool innerFeather = false;
    bool inverted = false;
};
// One whole-image computation for a grey mask, so that the large filters
// run once per render on one band, held as 16-bit planes once computed;
// any other mask goes step by step.
Image applyMaskFinish(const Image& mask, const MaskFinish& finish);

}  // namespace quarel
