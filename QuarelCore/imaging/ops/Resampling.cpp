// Lanczos reductions to an exact size: our own streamed reduction where both
// sides shrink (each input row read once, on all cores), libvips' resize
// otherwise, in stages for reductions deeper than one pass takes.
//
// Callers have one entry point, `lanczosScaledTo`; the single resize pass
// stays inside.
#include "imaging/ops/Resampling.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "imaging/engine/FastMath.hpp"
#include "imaging/engine/WholeImage.hpp"
#include "imaging/internal/VipsSupport.hpp"
#include "imaging/ops/SharedRegions.hpp"

namespace quarel {

namespace {

// One pass of libvips' Lanczos-3 resize to exactly round(width × scale ×
// aspectRatio) by round(height × scale) pixels (each at least 1), origin
// scaled likewise.
Image lanczosScaleTransform(const Image& image, double scale, double aspectRatio) {
    if (image.isEmpty() || !(scale > 0) || !(aspectRatio > 0) || !std::isfinite(scale * aspectRatio)) return {};
    const PixelRect e = image.extent();
    double sx = scale * aspectRatio, sy = scale;
    double targetWidth = std::max(1.0, std::round(e.width * sx));
    double targetHeight = std::max(1.0, std::round(e.height * sy));
    if (targetWidth > 1e6 || targetHeight > 1e6) throwImageFailure();
    int width = int(targetWidth), height = int(targetHeight);
    if (width == e.width && height == e.height && e.x == std::round(e.x * sx) && e.y == std::round(e.y * sy))
        return image;
    return vipsCall([&] {
        bool grey = image.recipe()->grey;
        vips::VImage source = grey ? placedGrey(image, e) : placed(image, e);
        // gap 0: true Lanczos at every ratio, no box pre-shrink.
        vips::VImage scaled = source.resize(double(width) / e.width, vips::VImage::option()
                                                                          ->set("vscale", double(height) / e.height)
                                                                          ->set("kernel", VIPS_KERNEL_LANCZOS3)
                                                                          ->set("gap", 0.0));
        if (scaled.width() != width || scaled.height() != height)
            scaled = scaled.embed(0, 0, width, height, vips::VImage::option()->set("extend", VIPS_EXTEND_COPY));
        return makeImage(scaled, int(std::round(e.x * sx)), int(std::round(e.y * sy)), grey, image.isClamped());
    });
}

// The deepest reduction one Lanczos pass is asked for.
constexpr double kDeepestStage = 1.0 / 256;
constexpr int kLobes = 3;
constexpr int kReadRows = 16;

double lanczos(double t) {
    if (t == 0) return 1;
    if (std::abs(t) >= kLobes) return 0;
    const double x = std::numbers::pi * t;
    return kLobes * std::sin(x) * std::sin(x / kLobes) / (x * x);
}

// The taps of one output sample: the input samples first … first + count − 1
// (clamped to the input) and their weights, normalised to sum 1.
struct Taps {
    std::vector<int> first;
    int count = 0;
    std::vector<float> weights;  // count per output sample
};

// Output sample i covers input [i s, (i + 1) s), s = in / out: centred at
// (i + 0.5) s − 0.5, it weighs the inputs within 3 s of it by the
// Lanczos-3 kernel stretched by s, normalised to sum 1.
Taps tapsFor(int in, int out) {
    const double scale = double(in) / out;
    Taps taps;
    taps.count = int(std::ceil(2 * kLobes * scale)) + 1;
    taps.first.resize(out);
    taps.weights.resize(std::size_t(out) * taps.count);
    std::vector<double> w(taps.count);
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int first = int(std::floor(centre - kLobes * scale)) + 1;
        double sum = 0;
        for (int k = 0; k < taps.count; ++k) sum += w[k] = lanczos((first + k - centre) / scale);
        taps.first[i] = first;
        for (int k = 0; k < taps.count; ++k) taps.weights[std::size_t(i) * taps.count + k] = float(w[k] / sum);
    }
    return taps;
}

// One input row reduced along x: `bands` floats a pixel in, one plane a band out.
QUAREL_VECTOR_CLONES void reduceRow(const float* in, int inWidth, int bands, const Taps& taps, int outWidth,
                                    float* out) {
    for (int x = 0; x < outWidth; ++x) {
        const float* w = taps.weights.data() + std::size_t(x) * taps.count;
        const int first = taps.first[x];
        float sum[4] = {0, 0, 0, 0};
        if (first >= 0 && first + taps.count <= inWidth) {
            const float* p = in + std::size_t(first) * bands;
            for (int k = 0; k < taps.count; ++k)
                for (int b = 0; b < bands; ++b) sum[b] += w[k] * p[std::size_t(k) * bands + b];
        } else {
            for (int k = 0; k < taps.count; ++k) {
                const float* p = in + std::size_t(std::clamp(first + k, 0, inWidth - 1)) * bands;
                for (int b = 0; b < bands; ++b) sum[b] += w[k] * p[b];
            }
        }
        for (int b = 0; b < bands; ++b) out[std::size_t(x) * bands + b] = sum[b];
    }
}

// out = Σ w[k] rows[k], `count` floats.
QUAREL_VECTOR_CLONES void weightedRows(const float* const* rows, const float* w, int taps, int count, float* out) {
    std::fill_n(out, count, 0.0f);
    for (int k = 0; k < taps; ++k) {
        const float* row = rows[k];
        const float weight = w[k];
        for (int i = 0; i < count; ++i) out[i] += weight * row[i];
    }
}

// The reduction of `image`'s extent to width × height, both no larger.
Image reduced(const Image& image, int width, int height) {
    const PixelRect e = image.extent();
    return streamedImage(image, e, {0, 0, width, height}, [=](const ReaderFactory& open, Planes& planes) {
        const int bands = int(planes.bands.size());
        const Taps across = tapsFor(e.width, width), down = tapsFor(e.height, height);
        const std::size_t reducedRow = std::size_t(width) * bands;
        std::atomic<bool> failed{false};
        parallelRanges(height, [&](int y0, int y1) {
            try {
                std::unique_ptr<RowReader> reader = open();
                // Rows reduced along x, kept for the taps of the output rows ahead.
                const int lowest = std::max(0, down.first[y0]);
                const int highest = std::min(e.height - 1, down.first[y1 - 1] + down.count - 1);
                const int ring = down.count + kReadRows;
                std::vector<float> rows(std::size_t(ring) * reducedRow), out(reducedRow);
                auto slot = [&](int y) { return rows.data() + std::size_t(y % ring) * reducedRow; };
                std::vector<const float*> taps(down.count);
                int read = lowest;  // the next input row to reduce
                for (int y = y0; y < y1 && !failed; ++y) {
                    const int need = std::min(highest, down.first[y] + down.count - 1);
                    while (read <= need) {
                        const int count = std::min(kReadRows, highest + 1 - read);
                        const float* in = reader->rows(read, count);
                        for (int j = 0; j < count; ++j)
                            reduceRow(in + j * reader->stride(), e.width, bands, across, width, slot(read + j));
                        read += count;
                    }
                    for (int k = 0; k < down.count; ++k)
                        taps[k] = slot(std::clamp(down.first[y] + k, lowest, highest));
                    weightedRows(taps.data(), down.weights.data() + std::size_t(y) * down.count, down.count,
                                 int(reducedRow), out.data());
                    for (int b = 0; b < bands; ++b)
                        for (int x = 0; x < width; ++x) planes.row(b, y)[x] = out[std::size_t(x) * bands + b];
                }
            } catch (...) {
                failed = true;
            }
        });
        if (failed) throwImageFailure();
    });
}

}  // namespace

Image lanczosScaledTo(const Image& image, int width, int height) {
    if (image.isEmpty() || width < 1 || height < 1) return {};
    Image current = image;
    for (;;) {
        const PixelRect e = current.extent();
        const double sx = double(width) / e.width, sy = double(height) / e.height;
        const double stageX = std::max(sx, kDeepestStage), stageY = std::max(sy, kDeepestStage);
        const bool last = stageX == sx && stageY == sy;
        if (last && sx <= 1 && sy <= 1 && (sx < 1 || sy < 1)) return reduced(current, width, height);
        // Neighbouring output rows of a reduction read overlapping input rows:
        // a cache computes the image below once for all of them.
        if (sx < 1 || sy < 1) current = sharedForReaders(current.clampedToExtent());
        current = lanczosScaleTransform(current, stageY, stageX / stageY);
        if (current.isEmpty() || last) break;
    }
    return current.cropped({0, 0, width, height});
}

}  // namespace quarel
