// Lanczos-3 scaling to an exact pixel size, on libvips resize.
#include <cmath>

#include "platform/image/Filters.hpp"
#include "platform/image/VipsSupport.hpp"

namespace quarel {

Image lanczosScaleTransform(const Image& image, double scale, double aspectRatio) {
    // The negated comparisons also reject NaN. Checking the product against infinity catches a
    // horizontal scale that overflows.
    if (image.isEmpty() || !(scale > 0) || !(aspectRatio > 0) || !std::isfinite(scale * aspectRatio)) return {};
    const PixelRect e = image.extent();
    double sx = scale * aspectRatio, sy = scale;
    // Sizes are rounded, and never below one pixel. For example, a width of 3 at scale 0.1 rounds
    // to 0 and becomes 1.
    double targetWidth = std::max(1.0, std::round(e.width * sx));
    double targetHeight = std::max(1.0, std::round(e.height * sy));
    // Beyond a million pixels on a side, no image is returned.
    if (targetWidth > 1e6 || targetHeight > 1e6) return {};
    int width = int(targetWidth), height = int(targetHeight);
    // When both the size and the scaled, rounded origin come out unchanged (for example, scale 1
    // and aspect 1), the input is returned as it is.
    if (width == e.width && height == e.height && e.x == std::round(e.x * sx) && e.y == std::round(e.y * sy))
        return image;
    return vipsCall([&] {
        // Greyness is read from the recipe so that a one-band image stays one band through the
        // resize.
        bool grey = image.recipe()->grey;
        vips::VImage source = grey ? placedGrey(image, e) : placed(image, e);
        // gap 0: true Lanczos at every ratio, no box pre-shrink.
        vips::VImage scaled = source.resize(double(width) / e.width, vips::VImage::option()
                                                                          ->set("vscale", double(height) / e.height)
                                                                          ->set("kernel", VIPS_KERNEL_LANCZOS3)
                                                                          ->set("gap", 0.0));
        // The resize can miss the rounded target by a pixel. Embedding at (0, 0) crops the extra
        // or pads by repeating the edge pixels, so the result has exactly the target size.
        if (scaled.width() != width || scaled.height() != height)
            scaled = scaled.embed(0, 0, width, height, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
        // The origin is scaled and rounded the same way as the size. Greyness and clamping are
        // kept from the input.
        return makeImage(scaled, int(std::round(e.x * sx)), int(std::round(e.y * sy)), grey, image.isClamped());
    });
}

}  // namespace quarel
