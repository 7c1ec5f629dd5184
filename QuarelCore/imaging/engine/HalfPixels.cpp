// Half-float pixels widened to floats region by region through a table.
#include "imaging/engine/HalfPixels.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "imaging/engine/HalfFloat.hpp"
#include "imaging/internal/VipsSupport.hpp"

namespace quarel {

namespace {

// Rows rendered at once: bounds the float buffer whatever the image's size.
constexpr int kStripRows = 128;

// Every half value as a float: one load a component instead of bit twiddling.
const std::array<float, 65536>& widening() {
    // Built once, on first use, by thread-safe static initialisation. The table goes on the heap,
    // since 65536 floats take 256 KiB.
    static const auto table = [] {
        auto values = std::make_unique<std::array<float, 65536>>();
        // The counter is 32-bit so that the bound 65536 ends the loop.
        for (std::uint32_t half = 0; half < 65536; ++half) (*values)[half] = floatFromHalf(std::uint16_t(half));
        return values;
    }();
    return *table;
}

}  // namespace

Image imageFromHalf(std::vector<std::uint16_t> rgba, int width, int height) {
    if (width <= 0 || height <= 0) return {};
    // Checked by division so that width·height·4 cannot overflow. Only whole rows count: width
    // 1000 and height 10 need 40000 values.
    if (rgba.size() / 4 / std::size_t(width) < std::size_t(height)) throwImageFailure();
    ensureVips();
    // The generator holds this shared pointer, so the pixels live as long as any copy of the
    // generator.
    auto pixels = std::make_shared<const std::vector<std::uint16_t>>(std::move(rgba));
    const float* table = widening().data();
    return vipsCall([&] {
        vips::VImage image = generatedImage(
            {}, width, height, 4, [pixels, table, width](VipsRegion* out, VipsRegion* const*) {
                const VipsRect& r = out->valid;
                for (int j = 0; j < r.height; ++j) {
                    // Both the buffer and libvips regions run top row first, so row r.top + j is
                    // read without flipping.
                    const std::uint16_t* in = pixels->data() + (std::size_t(r.top + j) * width + r.left) * 4;
                    auto* q = reinterpret_cast<float*>(VIPS_REGION_ADDR(out, r.left, r.top + j));
                    for (int i = 0; i < r.width * 4; ++i) q[i] = table[in[i]];
                }
                return true;
            });
        return makeImage(image, 0, 0);
    });
}

Image halfCopy(const Image& image) {
    if (image.isEmpty()) return {};
    ensureVips();
    const PixelRect e = image.extent();
    std::vector<std::uint16_t> half(std::size_t(e.width) * e.height * 4);
    // One strip of at most kStripRows rows, reused for every strip.
    std::vector<float> strip(std::size_t(e.width) * std::min(kStripRows, e.height) * 4);
    vipsCall([&] {
        const vips::VImage pixels = placed(image, e);
        for (int top = 0; top < e.height; top += kStripRows) {
            const int rows = std::min(kStripRows, e.height - top);
            VipsImage* memory = vips_image_new_from_memory(
                strip.data(), std::size_t(e.width) * rows * 4 * sizeof(float), e.width, rows, 4, VIPS_FORMAT_FLOAT);
            if (!memory) throwImageFailure();
            const int failed = vips_image_write(pixels.crop(0, top, e.width, rows).get_image(), memory);
            // Released before the failure check so that a throw does not leak the wrapper.
            g_object_unref(memory);
            if (failed) throwImageFailure();
            std::uint16_t* out = half.data() + std::size_t(top) * e.width * 4;
            for (std::size_t i = 0; i < std::size_t(e.width) * rows * 4; ++i) out[i] = halfFromFloat(strip[i]);
        }
    });
    // The result starts at (0, 0) whatever the source's extent origin was.
    return imageFromHalf(std::move(half), e.width, e.height);
}

}  // namespace quarel
