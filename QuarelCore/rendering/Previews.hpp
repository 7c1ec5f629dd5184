// The two measurements previews make of a finished image, beside the
// renderer's preview methods that use them.
#pragma once

#include "imaging/engine/Image.hpp"
#include "rendering/Renderer.hpp"

namespace quarel {

// The histogram of the image scaled to at most 400 pixels on its longer side.
Histogram histogramOf(const Image& image);

// Per pixel, with m the largest premultiplied component: m ≥ 1.0 becomes
// opaque (1.0, 0.1, 0.05), m ≤ 0.0003 opaque (0.05, 0.2, 1.0), anything else
// stays. An empty image stays as it is.
Image clippingView(const Image& image);

}  // namespace quarel
