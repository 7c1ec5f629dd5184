// Mask images of masked layers: rasterise, finish, limit by range.
#include "rendering/MaskImages.hpp"

#include <algorithm>

#include "imaging/ops/MaskFinish.hpp"
#include "masks/raster/BrushRaster.hpp"
#include "platform/Sha256.hpp"
#include "rendering/RangeKernel.hpp"

namespace quarel {

namespace {

// Bounds that lie outside every luminance: a missing bound does not limit.
constexpr float kNoLowerLuma = -1;
constexpr float kNoUpperLuma = 100;
constexpr float kNoHue = -1;
// Used when the layer gives no colorTolerance.
constexpr float kDefaultTolerance = 0.1f;

// Empty both when the layer has no refinements at all and when it lacks the key.
std::optional<double> refinement(const PhotoMask& layer, const char* key) {
    if (!layer.refinements) return std::nullopt;
    auto found = layer.refinements->find(key);
    if (found == layer.refinements->end()) return std::nullopt;
    return found->second;
}

// A flag that is present and not above 0 switches its range off.
bool switchedOff(const PhotoMask& layer, const char* flag) {
    std::optional<double> value = refinement(layer, flag);
    // A NaN value also counts as off. For example, 0, -1 and NaN switch the range off, while 0.5
    // leaves it on.
    return value && !(*value > 0);
}

}  // namespace

// The raster starts from the layer's imported mask file, when it has one, and its strokes are
// painted over it. The snapshot consumes the raster before finishing.
Image maskImage(const PhotoMask& layer, Size size) {
    BrushRaster raster(size, layer.imagePath);
    raster.paint(layer.strokes);
    return finishMask(std::move(raster).snapshot(), layer);
}

// Numbers are hashed as their raw double bytes. Strings are prefixed by their length, so "ab" then
// "c" differs from "a" then "bc". Luminance and hue limits are left out because rangeMask applies
// them afterwards, outside maskImage.
std::string maskFingerprint(const PhotoMask& layer, Size size) {
    Sha256 digest;
    auto number = [&](double value) { digest.update(&value, sizeof value); };
    auto text = [&](const std::string& value) {
        number(double(value.size()));
        digest.update(value.data(), value.size());
    };
    number(size.width);
    number(size.height);
    text(layer.imagePath.value_or(""));
    // Tells an absent image path apart from an empty one, since both hash the same text.
    number(layer.imagePath ? 1 : 0);
    for (const BrushStroke& stroke : layer.strokes) {
        number(double(stroke.points.size()));
        digest.update(stroke.points.data(), stroke.points.size() * sizeof(MaskPoint));
        number(stroke.radius);
        number(stroke.hardness);
        number(stroke.opacity);
        text(stroke.mode);
    }
    // Ends the stroke list; a stroke's point count is never negative, so this marker cannot be
    // read as another stroke.
    number(-1);
    number(layer.feather);
    number(refinement(layer, "expansion").value_or(0));
    number(refinement(layer, "innerFeather").value_or(0));
    number(layer.inverted ? 1 : 0);
    return digest.finishHex();
}

Image finishMask(const Image& mask, const PhotoMask& layer) {
    const PixelRect extent = mask.extent();
    const double shorter = std::min(extent.width, extent.height);
    MaskFinish finish;
    // For example, a 4000×3000 mask with expansion 0.01 grows by 30 pixels, and with feather 0.02
    // softens over 60.
    finish.expansion = shorter * refinement(layer, "expansion").value_or(0);
    finish.feather = shorter * layer.feather;
    std::optional<double> inner = refinement(layer, "innerFeather");
    // Inner feather is only switched on or off: any value above 0 turns it on, and its size is not
    // used.
    finish.innerFeather = inner && *inner > 0;
    finish.inverted = layer.inverted;
    return applyMaskFinish(mask, finish);
}

namespace {

std::optional<RangeLimits> rangeLimits(const PhotoMask& layer) {
    std::optional<double> lumaMin = refinement(layer, "lumaMin"), lumaMax = refinement(layer, "lumaMax"),
                          colorHue = refinement(layer, "colorHue");
    // With none of the three bounds present, colorTolerance and the enable switches have no effect
    // either.
    if (!lumaMin && !lumaMax && !colorHue) return std::nullopt;
    RangeLimits limits;
    const bool lumaOff = switchedOff(layer, "lumaEnabled");
    // For example, lumaMin 0.2 alone gives the range 0.2 to 100. Switching luma off opens both
    // ends, whatever bounds are stored.
    limits.lumaLow = lumaOff ? kNoLowerLuma : float(lumaMin.value_or(kNoLowerLuma));
    limits.lumaHigh = lumaOff ? kNoUpperLuma : float(lumaMax.value_or(kNoUpperLuma));
    limits.hue = switchedOff(layer, "colorEnabled") ? kNoHue : float(colorHue.value_or(kNoHue));
    limits.hueTolerance = float(refinement(layer, "colorTolerance").value_or(kDefaultTolerance));
    return limits;
}

}  // namespace

Image rangeMask(const Image& mask, const PhotoMask& layer, const Image& reference) {
    const std::optional<RangeLimits> limits = rangeLimits(layer);
    return limits ? RangeKernel().apply(mask, reference, *limits) : mask;
}

CoverageFunction rangeCoverage(const PhotoMask& layer) {
    const std::optional<RangeLimits> limits = rangeLimits(layer);
    return limits ? RangeKernel().coverage(*limits) : CoverageFunction();
}

Image layerMask(const PhotoMask& layer, const Image& image) {
    const PixelRect e = image.extent();
    // Masks are made at (0, 0); they lie over the image wherever its extent starts.
    return maskImage(layer, {double(e.width), double(e.height)}).translated(e.x, e.y);
}

// The range is measured against the same image the mask is laid over.
Image refinedMask(const PhotoMask& layer, const Image& image) {
    return rangeMask(layerMask(layer, image), layer, image);
}

}  // namespace quarel
