// Finishing a brush mask: expansion, feather, inner feather and inversion,
// for a grey mask in one whole-image computation on a single band.
#include "imaging/ops/MaskFinish.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/engine/WholeImage.hpp"
#include "imaging/internal/VipsSupport.hpp"
#include "imaging/ops/Blur.hpp"
#include "imaging/ops/Morphology.hpp"
#include "imaging/ops/PointFilters.hpp"

namespace quarel {

namespace {

Image finishedStepByStep(const Image& mask, const MaskFinish& finish) {
    const PixelRect extent = mask.extent();
    Image expanded = mask;
    if (finish.expansion != 0) {
        const Image clamped = mask.clampedToExtent();
        const double radius = std::abs(finish.expansion);
        expanded = (finish.expansion > 0 ? morphologyMaximum(clamped, radius) : morphologyMinimum(clamped, radius))
                       .cropped(extent);
    }
    Image finished = expanded;
    if (finish.feather > 0) {
        finished = gaussianBlur(expanded.clampedToExtent(), finish.feather).cropped(extent);
        if (finish.innerFeather) finished = minimumCompositing(finished, expanded);
    }
    return finish.inverted ? colorInvert(finished) : finished;
}

// Keeps the rectangle of `width` × `height` from (x, y) on as the whole planes.
void crop(Planes& planes, int x, int y, int width, int height) {
    for (Plane& band : planes.bands) {
        for (int row = 0; row < height; ++row)
            std::memmove(band.data() + static_cast<std::size_t>(row) * width,
                         band.data() + static_cast<std::size_t>(y + row) * planes.width + x, width * sizeof(float));
        band.resize(static_cast<std::size_t>(width) * height);
    }
    planes.width = width;
    planes.height = height;
    planes.originX = planes.originY = 0;
}

}  // namespace

Image applyMaskFinish(const Image& mask, const MaskFinish& finish) {
    if (mask.isEmpty()) return {};
    const bool blurred = finish.feather > 0 && std::isfinite(finish.feather);
    if (!isGrey(mask)) return finishedStepByStep(mask, finish);
    const PixelRect extent = mask.extent();
    // Held whole too, so that every finished grey mask is 16-bit planes and
    // keeps nothing of what it was made from.
    if (blurred && finish.feather < kBoxBlurFrom)
        return wholeImage(finishedStepByStep(mask, finish), extent, extent, false, keepAsFractions);
    const double radius = std::abs(finish.expansion);
    const int reach = morphologyReach(radius);

    const PixelRect input = reach > 0 ? extent.insetBy(-reach - 1, -reach - 1) : extent;
    return wholeImage(mask.clampedToExtent(), input, extent, false, [=](Planes& planes) {
        if (reach > 0) {
            (finish.expansion > 0 ? maximumFilter : minimumFilter)(planes, 0, radius);
            crop(planes, planes.originX, planes.originY, extent.width, extent.height);
        }
        if (blurred) {
            Plane expanded;
            if (finish.innerFeather) expanded = planes.bands[0];
            boxGaussian(planes, 0, finish.feather);
            if (finish.innerFeather)
                for (std::size_t i = 0; i < expanded.size(); ++i)
                    planes.bands[0][i] = std::min(planes.bands[0][i], expanded[i]);
        }
        if (finish.inverted)
            for (float& v : planes.bands[0]) v = 1 - v;
        // Until the render ends, both layers' masks are held at full size.
        keepAsFractions(planes);
    });
}

}  // namespace quarel
