// The built-in filters of the engine, with the parameters photographers'
// image libraries give them. All work on premultiplied RGBA in linear light;
// each comment states the formula, c being the straight (un-premultiplied)
// colour, a its alpha and L its Display P3 luminance. Nothing is clamped
// unless the formula says so. A filter on a clamped image reads the repeated
// edge beyond the extent and keeps the extent; otherwise areas that spread
// (blur, dilation) grow the extent.
#pragma once

#include <array>

#include "platform/image/ColorTemperature.hpp"
#include "platform/image/Image.hpp"

namespace quarel {

// c × 2^ev.
Image exposureAdjust(const Image& image, double ev);

// Chromatic adaptation (Bradford) that renders the white `neutral` as the
// white `targetNeutral`; each is a temperature in kelvin on the Planckian
// locus and a tint along its isotherm.
Image temperatureAndTint(const Image& image, const WhiteBalance& neutral, const WhiteBalance& targetNeutral);

// L + (c − L) × saturation: 0 grey, 1 unchanged, 2 doubled chroma.
Image colorControlsSaturation(const Image& image, double saturation);

// Saturation that spares colours already saturated: with s the chroma
// (max − min) / max of c (0 to 1), c' = L + (c − L) × (1 + amount × (1 − s)²).
Image vibrance(const Image& image, double amount);

// Edge-preserving smoothing on a 3 × 3 neighbourhood: each neighbour q
// weighs g(q) × max(0, 1 − (ΔY / noiseLevel)²)², with g the Gaussian of
// standard deviation 1 pixel and ΔY the difference of perceptual luminance
// (√L) to the centre; where neighbours are rejected as edges
// (e = 1 − Σ weights / Σ g) the centre is sharpened:
// c' = smoothed + sharpness × e × (c − Gaussian mean).
Image noiseReduction(const Image& image, double noiseLevel, double sharpness);

// Unsharp mask on luminance only: c' = c + sharpness × (L − blur(L)), blur a
// Gaussian of standard deviation 1.69 pixels (taps out to 6 pixels); the
// same amount is added to the three channels, so hue is kept.
Image sharpenLuminance(const Image& image, double sharpness);

// Darkening towards the corners: with d the distance to the extent's centre
// divided by `radius`, c' = c × max(0, 1 − intensity / 2 × smoothstep(0, 1.5, d)).
Image vignette(const Image& image, double intensity, double radius);

// Lanczos-3 resampling to exactly round(width × scale × aspectRatio) by
// round(height × scale) pixels (each at least 1), origin scaled likewise.
Image lanczosScaleTransform(const Image& image, double scale, double aspectRatio);

// Gaussian of standard deviation `radius`; large radii run as a cascade of
// box filters matched to the same variance, in time linear in the pixels.
Image gaussianBlur(const Image& image, double radius);

// Grey dilation / erosion of each channel with a round element of `radius`
// pixels: the exact disc up to 16 pixels, beyond it a 16-sided polygon,
// exact along the axes and within about 2 % of the radius elsewhere, built
// from line segments so that the time does not grow with the radius.
Image morphologyMaximum(const Image& image, double radius);
Image morphologyMinimum(const Image& image, double radius);

// How a brush mask is finished: grown (expansion > 0) or shrunk (< 0) as
// the morphology filters do with a radius of |expansion| pixels, feathered
// by a Gaussian of standard deviation `feather`, with `innerFeather` kept
// within the grown mask (the minimum of both), then inverted (1 − v) when
// `inverted`. Each step reads beyond the extent the repeated edge of its
// input; the result keeps the mask's extent.
struct MaskFinish {
    double expansion = 0;
    double feather = 0;
    bool innerFeather = false;
    bool inverted = false;
};
// One whole-image computation for a grey mask, so that the large filters
// run once per render on one band; any other mask goes step by step.
Image finishedMask(const Image& mask, const MaskFinish& finish);

// Per-component minimum of the two premultiplied images over the union of
// their extents.
Image minimumCompositing(const Image& image, const Image& background);

// 1 − c, alpha kept.
Image colorInvert(const Image& image);

// background + (foreground − background) × m, m the mask's luminance
// (premultiplied, so a transparent mask is 0), over the union of the
// foreground's and background's extents.
Image blendWithMask(const Image& foreground, const Image& background, const Image& mask);

// (r · c, g · c, b · c, alpha · c) + bias on straight RGBA, then premultiplied.
using Vector4 = std::array<float, 4>;
Image colorMatrix(const Image& image, const Vector4& r, const Vector4& g, const Vector4& b, const Vector4& alpha,
                  const Vector4& bias);

// Each straight component clamped to [minimum, maximum].
Image colorClamp(const Image& image, const Vector4& minimum, const Vector4& maximum);

}  // namespace quarel
