// Image operations the mask work needs beyond the filters: weighted luminance
// over black as a one-band image, rendering one channel straight into a grey
// bitmap, and sharing an image read by several consumers of one rendering.
#pragma once

#include <cstddef>

#include "platform/image/Image.hpp"

namespace quarel {

// The opaque grey image r·R + g·G + b·B of the premultiplied components:
// the weighted luminance of the straight colour composited over black, so
// transparent areas become 0. Same extent.
Image lumaOverBlack(const Image& image, float r, float g, float b);

// Renders the first component of `rect` into one float per pixel, the top
// row first (for grey images, whose components are all equal, the grey
// value). False when the pixels could not be produced.
bool renderGrey(const Image& image, const PixelRect& rect, float* grey, std::size_t rowBytes);

// The same pixels, computed once for all the readers of one rendering that
// ask for the same area at about the same time, instead of once for each.
Image sharedForReaders(const Image& image);

}  // namespace quarel
