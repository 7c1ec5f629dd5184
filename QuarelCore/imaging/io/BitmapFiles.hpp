// Bitmaps written as files for people and other tools to open: a display
// bitmap as 8-bit sRGB PNG or JPEG, a mask bitmap as 16-bit grey PNG.
#pragma once

#include <filesystem>

#include "imaging/engine/Bitmaps.hpp"
#include "imaging/engine/Image.hpp"

namespace quarel {

// Converted from the working space to sRGB (values outside 0 to 1 clipped),
// 8 bits per component with the sRGB profile embedded; an alpha channel only
// where some pixel is not opaque. Written under a temporary name beside
// `path` and moved into place refusing to replace anything.
void writeDisplayPNG(const DisplayBitmap& bitmap, const std::filesystem::path& path);
// The same from an image in the working space, best held in memory: no
// display bitmap between, no half floats.
void writeDisplayPNG(const Image& image, const std::filesystem::path& path);

// The image as a JPEG of `quality` (0..1): no alpha, transparent pixels are
// the colour over black. About five times faster to encode than the PNG.
void writeDisplayJPEG(const Image& image, const std::filesystem::path& path, double quality);

// One grey channel of 16 bits, the values as they are, no profile; written like `writeDisplayPNG`.
void writeMaskPNG(const MaskBitmap& bitmap, const std::filesystem::path& path);

}  // namespace quarel
