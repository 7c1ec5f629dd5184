// The image type of the engine: a lazy recipe of premultiplied RGBA pixels in
// 32-bit float over a rectangle of whole pixels. Building an image computes
// nothing; pixels are produced by `render`, region by region on every core.
// Values are unclamped (below 0 and above 1 survive) and, for colour images,
// in the working space (extended linear Display P3). Coordinates are y-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/engine/Geometry.hpp"

namespace quarel {

// A colour with straight (not premultiplied) components.
struct Color {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 1;
};

// One row of a per-pixel kernel's work. Every row holds `count` RGBA pixels,
// premultiplied, the first at (x, y); `in` has one row per input image, read
// over the same pixels as `out`.
struct KernelRow {
    float* out;
    const float* const* in;
    int count;
    int x;
    int y;
};

// One region of a neighbourhood kernel's work, rows top first: the output
// rectangle and the input over the same rectangle grown by `margin` on every
// side (its first row `margin` rows above the output's, each row starting
// `margin` pixels to the left). Strides count floats.
struct NeighbourhoodRegion {
    const float* in;
    std::size_t inStride;
    float* out;
    std::size_t outStride;
    int width;
    int height;
    int margin;
};

// Called concurrently from several threads on different rows; must not throw.
// Kernels given to `mapped` run in place (out == in[0]) when they follow
// another per-pixel kernel, so they must read a pixel before writing it.
using KernelFunction = std::function<void(const KernelRow&)>;
using NeighbourhoodFunction = std::function<void(const NeighbourhoodRegion&)>;
// A per-pixel function of the straight (un-premultiplied) colour, given as
// three planes of `count` values padded to a multiple of eight; alpha is
// kept, and pixels without alpha pass unchanged.
using StraightFunction = std::function<void(float* r, float* g, float* b, int count)>;
// Limits a grey mask's values at `count` pixels in place, given the
// premultiplied RGBA pixels of the background under them.
using CoverageFunction = std::function<void(float* mask, const float* background, int count)>;

// What `render` writes for each pixel.
enum class PixelLayout {
    rgba,  // four premultiplied floats
    grey,  // the first component alone: the grey value of a grey image
};

class Image {
public:
    // The empty image: no pixels, an empty extent. Operations take it as
    // "nothing there", never as a failure: failures throw QuarelError.
    Image();

    bool isEmpty() const;
    PixelRect extent() const;
    // Reads outside the extent repeat the edge pixels instead of being transparent.
    bool isClamped() const;
    // Both are the very same recipe (not merely equal pixels).
    bool isSameAs(const Image& other) const;

    // A finite area of one colour (straight components; stored premultiplied).
    static Image solid(const Color& color, const PixelRect& extent);
    // Copies of pixels in memory, the top row first, extent at (0, 0).
    // `rgba`: four premultiplied floats per pixel; `grey`: one value per pixel, opaque.
    static Image fromRGBA(const float* rgba, int width, int height, std::size_t rowBytes);
    static Image fromGrey(const float* grey, int width, int height, std::size_t rowBytes);
    // Grey pixels (rows packed, top first) served where they are, kept alive
    // by the image; they must not change afterwards.
    static Image fromGrey(std::shared_ptr<const float> grey, int width, int height);

    // Runs `function` over `extent`, reading `inputs` (at most eight) over the
    // same pixels (transparent, or the repeated edge for clamped inputs,
    // outside their extents).
    static Image kernel(const std::vector<Image>& inputs, const PixelRect& extent, KernelFunction function);
    // `kernel` with this image as the only input, over its own extent;
    // successive per-pixel kernels share one pass over the pixels.
    Image mapped(KernelFunction function) const;
    // The same for a function of the straight colour; successive ones share
    // one conversion to and from planes.
    Image mappedStraight(StraightFunction function) const;
    // Runs `function` over this image's extent with `margin` pixels of
    // neighbours; the input is cached so that overlapping regions compute it once.
    Image neighbourhood(int margin, NeighbourhoodFunction function) const;

    // The part inside `rect` (inside the extent unless the image is clamped).
    Image cropped(const PixelRect& rect) const;
    // Whole-pixel moves keep the pixels; fractional ones resample.
    Image translated(double dx, double dy) const;
    Image clampedToExtent() const;
    // Bilinear resampling; the extent is the whole-pixel bounds of the moved extent.
    Image transformed(const Affine& transform) const;
    // Source-over compositing onto `background`; the extent is the union.
    Image over(const Image& background) const;
    // background + (this − background) × m per premultiplied component, m
    // the mask's weight (a grey mask's value, a colour mask's luminance; 0
    // outside it) limited by `coverage` when given, over the union of this
    // image's and the background's extents.
    // When this image is per-pixel kernels on the background, they run in
    // the same pass, so the background is computed once without a cache.
    Image blendedInto(const Image& background, const Image& mask, const CoverageFunction& coverage) const;
    // This image is per-pixel kernels run on `source` (none included).
    bool isPerPixelOf(const Image& source) const;

    // Renders `rect` into `pixels`, the top row first; outside the extent the
    // image is transparent. Throws the engine's failure (`throwImageFailure`)
    // when the pixels cannot be produced, std::bad_alloc when memory for them
    // is lacking (the buffer is then undefined).
    void render(const PixelRect& rect, float* pixels, std::size_t rowBytes,
                PixelLayout layout = PixelLayout::rgba) const;
    // The same into four IEEE half floats per pixel.
    void renderHalf(const PixelRect& rect, std::uint16_t* rgba, std::size_t rowBytes) const;
    // The pixels computed once and held in memory.
    Image copiedToMemory() const;
    // Every pixel of the extent is opaque (alpha at least 1); computes them.
    bool isOpaque() const;

    // The engine-side form, defined by the image adapters only.
    struct Recipe;
    explicit Image(std::shared_ptr<const Recipe> recipe);
    const Recipe* recipe() const { return recipe_.get(); }

private:
    std::shared_ptr<const Recipe> recipe_;
};

}  // namespace quarel
