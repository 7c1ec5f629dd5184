// Mask operations on libvips: luminance by band recombination, grey
// rendering into caller memory, and a tile cache for images with several readers.
#include "platform/image/MaskOps.hpp"

#include <cstring>
#include <vector>

#include "platform/image/VipsSupport.hpp"

namespace quarel {

namespace {

// Enough tiles for every worker's strip of a wide image, with room for the
// readers that lag behind.
constexpr int kCacheTileWidth = 256;
constexpr int kCacheTileHeight = 64;
constexpr int kCacheTilesPerThread = 64;

bool isGrey(const Image& image) {
    return !image.isEmpty() && image.recipe()->grey;
}

}  // namespace

Image lumaOverBlack(const Image& image, float r, float g, float b) {
    if (image.isEmpty()) return {};
    ensureVips();
    const PixelRect e = image.extent();
    return vipsCall([&] {
        vips::VImage luma = isGrey(image) ? placedGrey(image, e).linear(double(r) + g + b, 0.0)
                                          : placed(image, e).recomb(vips::VImage::new_matrixv(
                                                4, 1, double(r), double(g), double(b), 0.0));
        return makeImage(luma.cast(VIPS_FORMAT_FLOAT), e.x, e.y, true);
    });
}

bool renderGrey(const Image& image, const PixelRect& rect, float* grey, std::size_t rowBytes) {
    if (rect.isEmpty() || !grey || image.isEmpty()) return false;
    try {
        ensureVips();
        vips::VImage source = isGrey(image) && (image.isClamped() || image.extent().contains(rect))
                                  ? placedGrey(image, rect)
                                  : placed(image, rect).extract_band(0);
        const std::size_t tight = std::size_t(rect.width) * sizeof(float);
        std::vector<float> packed;
        void* target = grey;
        if (rowBytes != tight) {
            packed.resize(std::size_t(rect.width) * rect.height);
            target = packed.data();
        }
        VipsImage* memory = vips_image_new_from_memory(target, tight * rect.height, rect.width, rect.height,
                                                       1, VIPS_FORMAT_FLOAT);
        if (!memory) {
            vips_error_clear();
            return false;
        }
        int failed = vips_image_write(source.get_image(), memory);
        g_object_unref(memory);
        if (failed) {
            vips_error_clear();
            return false;
        }
        if (!packed.empty())
            for (int row = 0; row < rect.height; ++row)
                std::memcpy(reinterpret_cast<char*>(grey) + std::size_t(row) * rowBytes,
                            packed.data() + std::size_t(row) * rect.width, tight);
        return true;
    } catch (...) {
        vips_error_clear();
        return false;
    }
}

Image sharedForReaders(const Image& image) {
    if (image.isEmpty()) return image;
    ensureVips();
    const Image::Recipe& recipe = *image.recipe();
    return vipsCall([&] {
        vips::VImage cached =
            recipe.pixels.tilecache(vips::VImage::option()
                                        ->set("tile_width", kCacheTileWidth)
                                        ->set("tile_height", kCacheTileHeight)
                                        ->set("max_tiles", kCacheTilesPerThread * vips_concurrency_get())
                                        ->set("access", VIPS_ACCESS_RANDOM)
                                        ->set("threaded", true));
        return makeImage(cached, recipe.extent.x, recipe.extent.y, recipe.grey, recipe.clamped);
    });
}

}  // namespace quarel
