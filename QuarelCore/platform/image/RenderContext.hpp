// The context every rendering of a renderer goes through: the working colour
// space and format of intermediates and the entry points that turn a recipe
// into pixels in memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image/ColorSpace.hpp"
#include "platform/image/Image.hpp"

namespace quarel {

enum class PixelFormat {
    rgbaFloat,  // four 32-bit floats per pixel
    rgbaHalf,   // four 16-bit floats per pixel
};

struct RenderContextOptions {
    const ColorSpace* workingColorSpace = &ColorSpace::extendedLinearDisplayP3();
    PixelFormat workingFormat = PixelFormat::rgbaFloat;
    bool highQualityDownsample = true;
    bool cacheIntermediates = true;
};

class RenderContext {
public:
    explicit RenderContext(RenderContextOptions options = {}) : options_(options) {}

    const RenderContextOptions& options() const { return options_; }

    // Renders `rect` of `image`, the top row first; false when no pixels result.
    bool render(const Image& image, const PixelRect& rect, float* rgba, std::size_t rowBytes) const {
        return image.render(rect, rgba, rowBytes);
    }
    bool renderHalf(const Image& image, const PixelRect& rect, std::uint16_t* rgba, std::size_t rowBytes) const {
        return image.renderHalf(rect, rgba, rowBytes);
    }

private:
    RenderContextOptions options_;
};

}  // namespace quarel
