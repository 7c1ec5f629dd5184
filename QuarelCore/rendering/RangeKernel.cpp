// The luminance and hue range formula and its kernel over a mask and a reference.
#include "rendering/RangeKernel.hpp"

#include <algorithm>
#include <cmath>

#include "rendering/ColorKernels.hpp"

namespace quarel {

namespace kernels {

namespace {

// Width of the soft edge on each side of a luminance bound.
constexpr float kLumaSoftness = 0.025f;
constexpr float kHueSoftness = 0.02f;
// Chroma up to which a pixel fades into a hue selection: greys carry no hue.
constexpr float kChromaFade = 0.05f;

float smoothstep(float edge0, float edge1, float x) {
    float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

}  // namespace

float rangeKeep(const float rgb[3], const RangeLimits& limits) {
    float c[3];
    for (int k = 0; k < 3; ++k) c[k] = std::pow(std::max(rgb[k], 0.0f), 0.454545f);
    float l = kLumaWeights[0] * c[0] + kLumaWeights[1] * c[1] + kLumaWeights[2] * c[2];
    float keep = smoothstep(limits.x - kLumaSoftness, limits.x + kLumaSoftness, l) *
                 (1 - smoothstep(limits.y - kLumaSoftness, limits.y + kLumaSoftness, l));
    if (limits.z >= 0) {
        float chroma;
        float h = hue(c, chroma);
        float distance = std::abs(h - limits.z);
        distance = std::min(distance, 1 - distance);
        keep *= 1 - smoothstep(std::max(0.0f, limits.w - kHueSoftness), limits.w + kHueSoftness, distance);
        keep *= smoothstep(0, kChromaFade, chroma);
    }
    return keep;
}

}  // namespace kernels

std::optional<Image> RangeKernel::apply(const Image& mask, const Image& reference, const RangeLimits& limits) const {
    if (reference.isEmpty()) return std::nullopt;
    Image result = Image::kernel({mask, reference}, reference.extent(), [limits](const KernelRow& row) {
        const float* m = row.in[0];
        const float* p = row.in[1];
        float* q = row.out;
        for (int i = 0; i < row.count; ++i, m += 4, p += 4, q += 4) {
            float a = p[3];
            float straight[3] = {0, 0, 0};
            if (a > 0)
                for (int k = 0; k < 3; ++k) straight[k] = p[k] / a;
            float keep = kernels::rangeKeep(straight, limits);
            q[0] = m[0] * keep;
            q[1] = m[1] * keep;
            q[2] = m[2] * keep;
            q[3] = 1;
        }
    });
    if (result.isEmpty()) return std::nullopt;
    return result;
}

}  // namespace quarel
