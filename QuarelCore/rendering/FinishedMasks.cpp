// The finished masks' store. A finished grey mask holds its own planes and
// nothing of what made it, so what it is kept with is its size.
#include "rendering/FinishedMasks.hpp"

#include <array>
#include <cstdint>

#include "rendering/MaskImages.hpp"

namespace quarel {

Image computedMask(const PhotoMask& layer, Size size) {
    const Image made = maskImage(layer, size);
    const PixelRect e = made.extent();
    // One pixel computes the whole.
    std::array<float, 4> pixel{};
    made.render({e.x, e.y, 1, 1}, pixel.data(), sizeof pixel);
    return made;
}

Image FinishedMasks::mask(const PhotoMask& layer, Size size) {
    return store_.get(
        maskFingerprint(layer, size), [&] { return computedMask(layer, size); },
        [](const Image& held) {
            const PixelRect e = held.extent();
            return std::size_t(e.width) * e.height * sizeof(std::uint16_t);
        });
}

}  // namespace quarel
