// A libvips tile cache for images with several readers.
#include "imaging/ops/SharedRegions.hpp"

#include "imaging/internal/VipsSupport.hpp"

namespace quarel {

namespace {

// Enough tiles for every worker's strip of a wide image, with room for the
// readers that lag behind.
constexpr int kCacheTileWidth = 256;
constexpr int kCacheTileHeight = 64;
constexpr int kCacheTilesPerThread = 64;

}  // namespace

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
