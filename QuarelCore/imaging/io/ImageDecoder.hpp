// Decoding image files other than RAW: JPEG, PNG, TIFF, WebP, HEIF and the
// other formats libvips loads safely, with the stored orientation applied.
#pragma once

#include <string>

#include "imaging/engine/Image.hpp"

namespace quarel {

enum class ColorHandling {
    workingSpace,  // through the embedded ICC profile (sRGB without one) into the working space
    none,          // sample values scaled to 0..1 and taken as they are
};

// The file read whole (memory-mapped where it is a regular file) and decoded
// at once at full precision, extent at (0, 0). Throws QuarelError `refusal`
// when there is no such file or it is not an image that decodes completely
// (a folder, truncated, hostile, unknown or too large), and one naming the
// file and the system's reason when it cannot be read otherwise.
Image decodeImageFile(const std::string& path, ColorHandling handling, const std::string& refusal);

// What decodeImageFile refuses from the header alone, no pixel decoded: a
// file that cannot be opened or is not an image of a known format, or whose
// size exceeds the decode limits. A file damaged further on passes.
void checkImageFile(const std::string& path, const std::string& refusal);

}  // namespace quarel
