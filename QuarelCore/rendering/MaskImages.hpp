// A masked layer's mask as a grey image (1: the layer applies, 0: the image
// below stays): its strokes painted over its imported mask file, expanded,
// feathered, inverted and limited by the luminance and hue of the image it
// is blended onto. Built without colour management.
#pragma once

#include <string>

#include "imaging/engine/Image.hpp"
#include "imaging/engine/Size.hpp"
#include "masks/PhotoMask.hpp"

namespace quarel {

// The layer's finished mask at `size` pixels. Passes on the brush raster's
// refusals.
Image maskImage(const PhotoMask& layer, Size size);

// A digest of everything maskImage makes the layer's mask at `size` from:
// equal digests, equal masks.
std::string maskFingerprint(const PhotoMask& layer, Size size);

// Expansion, feather (with inner feather) and inversion applied to a raw
// mask; lengths are fractions of the mask's shorter side. Extent kept.
Image finishMask(const Image& mask, const PhotoMask& layer);

// The mask limited by the reference's luminance (`lumaMin`, `lumaMax`) and
// hue (`colorHue`, `colorTolerance`); the mask itself unless the layer's
// refinements hold one of `lumaMin`, `lumaMax`, `colorHue`. Over the
// reference's extent: empty for an empty reference.
Image rangeMask(const Image& mask, const PhotoMask& layer, const Image& reference);

// The same limit as a blend's coverage of the grey mask's values by the
// background under them; none when rangeMask would keep the mask as it is.
CoverageFunction rangeCoverage(const PhotoMask& layer);

// maskImage at the image's size, lying over the image's extent.
Image layerMask(const PhotoMask& layer, const Image& image);

// rangeMask of layerMask, against the image.
Image refinedMask(const PhotoMask& layer, const Image& image);

}  // namespace quarel
