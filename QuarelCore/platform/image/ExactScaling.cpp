// Staged Lanczos reductions to an exact size.
#include "platform/image/ExactScaling.hpp"

#include <algorithm>

#include "platform/image/Filters.hpp"

namespace quarel {

namespace {

// The deepest reduction one Lanczos pass is asked for.
constexpr double kDeepestStage = 1.0 / 256;

}  // namespace

Image lanczosScaledTo(const Image& image, int width, int height) {
    if (image.isEmpty() || width < 1 || height < 1) return {};
    Image current = image;
    for (;;) {
        const PixelRect e = current.extent();
        const double sx = double(width) / e.width, sy = double(height) / e.height;
        const double stageX = std::max(sx, kDeepestStage), stageY = std::max(sy, kDeepestStage);
        const bool last = stageX == sx && stageY == sy;
        current = lanczosScaleTransform(current, stageY, stageX / stageY);
        if (current.isEmpty() || last) break;
    }
    return current.cropped({0, 0, width, height});
}

}  // namespace quarel
