// The per-pixel and compositing filters of the engine, with the parameters
// photographers' image libraries give them. All work on premultiplied RGBA in linear light;
// each comment states the formula, c being the straight (un-premultiplied)
// colour, a its alpha and L its Display P3 luminance. Nothing is clamped
// unless the formula says so. A filter on a clamped image reads the repeated
// edge beyond the extent and keeps the extent; otherwise areas that spread
// (blur, dilation) grow the extent.
#pragma once

#include <array>

#include "imaging/color/ColorTemperature.hpp"
#include "imaging/color/LumaWeights.hpp"
#include "imaging/engine/Image.hpp"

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

// Darkening towards the corners: with d the distance to the extent's centre
// divided by `radius`, c' = c × max(0, 1 − intensity / 2 × smoothstep(0, 1.5, d)).
Image vignette(const Image& image, double intensity, double radius);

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

// The opaque grey image of the weighted luminance of the premultiplied
// components: the luminance of the straight colour composited over black,
// so transparent areas become 0. Same extent.
Image lumaOverBlack(const Image& image, const LumaWeights& weights);

}  // namespace quarel
