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

inline float lumaOf(const float* p) { return kLumaRed * p[0] + kLumaGreen * p[1] + kLumaBlue * p[2]; }

// Luminance of every input pixel of the region, straight (`perceptual`: its square root) or premultiplied.
void lumaPlane(const NeighbourhoodRegion& region, bool perceptual, std::vector<float>& plane) {
    const int width = region.width + 2 * region.margin, height = region.height + 2 * region.margin;
    plane.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const float* p = region.in + static_cast<std::size_t>(y) * region.inStride;
        float* q = plane.data() + static_cast<std::size_t>(y) * width;
        for (int x = 0; x < width; ++x, p += 4) {
            float l = lumaOf(p);
            if (perceptual) {
                float a = p[3];
                l = fast::select(a > 0, l / fast::select(a > 0, a, 1.0f), 0.0f);
                l = std::sqrt(std::max(l, 0.0f));
            }
            q[x] = l;
        }
    }
}

std::vector<float> sharpenWeights() {
    std::vector<float> weights(2 * kSharpenMargin + 1);
    double sum = 0;
    for (int k = -kSharpenMargin; k <= kSharpenMargin; ++k)
        sum += weights[k + kSharpenMargin] = float(std::exp(-k * k / (2 * kSharpenRadius * kSharpenRadius)));
    for (float& w : weights) w = float(w / sum);
    return weights;
}

}  // namespace

Image noiseReduction(const Image& image, double noiseLevel, double sharpness) {
    if (image.isEmpty()) return {};
    if (!(noiseLevel > 0)) return image;
    const float inverseLevel = float(1 / noiseLevel), amount = float(sharpness);
    return image.neighbourhood(1, [inverseLevel, amount](const NeighbourhoodRegion& region) {
        static const float gauss[3] = {0.60653066f, 1.0f, 0.60653066f};  // exp(−d² / 2) along one axis
        const int width = region.width, inWidth = width + 2;
        thread_local std::vector<float> luma, planes, sums;
        lumaPlane(region, true, luma);
        // The input as four planes, and per output pixel the sums of the weighted and plain taps.
        const std::size_t inSize = static_cast<std::size_t>(inWidth) * (region.height + 2);
        planes.resize(4 * inSize);
        for (int y = 0; y < region.height + 2; ++y) {
            const float* p = region.in + static_cast<std::size_t>(y) * region.inStride;
            for (int c = 0; c < 4; ++c) {
                float* plane = planes.data() + c * inSize + static_cast<std::size_t>(y) * inWidth;
                for (int x = 0; x < inWidth; ++x) plane[x] = p[4 * x + c];
            }
        }
        sums.resize(10 * static_cast<std::size_t>(width));
        float* smooth = sums.data();          // 4 planes
        float* mean = smooth + 4 * width;     // 4 planes
        float* weights = mean + 4 * width;
        float* centre = weights + width;
        for (int y = 0; y < region.height; ++y) {
            std::fill(sums.begin(), sums.begin() + 9 * width, 0.0f);
            std::copy_n(luma.data() + static_cast<std::size_t>(y + 1) * inWidth + 1, width, centre);
            float gaussians = 0;
            for (int dy = 0; dy < 3; ++dy)
                for (int dx = 0; dx < 3; ++dx) {
                    const float g = gauss[dy] * gauss[dx];
                    gaussians += g;
                    const std::size_t offset = static_cast<std::size_t>(y + dy) * inWidth + dx;
                    const float* l = luma.data() + offset;
                    for (int x = 0; x < width; ++x) {
                        float d = (l[x] - centre[x]) * inverseLevel;
                        float s = std::max(0.0f, 1 - d * d);
                        float w = g * s * s;
                        weights[x] += w;
                        for (int c = 0; c < 4; ++c) {
                            float v = planes[c * inSize + offset + x];
                            smooth[c * width + x] += w * v;
                            mean[c * width + x] += g * v;
                        }
                    }
                }
            float* q = region.out + static_cast<std::size_t>(y) * region.outStride;
            const float* p = region.in + static_cast<std::size_t>(y + 1) * region.inStride + 4;
            const float inverseGaussians = 1 / gaussians;
            for (int x = 0; x < width; ++x) {
                float edge = amount * (1 - weights[x] * inverseGaussians);
                float inverseWeights = 1 / weights[x];
                for (int c = 0; c < 4; ++c)
                    q[4 * x + c] = smooth[c * width + x] * inverseWeights +
                                   edge * (p[4 * x + c] - mean[c * width + x] * inverseGaussians);
            }
        }
    });
}

Image sharpenLuminance(const Image& image, double sharpness) {
    if (image.isEmpty()) return {};
    if (sharpness == 0) return image;
    const float amount = float(sharpness);
    static const std::vector<float> weights = sharpenWeights();
    return image.neighbourhood(kSharpenMargin, [amount](const NeighbourhoodRegion& region) {
        const int m = region.margin, width = region.width, rows = region.height + 2 * m;
        thread_local std::vector<float> luma, across, blurred;
        lumaPlane(region, false, luma);
        const int lumaWidth = width + 2 * m;
        across.assign(static_cast<std::size_t>(rows) * width, 0.0f);
        for (int y = 0; y < rows; ++y) {  // horizontal pass
            const float* l = luma.data() + static_cast<std::size_t>(y) * lumaWidth;
            float* h = across.data() + static_cast<std::size_t>(y) * width;
            for (int k = 0; k <= 2 * m; ++k) {
                const float w = weights[k];
                for (int x = 0; x < width; ++x) h[x] += w * l[x + k];
            }
        }
        blurred.resize(width);
        for (int y = 0; y < region.height; ++y) {  // vertical pass and the unsharp mask
            std::fill(blurred.begin(), blurred.end(), 0.0f);
            for (int k = 0; k <= 2 * m; ++k) {
                const float w = weights[k];
                const float* h = across.data() + static_cast<std::size_t>(y + k) * width;
                for (int x = 0; x < width; ++x) blurred[x] += w * h[x];
            }
            const float* p = region.in + static_cast<std::size_t>(y + m) * region.inStride + 4 * m;
            const float* l = luma.data() + static_cast<std::size_t>(y + m) * lumaWidth + m;
            float* q = region.out + static_cast<std::size_t>(y) * region.outStride;
            for (int x = 0; x < width; ++x) {
                float add = amount * (l[x] - blurred[x]);
                q[4 * x] = p[4 * x] + add;
                q[4 * x + 1] = p[4 * x + 1] + add;
                q[4 * x + 2] = p[4 * x + 2] + add;
                q[4 * x + 3] = p[4 * x + 3];
            }
        }
    });
}

}  // namespace quarel
