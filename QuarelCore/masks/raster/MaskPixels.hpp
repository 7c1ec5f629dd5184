// Turning any image into mask coverage and bringing it to a size, without
// colour management: values are taken as they are.
#pragma once

#include "imaging/engine/Image.hpp"
#include "imaging/engine/Size.hpp"

namespace quarel::MaskPixels {

// Opaque grey: the Rec. 709 luma of the image composited over black, its
// extent moved to start at (0, 0).
Image coverage(const Image& image);

// Lanczos-resampled to exactly `to` (whole pixels), values clamped to 0 to 1;
// the image itself when its extent already has that size.
Image resized(const Image& image, Size to);

}  // namespace quarel::MaskPixels
