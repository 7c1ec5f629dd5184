// Bitmaps written as PNG files for people and other tools to open: a display
// bitmap as 8-bit sRGB, a mask bitmap as 16-bit grey.
#pragma once

#include <filesystem>

#include "imaging/engine/Bitmaps.hpp"

namespace quarel {

// Converted from the working space to sRGB (values outside 0 to 1 clipped),
// 8 bits per component with the sRGB profile embedded; an alpha channel only
// where some pixel is not opaque. Written under a temporary name beside
// `path` and moved into place refusing to replace anything.
void writeDisplayPNG(const DisplayBitmap& bitmap, const std::filesystem::path& path);

// One grey channel of 16 bits, the values as they are, no profile; written like `writeDisplayPNG`.
void writeMaskPNG(const MaskBitmap& bitmap, const std::filesystem::path& path);

}  // namespace quarel
