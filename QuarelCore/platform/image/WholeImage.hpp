// Operations that need the whole image at once (large blurs, morphology):
// still lazy, but computed in full, once, the first time any of their pixels
// is asked for, and then served from memory. Included by platform/image only.
#pragma once

#include <functional>
#include <vector>

#include "platform/image/Image.hpp"

namespace quarel {

// Bands of an image as separate planes of floats, rows top first.
struct Planes {
    int width = 0;
    int height = 0;
    std::vector<std::vector<float>> bands;

    float* row(int band, int y) { return bands[band].data() + static_cast<std::size_t>(y) * width; }
};

// Splits [0, count) into contiguous parts run on all cores; returns when all are done.
void parallelRanges(int count, const std::function<void(int begin, int end)>& work);

// `input` read over `inputRect` into planes (one band for a grey image, else
// four), transformed in place by `compute`, and served over `outputRect`
// (inside `inputRect`). The result keeps the input's greyness.
Image wholeImage(const Image& input, const PixelRect& inputRect, const PixelRect& outputRect, bool clampedResult,
                 std::function<void(Planes&)> compute);

}  // namespace quarel
