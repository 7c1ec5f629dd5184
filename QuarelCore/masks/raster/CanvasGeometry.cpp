// The view placement arithmetic of a possibly rotated image.
#include "masks/raster/CanvasGeometry.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quarel {

namespace {

// Rotated sizes carry floating-point noise; a hair above a whole number is that number.
constexpr double kSizeNoise = 0.0000001;

// Degrees to radians for Affine::rotation; pointInOriginal undoes a view point with the negated
// angle.
Affine rotationByDegrees(double degrees) {
    return Affine::rotation(degrees * std::numbers::pi / 180);
}

bool isPositiveFinite(double value) {
    return value > 0 && std::isfinite(value);
}

}  // namespace

CanvasGeometry::CanvasGeometry(Size sourceSize, double rotation, Size viewport, double zoom,
                               double backingScale, Point pan)
    : sourceSize(sourceSize), rotation(rotation) {
    // rotatedBounds keeps the offset of the rotated box, which the point conversions subtract to
    // measure from its corner.
    rotatedBounds = rotationByDegrees(rotation).bounds({0, 0, sourceSize.width, sourceSize.height});
    // A 100 × 50 image turned 90° may come out 50.0000000001 wide; taking off kSizeNoise before
    // rounding up keeps it at 50 rather than 51.
    outputSize = {std::ceil(rotatedBounds.width - kSizeNoise), std::ceil(rotatedBounds.height - kSizeNoise)};
    const double backing = backingScale >= 1 ? backingScale : 1;  // NaN included
    // A zoom of 0 means fit: a 400 × 400 output in an 800 × 600 viewport gets scale min(2, 1.5) =
    // 1.5; otherwise zoom counts backing pixels, so zoom 2 at backing 2 gives scale 1.
    if (zoom != 0) {
        scale = zoom / backing;
    } else {
        double width = outputSize.width >= 1 ? outputSize.width : 1;
        double height = outputSize.height >= 1 ? outputSize.height : 1;
        scale = std::min(viewport.width / width, viewport.height / height);
    }
    // Centres the scaled image in the viewport, then shifts it by the pan.
    origin = {pan.x + (viewport.width - outputSize.width * scale) * 0.5,
              pan.y + (viewport.height - outputSize.height * scale) * 0.5};
    // From zoom 1 up the origin is snapped to whole backing pixels, so image pixels line up with
    // screen pixels.
    if (zoom >= 1)
        origin = {std::round(origin.x * backing) / backing, std::round(origin.y * backing) / backing};
}

Size CanvasGeometry::displaySize() const {
    return {outputSize.width * scale, outputSize.height * scale};
}

Point CanvasGeometry::imageCenter() const {
    return {origin.x + outputSize.width * scale / 2, origin.y + outputSize.height * scale / 2};
}

Point CanvasGeometry::sourceCenter() const {
    return pointInView({0.5, 0.5});
}

// Mask points have y up and the view y down: the point is rotated within the source, measured from
// the corner of rotatedBounds, then flipped against outputSize.height.
Point CanvasGeometry::pointInView(const MaskPoint& point) const {
    Point q =
        rotationByDegrees(rotation).apply({point.x * sourceSize.width, (1 - point.y) * sourceSize.height});
    return {origin.x + (q.x - rotatedBounds.x) * scale,
            origin.y + scale * (outputSize.height - (q.y - rotatedBounds.y))};
}

std::optional<MaskPoint> CanvasGeometry::pointInOriginal(const Point& view) const {
    if (!(scale > 0)) return std::nullopt;
    Point rotated{(view.x - origin.x) / scale + rotatedBounds.x,
                  outputSize.height - (view.y - origin.y) / scale + rotatedBounds.y};
    Point q = rotationByDegrees(-rotation).apply(rotated);
    double x = q.x / sourceSize.width, y = 1 - q.y / sourceSize.height;
    // Points outside the image give nullopt rather than being clamped.
    if (!(x >= 0 && x <= 1 && y >= 0 && y <= 1)) return std::nullopt;
    return MaskPoint{x, y};
}

// `rect` is in output pixels with y up, as visibleImageRect returns it.
Point CanvasGeometry::centerInView(const Rect& rect) const {
    return {origin.x + (rect.x + rect.width / 2) * scale,
            origin.y + scale * (outputSize.height - (rect.y + rect.height / 2))};
}

Rect CanvasGeometry::visibleImageRect(const Size& viewport) const {
    if (!(scale > 0)) return {};
    Rect seen{-origin.x / scale, outputSize.height - (viewport.height - origin.y) / scale,
              viewport.width / scale, viewport.height / scale};
    // Widened outward to whole pixels and clipped to the output; a view that shows none of the
    // image gives an empty rect.
    double left = std::max(std::floor(seen.x), 0.0), bottom = std::max(std::floor(seen.y), 0.0);
    double right = std::min(std::ceil(seen.maxX()), outputSize.width);
    double top = std::min(std::ceil(seen.maxY()), outputSize.height);
    if (!(right > left && top > bottom)) return {};
    return {left, bottom, right - left, top - bottom};
}

// The pan that keeps the image point under `point` in place once the scale becomes atScale;
// invalid input gives no pan.
Point CanvasGeometry::panKeeping(const Point& point, double atScale, const Size& viewport) const {
    if (!isPositiveFinite(scale) || !isPositiveFinite(atScale) || !std::isfinite(point.x) ||
        !std::isfinite(point.y))
        return {0, 0};
    return {point.x - (point.x - origin.x) / scale * atScale -
                (viewport.width - outputSize.width * atScale) * 0.5,
            point.y - (point.y - origin.y) / scale * atScale -
                (viewport.height - outputSize.height * atScale) * 0.5};
}

}  // namespace quarel
