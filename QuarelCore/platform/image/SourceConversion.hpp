// The lazy conversion of freshly decoded pixels (any band layout and sample
// format a loader gives) into premultiplied RGBA float. Included by
// platform/image sources only.
#pragma once

#include <optional>

#include "platform/image/ImageDecoder.hpp"
#include "platform/image/VipsSupport.hpp"

namespace quarel {

// Empty when the band layout or sample format cannot be converted.
std::optional<vips::VImage> convertedToRGBA(const vips::VImage& decoded, ColorHandling handling);

}  // namespace quarel
