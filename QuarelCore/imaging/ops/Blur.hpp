// Gaussian blur of an image, and of one band of whole-image planes.
#pragma once

#include "imaging/engine/Image.hpp"
#include "imaging/engine/WholeImage.hpp"

namespace quarel {

// Gaussian of standard deviation `radius`; large radii run as a cascade of
// box filters matched to the same variance, in time linear in the pixels.
Image gaussianBlur(const Image& image, double radius);

// The same Gaussian as three box passes matched to its variance, on one band
// of planes in place (reads beyond them repeat their edge), for sigma from
// `kBoxBlurFrom` on (below it the box passes are too coarse).
constexpr double kBoxBlurFrom = 2.0;
void boxGaussian(Planes& planes, int band, double sigma);

}  // namespace quarel
