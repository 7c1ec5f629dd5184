// The tone, colour-mixer and curve formulas, and their application to
// premultiplied images.
#include "rendering/ColorKernels.hpp"

#include <algorithm>
#include <cmath>

#include "platform/image/FastMath.hpp"

namespace quarel {

namespace {

// The formulas, branch-free so that loops over pixels vectorise; they work
// on one straight pixel held in r, g, b.

inline float luminance(float r, float g, float b) {
    return kLumaWeights[0] * r + kLumaWeights[1] * g + kLumaWeights[2] * b;
}

inline float smoothstep(float edge0, float edge1, float x) {
    float t = std::min(std::max((x - edge0) / (edge1 - edge0), 0.0f), 1.0f);
    return t * t * (3 - 2 * t);
}

inline float sign(float x) { return fast::select(x > 0, 1.0f, fast::select(x < 0, -1.0f, 0.0f)); }

inline void tonePixel(float& r, float& g, float& b, const ToneArguments& a) {
    float l = std::max(0.0f, luminance(r, g, b));
    float dark = 1 / (1 + 4 * l);
    dark *= dark;
    float bright = l / (l + 0.5f);
    // ((L + 0.025) / 0.205)^(contrast / 350) × 2^(...) as one power of two.
    float exponent = a.contrast / 350 * fast::log2((l + 0.025f) / 0.205f) + a.shadow / 100 * dark * 1.2f +
                     a.black / 100 * dark * 0.5f + a.high / 100 * bright * 1.2f + a.white / 100 * bright * 0.5f;
    float gain = fast::exp2(exponent);
    r *= gain;
    g *= gain;
    b *= gain;
}

inline float huePixel(float pr, float pg, float pb, float& chroma) {
    float hi = std::max(pr, std::max(pg, pb)), lo = std::min(pr, std::min(pg, pb));
    chroma = hi - lo;
    bool coloured = chroma > 0.00001f;
    float d = fast::select(coloured, chroma, 1.0f);
    float fromRed = (pg - pb) / d;
    fromRed -= 6 * fast::floor(fromRed / 6);  // floored modulo 6
    float fromGreen = (pb - pr) / d + 2;
    float fromBlue = (pr - pg) / d + 4;
    float h = fast::select(hi == pr, fromRed, fast::select(hi == pg, fromGreen, fromBlue));
    h = h / 6 + 1;
    h -= fast::floor(h);
    return fast::select(coloured, h, 0.0f);
}

inline float weightOf(float h, float centre) {
    float d = std::abs(h - centre);
    d = std::min(d, 1 - d);
    float t = std::min(std::max(1 - d / 0.14f, 0.0f), 1.0f);
    return t * t * (3 - 2 * t);
}

// `smallAngles`: every hue shift is within ±0.8 radians, where the short
// sine and cosine series are exact to float precision.
template <bool smallAngles>
inline void colorsPixel(float& r, float& g, float& b, const MixerArguments& mixer) {
    float pr = fast::pow(std::max(r, 0.0f), 0.454545f);
    float pg = fast::pow(std::max(g, 0.0f), 0.454545f);
    float pb = fast::pow(std::max(b, 0.0f), 0.454545f);
    float chroma;
    float h = huePixel(pr, pg, pb, chroma);
    float vx = 0, vy = 0, vz = 0, total = 0;
    for (const MixerColor& color : mixer) {
        float w = weightOf(h, color.w);
        vx += color.x * w;
        vy += color.y * w;
        vz += color.z * w;
        total += w;
    }
    float fade = smoothstep(0, 0.12f, chroma) / std::max(1.0f, total);
    vx *= fade, vy *= fade, vz *= fade;

    // Rodrigues' rotation about the grey axis n = (k, k, k).
    const float k = 0.57735027f;
    float angle = vx * 0.35f;
    float cs = smallAngles ? fast::cosSmall(angle) : std::cos(angle);
    float sn = smallAngles ? fast::sinSmall(angle) : std::sin(angle);
    float along = k * (r + g + b) * k * (1 - cs);  // n (n · c) (1 − cos), one component
    float rr = r * cs + k * (b - g) * sn + along;
    float rg = g * cs + k * (r - b) * sn + along;
    float rb = b * cs + k * (g - r) * sn + along;

    float l = luminance(rr, rg, rb);
    float gain = fast::exp2(vz * 0.7f);
    r = (l + (rr - l) * (1 + vy)) * gain;
    g = (l + (rg - l) * (1 + vy)) * gain;
    b = (l + (rb - l) * (1 + vy)) * gain;
}

inline float perceptualOf(float x) {
    float a = std::abs(x);
    return sign(x) * fast::select(a <= 0.0031308f, 12.92f * a, 1.055f * fast::pow(a, 1 / 2.4f) - 0.055f);
}

inline float linearOf(float x) {
    float a = std::abs(x);
    return sign(x) * fast::select(a <= 0.04045f, a / 12.92f, fast::pow((a + 0.055f) / 1.055f, 2.4f));
}

inline float tangentOf(float a, float b) {
    float product = a * b;
    return fast::select(product <= 0, 0.0f, 2 * product / fast::select(product <= 0, 1.0f, a + b));
}

inline float endpointOf(float a, float b) {
    float m = (3 * a - b) / 2;
    return fast::select(m * a <= 0, 0.0f, sign(a) * std::min(std::abs(m), 3 * std::abs(a)));
}

// The curve's four Hermite segments, worked out once per kernel.
struct CurveSegments {
    float lo[4], hi[4], m0[4], m1[4];
    float first, last;

    explicit CurveSegments(const std::array<float, 4>& p, float lastValue) : first(p[0]), last(lastValue) {
        float d0 = 4 * (p[1] - p[0]), d1 = 4 * (p[2] - p[1]), d2 = 4 * (p[3] - p[2]), d3 = 4 * (lastValue - p[3]);
        const float values[5] = {p[0], p[1], p[2], p[3], lastValue};
        const float starts[4] = {endpointOf(d0, d1), tangentOf(d0, d1), tangentOf(d1, d2), tangentOf(d2, d3)};
        const float ends[4] = {tangentOf(d0, d1), tangentOf(d1, d2), tangentOf(d2, d3), endpointOf(d3, d2)};
        for (int i = 0; i < 4; ++i) {
            lo[i] = values[i];
            hi[i] = values[i + 1];
            m0[i] = starts[i] * 0.25f;
            m1[i] = ends[i] * 0.25f;
        }
    }
};

inline float pick(bool s1, bool s2, bool s3, const float (&v)[4]) {
    return fast::select(s3, v[3], fast::select(s2, v[2], fast::select(s1, v[1], v[0])));
}

inline float pointCurveOf(float x, const CurveSegments& s) {
    float inside = std::min(std::max(x, 0.0f), 1.0f);
    bool s1 = inside >= 0.25f, s2 = inside >= 0.5f, s3 = inside >= 0.75f;
    float start = fast::select(s3, 0.75f, fast::select(s2, 0.5f, fast::select(s1, 0.25f, 0.0f)));
    float t = 4 * (inside - start), t2 = t * t, t3 = t2 * t;
    float curve = (2 * t3 - 3 * t2 + 1) * pick(s1, s2, s3, s.lo) + (t3 - 2 * t2 + t) * pick(s1, s2, s3, s.m0) +
                  (-2 * t3 + 3 * t2) * pick(s1, s2, s3, s.hi) + (t3 - t2) * pick(s1, s2, s3, s.m1);
    // Beyond the ends the curve goes on with slope 1.
    return fast::select(x < 0, s.first + x, fast::select(x > 1, s.last + x - 1, curve));
}

inline void curvePixel(float& r, float& g, float& b, const CurveSegments& s) {
    r = linearOf(pointCurveOf(perceptualOf(r), s));
    g = linearOf(pointCurveOf(perceptualOf(g), s));
    b = linearOf(pointCurveOf(perceptualOf(b), s));
}

bool smallAngles(const MixerArguments& mixer) {
    float largest = 0;
    for (const MixerColor& color : mixer) largest = std::max(largest, std::abs(color.x));
    return largest * 0.35f <= 0.8f;
}

}  // namespace

namespace kernels {

void tone(float rgb[3], const ToneArguments& arguments) { tonePixel(rgb[0], rgb[1], rgb[2], arguments); }

float hue(const float p[3], float& chroma) { return huePixel(p[0], p[1], p[2], chroma); }

float weight(float h, float centre) { return weightOf(h, centre); }

void colors(float c[3], const MixerArguments& mixer) {
    if (smallAngles(mixer))
        colorsPixel<true>(c[0], c[1], c[2], mixer);
    else
        colorsPixel<false>(c[0], c[1], c[2], mixer);
}

float perceptual(float x) { return perceptualOf(x); }

float linear(float x) { return linearOf(x); }

float tangent(float a, float b) { return tangentOf(a, b); }

float endpoint(float a, float b) { return endpointOf(a, b); }

float pointCurve(float x, const std::array<float, 4>& points, float last) {
    return pointCurveOf(x, CurveSegments(points, last));
}

void extendedCurve(float rgb[3], const CurveArguments& a) {
    CurveSegments segments(a.points, a.last);
    curvePixel(rgb[0], rgb[1], rgb[2], segments);
}

}  // namespace kernels

namespace {

constexpr int kChunk = 256;

// Runs `formula(r, g, b, count)` over the straight colour of every pixel of
// a row, a chunk at a time in separate planes; alpha is kept, and pixels
// without alpha pass unchanged.
template <typename Formula>
std::optional<Image> perPixel(const Image& image, Formula formula) {
    if (image.isEmpty()) return std::nullopt;
    Image result = image.mapped([formula](const KernelRow& row) {
        alignas(32) float r[kChunk], g[kChunk], b[kChunk], a[kChunk];
        for (int start = 0; start < row.count; start += kChunk) {
            const int n = std::min(kChunk, row.count - start);
            const float* p = row.in[0] + 4 * start;
            float* q = row.out + 4 * start;
            for (int i = 0; i < n; ++i) {
                float alpha = p[4 * i + 3];
                float inverse = fast::select(alpha > 0, 1 / fast::select(alpha > 0, alpha, 1.0f), 0.0f);
                r[i] = p[4 * i] * inverse;
                g[i] = p[4 * i + 1] * inverse;
                b[i] = p[4 * i + 2] * inverse;
                a[i] = alpha;
            }
            formula(r, g, b, n);
            for (int i = 0; i < n; ++i) {
                bool opaque = a[i] > 0;
                q[4 * i] = fast::select(opaque, r[i] * a[i], p[4 * i]);
                q[4 * i + 1] = fast::select(opaque, g[i] * a[i], p[4 * i + 1]);
                q[4 * i + 2] = fast::select(opaque, b[i] * a[i], p[4 * i + 2]);
                q[4 * i + 3] = a[i];
            }
        }
    });
    if (result.isEmpty()) return std::nullopt;
    return result;
}

}  // namespace

std::optional<Image> ToneKernel::apply(const Image& image, const ToneArguments& arguments) const {
    return perPixel(image, [arguments](float* r, float* g, float* b, int n) {
        for (int i = 0; i < n; ++i) tonePixel(r[i], g[i], b[i], arguments);
    });
}

std::optional<Image> ColorsKernel::apply(const Image& image, const MixerArguments& arguments) const {
    if (smallAngles(arguments))
        return perPixel(image, [arguments](float* r, float* g, float* b, int n) {
            for (int i = 0; i < n; ++i) colorsPixel<true>(r[i], g[i], b[i], arguments);
        });
    return perPixel(image, [arguments](float* r, float* g, float* b, int n) {
        for (int i = 0; i < n; ++i) colorsPixel<false>(r[i], g[i], b[i], arguments);
    });
}

std::optional<Image> CurveKernel::apply(const Image& image, const CurveArguments& arguments) const {
    CurveSegments segments(arguments.points, arguments.last);
    return perPixel(image, [segments](float* r, float* g, float* b, int n) {
        for (int i = 0; i < n; ++i) curvePixel(r[i], g[i], b[i], segments);
    });
}

}  // namespace quarel
