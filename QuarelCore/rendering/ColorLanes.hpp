// Colour formulas on eight lanes shared by the colour and range kernels;
// inlined into each caller's vector clones (lane vectors never cross a call).
#pragma once

#include "imaging/engine/FastMath.hpp"

namespace quarel::lanes {

using fast::Floats;
using fast::Ints;
using fast::select;
using fast::splat;

QUAREL_LANES Floats smoothstep(float edge0, float edge1, Floats x) {
    Floats t = fast::clamp01((x - edge0) * (1 / (edge1 - edge0)));
    return t * t * (3 - 2 * t);
}

// Hue in [0, 1) of perceptual colours, 0 for near-greys (chroma ≤ 0.00001).
QUAREL_LANES Floats hue(Floats pr, Floats pg, Floats pb, Floats& chroma) {
    Floats hi = fast::max(pr, fast::max(pg, pb)), lo = fast::min(pr, fast::min(pg, pb));
    chroma = hi - lo;
    Ints coloured = chroma > 0.00001f;
    Floats d = select(coloured, chroma, splat(1));
    Floats inverse = 1 / d;
    Floats fromRed = (pg - pb) * inverse;
    fromRed -= 6 * fast::floor(fromRed * (1.0f / 6));  // floored modulo 6
    Floats fromGreen = (pb - pr) * inverse + 2;
    Floats fromBlue = (pr - pg) * inverse + 4;
    Floats h = select(hi == pr, fromRed, select(hi == pg, fromGreen, fromBlue));
    h = h * (1.0f / 6) + 1;
    h -= fast::floor(h);
    return select(coloured, h, splat(0));
}

// c^(1/2.2) of linear values, 0 for negatives: the perceptual scale the
// hue and luminance of the mixer and the range are taken on.
QUAREL_LANES Floats percept(Floats c) { return fast::pow(fast::max(c, splat(0)), 0.454545f); }

// The same as a table (within 2e-7 relatively), for arrays.
inline const fast::FunctionTable& perceptTable() {
    static const fast::FunctionTable table([](float x) { return percept(splat(x))[0]; }, -16, 6);
    return table;
}

// `percept` of `count` values in place.
[[gnu::always_inline]] inline void perceptInPlace(float* values, int count) {
    perceptTable().apply(values, count, [](float x) { return percept(splat(x))[0]; });
}

}  // namespace quarel::lanes
