// Exact-size Lanczos scaling and rotation onto a transparent canvas.
#include "rendering/OutputGeometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "imaging/ops/Resampling.hpp"
#include "platform/Error.hpp"

namespace quarel {

namespace {

// Rotated sizes carry floating-point noise; closer than this to a whole number is that number.
constexpr double kWholeNoise = 1e-7;

// For example, 1999.99999999 becomes 2000, while 2000.3 becomes 2001. Rounding up keeps the canvas
// from clipping the rotated image.
double canvasSide(double side) {
    double nearest = std::round(side);
    return std::abs(side - nearest) < kWholeNoise ? nearest : std::ceil(side);
}

}  // namespace

// Only shrinks. The edge is checked against the allowed range even when no scaling follows. For
// example, 6000×4000 at edge 1500 gives a scale of 0.25 and 1500×1000. For 10000×10 at edge 100,
// the height rounds to 0 and is raised to 1.
Image resized(const Image& image, std::optional<double> edge) {
    if (!edge) return image;
    if (!outputEdgeRange.holds(*edge))
        throw QuarelError("长边必须在 1 到 100000 像素之间");
    const PixelRect e = image.extent();
    const double width = e.width, height = e.height;
    const double longer = std::max(width, height);
    if (image.isEmpty() || longer <= *edge) return image;
    const double s = *edge / longer;
    const double targetHeight = std::max(std::round(s * height), 1.0);
    const double targetWidth = std::max(std::round(s * width), 1.0);
    // Moved to the origin and clamped to its extent, so Lanczos taps past the border read edge
    // pixels instead of transparency.
    return lanczosScaledTo(image.translated(-e.x, -e.y).clampedToExtent(), int(targetWidth), int(targetHeight));
}

PixelRect rotatedExtent(const PixelRect& extent, double degrees) {
    // A zero, infinite or NaN angle, or an empty extent, leaves the extent unchanged.
    if (degrees == 0 || !std::isfinite(degrees) || extent.isEmpty()) return extent;
    const Rect bounds = Affine::rotation(degrees * std::numbers::pi / 180).bounds(toRect(extent));
    // The rotated bounding box is placed at the origin. For example, 90° on 6000×4000 gives
    // 4000×6000 once the noise is rounded away.
    return {0, 0, int(canvasSide(bounds.width)), int(canvasSide(bounds.height))};
}

// Throws unless the region is finite, has positive size and lies wholly inside the extent. It is
// then snapped to whole pixels and kept within the extent.
PixelRect regionRect(const PixelRect& extent, const Rect& region) {
    const bool inside = std::isfinite(region.x) && std::isfinite(region.y) && std::isfinite(region.width) &&
                        std::isfinite(region.height) && region.width > 0 && region.height > 0 &&
                        region.x >= extent.x && region.y >= extent.y && region.maxX() <= extent.maxX() &&
                        region.maxY() <= extent.maxY();
    if (!inside) throw QuarelError("区域超出照片边界");
    return region.integral().intersection(extent);
}

Image rotated(const Image& image, double degrees) {
    if (degrees == 0 || !std::isfinite(degrees) || image.isEmpty()) return image;
    const Affine rotation = Affine::rotation(degrees * std::numbers::pi / 180);
    const Rect bounds = rotation.bounds(toRect(image.extent()));
    // Rotates about the origin, then shifts so the rotated bounding box starts at (0, 0), matching
    // rotatedExtent's canvas.
    const Image turned = image.transformed(rotation.then(Affine::translation(-bounds.x, -bounds.y)));
    const PixelRect canvas = rotatedExtent(image.extent(), degrees);
    if (turned.extent() == canvas) return turned;
    // Otherwise the image is laid over a transparent canvas and cropped, so the extent is exactly
    // the canvas and the uncovered corners stay transparent.
    return turned.over(Image::solid({0, 0, 0, 0}, canvas)).cropped(canvas);
}

}  // namespace quarel
