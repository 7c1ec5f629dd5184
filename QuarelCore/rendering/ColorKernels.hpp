// The renderer's own colour kernels: tone, the colour mixer and the extended
// curve. Each is a per-pixel formula on the straight (un-premultiplied)
// linear colour, run lazily over an image's extent with alpha kept.
#pragma once

#include <array>

#include "imaging/engine/Image.hpp"

namespace quarel {

// The raw values of `contrast`, `highlights`, `shadows`, `whites`, `blacks` (−100 to 100).
struct ToneArguments {
    float contrast = 0;
    float high = 0;
    float shadow = 0;
    float white = 0;
    float black = 0;
};

// One colour of the mixer: its three values / 100 and the colour's hue
// centre (1 is a full turn).
struct MixerColor {
    float hueShift = 0;
    float saturation = 0;
    float luminance = 0;
    float centre = 0;
};
using MixerArguments = std::array<MixerColor, 8>;  // red to magenta

// Output levels at the sRGB-encoded input levels 0, 0.25, 0.5, 0.75 (points) and 1 (last).
struct CurveArguments {
    std::array<float, 4> points{0, 0.25f, 0.5f, 0.75f};
    float last = 1;
};

// The formulas, one pixel at a time.
namespace kernels {

void tone(float rgb[3], const ToneArguments& arguments);

// Hue in [0, 1) of a perceptual colour, 0 for near-greys (chroma d ≤ 0.00001).
float hue(const float percept[3], float& chroma);
float weight(float hue, float centre);
void colors(float rgb[3], const MixerArguments& arguments);

float perceptual(float x);
float linear(float x);
float tangent(float a, float b);
float endpoint(float a, float b);
float pointCurve(float x, const std::array<float, 4>& points, float last);
void extendedCurve(float rgb[3], const CurveArguments& arguments);

}  // namespace kernels

// A kernel applied over an image's extent.
class ToneKernel {
public:
    Image apply(const Image& image, const ToneArguments& arguments) const;
};

class ColorsKernel {
public:
    Image apply(const Image& image, const MixerArguments& arguments) const;
};

class CurveKernel {
public:
    Image apply(const Image& image, const CurveArguments& arguments) const;
};

}  // namespace quarel
