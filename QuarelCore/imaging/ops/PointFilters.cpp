// The per-pixel filters: exposure, white balance, saturation, vibrance,
// vignette, inversion, colour matrix and clamp, luminance, and the compositing
// filters.
// Grey images stay one band where the result is grey too.
#include "imaging/ops/PointFilters.hpp"

#include <algorithm>
#include <cmath>

#include "imaging/color/ColorMath.hpp"
#include "imaging/color/LumaWeights.hpp"
#include "imaging/engine/FastMath.hpp"
#include "imaging/internal/VipsSupport.hpp"

namespace quarel {

namespace {

using GreyFunction = std::function<void(float* out, const float* const* in, int count)>;

// A kernel over grey (one band) images that share one extent.
Image greyKernel(const std::vector<Image>& inputs, GreyFunction function) {
    // Every input is placed on the first input's extent, so one requested rectangle addresses the
    // same pixels in each source. The `rows` array holds four pointers, so at most four inputs can
    // be passed; the callers below pass one or two.
    PixelRect extent = inputs.front().extent();
    return vipsCall([&] {
        std::vector<vips::VImage> sources;
        for (const Image& input : inputs) sources.push_back(placedGrey(input, extent));
        int count = static_cast<int>(sources.size());
        vips::VImage pixels = generatedImage(
            sources, extent.width, extent.height, 1,
            [function = std::move(function), count](VipsRegion* out, VipsRegion* const* in) {
                // `valid` is the rectangle the output region must fill. Each input is prepared on
                // that same rectangle, and a failed prepare returns false.
                const VipsRect& r = out->valid;
                for (int i = 0; i < count; ++i)
                    if (vips_region_prepare(in[i], &r)) return false;
                const float* rows[4];
                for (int j = 0; j < r.height; ++j) {
                    for (int i = 0; i < count; ++i)
                        rows[i] = reinterpret_cast<const float*>(VIPS_REGION_ADDR(in[i], r.left, r.top + j));
                    // `function` is called once per row with `r.width` pixels, one row pointer per
                    // input, in the order of `inputs`.
                    function(reinterpret_cast<float*>(VIPS_REGION_ADDR(out, r.left, r.top + j)), rows, r.width);
                }
                return true;
            });
        // The result is a single float band, and it takes its clamped flag from the first input.
        return makeImage(pixels, extent.x, extent.y, true, inputs.front().isClamped());
    });
}

// Each step loads all three channels before any store, so the in-place writes to r and g never
// feed the other outputs of the same pixel.
QUAREL_VECTOR_CLONES void matrixPlanes(float* r, float* g, float* b, int n, const std::array<float, 9>& m) {
    for (int i = 0; i < n; i += fast::kLanes) {
        fast::Floats vr = fast::load(r + i), vg = fast::load(g + i), vb = fast::load(b + i);
        fast::store(r + i, m[0] * vr + m[1] * vg + m[2] * vb);
        fast::store(g + i, m[3] * vr + m[4] * vg + m[5] * vb);
        fast::store(b + i, m[6] * vr + m[7] * vg + m[8] * vb);
    }
}

// A 3 × 3 matrix on the colour.
Image matrixKernel(const Image& image, const Matrix3& matrix) {
    // Stored row-major: row i of `matrix` gives output channel i as a weighted sum of r, g and b.
    std::array<float, 9> m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[3 * i + j] = float(matrix[i][j]);
    return image.mappedStraight([m](float* r, float* g, float* b, int n) { matrixPlanes(r, g, b, n, m); });
}

}  // namespace

Image exposureAdjust(const Image& image, double ev) {
    if (image.isEmpty()) return {};
    // The gain is 2^ev, so ev 1 doubles the straight colour and ev −1 halves it.
    const float gain = float(std::exp2(ev));
    return image.mappedStraight([gain](float* r, float* g, float* b, int n) {
        for (int i = 0; i < n; ++i) r[i] *= gain, g[i] *= gain, b[i] *= gain;
    });
}

Image temperatureAndTint(const Image& image, const WhiteBalance& neutral, const WhiteBalance& targetNeutral) {
    if (image.isEmpty()) return {};
    Matrix3 adaptation = bradfordAdaptation(chromaticityOf(neutral), chromaticityOf(targetNeutral));
    // The colour goes into XYZ, is adapted from the chromaticity of `neutral` to that of
    // `targetNeutral`, then returns to Display P3. The rightmost matrix applies first.
    return matrixKernel(image, multiply(xyzToDisplayP3(), multiply(adaptation, displayP3ToXYZ())));
}

Image colorControlsSaturation(const Image& image, double saturation) {
    if (image.isEmpty()) return {};
    // L + (c − L) s is linear in c: one matrix.
    const double s = saturation, w[3] = {kDisplayP3Luma.red, kDisplayP3Luma.green, kDisplayP3Luma.blue};
    Matrix3 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m[i][j] = (1 - s) * w[j] + (i == j ? s : 0);
    return matrixKernel(image, m);
}

namespace {

QUAREL_VECTOR_CLONES void vibrancePlanes(float* r, float* g, float* b, int n, float amount) {
    using fast::Floats;
    for (int i = 0; i < n; i += fast::kLanes) {
        Floats vr = fast::load(r + i), vg = fast::load(g + i), vb = fast::load(b + i);
        Floats hi = fast::max(vr, fast::max(vg, vb)), lo = fast::min(vr, fast::min(vg, vb));
        // chroma = (hi − lo) / hi. When hi ≤ 0 it is 0, and the inner select keeps the division
        // away from zero.
        Floats chroma = fast::select(hi > 0, (hi - lo) / fast::select(hi > 0, hi, fast::splat(1)), fast::splat(0));
        chroma = fast::clamp01(chroma);
        // factor = 1 + amount (1 − chroma)². A grey pixel (chroma 0) is scaled about L by 1 +
        // amount, while a pixel with chroma 1 keeps factor 1 and is unchanged.
        Floats factor = 1 + amount * (1 - chroma) * (1 - chroma);
        Floats l = kDisplayP3Luma.red * vr + kDisplayP3Luma.green * vg + kDisplayP3Luma.blue * vb;
        fast::store(r + i, l + (vr - l) * factor);
        fast::store(g + i, l + (vg - l) * factor);
        fast::store(b + i, l + (vb - l) * factor);
    }
}

QUAREL_VECTOR_CLONES void vignetteRow(const KernelRow& row, float cx, float cy, float half, float inverseRadius) {
    constexpr int kChunk = 256;
    alignas(32) float factors[kChunk];
    // Distances are measured from pixel centres, hence the 0.5 offsets.
    const float dy = float(row.y) + 0.5f - cy, dy2 = dy * dy;
    for (int start = 0; start < row.count; start += kChunk) {
        const int n = std::min(kChunk, row.count - start);
        const float x0 = float(row.x + start) + 0.5f - cx;
        for (int i = 0; i < n; ++i) {
            float dx = x0 + float(i);
            // t is the distance divided by 1.5 × radius, clamped to [0, 1], and then it goes
            // through smoothstep t²(3 − 2t). Beyond 1.5 × radius the factor is 1 − intensity / 2:
            // for intensity 1 that gives 0.5, and for intensity 2 or more it gives 0 because of
            // the floor at 0.
            float t = std::min(std::max(std::sqrt(dx * dx + dy2) * inverseRadius * (1 / 1.5f), 0.0f), 1.0f);
            factors[i] = std::max(0.0f, 1 - half * (t * t * (3 - 2 * t)));
        }
        // Factors are computed for up to 256 pixels at a time, then applied to r, g and b. Alpha
        // is copied as it is.
        const float* p = row.in[0] + 4 * start;
        float* q = row.out + 4 * start;
        for (int i = 0; i < n; ++i) {
            float f = factors[i], alpha = p[4 * i + 3];
            q[4 * i] = p[4 * i] * f, q[4 * i + 1] = p[4 * i + 1] * f, q[4 * i + 2] = p[4 * i + 2] * f;
            q[4 * i + 3] = alpha;
        }
    }
}

}  // namespace

Image vibrance(const Image& image, double amount) {
    if (image.isEmpty()) return {};
    const float v = float(amount);
    return image.mappedStraight([v](float* r, float* g, float* b, int n) { vibrancePlanes(r, g, b, n, v); });
}

Image vignette(const Image& image, double intensity, double radius) {
    // An empty image, or a radius that is not above 0 (including NaN), returns the input itself.
    if (image.isEmpty() || !(radius > 0)) return image;
    PixelRect e = image.extent();
    const float cx = float(e.x + e.width / 2.0), cy = float(e.y + e.height / 2.0);
    const float half = float(intensity / 2), inverseRadius = float(1 / radius);
    return image.mapped([cx, cy, half, inverseRadius](const KernelRow& row) {
        vignetteRow(row, cx, cy, half, inverseRadius);
    });
}

Image minimumCompositing(const Image& image, const Image& background) {
    // The one-band path needs both inputs grey and on the same extent. Otherwise the minimum is
    // taken per component, alpha included, over the union of both extents.
    if (isGrey(image) && isGrey(background) && image.extent() == background.extent())
        return greyKernel({image, background}, [](float* out, const float* const* in, int count) {
            for (int i = 0; i < count; ++i) out[i] = std::min(in[0][i], in[1][i]);
        });
    PixelRect extent = image.extent().unionWith(background.extent());
    return Image::kernel({image, background}, extent, [](const KernelRow& row) {
        for (int i = 0; i < row.count * 4; ++i) row.out[i] = std::min(row.in[0][i], row.in[1][i]);
    });
}

Image colorInvert(const Image& image) {
    if (image.isEmpty()) return {};
    if (isGrey(image))
        return greyKernel({image}, [](float* out, const float* const* in, int count) {
            for (int i = 0; i < count; ++i) out[i] = 1 - in[0][i];
        });
    return image.mapped([](const KernelRow& row) {
        for (int i = 0; i < row.count * 4; i += 4) {
            const float* p = row.in[0] + i;
            float a = p[3];  // (1 − c) × a on straight colour
            // Alpha is kept, so the inversion changes only the colour within the pixel's coverage.
            row.out[i] = a - p[0];
            row.out[i + 1] = a - p[1];
            row.out[i + 2] = a - p[2];
            row.out[i + 3] = a;
        }
    });
}

Image blendWithMask(const Image& foreground, const Image& background, const Image& mask) {
    return foreground.blendedInto(background, mask, {});
}

Image colorMatrix(const Image& image, const Vector4& r, const Vector4& g, const Vector4& b, const Vector4& alpha,
                  const Vector4& bias) {
    if (image.isEmpty()) return {};
    return image.mapped([r, g, b, alpha, bias](const KernelRow& row) {
        for (int i = 0; i < row.count * 4; i += 4) {
            const float* p = row.in[0] + i;
            float a = p[3];
            // The colour is unpremultiplied first, and a pixel with alpha 0 reads as colour 0.
            float c[4] = {a > 0 ? p[0] / a : 0, a > 0 ? p[1] / a : 0, a > 0 ? p[2] / a : 0, a};
            auto dot = [&](const Vector4& v) { return v[0] * c[0] + v[1] * c[1] + v[2] * c[2] + v[3] * c[3]; };
            // The new alpha comes from the alpha row plus its bias, and the three colour results
            // are premultiplied by it. For example, alpha row (0, 0, 0, 1) with bias 0 keeps alpha
            // a.
            float na = dot(alpha) + bias[3];
            row.out[i] = (dot(r) + bias[0]) * na;
            row.out[i + 1] = (dot(g) + bias[1]) * na;
            row.out[i + 2] = (dot(b) + bias[2]) * na;
            row.out[i + 3] = na;
        }
    });
}

Image colorClamp(const Image& image, const Vector4& minimum, const Vector4& maximum) {
    if (image.isEmpty()) return {};
    // The one-band path is taken only when r, g and b share the same bounds and the alpha range
    // contains 1. That path clamps the single band and has no alpha to clamp.
    bool greyBounds = minimum[0] == minimum[1] && minimum[1] == minimum[2] && maximum[0] == maximum[1] &&
                      maximum[1] == maximum[2] && minimum[3] <= 1 && maximum[3] >= 1;
    if (isGrey(image) && greyBounds) {
        float lo = minimum[0], hi = maximum[0];
        return greyKernel({image}, [lo, hi](float* out, const float* const* in, int count) {
            for (int i = 0; i < count; ++i) out[i] = std::min(std::max(in[0][i], lo), hi);
        });
    }
    return image.mapped([minimum, maximum](const KernelRow& row) {
        for (int i = 0; i < row.count * 4; i += 4) {
            const float* p = row.in[0] + i;
            float a = std::min(std::max(p[3], minimum[3]), maximum[3]);
            float straight = p[3] > 0 ? 1 / p[3] : 0;
            // Colour is unpremultiplied by the original alpha, clamped in straight form, then
            // premultiplied by the clamped alpha. A pixel with alpha 0 gets colour 0.
            for (int k = 0; k < 3; ++k) row.out[i + k] = std::min(std::max(p[k] * straight, minimum[k]), maximum[k]) * a;
            row.out[i + 3] = a;
        }
    });
}

Image lumaOverBlack(const Image& image, const LumaWeights& weights) {
    if (image.isEmpty()) return {};
    ensureVips();
    const PixelRect e = image.extent();
    return vipsCall([&] {
        const double r = weights.red, g = weights.green, b = weights.blue;
        // For a grey image r = g = b = v, so the luma is v × (r + g + b). For colour, `recomb`
        // weighs the four bands with 0 for alpha, so alpha is dropped. Either way the result is
        // one float band.
        vips::VImage luma = isGrey(image) ? placedGrey(image, e).linear(r + g + b, 0.0)
                                          : placed(image, e).recomb(vips::VImage::new_matrixv(4, 1, r, g, b, 0.0));
        return makeImage(luma.cast(VIPS_FORMAT_FLOAT), e.x, e.y, true);
    });
}

}  // namespace quarel
