// Pixels handed to whoever shows them: a photo's display bitmap in the
// working space with over-range values kept, and a mask's grey bitmap.
#pragma once

#include <cstdint>
#include <vector>

namespace quarel {

// Four IEEE half floats per pixel (premultiplied RGBA, extended linear
// Display P3), rows top first.
struct DisplayBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> pixels;
};

// One 16-bit grey value per pixel, rows top first: the mask values as they
// are, 65535 where the mask is 1. No colour management.
struct MaskBitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> values;
};

}  // namespace quarel
