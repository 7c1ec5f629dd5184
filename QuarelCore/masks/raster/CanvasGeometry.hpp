// Where a possibly rotated image sits in a view (fit or zoom, centred,
// panned, snapped to device pixels) and the mappings between view points
// and normalised mask points. View coordinates: origin top-left, y down.
// Output-pixel rectangles: y-up pixels of the rotated image, origin at its
// bottom-left. Pure arithmetic; nothing here fails.
#pragma once

#include <optional>

#include "imaging/engine/Geometry.hpp"
#include "imaging/engine/Size.hpp"
#include "masks/BrushStroke.hpp"

namespace quarel {

class CanvasGeometry {
public:
    // rotation in degrees, counter-clockwise (y up); zoom 0 fits the image in
    // the viewport, otherwise it is device pixels per output pixel;
    // backingScale is device pixels per view point.
    CanvasGeometry(Size sourceSize, double rotation, Size viewport, double zoom, double backingScale,
                   Point pan);

    Size sourceSize;
    double rotation = 0;
    Rect rotatedBounds;  // of (0, 0, width, height) rotated about the origin
    Size outputSize;     // whole pixels
    double scale = 0;    // view points per output pixel
    Point origin;        // view position of the rotated image's top-left corner

    Size displaySize() const;
    Point imageCenter() const;
    Point sourceCenter() const;

    Point pointInView(const MaskPoint& point) const;
    // Nothing outside the image, or when the scale is not positive.
    std::optional<MaskPoint> pointInOriginal(const Point& view) const;
    Point centerInView(const Rect& outputRect) const;
    // The output pixels the viewport shows; the zero rectangle when none.
    Rect visibleImageRect(const Size& viewport) const;
    // The pan that keeps the image position under `point` where it is when
    // the scale becomes `atScale`; (0, 0) for a degenerate scale or point.
    Point panKeeping(const Point& point, double atScale, const Size& viewport) const;
};

}  // namespace quarel
