// Image operations the mask work needs beyond the filters: weighted luminance
// over black as a one-band image, and sharing an image read by several
// consumers of one rendering.
#pragma once

#include "platform/image/Image.hpp"
#include "platform/image/LumaWeights.hpp"

namespace quarel {

// The opaque grey image of the weighted luminance of the premultiplied
// components: the luminance of the straight colour composited over black,
// so transparent areas become 0. Same extent.
Image lumaOverBlack(const Image& image, const LumaWeights& weights);

// The same pixels, computed once for all the readers of one rendering that
// ask for the same area at about the same time, instead of once for each.
Image sharedForReaders(const Image& image);

}  // namespace quarel
