// The last steps of every composition: scaling down to a wanted long edge
// and rotating onto a transparent canvas.
#pragma once

#include <optional>

#include "imaging/engine/Image.hpp"
#include "records/Parameter.hpp"

namespace quarel {

// The long edges, in pixels, an output may be scaled to.
inline constexpr Range outputEdgeRange{1, 100000};

// Scaled down (never up) so that its longer side is `edge`, to exactly
// max(round(s × width), 1) by max(round(s × height), 1) pixels with clean
// edges, extent at (0, 0); unchanged without an edge or when it already
// fits. Throws QuarelError "长边必须在 1 到 100000 像素之间" for an edge not
// in outputEdgeRange, even when no scaling would be needed.
Image resized(const Image& image, std::optional<double> edge);

// The canvas `rotated` puts an image of that extent on.
PixelRect rotatedExtent(const PixelRect& extent, double degrees);

// The whole pixels a region of an image covers: the region (bottom-left
// origin, like every extent) expanded outward to whole pixels. Throws
// QuarelError "区域超出照片边界" unless it is finite, not empty and inside the extent.
PixelRect regionRect(const PixelRect& extent, const Rect& region);

// Rotated by `degrees` (counter-clockwise, y up) onto a canvas of the rotated
// size (a size within 1e-7 of a whole number is that number, otherwise it is
// rounded up), extent at (0, 0); corners outside the picture are transparent.
// Unchanged for 0 degrees.
Image rotated(const Image& image, double degrees);

}  // namespace quarel
