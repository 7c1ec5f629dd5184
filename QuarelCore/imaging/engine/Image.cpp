// The image type on libvips: extents, placement of pixels over rectangles,
// per-pixel and neighbourhood kernels, geometry, compositing and rendering.
#include "imaging/engine/Image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "imaging/color/LumaWeights.hpp"
#include "imaging/engine/HalfFloat.hpp"
#include "imaging/internal/VipsSupport.hpp"

namespace quarel {

namespace {

// Bounds the fixed rows array in kernel's generator; kernel throws when given more inputs.
constexpr int kMaxKernelInputs = 8;

// Zero in all four bands: premultiplied transparent black.
vips::VImage transparent(int width, int height) {
    return vips::VImage::black(width, height, vips::VImage::option()->set("bands", 4))
        .cast(VIPS_FORMAT_FLOAT);
}

// A grey image read as colour has alpha 1, so it is opaque across its whole extent.
vips::VImage greyToRGBA(const vips::VImage& grey) {
    return vips::VImage::bandjoin({grey, grey, grey}).bandjoin_const({1.0});
}

vips::VImage rgbaPixels(const Image::Recipe& recipe) {
    return recipe.grey ? greyToRGBA(recipe.pixels) : recipe.pixels;
}

// The recipe's pixels over `rect`; `pixels` is the extent-sized image to read.
vips::VImage placeOver(const Image::Recipe& recipe, const vips::VImage& pixels, const PixelRect& rect) {
    const PixelRect& e = recipe.extent;
    // Example: extent (10, 20, 100, 50) and rect (30, 40, 20, 10) give left 20 and top 70 − 50 =
    // 20, so the crop runs from (20, 20).
    int left = rect.x - e.x;
    int top = e.maxY() - rect.maxY();  // libvips rows run downwards
    if (rect == e) return pixels;
    if (e.contains(rect)) return pixels.crop(left, top, rect.width, rect.height);
    // Pixels outside the extent are zero, or for a clamped image copies of the nearest edge pixel.
    return pixels.embed(-left, -top, rect.width, rect.height,
                        vips::VImage::option()->set("extend", recipe.clamped ? VIPS_EXTEND_COPY
                                                                           : VIPS_EXTEND_BLACK));
}

// Moves values within 1e-7 of an integer onto it, so rounding error from a transform, such as
// 99.99999999 after a 90° rotation, does not make integral() add a pixel.
double snapped(double value) {
    double nearest = std::round(value);
    return std::abs(value - nearest) < 1e-7 ? nearest : value;
}

}  // namespace

Image::Image() = default;

Image::Image(std::shared_ptr<const Recipe> recipe) : recipe_(std::move(recipe)) {}

bool Image::isEmpty() const { return !recipe_ || recipe_->extent.isEmpty(); }

PixelRect Image::extent() const { return recipe_ ? recipe_->extent : PixelRect{}; }

bool Image::isClamped() const { return recipe_ && recipe_->clamped; }

// Compares recipe identity, not pixels: copies of one Image match, while separately built images
// with equal pixels do not.
bool Image::isSameAs(const Image& other) const { return recipe_ == other.recipe_; }

// The extent's size comes from the pixels; x and y place its bottom-left corner.
Image makeImage(vips::VImage pixels, int x, int y, bool grey, bool clamped) {
    auto recipe = std::make_shared<Image::Recipe>();
    recipe->extent = {x, y, pixels.width(), pixels.height()};
    recipe->pixels = std::move(pixels);
    recipe->grey = grey;
    recipe->clamped = clamped;
    return Image(std::move(recipe));
}

vips::VImage placed(const Image& image, const PixelRect& rect) {
    if (image.isEmpty()) return transparent(rect.width, rect.height);
    const Image::Recipe& recipe = *image.recipe();
    return placeOver(recipe, rgbaPixels(recipe), rect);
}

// Dereferences the recipe directly, so callers pass a non-empty image; the recipe's bands are
// returned as they are, without expansion to RGBA.
vips::VImage placedGrey(const Image& image, const PixelRect& rect) {
    const Image::Recipe& recipe = *image.recipe();
    return placeOver(recipe, recipe.pixels, rect);
}

// The colour is premultiplied here: (1, 0.5, 0, alpha 0.5) is stored as (0.5, 0.25, 0, 0.5).
Image Image::solid(const Color& color, const PixelRect& extent) {
    if (extent.isEmpty()) return {};
    ensureVips();
    return vipsCall([&] {
        vips::VImage base = vips::VImage::black(extent.width, extent.height).cast(VIPS_FORMAT_FLOAT);
        vips::VImage pixels = base.new_from_image(
            {color.r * color.a, color.g * color.a, color.b * color.a, double(color.a)});
        return makeImage(pixels, extent.x, extent.y);
    });
}

namespace {

// The pixels are copied into libvips, so the caller's buffer may be freed on return. Rows padded
// beyond width·bands floats are first repacked into a tight buffer. One band makes a grey image.
Image fromMemory(const float* data, int width, int height, std::size_t rowBytes, int bands) {
    if (width <= 0 || height <= 0 || !data) return {};
    ensureVips();
    std::size_t tight = std::size_t(width) * bands * sizeof(float);
    std::vector<float> packed;
    const void* source = data;
    if (rowBytes != tight) {
        packed.resize(std::size_t(width) * height * bands);
        for (int row = 0; row < height; ++row)
            std::memcpy(packed.data() + std::size_t(row) * width * bands,
                        reinterpret_cast<const char*>(data) + std::size_t(row) * rowBytes, tight);
        source = packed.data();
    }
    VipsImage* copy = vips_image_new_from_memory_copy(source, tight * height, width, height, bands,
                                                      VIPS_FORMAT_FLOAT);
    if (!copy) throwImageFailure();
    vips::VImage pixels(copy);
    // Marks the bands as plain channels rather than a colour space.
    pixels.set("interpretation", VIPS_INTERPRETATION_MULTIBAND);
    return makeImage(pixels, 0, 0, bands == 1);
}

}  // namespace

Image Image::fromRGBA(const float* rgba, int width, int height, std::size_t rowBytes) {
    return fromMemory(rgba, width, height, rowBytes, 4);
}

Image Image::fromGrey(const float* grey, int width, int height, std::size_t rowBytes) {
    return fromMemory(grey, width, height, rowBytes, 1);
}

Image Image::fromGrey(std::shared_ptr<const float> grey, int width, int height) {
    if (width <= 0 || height <= 0 || !grey) return {};
    ensureVips();
    // No copy is made: libvips reads the shared buffer directly.
    VipsImage* wrapped = vips_image_new_from_memory(grey.get(), std::size_t(width) * height * sizeof(float), width,
                                                    height, 1, VIPS_FORMAT_FLOAT);
    if (!wrapped) throwImageFailure();
    // The pixels live until libvips closes the image.
    using Owner = std::shared_ptr<const float>;
    // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK;
    // the heap copy of the shared pointer holds the pixels alive until the postclose signal
    // deletes it.
    auto release = +[](VipsImage*, gpointer owner) { delete static_cast<Owner*>(owner); };
    g_signal_connect(wrapped, "postclose", G_CALLBACK(release), new Owner(std::move(grey)));
    vips::VImage pixels(wrapped);
    pixels.set("interpretation", VIPS_INTERPRETATION_MULTIBAND);
    return makeImage(pixels, 0, 0, true);
}

Image Image::kernel(const std::vector<Image>& inputs, const PixelRect& extent, KernelFunction function) {
    if (inputs.size() > kMaxKernelInputs) throwImageFailure();
    if (extent.isEmpty()) return {};
    ensureVips();
    return vipsCall([&] {
        std::vector<vips::VImage> sources;
        // Each input is placed over the output extent, so input and output rows cover the same
        // pixels.
        for (const Image& input : inputs) sources.push_back(placed(input, extent));
        int count = static_cast<int>(sources.size());
        // Output rows are reported in engine coordinates, y growing upwards. With extent y = 0 and
        // height 100, topY is 99, so libvips row 0 is y = 99.
        int left = extent.x, topY = extent.maxY() - 1;
        vips::VImage pixels = generatedImage(
            sources, extent.width, extent.height, 4,
            [function = std::move(function), count, left, topY](VipsRegion* out, VipsRegion* const* in) {
                const VipsRect& r = out->valid;
                for (int i = 0; i < count; ++i)
                    if (vips_region_prepare(in[i], &r)) return false;
                const float* rows[kMaxKernelInputs];
                for (int j = 0; j < r.height; ++j) {
                    for (int i = 0; i < count; ++i)
                        rows[i] = reinterpret_cast<const float*>(VIPS_REGION_ADDR(in[i], r.left, r.top + j));
                    KernelRow row{reinterpret_cast<float*>(VIPS_REGION_ADDR(out, r.left, r.top + j)), rows,
                                  r.width, left + r.left, topY - (r.top + j)};
                    function(row);
                }
                return true;
            });
        return makeImage(pixels, extent.x, extent.y);
    });
}

namespace {

constexpr int kChunk = 256;  // pixels a chain step works on at once; a multiple of eight

// Planes of the straight colour of one chunk, with the alpha kept aside.
struct StraightPlanes {
    alignas(32) float r[kChunk], g[kChunk], b[kChunk], a[kChunk];

    void read(const float* p, int n) {
        for (int i = 0; i < n; ++i) {
            // Unpremultiplies each pixel; alpha 0 or below gives straight colour 0 instead of a
            // division by zero.
            float alpha = p[4 * i + 3], inverse = alpha > 0 ? 1 / alpha : 0.0f;
            r[i] = p[4 * i] * inverse, g[i] = p[4 * i + 1] * inverse, b[i] = p[4 * i + 2] * inverse;
            a[i] = alpha;
        }
        // Pads the planes up to a multiple of eight with zeros, so eight-lane steps reading whole
        // vectors see defined values. Example: n = 250 zeros 250 to 255.
        for (int i = n; i < (n + 7) / 8 * 8; ++i) r[i] = g[i] = b[i] = a[i] = 0;
    }
    // Premultiplied into q; pixels without alpha are taken from p as they were.
    void write(float* q, const float* p, int n) const {
        for (int i = 0; i < n; ++i) {
            // Pixels whose alpha is 0 or below lost their colour in read(), so they are copied
            // from p unchanged. When q is p they are already in place.
            if (a[i] > 0) {
                q[4 * i] = r[i] * a[i], q[4 * i + 1] = g[i] * a[i], q[4 * i + 2] = b[i] * a[i], q[4 * i + 3] = a[i];
            } else if (q != p) {
                std::copy(p + 4 * i, p + 4 * i + 4, q + 4 * i);
            }
        }
    }
};

// One pass running every step of the chain on each chunk of a row: the first
// reads the source, the rest work in place; consecutive straight-colour
// steps share one trip into planes and back.
// `first`: the steps before it are already done.
void runChain(const PointwiseChain& chain, const float* source, float* target, int count, int x, int y,
              std::size_t first = 0) {
    StraightPlanes planes;
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        const float* current = source + 4 * start;
        float* out = target + 4 * start;
        bool inPlanes = false;
        // With no steps left to run, the chunk is passed through as it is.
        if (first == chain.steps.size() && out != current) std::copy_n(current, 4 * n, out);
        for (std::size_t index = first; index < chain.steps.size(); ++index) {
            const PointwiseChain::Step& step = *chain.steps[index];
            if (step.rows) {
                // Row steps take premultiplied, interleaved pixels, so pending plane work is
                // written back first.
                if (inPlanes) {
                    planes.write(out, current, n);
                    current = out;
                    inPlanes = false;
                }
                step.rows(KernelRow{out, &current, n, x + start, y});
                // After the first step the chunk lives in out, and the remaining steps work there
                // in place.
                current = out;
            } else {
                if (!inPlanes) {
                    planes.read(current, n);
                    inPlanes = true;
                }
                step.planes(planes.r, planes.g, planes.b, n);
            }
        }
        // Flushes planes left open by a trailing run of straight-colour steps.
        if (inPlanes) planes.write(out, current, n);
    }
}

Image pointwise(std::shared_ptr<const PointwiseChain> chain) {
    const PixelRect extent = chain->source.extent();
    return vipsCall([&] {
        vips::VImage source = placed(chain->source, extent);
        const int left = extent.x, topY = extent.maxY() - 1;
        vips::VImage pixels = generatedImage(
            {source}, extent.width, extent.height, 4, [chain, left, topY](VipsRegion* out, VipsRegion* const* in) {
                const VipsRect& r = out->valid;
                if (vips_region_prepare(in[0], &r)) return false;
                for (int j = 0; j < r.height; ++j)
                    runChain(*chain, reinterpret_cast<const float*>(VIPS_REGION_ADDR(in[0], r.left, r.top + j)),
                             reinterpret_cast<float*>(VIPS_REGION_ADDR(out, r.left, r.top + j)), r.width,
                             left + r.left, topY - (r.top + j));
                return true;
            });
        auto recipe = std::make_shared<Image::Recipe>();
        recipe->extent = extent;
        recipe->pixels = pixels;
        // Keeping the chain in the recipe lets withStep extend it and lets stepsDoneBy and
        // blendedInto recognise this image as its source plus per-pixel steps.
        recipe->chain = std::move(chain);
        return Image(std::move(recipe));
    });
}

Image withStep(const Image& image, PointwiseChain::Step step) {
    if (image.isEmpty()) return {};
    auto chain = std::make_shared<PointwiseChain>();
    if (image.recipe()->chain) {
        *chain = *image.recipe()->chain;
    } else {
        chain->source = image;
    }
    chain->steps.push_back(std::make_shared<const PointwiseChain::Step>(std::move(step)));
    return pointwise(std::move(chain));
}

// How many of `image`'s chain steps `source` has already run, when `image`
// is `source` followed by per-pixel steps.
std::optional<std::size_t> stepsDoneBy(const Image& image, const Image& source) {
    if (image.isEmpty() || source.isEmpty() || !image.recipe()->chain) return std::nullopt;
    const PointwiseChain& chain = *image.recipe()->chain;
    // The image's chain starts at source itself, so none of its steps are done yet.
    if (chain.source.isSameAs(source)) return 0;
    const PointwiseChain* before = source.recipe()->chain.get();
    // Otherwise source must have the same chain source, and its steps must be a prefix of the
    // image's steps, compared pointer by pointer. Example: B = A.mapped(f) and C = B.mapped(g)
    // give stepsDoneBy(C, B) = 1.
    if (!before || !before->source.isSameAs(chain.source) || before->steps.size() > chain.steps.size())
        return std::nullopt;
    for (std::size_t i = 0; i < before->steps.size(); ++i)
        if (before->steps[i] != chain.steps[i]) return std::nullopt;
    return before->steps.size();
}

}  // namespace

namespace {

// A mask's weight at each pixel of `rect`: a grey mask's value, a colour
// mask's luminance (premultiplied, so transparent weighs 0) with weights
// summing to exactly 1, so that a grey colour is taken as it is; no mask
// weighs 0.
vips::VImage maskWeights(const Image& mask, const PixelRect& rect) {
    if (mask.isEmpty()) return vips::VImage::black(rect.width, rect.height).cast(VIPS_FORMAT_FLOAT);
    if (isGrey(mask)) return placedGrey(mask, rect);
    auto weigh = [](VipsRegion* out, VipsRegion* const* in) {
        const VipsRect& r = out->valid;
        if (vips_region_prepare(in[0], &r)) return false;
        for (int j = 0; j < r.height; ++j) {
            const auto* m = reinterpret_cast<const float*>(VIPS_REGION_ADDR(in[0], r.left, r.top + j));
            auto* w = reinterpret_cast<float*>(VIPS_REGION_ADDR(out, r.left, r.top + j));
            for (int i = 0; i < r.width; ++i, m += 4)
                w[i] = m[0] + kDisplayP3Luma.green * (m[1] - m[0]) + kDisplayP3Luma.blue * (m[2] - m[0]);
        }
        return true;
    };
    return generatedImage({placed(mask, rect)}, rect.width, rect.height, 1, weigh);
}

}  // namespace

bool Image::isPerPixelOf(const Image& source) const { return stepsDoneBy(*this, source).has_value(); }

// Each pixel becomes background + (this − background)·weight: weight 0 keeps the background and 1
// takes this image. Weights outside [0, 1] extrapolate.
Image Image::blendedInto(const Image& background, const Image& mask, const CoverageFunction& coverage) const {
    const PixelRect extent = this->extent().unionWith(background.extent());
    if (extent.isEmpty()) return {};
    // With no mask every weight is 0, so when the union adds nothing beyond the background, the
    // background itself is the result.
    if (mask.isEmpty() && extent == background.extent()) return background;  // weighs 0 everywhere
    ensureVips();
    std::optional<std::size_t> done = stepsDoneBy(*this, background);
    // When this image is the background plus per-pixel steps over the same extent, the blend runs
    // the remaining steps on each background chunk itself instead of reading this image as a third
    // source.
    if (done && this->extent() != background.extent()) done.reset();
    std::shared_ptr<const PointwiseChain> chain = done ? recipe_->chain : nullptr;
    const std::size_t first = done.value_or(0);
    return vipsCall([&] {
        std::vector<vips::VImage> sources{placed(background, extent), maskWeights(mask, extent)};
        if (!chain) sources.push_back(placed(*this, extent));
        const int left = extent.x, topY = extent.maxY() - 1;
        vips::VImage pixels = generatedImage(
            sources, extent.width, extent.height, 4,
            [chain, first, coverage, left, topY](VipsRegion* out, VipsRegion* const* in) {
                const VipsRect& r = out->valid;
                for (int i = 0; i < (chain ? 2 : 3); ++i)
                    if (vips_region_prepare(in[i], &r)) return false;
                alignas(32) float adjusted[4 * kChunk], weight[kChunk];
                for (int j = 0; j < r.height; ++j) {
                    auto row = [&](int i) {
                        return reinterpret_cast<const float*>(VIPS_REGION_ADDR(in[i], r.left, r.top + j));
                    };
                    const float *b = row(0), *m = row(1), *f = chain ? nullptr : row(2);
                    float* q = reinterpret_cast<float*>(VIPS_REGION_ADDR(out, r.left, r.top + j));
                    for (int start = 0; start < r.width; start += kChunk) {
                        const int n = std::min(kChunk, r.width - start);
                        const float* bs = b + 4 * start;
                        const float* fs = f ? f + 4 * start : adjusted;
                        if (chain) runChain(*chain, bs, adjusted, n, left + r.left + start, topY - (r.top + j), first);
                        std::copy_n(m + start, n, weight);
                        // The coverage function may rewrite the chunk's weights, seeing the
                        // background pixels as it does.
                        if (coverage) coverage(weight, bs, n);
                        float* qs = q + 4 * start;
                        for (int i = 0; i < n; ++i)
                            for (int k = 0; k < 4; ++k)
                                qs[4 * i + k] = bs[4 * i + k] + (fs[4 * i + k] - bs[4 * i + k]) * weight[i];
                    }
                }
                return true;
            });
        return makeImage(pixels, extent.x, extent.y);
    });
}

// Row functions see premultiplied, interleaved RGBA; mappedStraight's functions see
// straight-colour planes with alpha set aside.
Image Image::mapped(KernelFunction function) const { return withStep(*this, {std::move(function), {}}); }

Image Image::mappedStraight(StraightFunction function) const { return withStep(*this, {{}, std::move(function)}); }

Image Image::neighbourhood(int margin, NeighbourhoodFunction function) const {
    if (margin < 0) throwImageFailure();
    if (isEmpty()) return {};
    PixelRect e = extent();
    return vipsCall([&] {
        // The source is placed over the extent grown by margin on every side, so input index (x,
        // y) holds the pixel margin columns left of and margin rows above output (x, y).
        vips::VImage source = stripCached(placed(*this, e.insetBy(-margin, -margin)));
        vips::VImage pixels = generatedImage(
            {source}, e.width, e.height, 4,
            [function = std::move(function), margin](VipsRegion* out, VipsRegion* const* in) {
                const VipsRect& r = out->valid;
                // The output rectangle widened by the margin on both sides: margin 2 and a 64×16
                // region read 68×20 input pixels from the same index.
                VipsRect need{r.left, r.top, r.width + 2 * margin, r.height + 2 * margin};
                if (vips_region_prepare(in[0], &need)) return false;
                NeighbourhoodRegion region{reinterpret_cast<const float*>(VIPS_REGION_ADDR(in[0], r.left, r.top)),
                                           VIPS_REGION_LSKIP(in[0]) / sizeof(float),
                                           reinterpret_cast<float*>(VIPS_REGION_ADDR(out, r.left, r.top)),
                                           VIPS_REGION_LSKIP(out) / sizeof(float),
                                           r.width,
                                           r.height,
                                           margin};
                function(region);
                return true;
            },
            VIPS_DEMAND_STYLE_FATSTRIP);
        return makeImage(pixels, e.x, e.y);
    });
}

Image Image::cropped(const PixelRect& rect) const {
    if (isEmpty()) return {};
    // A clamped image may be cropped beyond its extent, the edge pixels repeating there; any other
    // image is first cut to its extent.
    PixelRect target = isClamped() ? rect : rect.intersection(extent());
    if (target.isEmpty()) return {};
    if (target == extent() && !isClamped()) return *this;
    return vipsCall([&] {
        bool grey = recipe_->grey;
        vips::VImage pixels = grey ? placedGrey(*this, target) : placed(*this, target);
        return makeImage(pixels, target.x, target.y, grey);
    });
}

Image Image::translated(double dx, double dy) const {
    if (isEmpty()) return {};
    // Whole-pixel moves only shift the extent and share the pixels; fractional ones are resampled
    // through transformed.
    if (dx == std::round(dx) && dy == std::round(dy)) {
        auto moved = std::make_shared<Recipe>(*recipe_);
        moved->extent.x += static_cast<int>(dx);
        moved->extent.y += static_cast<int>(dy);
        return Image(std::move(moved));
    }
    return transformed(Affine::translation(dx, dy));
}

Image Image::clampedToExtent() const {
    if (isEmpty() || isClamped()) return *this;
    // Same pixels: only placement beyond the extent changes, from transparent to repeated edge
    // pixels.
    auto clamped = std::make_shared<Recipe>(*recipe_);
    clamped->clamped = true;
    return Image(std::move(clamped));
}

Image Image::transformed(const Affine& transform) const {
    // A singular or non-finite transform has no inverse to sample with, so the result is empty.
    if (isEmpty() || !std::isfinite(transform.determinant()) || transform.determinant() == 0) return {};
    const PixelRect source = extent();
    Rect moved = transform.bounds(toRect(source));
    Rect snappedBounds{snapped(moved.x), snapped(moved.y), 0, 0};
    snappedBounds.width = snapped(moved.maxX()) - snappedBounds.x;
    snappedBounds.height = snapped(moved.maxY()) - snappedBounds.y;
    PixelRect target = snappedBounds.integral();
    if (target.isEmpty()) return {};
    // Output areas above four billion pixels are refused with the engine's failure.
    if (target.area() > 4'000'000'000LL) throwImageFailure();
    return vipsCall([&] {
        vips::VImage input = rgbaPixels(*recipe_);
        Affine inverse = transform.inverted();
        bool clamped = isClamped();
        vips::VImage pixels = generatedImage(
            {input}, target.width, target.height, 4,
            [inverse, source, target, clamped](VipsRegion* out, VipsRegion* const* in) {
                const VipsRect& r = out->valid;
                // Input area the region reads, in libvips pixel indices.
                auto toInput = [&](double vx, double vy) {
                    // Maps an output position (libvips rows down) back through the inverse into
                    // input indices whose integer values lie on pixel centres. Example: with the
                    // identity and source at (0, 0), output centre (i + 0.5, j + 0.5) maps to
                    // exactly (i, j), so the bilinear weights are 0.
                    Point p = inverse.apply({target.x + vx, target.maxY() - vy});
                    return Point{p.x - source.x - 0.5, source.maxY() - p.y - 0.5};
                };
                Point corners[4] = {toInput(r.left, r.top), toInput(r.left + r.width, r.top),
                                    toInput(r.left, r.top + r.height),
                                    toInput(r.left + r.width, r.top + r.height)};
                double minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
                for (const Point& c : corners) {
                    minX = std::min(minX, c.x), maxX = std::max(maxX, c.x);
                    minY = std::min(minY, c.y), maxY = std::max(maxY, c.y);
                }
                // The region's input bounding box, widened by 1 before and 2 after for the
                // bilinear neighbours and rounding, then cut to the source.
                int x0 = std::max(0, int(std::floor(minX)) - 1);
                int y0 = std::max(0, int(std::floor(minY)) - 1);
                int x1 = std::min(source.width, int(std::ceil(maxX)) + 2);
                int y1 = std::min(source.height, int(std::ceil(maxY)) + 2);
                if (clamped) {  // edge reads need the border pixels whatever the position
                    // Keeps at least one source pixel requested even when the region maps wholly
                    // outside, so clamped reads always find a border pixel.
                    x0 = std::min(x0, source.width - 1), y0 = std::min(y0, source.height - 1);
                    x1 = std::max(x1, x0 + 1), y1 = std::max(y1, y0 + 1);
                }
                bool any = x1 > x0 && y1 > y0;
                VipsRect need{x0, y0, x1 - x0, y1 - y0};
                if (any && vips_region_prepare(in[0], &need)) return false;
                auto fetch = [&](int col, int row, float* into) {
                    if (clamped) {
                        col = std::clamp(col, x0, x1 - 1);
                        row = std::clamp(row, y0, y1 - 1);
                    } else if (!any || col < x0 || col >= x1 || row < y0 || row >= y1) {
                        into[0] = into[1] = into[2] = into[3] = 0;
                        return;
                    }
                    std::memcpy(into, VIPS_REGION_ADDR(in[0], col, row), 4 * sizeof(float));
                };
                for (int j = 0; j < r.height; ++j) {
                    auto* q = reinterpret_cast<float*>(VIPS_REGION_ADDR(out, r.left, r.top + j));
                    for (int i = 0; i < r.width; ++i, q += 4) {
                        Point p = toInput(r.left + i + 0.5, r.top + j + 0.5);
                        double fx = std::floor(p.x), fy = std::floor(p.y);
                        double wx = p.x - fx, wy = p.y - fy;
                        int cx = int(fx), cy = int(fy);
                        float s[4][4];
                        fetch(cx, cy, s[0]);
                        fetch(cx + 1, cy, s[1]);
                        fetch(cx, cy + 1, s[2]);
                        fetch(cx + 1, cy + 1, s[3]);
                        for (int k = 0; k < 4; ++k)
                            q[k] = float((1 - wy) * ((1 - wx) * s[0][k] + wx * s[1][k]) +
                                         wy * ((1 - wx) * s[2][k] + wx * s[3][k]));
                    }
                }
                return true;
            });
        // The clamped flag carries over, so the result still repeats its edge pixels when placed
        // beyond its extent.
        return makeImage(pixels, target.x, target.y, false, clamped);
    });
}

Image Image::over(const Image& background) const {
    if (isEmpty()) return background;
    if (background.isEmpty()) return *this;
    // Premultiplied source-over: fg + bg·(1 − fg alpha). Example: (0.25, 0, 0, 0.25) over opaque
    // (0, 0, 1, 1) gives (0.25, 0, 0.75, 1).
    return kernel({*this, background}, extent().unionWith(background.extent()), [](const KernelRow& row) {
        const float* fg = row.in[0];
        const float* bg = row.in[1];
        for (int i = 0; i < row.count * 4; i += 4) {
            float keep = 1 - fg[i + 3];
            for (int k = 0; k < 4; ++k) row.out[i + k] = fg[i + k] + bg[i + k] * keep;
        }
    });
}

void Image::render(const PixelRect& rect, float* pixels, std::size_t rowBytes, PixelLayout layout) const {
    if (rect.isEmpty()) return;
    if (!pixels) throwImageFailure();
    ensureVips();
    const int bands = layout == PixelLayout::rgba ? 4 : 1;
    vips::VImage source = vipsCall([&] {
        if (bands == 4) return placed(*this, rect);
        // A grey image keeps its one band: 0 outside its extent, as for transparent pixels.
        return isGrey(*this) ? placedGrey(*this, rect) : placed(*this, rect).extract_band(0);
    });
    const std::size_t tight = std::size_t(rect.width) * bands * sizeof(float);
    std::vector<float> packed;
    void* target = pixels;
    // A tight rowBytes lets libvips write straight into the caller's buffer; any other stride
    // renders into a packed buffer whose rows are copied out afterwards.
    if (rowBytes != tight) {
        packed.resize(std::size_t(rect.width) * rect.height * bands);
        target = packed.data();
    }
    VipsImage* memory =
        vips_image_new_from_memory(target, tight * rect.height, rect.width, rect.height, bands, VIPS_FORMAT_FLOAT);
    if (!memory) throwImageFailure();
    int failed = vips_image_write(source.get_image(), memory);
    // Released before the failure check so that a throw does not leak the wrapper.
    g_object_unref(memory);
    if (failed) throwImageFailure();
    if (!packed.empty())
        for (int row = 0; row < rect.height; ++row)
            std::memcpy(reinterpret_cast<char*>(pixels) + std::size_t(row) * rowBytes,
                        packed.data() + std::size_t(row) * rect.width * bands, tight);
}

void Image::renderHalf(const PixelRect& rect, std::uint16_t* rgba, std::size_t rowBytes) const {
    if (rect.isEmpty()) return;
    if (!rgba) throwImageFailure();
    // The whole rectangle is rendered as floats before conversion, so memory grows with the
    // rectangle, unlike halfCopy's strips.
    std::vector<float> full(std::size_t(rect.width) * rect.height * 4);
    render(rect, full.data(), std::size_t(rect.width) * 4 * sizeof(float));
    for (int row = 0; row < rect.height; ++row) {
        auto* out = reinterpret_cast<std::uint16_t*>(reinterpret_cast<char*>(rgba) + std::size_t(row) * rowBytes);
        const float* in = full.data() + std::size_t(row) * rect.width * 4;
        for (int i = 0; i < rect.width * 4; ++i) out[i] = halfFromFloat(in[i]);
    }
}

bool Image::isOpaque() const {
    // Empty and grey images count as opaque. For the rest, the minimum of the alpha band is
    // computed, which renders the whole extent.
    if (isEmpty() || recipe_->grey) return true;
    return vipsCall([&] { return recipe_->pixels.extract_band(3).min() >= 1; });
}

Image Image::copiedToMemory() const {
    if (isEmpty()) return {};
    return vipsCall([&] {
        // Renders once into memory so that later reads do not recompute the pixels. Extent, grey
        // and clamped are kept, but the new recipe has no chain, so isPerPixelOf no longer matches
        // the old source.
        vips::VImage pixels = recipe_->pixels.copy_memory();
        return makeImage(pixels, recipe_->extent.x, recipe_->extent.y, recipe_->grey, recipe_->clamped);
    });
}

}  // namespace quarel
