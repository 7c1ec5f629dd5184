// Lanczos-3 scaling of a whole image to an exact pixel size, at any ratio.
// Reductions of both sides stream through the image once, on all cores,
// holding only the result and a band of rows; other ratios use libvips'
// resize, whose one pass takes at most about 1/330, so deeper reductions
// run in stages.
#pragma once

#include "imaging/engine/Image.hpp"

namespace quarel {

// The image (extent at (0, 0), best clamped to its extent for clean edges)
// resampled to exactly width × height pixels, extent at (0, 0). Empty for an
// empty image or size.
Image lanczosScaledTo(const Image& image, int width, int height);

}  // namespace quarel
