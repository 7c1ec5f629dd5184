// What the image adapters share about libvips: its one-time start, the
// engine-side form of an Image, and custom region generators.
#pragma once

#include <vips/vips8>

#include <functional>
#include <string>
#include <vector>

#include "imaging/engine/Image.hpp"
#include "imaging/engine/ImageFailure.hpp"

namespace quarel {

// Starts libvips once per process, with its messages silenced, untrusted
// loaders blocked and the operation cache off. Throws QuarelError when it
// cannot start. Safe to call from any thread, any number of times.
void ensureVips();

// Per-pixel kernels applied one after the other to one source image; each
// step is either a kernel on premultiplied rows or a function of the
// straight colour in planes.
struct PointwiseChain {
    struct Step {
        KernelFunction rows;
        StraightFunction planes;
    };
    Image source;
    // Shared between a chain and the longer ones made from it, so that one
    // chain is known to begin with another.
    std::vector<std::shared_ptr<const Step>> steps;
};

struct Image::Recipe {
    vips::VImage pixels;  // extent-sized, float; 4 bands, or 1 when grey
    PixelRect extent;
    bool clamped = false;
    bool grey = false;  // one band v standing for the opaque (v, v, v, 1)
    // Set when the pixels are a chain of per-pixel kernels, so that one more
    // joins the same pass instead of adding another.
    std::shared_ptr<const PointwiseChain> chain;
};

Image makeImage(vips::VImage pixels, int x, int y, bool grey = false, bool clamped = false);

inline bool isGrey(const Image& image) { return !image.isEmpty() && image.recipe()->grey; }

// The image's pixels over `rect` as a 4-band float image of the rect's size.
vips::VImage placed(const Image& image, const PixelRect& rect);
// The same keeping a grey image one band. Outside the extent of an image
// not clamped that band is 0, which stands for opaque black, not for
// transparency: for rects inside the extent, the first component only, or
// any rect of a clamped image.
vips::VImage placedGrey(const Image& image, const PixelRect& rect);

// Fills `out->valid` from the input regions (each still to be prepared by the
// function). Returns false on failure. Runs on several threads at once.
using RegionGenerator = std::function<bool(VipsRegion* out, VipsRegion* const* inputs)>;
vips::VImage generatedImage(const std::vector<vips::VImage>& inputs, int width, int height, int bands,
                            RegionGenerator generator, VipsDemandStyle demand = VIPS_DEMAND_STYLE_THINSTRIP);

// The image behind a cache of full-width strips, for readers whose regions
// overlap (neighbourhoods), so that each strip is computed once.
vips::VImage stripCached(const vips::VImage& image);

// Runs a libvips call, turning its failure into the engine's QuarelError
// (`throwImageFailure`, which also clears the libvips error buffer).
template <typename Function>
auto vipsCall(Function function) -> decltype(function()) {
    try {
        return function();
    } catch (const vips::VError&) {
        throwImageFailure();
    }
}

}  // namespace quarel
