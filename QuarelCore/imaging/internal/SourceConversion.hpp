// The lazy conversion of freshly decoded pixels (any band layout and sample
// format a loader gives) into premultiplied RGBA float.
#pragma once

#include <string>

#include "imaging/internal/VipsSupport.hpp"
#include "imaging/io/ImageDecoder.hpp"

namespace quarel {

// Throws QuarelError `refusal` when the band layout or sample format cannot be converted.
vips::VImage convertedToRGBA(const vips::VImage& decoded, ColorHandling handling, const std::string& refusal);

}  // namespace quarel
