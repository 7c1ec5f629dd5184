// The lazy conversion of freshly decoded pixels (any band layout and sample
// format a loader gives) into premultiplied RGBA float. Included by
// platform/image sources only.
#pragma once

#include <string>

#include "platform/image/ImageDecoder.hpp"
#include "platform/image/VipsSupport.hpp"

namespace quarel {

// Throws QuarelError `refusal` when the band layout or sample format cannot be converted.
vips::VImage convertedToRGBA(const vips::VImage& decoded, ColorHandling handling, const std::string& refusal);

}  // namespace quarel
