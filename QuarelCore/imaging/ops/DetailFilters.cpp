// Noise reduction and luminance sharpening: small neighbourhoods computed a
// region at a time, the luminance of each input pixel worked out once.
#include "imaging/ops/DetailFilters.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/color/LumaWeights.hpp"
#include "imaging/engine/FastMath.hpp"

namespace quarel {

namespace {

constexpr double kSharpenRadius = 1.69;
constexpr int kSharpenMargin = 6;  // 3.5 standard deviations

// The weighted sum of the three colour floats as stored, with alpha not divided out.
inline float lumaOf(const float* p) {
    return kDisplayP3Luma.red * p[0] + kDisplayP3Luma.green * p[1] + kDisplayP3Luma.blue * p[2];
}

// Thirteen samples of a Gaussian with sigma kSharpenRadius, divided by their sum so they add up to
// 1, which makes a flat luminance blur to itself and leaves nothing to add. The end taps come to
// exp(−36 / 5.71) ≈ 0.0018 before dividing.
std::vector<float> sharpenWeights() {
    std::vector<float> weights(2 * kSharpenMargin + 1);
    double sum = 0;
    for (int k = -kSharpenMargin; k <= kSharpenMargin; ++k)
        sum += weights[k + kSharpenMargin] = float(std::exp(-k * k / (2 * kSharpenRadius * kSharpenRadius)));
    for (float& w : weights) w = float(w / sum);
    return weights;
}

// A 3×3 bilateral mean that weighs each neighbour by the Gaussian and by how close its luminance
// is to the centre's. Detail is then added back in proportion to how many neighbours that test
// left out, so flat areas are smoothed and edges are sharpened by `amount`.
QUAREL_VECTOR_CLONES void reduceNoise(const NeighbourhoodRegion& region, float inverseLevel, float amount) {
    using fast::Floats;
    using fast::splat;
    static const float gauss[3] = {0.60653066f, 1.0f, 0.60653066f};  // exp(−d² / 2) along one axis
    // The nine Gaussian weights summed: (1 + 2 × 0.6065)² ≈ 4.898.
    static const float gaussians = (1 + 2 * gauss[0]) * (1 + 2 * gauss[0]);
    const int width = region.width, rows = region.height + 2;
    // Rows padded to whole lane groups; the padding is never written out.
    const int stride = (width + fast::kLanes - 1) / fast::kLanes * fast::kLanes + 2;
    const std::size_t size = static_cast<std::size_t>(stride) * rows;
    // Reused by each thread across calls and resized on every call, so its contents from earlier
    // regions never matter.
    thread_local std::vector<float> planes;
    planes.resize(5 * size);  // R, G, B, A and perceptual luminance
    float* luma = planes.data() + 4 * size;
    // `region.in` holds one pixel of border on every side, so this covers height + 2 rows of width
    // + 2 interleaved RGBA pixels.
    for (int y = 0; y < rows; ++y) {
        const float* p = region.in + static_cast<std::size_t>(y) * region.inStride;
        const std::size_t rowAt = static_cast<std::size_t>(y) * stride;
        float* r = planes.data() + rowAt;
        float* g = r + size;
        float* b = g + size;
        float* a = b + size;
        for (int x = 0; x < width + 2; ++x) r[x] = p[4 * x], g[x] = p[4 * x + 1], b[x] = p[4 * x + 2], a[x] = p[4 * x + 3];
        for (int x = width + 2; x < stride; ++x) r[x] = g[x] = b[x] = a[x] = 0;  // padding read by the last lanes
        float* l = luma + rowAt;
        for (int x = 0; x < stride; ++x) {
            // The colour divided by its alpha, then square-rooted, with negatives clamped to 0.
            // Alpha 0, which includes the padding, gives 0.
            float straight = (kDisplayP3Luma.red * r[x] + kDisplayP3Luma.green * g[x] + kDisplayP3Luma.blue * b[x]) /
                             (a[x] > 0 ? a[x] : 1.0f);
            l[x] = a[x] > 0 ? std::sqrt(std::max(straight, 0.0f)) : 0.0f;
        }
    }
    alignas(32) float out[4][fast::kLanes];
    for (int y = 0; y < region.height; ++y) {
        float* q = region.out + static_cast<std::size_t>(y) * region.outStride;
        for (int x = 0; x < width; x += fast::kLanes) {
            // The +1 row and +1 column step over the border to the pixel being written.
            const std::size_t centreAt = static_cast<std::size_t>(y + 1) * stride + x + 1;
            const Floats centre = fast::load(luma + centreAt);
            Floats weights = splat(0), smooth[4], mean[4];
            for (int c = 0; c < 4; ++c) smooth[c] = mean[c] = splat(0);
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx) {
                    const float g = gauss[dy] * gauss[dx];
                    const std::size_t at = static_cast<std::size_t>(y + dy) * stride + x + dx;
                    // d is the luminance difference over noiseLevel, and the weight is g·(1 − d²)²
                    // for |d| < 1, else 0. For a difference of half the level, that is g × 0.5625.
                    // The centre always has d = 0 and g = 1, so weights ≥ 1 and its inverse is
                    // finite.
                    Floats d = (fast::load(luma + at) - centre) * inverseLevel;
                    Floats s = fast::max(splat(0), 1 - d * d);
                    Floats w = g * s * s;
                    weights += w;
                    for (int c = 0; c < 4; ++c) {
                        Floats v = fast::load(planes.data() + c * size + at);
                        smooth[c] += w * v;
                        mean[c] += g * v;
                    }
                }
            // Where every neighbour passes, weights equal the Gaussians and edge is 0. If only the
            // centre passes, edge = amount × (1 − 1/4.898) ≈ 0.8 × amount, applied to the pixel
            // less its Gaussian mean.
            Floats edge = amount * (1 - weights * (1 / gaussians));
            Floats inverseWeights = 1 / weights;
            for (int c = 0; c < 4; ++c) {
                Floats v = fast::load(planes.data() + c * size + centreAt);
                fast::store(out[c], smooth[c] * inverseWeights + edge * (v - mean[c] * (1 / gaussians)));
            }
            // The last group may be partial; only its in-range lanes are written.
            const int lanes = std::min(fast::kLanes, width - x);
            for (int k = 0; k < lanes; ++k)
                for (int c = 0; c < 4; ++c) q[4 * (x + k) + c] = out[c][k];
        }
    }
}

// An unsharp mask on luminance alone. Luminance is computed once for the region and its margin,
// blurred separably (rows into `across`, then columns), and amount × (luminance − blur) is added
// to R, G and B alike.
QUAREL_VECTOR_CLONES void sharpen(const NeighbourhoodRegion& region, float amount) {
    using fast::Floats;
    static const std::vector<float> weights = sharpenWeights();
    constexpr int m = kSharpenMargin;  // fixed, so that the tap loops unroll
    const int width = region.width, rows = region.height + 2 * m;
    // Rows padded to whole lane groups (plus the taps' reach) so that every load is in bounds.
    const int groups = (width + fast::kLanes - 1) / fast::kLanes * fast::kLanes;
    const int lumaStride = groups + 2 * m;
    thread_local std::vector<float> luma, across;
    luma.resize(static_cast<std::size_t>(rows) * lumaStride);
    across.resize(static_cast<std::size_t>(rows) * groups);
    for (int y = 0; y < rows; ++y) {
        const float* p = region.in + static_cast<std::size_t>(y) * region.inStride;
        float* q = luma.data() + static_cast<std::size_t>(y) * lumaStride;
        for (int x = 0; x < width + 2 * m; ++x) q[x] = lumaOf(p + 4 * x);
        // Zeros in the last group's extra lanes keep its loads defined; those lanes are never
        // written out.
        std::fill(q + width + 2 * m, q + lumaStride, 0.0f);
    }
    for (int y = 0; y < rows; ++y) {  // horizontal pass
        const float* l = luma.data() + static_cast<std::size_t>(y) * lumaStride;
        float* h = across.data() + static_cast<std::size_t>(y) * groups;
        // across[x] is the blur of luminance columns x .. x + 2m, centred on column x + m.
        for (int x = 0; x < groups; x += fast::kLanes) {
            Floats sum = fast::splat(0);
            for (int k = 0; k <= 2 * m; ++k) sum += weights[k] * fast::load(l + x + k);
            fast::store(h + x, sum);
        }
    }
    alignas(32) float blurred[fast::kLanes];
    for (int y = 0; y < region.height; ++y) {  // vertical pass and the unsharp mask
        // Offsets of m rows and m columns place p and l on the pixel under output (x, y).
        const float* p = region.in + static_cast<std::size_t>(y + m) * region.inStride + 4 * m;
        const float* l = luma.data() + static_cast<std::size_t>(y + m) * lumaStride + m;
        float* q = region.out + static_cast<std::size_t>(y) * region.outStride;
        for (int x = 0; x < width; x += fast::kLanes) {
            Floats sum = fast::splat(0);
            for (int k = 0; k <= 2 * m; ++k)
                sum += weights[k] * fast::load(across.data() + static_cast<std::size_t>(y + k) * groups + x);
            fast::store(blurred, sum);
            const int lanes = std::min(fast::kLanes, width - x);
            for (int i = 0; i < lanes; ++i) {
                float add = amount * (l[x + i] - blurred[i]);
                const float* s = p + 4 * (x + i);
                float* d = q + 4 * (x + i);
                d[0] = s[0] + add, d[1] = s[1] + add, d[2] = s[2] + add, d[3] = s[3];
            }
        }
    }
}

}  // namespace

Image noiseReduction(const Image& image, double noiseLevel, double sharpness) {
    if (image.isEmpty()) return {};
    // Returns the input when noiseLevel is zero, negative or NaN; the 1-pixel neighbourhood
    // matches the 3×3 window.
    if (!(noiseLevel > 0)) return image;
    const float inverseLevel = float(1 / noiseLevel), amount = float(sharpness);
    return image.neighbourhood(1, [inverseLevel, amount](const NeighbourhoodRegion& region) {
        reduceNoise(region, inverseLevel, amount);
    });
}

Image sharpenLuminance(const Image& image, double sharpness) {
    if (image.isEmpty()) return {};
    // Only zero skips the filter; a negative sharpness subtracts detail, which softens the image.
    if (sharpness == 0) return image;
    const float amount = float(sharpness);
    return image.neighbourhood(kSharpenMargin, [amount](const NeighbourhoodRegion& region) { sharpen(region, amount); });
}

}  // namespace quarel
