// The luminance and hue range formula, eight pixels at a time, and its
// kernel over a mask and a reference.
#include "rendering/RangeKernel.hpp"

#include <algorithm>
#include <cmath>

#include "imaging/color/LumaWeights.hpp"
#include "imaging/engine/FastMath.hpp"
#include "rendering/ColorLanes.hpp"

namespace quarel {

namespace {

using fast::Floats;
using fast::kLanes;
using fast::splat;
using lanes::smoothstep;

// Width of the soft edge on each side of a luminance bound.
constexpr float kLumaSoftness = 0.025f;
constexpr float kHueSoftness = 0.02f;
// Chroma up to which a pixel fades into a hue selection: greys carry no hue.
constexpr float kChromaFade = 0.05f;
constexpr int kChunk = 256;

// How much of the mask each of eight perceptual colours (lanes::percept of
// the straight linear colour) keeps.
QUAREL_LANES Floats keepLanes(Floats r, Floats g, Floats b, const RangeLimits& limits) {
    Floats c[3] = {r, g, b};
    Floats l = kDisplayP3Luma.red * c[0] + kDisplayP3Luma.green * c[1] + kDisplayP3Luma.blue * c[2];
    Floats keep = smoothstep(limits.lumaLow - kLumaSoftness, limits.lumaLow + kLumaSoftness, l) *
                  (1 - smoothstep(limits.lumaHigh - kLumaSoftness, limits.lumaHigh + kLumaSoftness, l));
    if (limits.hue >= 0) {
        Floats chroma;
        const Floats d = fast::abs(lanes::hue(c[0], c[1], c[2], chroma) - limits.hue);
        const Floats distance = fast::min(d, 1 - d);
        keep *= 1 - smoothstep(std::max(0.0f, limits.hueTolerance - kHueSoftness),
                               limits.hueTolerance + kHueSoftness, distance);
        keep *= smoothstep(0, kChromaFade, chroma);
    }
    return keep;
}

// How much each of the reference's first n (≤ kChunk) pixels keeps; eight
// pixels at a time whose mask is all black (`black(i, lanes)`) keep 0 without
// the formula: most of a mask is black, and black stays black whatever is kept.
template <typename Black>
[[gnu::always_inline]] inline void keeps(const float* reference, int n, const RangeLimits& limits, float* keep,
                                         Black black) {
    // A run of black mask, common far from the strokes, skips the conversion too.
    bool lit = false;
    for (int i = 0; i < n && !lit; i += kLanes) lit = !black(i, n - i < kLanes ? n - i : kLanes);
    if (!lit) {
        std::fill(keep, keep + n, 0.0f);
        return;
    }
    alignas(32) float r[kChunk], g[kChunk], b[kChunk];
    for (int i = 0; i < n; ++i) {
        const float a = reference[4 * i + 3];
        const float inverse = a > 0 ? 1 / a : 0.0f;
        r[i] = reference[4 * i] * inverse;
        g[i] = reference[4 * i + 1] * inverse;
        b[i] = reference[4 * i + 2] * inverse;
    }
    for (float* channel : {r, g, b}) lanes::perceptInPlace(channel, n);
    for (int i = n; i < (n + kLanes - 1) / kLanes * kLanes; ++i) r[i] = g[i] = b[i] = 0;
    for (int i = 0; i < n; i += kLanes) {
        const bool none = black(i, n - i < kLanes ? n - i : kLanes);
        fast::store(keep + i,
                    none ? splat(0) : keepLanes(fast::load(r + i), fast::load(g + i), fast::load(b + i), limits));
    }
}

QUAREL_VECTOR_CLONES void rangeRow(const float* mask, const float* reference, float* out, int count,
                                   const RangeLimits& limits) {
    alignas(32) float keep[kChunk];
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        const float* m = mask + 4 * start;
        keeps(reference + 4 * start, n, limits, keep, [m](int i, int lanes) {
            for (int k = 0; k < lanes * 4; ++k)
                if (k % 4 != 3 && m[4 * i + k] != 0) return false;
            return true;
        });
        float* q = out + 4 * start;
        for (int i = 0; i < n; ++i) {
            q[4 * i] = m[4 * i] * keep[i];
            q[4 * i + 1] = m[4 * i + 1] * keep[i];
            q[4 * i + 2] = m[4 * i + 2] * keep[i];
            q[4 * i + 3] = 1;
        }
    }
}

// The grey mask's values times how much the reference keeps, in place.
QUAREL_VECTOR_CLONES void rangeCoverage(float* mask, const float* reference, int count, const RangeLimits& limits) {
    alignas(32) float keep[kChunk];
    for (int start = 0; start < count; start += kChunk) {
        const int n = std::min(kChunk, count - start);
        float* m = mask + start;
        keeps(reference + 4 * start, n, limits, keep, [m](int i, int lanes) {
            for (int k = 0; k < lanes; ++k)
                if (m[i + k] != 0) return false;
            return true;
        });
        for (int i = 0; i < n; ++i) m[i] *= keep[i];
    }
}

}  // namespace

CoverageFunction RangeKernel::coverage(const RangeLimits& limits) const {
    return [limits](float* mask, const float* background, int count) {
        rangeCoverage(mask, background, count, limits);
    };
}

Image RangeKernel::apply(const Image& mask, const Image& reference, const RangeLimits& limits) const {
    return Image::kernel({mask, reference}, reference.extent(), [limits](const KernelRow& row) {
        rangeRow(row.in[0], row.in[1], row.out, row.count, limits);
    });
}

}  // namespace quarel
