// Half-float pixels widened to floats region by region through a table.
#include "platform/image/HalfPixels.hpp"

#include <array>
#include <memory>

#include "platform/image/HalfFloat.hpp"
#include "platform/image/VipsSupport.hpp"

namespace quarel {

namespace {

// Every half value as a float: one load a component instead of bit twiddling.
const std::array<float, 65536>& widening() {
    // The table is filled once, on the first call; a function-local static's initialisation runs
    // on a single thread even when several threads call at once, and the table then lives on the
    // heap for the rest of the program.
    static const auto table = [] {
        auto values = std::make_unique<std::array<float, 65536>>();
        // The counter is 32-bit so that it can reach 65536 and end the loop; a 16-bit counter
        // would wrap to 0 and loop forever.
        for (std::uint32_t half = 0; half < 65536; ++half) (*values)[half] = floatFromHalf(std::uint16_t(half));
        return values;
    }();
    return *table;
}

}  // namespace

Image imageFromHalf(std::vector<std::uint16_t> rgba, int width, int height) {
    // Dividing the sample count rather than multiplying width by height by 4 cannot overflow. For
    // example, 10 samples with width 1 give 10 / 4 / 1 = 2 whole rows, so a height of 3 is
    // refused.
    if (width <= 0 || height <= 0 || rgba.size() / 4 / std::size_t(width) < std::size_t(height)) return {};
    ensureVips();
    // The generator lambda holds a copy of this shared pointer, so the pixels live as long as the
    // lambda does, even after this call has returned.
    auto pixels = std::make_shared<const std::vector<std::uint16_t>>(std::move(rgba));
    const float* table = widening().data();
    return vipsCall([&] {
        vips::VImage image = generatedImage(
            {}, width, height, 4, [pixels, table, width](VipsRegion* out, VipsRegion* const*) {
                const VipsRect& r = out->valid;
                for (int j = 0; j < r.height; ++j) {
                    // Each pixel is four halves, so a row of the region starts at (row × width +
                    // left) × 4 in the source.
                    const std::uint16_t* in = pixels->data() + (std::size_t(r.top + j) * width + r.left) * 4;
                    auto* q = reinterpret_cast<float*>(VIPS_REGION_ADDR(out, r.left, r.top + j));
                    // Each half's 16 bits index the table directly, covering all four components
                    // of the region's row.
                    for (int i = 0; i < r.width * 4; ++i) q[i] = table[in[i]];
                }
                return true;
            });
        return makeImage(image, 0, 0);
    });
}

}  // namespace quarel
