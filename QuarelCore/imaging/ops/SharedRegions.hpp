// Sharing an image read by several consumers of one rendering: a tile cache
// in front of its pixels.
#pragma once

#include "imaging/engine/Image.hpp"

namespace quarel {

// The same pixels, computed once for all the readers of one rendering that
// ask for the same area at about the same time, instead of once for each.
Image sharedForReaders(const Image& image);

}  // namespace quarel
