// The two measurements previews make of a finished image, beside the
// renderer's preview methods that use them.
#pragma once

#include <cstdint>

#include "imaging/engine/Image.hpp"
#include "rendering/Renderer.hpp"

namespace quarel {

// Shown images up to this many pixels are computed once and held, 16 bytes
// a pixel, so that the histogram and the file share one computation; larger
// ones stay recipes, computed while their file is written.
constexpr long long kHeldShownPixels = 4'000'000;

// What a display render of `pixels` holds of its shown image: the working
// image up to kHeldShownPixels; beyond, for a PNG the file's 8-bit RGBA
// (held until it is known whether some pixel is translucent), for a JPEG nothing.
std::uint64_t shownImageBytes(long long pixels, bool png);

// The histogram of the image scaled to at most 400 pixels on its longer side.
Histogram histogramOf(const Image& image);

// Per pixel, with m the largest premultiplied component: m ≥ 1.0 becomes
// opaque (1.0, 0.1, 0.05), m ≤ 0.0003 opaque (0.05, 0.2, 1.0), anything else
// stays. An empty image stays as it is.
Image clippingView(const Image& image);

}  // namespace quarel
