// Mask operations on libvips: luminance by band recombination and a tile
// cache for images with several readers.
#include "platform/image/MaskOps.hpp"

#include "platform/image/VipsSupport.hpp"

namespace quarel {

namespace {

// Enough tiles for every worker's strip of a wide image, with room for the
// readers that lag behind.
constexpr int kCacheTileWidth = 256;
constexpr int kCacheTileHeight = 64;
constexpr int kCacheTilesPerThread = 64;

}  // namespace

Image lumaOverBlack(const Image& image, const LumaWeights& weights) {
    if (image.isEmpty()) return {};
    ensureVips();
    const PixelRect e = image.extent();
    return vipsCall([&] {
        const double r = weights.red, g = weights.green, b = weights.blue;
        vips::VImage luma = isGrey(image) ? placedGrey(image, e).linear(r + g + b, 0.0)
                                          : placed(image, e).recomb(vips::VImage::new_matrixv(4, 1, r, g, b, 0.0));
        return makeImage(luma.cast(VIPS_FORMAT_FLOAT), e.x, e.y, true);
    });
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
