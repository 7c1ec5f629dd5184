// The tone, colour-mixer and curve formulas, and their application to
// premultiplied images.
#include "rendering/ColorKernels.hpp"

#include <algorithm>
#include <cmath>
#include <array>
#include <memory>
#include <vector>

#include "imaging/color/LumaWeights.hpp"
#include "imaging/engine/FastMath.hpp"
#include "rendering/ColorLanes.hpp"

namespace quarel {

namespace {

using fast::Floats;
using fast::Ints;
using fast::kLanes;
using fast::select;
using fast::splat;
using lanes::smoothstep;

// The formulas, eight pixels at a time: r, g and b hold straight colour.

QUAREL_LANES Floats luminance(Floats r, Floats g, Floats b) {
    return kDisplayP3Luma.red * r + kDisplayP3Luma.green * g + kDisplayP3Luma.blue * b;
}

QUAREL_LANES void toneLanes(Floats& r, Floats& g, Floats& b, const ToneArguments& a) {
    Floats l = fast::max(splat(0), luminance(r, g, b));
    Floats dark = 1 / (1 + 4 * l);
    dark *= dark;
    Floats bright = l / (l + 0.5f);
    // ((L + 0.025) / 0.205)^(contrast / 350) × 2^(...) as one power of two.
    Floats exponent = a.contrast / 350 * fast::log2((l + 0.025f) * (1 / 0.205f)) + a.shadow / 100 * dark * 1.2f +
                      a.black / 100 * dark * 0.5f + a.high / 100 * bright * 1.2f + a.white / 100 * bright * 0.5f;
    Floats gain = fast::exp2(exponent);
    r *= gain;
    g *= gain;
    b *= gain;
}

QUAREL_LANES Floats weightLanes(Floats h, float centre) {
    Floats d = fast::abs(h - centre);
    d = fast::min(d, 1 - d);
    Floats t = fast::clamp01(1 - d * (1 / 0.14f));
    return t * t * (3 - 2 * t);
}

// The mixer as the rows use it: the colours that change anything, and the
// sum of all eight colours' weights as a table over the hue circle. A colour
// whose values are all zero adds nothing but its weight to that sum, so it
// costs nothing per pixel. The table's linear interpolation is within 2e-5
// of the sum (its pieces are cubics in steps of 1/4096).
struct MixerPlan {
    static constexpr int kSteps = 4096;
    std::array<MixerColor, 8> active{};
    int count = 0;
    std::shared_ptr<const std::vector<float>> inverseTotal;  // 1 / max(1, sum), kSteps + 1 values
    bool smallAngles = true;
};

// Hue shifts within ±0.8 radians take the short sine and cosine series,
// exact to float precision there; larger ones (beyond the catalogue's
// range) the library functions lane by lane.
// pr, pg, pb: the perceptual colour, lanes::percept of r, g, b.
QUAREL_LANES void colorsLanes(Floats& r, Floats& g, Floats& b, Floats pr, Floats pg, Floats pb, const MixerPlan& plan) {
    Floats chroma;
    Floats h = lanes::hue(pr, pg, pb, chroma);
    Floats shift = splat(0), saturation = splat(0), lightness = splat(0);
    for (int i = 0; i < plan.count; ++i) {
        const MixerColor& color = plan.active[i];
        Floats w = weightLanes(h, color.centre);
        shift += color.hueShift * w;
        saturation += color.saturation * w;
        lightness += color.luminance * w;
    }
    Floats inverse;
    const float* table = plan.inverseTotal->data();
    Floats at = fast::clamp01(h) * float(MixerPlan::kSteps);
    for (int i = 0; i < kLanes; ++i) {
        const int index = std::min(int(at[i]), MixerPlan::kSteps - 1);
        const float fraction = at[i] - float(index);
        inverse[i] = table[index] + fraction * (table[index + 1] - table[index]);
    }
    Floats fade = smoothstep(0, 0.12f, chroma) * inverse;
    shift *= fade, saturation *= fade, lightness *= fade;

    // Rodrigues' rotation about the grey axis n = (k, k, k).
    const float k = 0.57735027f;
    Floats angle = shift * 0.35f, cs, sn;
    if (plan.smallAngles) {
        cs = fast::cosSmall(angle);
        sn = fast::sinSmall(angle);
    } else {
        for (int i = 0; i < kLanes; ++i) cs[i] = std::cos(angle[i]), sn[i] = std::sin(angle[i]);
    }
    Floats along = k * (r + g + b) * k * (1 - cs);  // n (n · c) (1 − cos), one component
    Floats rr = r * cs + k * (b - g) * sn + along;
    Floats rg = g * cs + k * (r - b) * sn + along;
    Floats rb = b * cs + k * (g - r) * sn + along;

    Floats l = luminance(rr, rg, rb);
    Floats gain = fast::exp2(lightness * 0.7f);
    r = (l + (rr - l) * (1 + saturation)) * gain;
    g = (l + (rg - l) * (1 + saturation)) * gain;
    b = (l + (rb - l) * (1 + saturation)) * gain;
}

QUAREL_LANES Floats perceptualLanes(Floats x) {
    Floats a = fast::abs(x);
    return fast::sign(x) * select(a <= 0.0031308f, 12.92f * a, 1.055f * fast::pow(a, 1 / 2.4f) - 0.055f);
}

QUAREL_LANES Floats linearLanes(Floats x) {
    Floats a = fast::abs(x);
    return fast::sign(x) * select(a <= 0.04045f, a * (1 / 12.92f), fast::pow((a + 0.055f) * (1 / 1.055f), 2.4f));
}

float tangentOf(float a, float b) { return a * b <= 0 ? 0 : 2 * a * b / (a + b); }

float endpointOf(float a, float b) {
    float m = (3 * a - b) / 2;
    float s = a > 0 ? 1.0f : a < 0 ? -1.0f : 0.0f;
    return m * a <= 0 ? 0 : s * std::min(std::abs(m), 3 * std::abs(a));
}

// The curve's four Hermite segments, worked out once per kernel.
struct CurveSegments {
    float lo[4], hi[4], m0[4], m1[4];
    float first, last;

    CurveSegments(const std::array<float, 4>& p, float lastValue) : first(p[0]), last(lastValue) {
        float d0 = 4 * (p[1] - p[0]), d1 = 4 * (p[2] - p[1]), d2 = 4 * (p[3] - p[2]), d3 = 4 * (lastValue - p[3]);
        const float values[5] = {p[0], p[1], p[2], p[3], lastValue};
        const float starts[4] = {endpointOf(d0, d1), tangentOf(d0, d1), tangentOf(d1, d2), tangentOf(d2, d3)};
        const float ends[4] = {tangentOf(d0, d1), tangentOf(d1, d2), tangentOf(d2, d3), endpointOf(d3, d2)};
        for (int i = 0; i < 4; ++i) {
            lo[i] = values[i];
            hi[i] = values[i + 1];
            m0[i] = starts[i] * 0.25f;  // the segment width
            m1[i] = ends[i] * 0.25f;
        }
    }
};

QUAREL_LANES Floats pick(Ints s1, Ints s2, Ints s3, const float (&v)[4]) {
    return select(s3, splat(v[3]), select(s2, splat(v[2]), select(s1, splat(v[1]), splat(v[0]))));
}

QUAREL_LANES Floats pointCurveLanes(Floats x, const CurveSegments& s) {
    Floats inside = fast::clamp01(x);
    Ints s1 = inside >= 0.25f, s2 = inside >= 0.5f, s3 = inside >= 0.75f;
    Floats start = select(s3, splat(0.75f), select(s2, splat(0.5f), select(s1, splat(0.25f), splat(0))));
    Floats t = 4 * (inside - start), t2 = t * t, t3 = t2 * t;
    Floats curve = (2 * t3 - 3 * t2 + 1) * pick(s1, s2, s3, s.lo) + (t3 - 2 * t2 + t) * pick(s1, s2, s3, s.m0) +
                   (-2 * t3 + 3 * t2) * pick(s1, s2, s3, s.hi) + (t3 - t2) * pick(s1, s2, s3, s.m1);
    // Beyond the ends the curve goes on with slope 1.
    return select(x < 0, s.first + x, select(x > 1, s.last + x - 1, curve));
}

QUAREL_LANES void curveLanes(Floats& r, Floats& g, Floats& b, const CurveSegments& s) {
    r = linearLanes(pointCurveLanes(perceptualLanes(r), s));
    g = linearLanes(pointCurveLanes(perceptualLanes(g), s));
    b = linearLanes(pointCurveLanes(perceptualLanes(b), s));
}

MixerPlan planOf(const MixerArguments& mixer) {
    MixerPlan plan;
    float largest = 0;
    for (const MixerColor& color : mixer) {
        largest = std::max(largest, std::abs(color.hueShift));
        if (color.hueShift != 0 || color.saturation != 0 || color.luminance != 0) plan.active[plan.count++] = color;
    }
    plan.smallAngles = largest * 0.35f <= 0.8f;
    auto table = std::make_shared<std::vector<float>>(MixerPlan::kSteps + 1);
    for (int i = 0; i <= MixerPlan::kSteps; ++i) {
        Floats h = splat(float(i) / MixerPlan::kSteps), total = splat(0);
        for (const MixerColor& color : mixer) total += weightLanes(h, color.centre);
        (*table)[i] = 1 / std::max(1.0f, total[0]);
    }
    plan.inverseTotal = std::move(table);
    return plan;
}

// One pixel through a lane formula (for the scalar entry points).
template <typename Formula>
void onePixel(float rgb[3], Formula formula) {
    Floats r = splat(rgb[0]), g = splat(rgb[1]), b = splat(rgb[2]);
    formula(r, g, b);
    rgb[0] = r[0], rgb[1] = g[0], rgb[2] = b[0];
}

template <typename Formula>
float oneValue(float x, Formula formula) {
    return formula(splat(x))[0];
}

}  // namespace

namespace kernels {

void tone(float rgb[3], const ToneArguments& arguments) {
    onePixel(rgb, [&](Floats& r, Floats& g, Floats& b) { toneLanes(r, g, b, arguments); });
}

float hue(const float p[3], float& chroma) {
    Floats c;
    float h = lanes::hue(splat(p[0]), splat(p[1]), splat(p[2]), c)[0];
    chroma = c[0];
    return h;
}

float weight(float h, float centre) { return weightLanes(splat(h), centre)[0]; }

void colors(float c[3], const MixerArguments& mixer) {
    const MixerPlan plan = planOf(mixer);
    onePixel(c, [&](Floats& r, Floats& g, Floats& b) {
        colorsLanes(r, g, b, lanes::percept(r), lanes::percept(g), lanes::percept(b), plan);
    });
}

float perceptual(float x) { return oneValue(x, perceptualLanes); }

float linear(float x) { return oneValue(x, linearLanes); }

float tangent(float a, float b) { return tangentOf(a, b); }

float endpoint(float a, float b) { return endpointOf(a, b); }

float pointCurve(float x, const std::array<float, 4>& points, float last) {
    CurveSegments segments(points, last);
    return pointCurveLanes(splat(x), segments)[0];
}

void extendedCurve(float rgb[3], const CurveArguments& a) {
    CurveSegments segments(a.points, a.last);
    onePixel(rgb, [&](Floats& r, Floats& g, Floats& b) { curveLanes(r, g, b, segments); });
}

}  // namespace kernels

namespace {

// The row functions loop in their own bodies: a lambda called from them
// would not be compiled for each of their instruction sets.

QUAREL_VECTOR_CLONES void toneRows(float* r, float* g, float* b, int n, const ToneArguments& arguments) {
    for (int i = 0; i < n; i += kLanes) {
        Floats vr = fast::load(r + i), vg = fast::load(g + i), vb = fast::load(b + i);
        toneLanes(vr, vg, vb, arguments);
        fast::store(r + i, vr);
        fast::store(g + i, vg);
        fast::store(b + i, vb);
    }
}

QUAREL_VECTOR_CLONES void colorsRows(float* r, float* g, float* b, int n, const MixerPlan& plan) {
    constexpr int kPart = 256;
    alignas(32) float percept[3][kPart];
    for (int start = 0; start < n; start += kPart) {
        const int count = std::min(kPart, n - start);
        float* channels[3] = {r + start, g + start, b + start};
        for (int k = 0; k < 3; ++k) {
            std::copy_n(channels[k], count, percept[k]);
            lanes::perceptInPlace(percept[k], count);
            std::fill(percept[k] + count, percept[k] + (count + kLanes - 1) / kLanes * kLanes, 0.0f);
        }
        for (int i = 0; i < count; i += kLanes) {
            Floats vr = fast::load(channels[0] + i), vg = fast::load(channels[1] + i), vb = fast::load(channels[2] + i);
            colorsLanes(vr, vg, vb, fast::load(percept[0] + i), fast::load(percept[1] + i), fast::load(percept[2] + i),
                        plan);
            fast::store(channels[0] + i, vr);
            fast::store(channels[1] + i, vg);
            fast::store(channels[2] + i, vb);
        }
    }
}

float curveValue(float x, const CurveSegments& segments) {
    return linearLanes(pointCurveLanes(perceptualLanes(splat(x)), segments))[0];
}

// The curve is the same function of each channel: a table of it serves
// every value from 2^-16 to 64, the formula itself the rest.
QUAREL_VECTOR_CLONES void curveRows(float* r, float* g, float* b, int n, const fast::FunctionTable& table,
                                    const CurveSegments& segments) {
    auto exact = [&segments](float x) { return curveValue(x, segments); };
    table.apply(r, n, exact);
    table.apply(g, n, exact);
    table.apply(b, n, exact);
}

}  // namespace

Image ToneKernel::apply(const Image& image, const ToneArguments& arguments) const {
    return image.mappedStraight(
        [arguments](float* r, float* g, float* b, int n) { toneRows(r, g, b, n, arguments); });
}

Image ColorsKernel::apply(const Image& image, const MixerArguments& arguments) const {
    const MixerPlan plan = planOf(arguments);
    return image.mappedStraight([plan](float* r, float* g, float* b, int n) { colorsRows(r, g, b, n, plan); });
}

Image CurveKernel::apply(const Image& image, const CurveArguments& arguments) const {
    CurveSegments segments(arguments.points, arguments.last);
    auto table = std::make_shared<const fast::FunctionTable>(
        [&segments](float x) { return curveValue(x, segments); }, -16, 6);
    return image.mappedStraight([segments, table](float* r, float* g, float* b, int n) {
        curveRows(r, g, b, n, *table, segments);
    });
}

}  // namespace quarel
