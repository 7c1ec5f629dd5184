// Previews: display bitmaps of the composed photo, the histogram and the
// clipping view of the finished image, and grey bitmaps of masks.
#include <algorithm>
#include <cmath>

#include "history/ProcessingVersion.hpp"
#include "imaging/engine/ImageFailure.hpp"
#include "platform/Error.hpp"
#include "rendering/LayerCompositing.hpp"
#include "rendering/OutputGeometry.hpp"
#include "rendering/Previews.hpp"

namespace quarel {

namespace {

constexpr double kHistogramEdge = 400;
constexpr int kBins = 128;
// A pixel is a clipped highlight when its brightest component is at least 1.0 and a crushed shadow
// when at most 0.0003; the histogram and the clipping view share these bounds, and the paints are
// opaque RGBA.
constexpr float kClippedHighlight = 1.0f;
constexpr float kCrushedShadow = 0.0003f;
constexpr float kHighlightColor[4] = {1.0f, 0.1f, 0.05f, 1.0f};
constexpr float kShadowColor[4] = {0.05f, 0.2f, 1.0f, 1.0f};

// The brightest of the premultiplied components, as the clipping view judges a pixel.
inline float brightest(const float* p) { return std::max(p[0], std::max(p[1], p[2])); }

// value 0.5 → ⌊64⌋ = bin 64; 1.0 → 128, held at 127; −0.2 and NaN fail `value > 0` and fall in bin
// 0.
int binOf(float value) {
    if (!(value > 0)) return 0;  // NaN too
    return static_cast<int>(std::min(std::floor(double(value) * kBins), double(kBins - 1)));
}

// A shown image computed once where that is cheap, its failure reported as the picture's.
Image shownImage(const Image& image) {
    if (image.isEmpty()) throw QuarelError("图片渲染失败");
    // Above kHeldShownPixels the recipe is returned as it is and computed only when it is used;
    // smaller images are copied to memory once so later uses share it.
    if (image.extent().area() > kHeldShownPixels) return image;
    return failingAs("图片渲染失败", [&] { return image.copiedToMemory(); });
}

// Without a region the image is returned as it is; regionRect throws for a region outside the
// extent.
Image cropToRegion(const Image& image, const std::optional<Rect>& region) {
    if (!region) return image;
    return image.cropped(regionRect(image.extent(), *region));
}

}  // namespace

DisplayBitmap Renderer::preview(const Photo& photo, std::optional<double> edge, bool original,
                                const std::optional<std::string>& overlay, bool maskOnly,
                                const Visibility& visibility, const std::optional<Rect>& region) {
    return displayImage(previewImage(photo, edge, original, overlay, maskOnly, visibility, region));
}

std::pair<DisplayBitmap, Histogram> Renderer::previewWithHistogram(const Photo& photo, std::optional<double> edge,
                                                                   bool original, bool clipping,
                                                                   const Visibility& visibility,
                                                                   const std::optional<Rect>& region) {
    auto [shown, histogram] = previewImageWithHistogram(photo, edge, original, clipping, visibility, region);
    return {displayImage(shown), std::move(histogram)};
}

// With a region the image is rendered at full size first, so the region is in full-size pixels,
// and only the cut piece is scaled to `edge`.
Image Renderer::previewImage(const Photo& photo, std::optional<double> edge, bool original,
                             const std::optional<std::string>& overlay, bool maskOnly, const Visibility& visibility,
                             const std::optional<Rect>& region) {
    Image shown;
    if (!region) {
        shown = image(*this, photo, edge, original, overlay, maskOnly, visibility);
    } else {
        Image full = image(*this, photo, std::nullopt, original, overlay, maskOnly, visibility);
        shown = resized(cropToRegion(full, region), edge);
    }
    return shownImage(shown);
}

std::pair<Image, Histogram> Renderer::previewImageWithHistogram(const Photo& photo, std::optional<double> edge,
                                                                bool original, bool clipping,
                                                                const Visibility& visibility,
                                                                const std::optional<Rect>& region) {
    // This fast path covers the edited view of the whole photo; the original view or a region goes
    // through the path below.
    if (!original && !region) {
        // The shown image is the finished one scaled: held, it serves the display and
        // the histogram, instead of the whole composition twice.
        const Image full = image(*this, photo, std::nullopt, false, std::nullopt, false, visibility);
        const Image shown = shownImage(resized(full, edge));
        // Shown smaller than the histogram's own scale, the full image is measured instead.
        const PixelRect f = full.extent(), e = shown.extent();
        // Example: full 6000 × 4000 shown at edge 300 is 300 × 200; wanted = min(400, 6000) = 400,
        // so the full image is measured (histogramOf scales it to 400 itself); at edge 1000 the
        // 1000 × 667 shown image is measured.
        const double wanted = std::min(kHistogramEdge, double(std::max(f.width, f.height)));
        Histogram histogram = histogramImage(std::max(e.width, e.height) >= wanted ? shown : full);
        // The histogram is taken from the unpainted image before the clipping colours go on.
        return {clipping ? shownImage(clippingImage(shown)) : shown, std::move(histogram)};
    }
    Image full;
    Image shown;
    if (!original) {
        full = image(*this, photo, std::nullopt, false, std::nullopt, false, visibility);
        shown = full;
    } else {
        // The histogram stays the edited photo's unless its version cannot be rendered.
        full = image(*this, photo, std::nullopt, !supportsProcessingVersion(photo), std::nullopt, false, visibility);
        shown = image(*this, photo, std::nullopt, true, std::nullopt, false, visibility);
    }
    // The region and the edge apply to the shown image only; the histogram below measures the
    // uncropped full image.
    shown = resized(cropToRegion(shown, region), edge);
    // Clipping colours are painted only on an edited view, never on the original.
    if (clipping && !original) shown = clippingImage(shown);
    return {shownImage(shown), histogramImage(full)};
}

DisplayBitmap Renderer::clippingPreview(const Photo& photo, double edge, const Visibility& visibility) {
    return displayImage(clippingImage(image(*this, photo, edge, false, std::nullopt, false, visibility)));
}

Histogram Renderer::histogram(const Photo& photo, const Visibility& visibility) {
    return histogramImage(image(*this, photo, std::nullopt, false, std::nullopt, false, visibility));
}

// Mask values are clamped to 0…1 and scaled to 16 bits: 0.5 → lround(32767.5) = 32768.
MaskBitmap Renderer::maskPreview(const Image& mask) {
    constexpr const char* kNotShown = "蒙版显示生成失败";
    const PixelRect e = mask.extent();
    if (e.isEmpty()) throw QuarelError(kNotShown);
    return failingAs(kNotShown, [&] {
        std::vector<float> grey(std::size_t(e.width) * e.height);
        mask.render(e, grey.data(), std::size_t(e.width) * sizeof(float), PixelLayout::grey);
        MaskBitmap bitmap{e.width, e.height, std::vector<std::uint16_t>(grey.size())};
        std::transform(grey.begin(), grey.end(), bitmap.values.begin(), [](float v) {
            return static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535.0f));
        });
        return bitmap;
    });
}

// Four half-float components a pixel, stored as uint16, so a row is width × 8 bytes; an empty
// extent throws `failure` before anything is rendered.
DisplayBitmap Renderer::displayImage(const Image& image, const char* failure) {
    const PixelRect e = image.extent();
    if (e.isEmpty()) throw QuarelError(failure);
    return failingAs(failure, [&] {
        DisplayBitmap bitmap{e.width, e.height, std::vector<std::uint16_t>(std::size_t(e.width) * e.height * 4)};
        image.renderHalf(e, bitmap.pixels.data(), std::size_t(e.width) * 4 * sizeof(std::uint16_t));
        return bitmap;
    });
}

// One pass over the copy scaled to at most 400 pixels: a component v falls
// in bin clamp(⌊128 v⌋, 0, 127), so values ≤ 0 (and NaN) count in bin 0 and
// values ≥ 1 in bin 127; each bin is the mean of the three channels' fractions.
Histogram histogramOf(const Image& image) {
    const Image small = resized(image, kHistogramEdge);
    const PixelRect e = small.extent();
    Histogram histogram{std::vector<double>(kBins, 0.0), 0, 0};
    if (e.isEmpty()) return histogram;
    std::vector<float> pixels(std::size_t(e.width) * e.height * 4);
    small.render(e, pixels.data(), std::size_t(e.width) * 4 * sizeof(float));
    std::vector<std::uint32_t> counts(kBins, 0);
    // A pixel counts at most once, as a highlight or as a shadow, since the tests are exclusive.
    std::uint32_t highlights = 0, shadows = 0;
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        const float* p = &pixels[i];
        ++counts[binOf(p[0])];
        ++counts[binOf(p[1])];
        ++counts[binOf(p[2])];
        const float m = brightest(p);
        if (m >= kClippedHighlight)
            ++highlights;
        else if (m <= kCrushedShadow)
            ++shadows;
    }
    const double total = double(e.area());
    // Each pixel adds three counts, one a channel, so dividing by 3 × area makes the bins sum to
    // 1.
    for (int bin = 0; bin < kBins; ++bin) histogram.bins[bin] = counts[bin] / (3 * total);
    histogram.highlights = highlights / total;
    histogram.shadows = shadows / total;
    return histogram;
}

// 4,000,000 pixels hold 64,000,000 bytes (four floats each); 5,000,000 hold 20,000,000 for a PNG
// and 0 for a JPEG.
std::uint64_t shownImageBytes(long long pixels, bool png) {
    if (pixels <= kHeldShownPixels) return std::uint64_t(pixels) * 4 * sizeof(float);
    return png ? std::uint64_t(pixels) * 4 : 0;
}

Histogram Renderer::histogramImage(const Image& image) { return histogramOf(image); }

Image Renderer::clippingImage(const Image& image) { return clippingView(image); }

Image clippingView(const Image& image) {
    if (image.isEmpty()) return image;
    return image.mapped([](const KernelRow& row) {
        const float* in = row.in[0];
        for (int i = 0; i < row.count * 4; i += 4) {
            const float m = brightest(in + i);
            // Pixels in the middle range are copied only when the output row is a different
            // buffer; when it is the input, they already stand.
            const float* paint = m >= kClippedHighlight ? kHighlightColor : m <= kCrushedShadow ? kShadowColor : nullptr;
            if (paint)
                std::copy(paint, paint + 4, row.out + i);
            else if (row.out != in)
                std::copy(in + i, in + i + 4, row.out + i);
        }
    });
}

}  // namespace quarel
