// Mask coverage and exact-size resampling.
#include "masks/raster/MaskPixels.hpp"

#include <cmath>

#include "imaging/ops/PointFilters.hpp"
#include "imaging/ops/Resampling.hpp"

namespace quarel::MaskPixels {

Image coverage(const Image& image) {
    if (image.isEmpty()) return {};
    const PixelRect e = image.extent();
    return lumaOverBlack(image.translated(-e.x, -e.y), kRec709Luma);
}

Image resized(const Image& image, Size to) {
    const PixelRect e = image.extent();
    // A matching size returns the input itself, its extent not moved to (0, 0) and its values not
    // clamped.
    if (e.width == to.width && e.height == to.height) return image;
    // The negated tests also refuse NaN target sides.
    if (image.isEmpty() || !(to.width >= 1) || !(to.height >= 1)) return {};
    Image moved = image.translated(-e.x, -e.y).clampedToExtent();
    Image scaled = lanczosScaledTo(moved, int(std::lround(to.width)), int(std::lround(to.height)));
    // Lanczos overshoots near sharp edges, so results can leave 0 to 1 without this clamp.
    return colorClamp(scaled, {0, 0, 0, 0}, {1, 1, 1, 1});
}

}  // namespace quarel::MaskPixels
