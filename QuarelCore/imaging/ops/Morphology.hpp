// Grey dilation and erosion with a round element, of an image and of one
// band of whole-image planes.
#pragma once

#include "imaging/engine/Image.hpp"
#include "imaging/engine/WholeImage.hpp"

namespace quarel {

// Grey dilation / erosion of each channel with a round element of `radius`
// pixels: the exact disc up to 16 pixels, beyond it a 16-sided polygon,
// exact along the axes and within about 2 % of the radius elsewhere, built
// from line segments so that the time does not grow with the radius.
Image morphologyMaximum(const Image& image, double radius);
Image morphologyMinimum(const Image& image, double radius);

// The same on one band of planes, in place. Reads beyond the planes repeat
// their edge: a filter of an image not clamped needs its planes to hold a
// transparent margin wide enough for what spreads.
void maximumFilter(Planes& planes, int band, double radius);
void minimumFilter(Planes& planes, int band, double radius);
// The pixels around the result that the filter reads.
int morphologyReach(double radius);

}  // namespace quarel
