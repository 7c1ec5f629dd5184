// Noise reduction and luminance sharpening: filters that read a small
// neighbourhood of each pixel. Formulas as in PointFilters.hpp: c the straight
// colour, L its Display P3 luminance.
#pragma once

#include "imaging/engine/Image.hpp"

namespace quarel {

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

}  // namespace quarel
