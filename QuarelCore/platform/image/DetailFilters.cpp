// Noise reduction and luminance sharpening: small neighbourhoods computed a
// region at a time, the luminance of each input pixel worked out once.
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/image/FastMath.hpp"
#include "platform/image/Filters.hpp"

namespace quarel {

namespace {

constexpr double kSharpenRadius = 1.69;
constexpr int kSharpenMargin = 6;  // 3.5 standard deviations

// Applied to premultiplied RGB, this gives premultiplied luminance.
inline float lumaOf(const float* p) { return kLumaRed * p[0] + kLumaGreen * p[1] + kLumaBlue * p[2]; }

// Premultiplied luminance of every input pixel of the region.
void lumaPlane(const NeighbourhoodRegion& region, std::vector<float>& plane) {
    // The input covers the output plus `margin` pixels on every side, and the plane stores it
    // densely at that width.
    const int width = region.width + 2 * region.margin, height = region.height + 2 * region.margin;
    plane.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const float* p = region.in + static_cast<std::size_t>(y) * region.inStride;
        float* q = plane.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x, p += 4) q[x] = lumaOf(p);
    }
}

std::vector<float> sharpenWeights() {
    std::vector<float> weights(2 * kSharpenMargin + 1);
    double sum = 0;
    for (int k = -kSharpenMargin; k <= kSharpenMargin; ++k)
        sum += weights[k + kSharpenMargin] = float(std::exp(-k * k / (2 * kSharpenRadius * kSharpenRadius)));
    // Normalised to sum 1, so flat luminance blurs to itself and sharpening adds nothing there.
    for (float& w : weights) w = float(w / sum);
    return weights;
}

QUAREL_VECTOR_CLONES void reduceNoise(const NeighbourhoodRegion& region, float inverseLevel, float amount) {
    using fast::Floats;
    using fast::splat;
    static const float gauss[3] = {0.60653066f, 1.0f, 0.60653066f};  // exp(−d² / 2) along one axis
    // This is the sum of the nine 3 × 3 weights, (1 + 2 × 0.6065)² ≈ 4.90. It normalises the
    // Gaussian mean and the edge measure.
    static const float gaussians = (1 + 2 * gauss[0]) * (1 + 2 * gauss[0]);
    // The neighbourhood is requested with margin 1, so one input row above and one below surround
    // the output rows.
    const int width = region.width, rows = region.height + 2;
    // Rows padded to whole lane groups; the padding is never written out.
    const int stride = (width + fast::kLanes - 1) / fast::kLanes * fast::kLanes + 2;
    const std::size_t size = static_cast<std::size_t>(stride) * rows;
    // The buffer belongs to the thread and is reused across regions, so each call resizes it and
    // overwrites what it reads.
    thread_local std::vector<float> planes;
    planes.resize(5 * size);  // R, G, B, A and perceptual luminance
    float* luma = planes.data() + 4 * size;
    for (int y = 0; y < rows; ++y) {
        const float* p = region.in + static_cast<std::size_t>(y) * region.inStride;
        const std::size_t rowAt = static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width + 2; ++x, p += 4) {
            for (int c = 0; c < 4; ++c) planes[c * size + rowAt + x] = p[c];
            float a = p[3];
            // Luminance is un-premultiplied. Where alpha is 0 the inner select divides by 1 and
            // the outer one yields 0, so no division by zero happens.
            float l = fast::select(a > 0, lumaOf(p) / fast::select(a > 0, a, 1.0f), 0.0f);
            // Negatives are clamped to 0 before the square root, so perceptual luminance is never
            // NaN from a negative L.
            luma[rowAt + x] = std::sqrt(std::max(l, 0.0f));
        }
        for (int x = width + 2; x < stride; ++x)  // padding read by the last lane group
            for (int c = 0; c < 5; ++c) planes[c * size + rowAt + x] = 0;
    }
    // One lane group's four channel results are collected here, because the final group may run
    // past the region's width.
    alignas(32) float out[4][fast::kLanes];
    for (int y = 0; y < region.height; ++y) {
        float* q = region.out + static_cast<std::size_t>(y) * region.outStride;
        for (int x = 0; x < width; x += fast::kLanes) {
            // The centre sits one row and one column in, past the margin.
            const std::size_t centreAt = static_cast<std::size_t>(y + 1) * stride + x + 1;
            const Floats centre = fast::load(luma + centreAt);
            Floats weights = splat(0), smooth[4], mean[4];
            for (int c = 0; c < 4; ++c) smooth[c] = mean[c] = splat(0);
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx) {
                    const float g = gauss[dy] * gauss[dx];
                    const std::size_t at = static_cast<std::size_t>(y + dy) * stride + x + dx;
                    Floats d = (fast::load(luma + at) - centre) * inverseLevel;
                    // With d = ΔY / noiseLevel, the weight is g × (1 − d²)² and falls to 0 once
                    // |d| ≥ 1. For d = 0.5, s = 0.75 and w = 0.5625g.
                    Floats s = fast::max(splat(0), 1 - d * d);
                    Floats w = g * s * s;
                    weights += w;
                    for (int c = 0; c < 4; ++c) {
                        Floats v = fast::load(planes.data() + c * size + at);
                        smooth[c] += w * v;
                        // The unweighted Gaussian sum feeds the sharpening term, separate from the
                        // edge-aware smoothing.
                        mean[c] += g * v;
                    }
                }
            // The centre always has d = 0 and g = 1, so the weights are at least 1 and their
            // inverse is finite. The edge term e rises from 0 as neighbours are rejected.
            Floats edge = amount * (1 - weights * (1 / gaussians));
            Floats inverseWeights = 1 / weights;
            for (int c = 0; c < 4; ++c) {
                Floats v = fast::load(planes.data() + c * size + centreAt);
                // The result is the smoothed value plus amount × e × (c − Gaussian mean).
                fast::store(out[c], smooth[c] * inverseWeights + edge * (v - mean[c] * (1 / gaussians)));
            }
            // Only lanes inside the width are written, so the padding results are dropped.
            const int lanes = std::min(fast::kLanes, width - x);
            for (int k = 0; k < lanes; ++k)
                for (int c = 0; c < 4; ++c) q[4 * (x + k) + c] = out[c][k];
        }
    }
}

QUAREL_VECTOR_CLONES void sharpen(const NeighbourhoodRegion& region, float amount) {
    // The weights are built once, on first use.
    static const std::vector<float> weights = sharpenWeights();
    const int m = region.margin, width = region.width, rows = region.height + 2 * m;
    thread_local std::vector<float> luma, across, blurred;
    lumaPlane(region, luma);
    const int lumaWidth = width + 2 * m;
    // Each of the rows, margins included, holds the horizontal blur for the width output columns.
    // It is zeroed because the taps accumulate into it.
    across.assign(static_cast<std::size_t>(rows) * width, 0.0f);
    for (int y = 0; y < rows; ++y) {  // horizontal pass
        const float* l = luma.data() + static_cast<std::size_t>(y) * lumaWidth;
        float* h = across.data() + static_cast<std::size_t>(y) * width;
        for (int k = 0; k <= 2 * m; ++k) {
            const float w = weights[k];
            // Taps k from 0 to 2m read luma columns x to x + 2m, which are centred on luma column
            // x + m, the output column x.
            for (int x = 0; x < width; ++x) h[x] += w * l[x + k];
        }
    }
    blurred.resize(width);
    for (int y = 0; y < region.height; ++y) {  // vertical pass and the unsharp mask
        std::fill(blurred.begin(), blurred.end(), 0.0f);
        for (int k = 0; k <= 2 * m; ++k) {
            const float w = weights[k];
            // Vertically, across rows y to y + 2m are centred on input row y + m, the output row
            // y.
            const float* h = across.data() + static_cast<std::size_t>(y + k) * width;
            for (int x = 0; x < width; ++x) blurred[x] += w * h[x];
        }
        // p and l step past the m margin rows and columns to the pixel under output (0, y). The
        // input holds four floats per pixel.
        const float* p = region.in + static_cast<std::size_t>(y + m) * region.inStride + 4 * m;
        const float* l = luma.data() + static_cast<std::size_t>(y + m) * lumaWidth + m;
        float* q = region.out + static_cast<std::size_t>(y) * region.outStride;
        for (int x = 0; x < width; ++x) {
            // With amount 0.5, L = 0.4 and blurred 0.3, each of R, G and B gains 0.05 and alpha is
            // copied unchanged.
            float add = amount * (l[x] - blurred[x]);
            q[4 * x] = p[4 * x] + add;
            q[4 * x + 1] = p[4 * x + 1] + add;
            q[4 * x + 2] = p[4 * x + 2] + add;
            q[4 * x + 3] = p[4 * x + 3];
        }
    }
}

}  // namespace

Image noiseReduction(const Image& image, double noiseLevel, double sharpness) {
    if (image.isEmpty()) return {};
    // A noise level that is not above zero, NaN included, returns the image unchanged. Otherwise
    // its inverse scales the luminance differences.
    if (!(noiseLevel > 0)) return image;
    const float inverseLevel = float(1 / noiseLevel), amount = float(sharpness);
    return image.neighbourhood(1, [inverseLevel, amount](const NeighbourhoodRegion& region) {
        reduceNoise(region, inverseLevel, amount);
    });
}

Image sharpenLuminance(const Image& image, double sharpness) {
    if (image.isEmpty()) return {};
    // Only zero sharpness is skipped. A negative value still runs and subtracts the high-frequency
    // luminance instead of adding it.
    if (sharpness == 0) return image;
    const float amount = float(sharpness);
    return image.neighbourhood(kSharpenMargin, [amount](const NeighbourhoodRegion& region) { sharpen(region, amount); });
}

}  // namespace quarel
