// Images held in memory as half floats: pixels rendered once and read by
// many later renderings (a baked frame) at half the memory of floats.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/engine/Image.hpp"

namespace quarel {

// An image reading `rgba` (four premultiplied IEEE half floats per pixel,
// rows tightly packed, the top row first), extent at (0, 0). The image owns
// the pixels. Empty when the size is empty; throws the engine's failure when
// the buffer is too short.
Image imageFromHalf(std::vector<std::uint16_t> rgba, int width, int height);

// The image rendered strip by strip (memory bounded whatever its size) and
// held as half floats (`imageFromHalf`, extent at (0, 0)). Throws the
// engine's failure, or std::bad_alloc, when the pixels cannot be produced.
Image halfCopy(const Image& image);

}  // namespace quarel
