// A photo's layer stack composed into one image: which layer's exposure and
// white balance go into the RAW decoder, the stack's base, each enabled
// layer through the adjustment pipeline (masked ones blended through their
// mask), the mask overlay, and the final rotation and scaling. Every result
// is a recipe; pixels are produced by whoever renders it. Any failure ends
// the whole composition with a QuarelError.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "imaging/engine/Image.hpp"
#include "masks/PhotoMask.hpp"
#include "records/Photo.hpp"
#include "rendering/Renderer.hpp"

namespace quarel {

// The photo's layers with `enabled` replaced by the visibility entries.
std::vector<PhotoMask> visibleLayers(const Photo& photo, const Visibility& visibility);

// The layer whose exposure, temperature and tint the RAW decoder applies:
// for a RAW photo, the bottom-most enabled layer when it is global.
std::optional<std::string> nativeLayer(const Photo& photo, const Visibility& visibility);

// The layer's values, without exposure, temperature and tint for the native layer.
Values layerValues(const PhotoMask& layer, const Photo& photo, const Visibility& visibility);

// The decoded source with the native values, scaled to `edge`. Checks the
// processing version first.
Image stackBase(Renderer& renderer, const Photo& photo, std::optional<double> edge,
                const Visibility& visibility);

// `image` with one layer applied as stored (a disabled layer leaves it as it is).
Image applyLayer(Renderer& renderer, const PhotoMask& layer, const Image& image, const Photo& photo,
                 const Visibility& visibility);

// The composite of the enabled layers below the layer `before` (all of them
// when no layer has that id), scaled to `edge`; not rotated.
Image inputImage(Renderer& renderer, const Photo& photo, const std::string& before,
                 std::optional<double> edge, const Visibility& visibility);

// The source with only the enabled global layers applied, scaled to `edge`; not rotated.
Image globalImage(Renderer& renderer, const Photo& photo, std::optional<double> edge);

// The photo's rotation in degrees, 0 when it has none.
double rotationOf(const Photo& photo);

// The finished image's extent at full size (its pixels are not computed).
PixelRect finishedExtent(Renderer& renderer, const Photo& photo, const Visibility& visibility);

// The finished image, rotated by the photo's rotation and scaled to `edge`.
// `original`: the unedited source decoded with neutral settings. `overlay`:
// a masked layer whose mask (as that layer uses it, enabled or not) is shown
// as a translucent red tint, or with `maskOnly` alone, as a grey image.
Image image(Renderer& renderer, const Photo& photo, std::optional<double> edge, bool original,
            const std::optional<std::string>& overlay, bool maskOnly, const Visibility& visibility);

}  // namespace quarel
