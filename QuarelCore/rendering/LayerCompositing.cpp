// Composing the layer stack: the native layer, the stack base, each layer
// through the pipeline and its mask, the overlay, rotation and scaling.
#include "rendering/LayerCompositing.hpp"

#include <algorithm>
#include <future>
#include <system_error>

#include "history/EditingOperations.hpp"
#include "history/ProcessingVersion.hpp"
#include "imaging/ops/PointFilters.hpp"
#include "imaging/ops/SharedRegions.hpp"
#include "masks/LayerReplay.hpp"
#include "platform/Json.hpp"
#include "platform/Sha256.hpp"
#include "records/RecordJson.hpp"
#include "rendering/DraftSources.hpp"
#include "rendering/FinishedMasks.hpp"
#include "rendering/MaskImages.hpp"
#include "rendering/OutputGeometry.hpp"

namespace quarel {

namespace {

// Parameters the RAW decoder applies for the native layer.
const char* const kNativeKeys[] = {"exposure", "temperature", "tint"};

constexpr Color kOverlayTint{1.0f, 0.15f, 0.1f, 0.4f};

std::optional<std::string> nativeLayerOf(const Photo& photo, const std::vector<PhotoMask>& visible) {
    if (!Renderer::isRaw(photo.path)) return std::nullopt;
    for (const PhotoMask& layer : visible)
        if (layer.enabled) return layer.isGlobal() ? std::optional<std::string>(layer.id) : std::nullopt;
    return std::nullopt;
}

Values valuesFor(const PhotoMask& layer, const std::optional<std::string>& native) {
    Values values = layer.values;
    if (native && layer.id == *native)
        for (const char* key : kNativeKeys) values[key] = 0;
    return values;
}

Image baseOf(Renderer& renderer, const Photo& photo, const std::vector<PhotoMask>& visible,
             const std::optional<std::string>& native) {
    validateProcessingVersion(photo);
    Values decode;
    if (native)
        for (const PhotoMask& layer : visible)
            if (layer.id == *native) {
                decode = layer.values;
                break;
            }
    return renderer.source(photo.path, valueOf(decode, "exposure"), valueOf(decode, "temperature"),
                           valueOf(decode, "tint"), photo.rawDecoder);
}

// The layer's mask at the image's size. Drafts keep it between renders (a
// slider moved changes values, not masks), and so do full-size renders
// given a store of finished masks.
Image maskOf(Renderer& renderer, const PhotoMask& layer, const Image& image) {
    const std::shared_ptr<DraftSources>& drafts = renderer.draftSources();
    const std::shared_ptr<FinishedMasks>& finished = renderer.finishedMasks();
    if (!drafts && !finished) return layerMask(layer, image);
    const PixelRect e = image.extent();
    const Size size{double(e.width), double(e.height)};
    const Image mask = drafts ? drafts->mask(maskFingerprint(layer, size), [&] { return computedMask(layer, size); })
                              : finished->mask(layer, size);
    return mask.translated(e.x, e.y);
}

// A full-size render's masks, begun at the size the source's header states
// before the source is decoded: a decode runs mostly on one core, painting
// and finishing masks on all. The render then takes them from the store
// (waiting for those not done); they are waited for when the futures go.
std::vector<std::future<void>> masksBegun(Renderer& renderer, const Photo& photo,
                                          const std::vector<PhotoMask>& visible) {
    std::vector<std::future<void>> begun;
    const std::shared_ptr<FinishedMasks> finished = renderer.finishedMasks();
    if (!finished || renderer.draftSources()) return begun;
    const auto masked = [](const PhotoMask& layer) { return layer.enabled && !layer.isGlobal(); };
    if (std::none_of(visible.begin(), visible.end(), masked)) return begun;
    const std::optional<Size> size = renderer.headerSize(photo.path);
    if (!size) return begun;
    try {
        for (const PhotoMask& layer : visible)
            if (masked(layer))
                // A failure here is met again, and reported, when the render asks for the mask.
                begun.push_back(std::async(std::launch::async, [finished, layer, size = *size] {
                    finished->mask(layer, size);
                }));
    } catch (const std::system_error&) {
        // No thread to spare: the render makes the rest itself.
    }
    return begun;
}

// In drafts, the composite below the lowest layer the drafts vary, kept: a
// slider dragged on a layer then recomputes that layer and those above it
// only. `below` holds the first `count` layers of `stack` on the stand-in.
Image keptBelow(Renderer& renderer, const Image& below, const std::vector<PhotoMask>& stack, size_t count,
                const std::optional<std::string>& native) {
    const PixelRect e = below.extent();
    Sha256 digest;
    const std::string source = renderer.draftSourceKey() + "|" + native.value_or("");
    digest.update(source.data(), source.size());
    for (size_t i = 0; i < count; ++i) {
        PhotoMask settings = stack[i];
        settings.strokes.clear();
        const std::string layer = compactJson(toJson(settings)) +
                                  maskFingerprint(stack[i], {double(e.width), double(e.height)});
        digest.update(layer.data(), layer.size());
    }
    return renderer.draftSources()->composite(digest.finishHex(), [&] { return below; });
}

// A layer's adjustment, through its mask when it has one; `mask`: the
// layer's mask when it is made already.
Image applied(Renderer& renderer, const PhotoMask& layer, const Image& image, const Values& values,
              const std::optional<Image>& mask = std::nullopt) {
    if (layer.isGlobal()) return renderer.adjusted(image, values);
    Image below = image, adjustedImage = renderer.adjusted(image, values);
    // Per-pixel adjustments run inside the blend; others read the image
    // below as well, which is then computed once for both.
    if (!adjustedImage.isPerPixelOf(image)) {
        below = sharedForReaders(image);
        adjustedImage = renderer.adjusted(below, values);
    }
    return adjustedImage.blendedInto(below, mask ? *mask : maskOf(renderer, layer, below), rangeCoverage(layer));
}

}  // namespace

std::vector<PhotoMask> visibleLayers(const Photo& photo, const Visibility& visibility) {
    std::vector<PhotoMask> result = layers(photo);
    for (PhotoMask& layer : result)
        if (auto entry = visibility.find(layer.id); entry != visibility.end()) layer.enabled = entry->second;
    return result;
}

std::optional<std::string> nativeLayer(const Photo& photo, const Visibility& visibility) {
    if (!Renderer::isRaw(photo.path)) return std::nullopt;
    return nativeLayerOf(photo, visibleLayers(photo, visibility));
}

Values layerValues(const PhotoMask& layer, const Photo& photo, const Visibility& visibility) {
    return valuesFor(layer, nativeLayer(photo, visibility));
}

Image stackBase(Renderer& renderer, const Photo& photo, std::optional<double> edge,
                const Visibility& visibility) {
    validateProcessingVersion(photo);
    const std::vector<PhotoMask> visible = visibleLayers(photo, visibility);
    return resized(baseOf(renderer, photo, visible, nativeLayerOf(photo, visible)), edge);
}

Image applyLayer(Renderer& renderer, const PhotoMask& layer, const Image& image, const Photo& photo,
                 const Visibility& visibility) {
    if (!layer.enabled) return image;
    return applied(renderer, layer, image, layerValues(layer, photo, visibility));
}

Image inputImage(Renderer& renderer, const Photo& photo, const std::string& before,
                 std::optional<double> edge, const Visibility& visibility) {
    validateProcessingVersion(photo);
    const std::vector<PhotoMask> visible = visibleLayers(photo, visibility);
    const std::optional<std::string> native = nativeLayerOf(photo, visible);
    Image current = baseOf(renderer, photo, visible, native);
    for (const PhotoMask& layer : visible) {
        if (layer.id == before) break;
        if (layer.enabled) current = applied(renderer, layer, current, valuesFor(layer, native));
    }
    return resized(current, edge);
}

Image globalImage(Renderer& renderer, const Photo& photo, std::optional<double> edge) {
    validateProcessingVersion(photo);
    const std::vector<PhotoMask> stack = layers(photo);
    const std::optional<std::string> native = nativeLayerOf(photo, stack);
    Image current = baseOf(renderer, photo, stack, native);
    for (const PhotoMask& layer : stack)
        if (layer.isGlobal() && layer.enabled) current = renderer.adjusted(current, valuesFor(layer, native));
    return resized(current, edge);
}

double rotationOf(const Photo& photo) { return valueOf(values(photo), "rotation"); }

PixelRect finishedExtent(Renderer& renderer, const Photo& photo, const Visibility& visibility) {
    return rotatedExtent(stackBase(renderer, photo, std::nullopt, visibility).extent(), rotationOf(photo));
}

Image image(Renderer& renderer, const Photo& photo, std::optional<double> edge, bool original,
            const std::optional<std::string>& overlay, bool maskOnly, const Visibility& visibility) {
    Image result;
    if (original) {
        Photo unedited(photo.path);
        unedited.rawDecoder = photo.rawDecoder;
        result = stackBase(renderer, unedited, std::nullopt, {});
    } else {
        validateProcessingVersion(photo);
        const std::vector<PhotoMask> visible = visibleLayers(photo, visibility);
        const std::optional<std::string> native = nativeLayerOf(photo, visible);
        const std::vector<std::future<void>> begun = masksBegun(renderer, photo, visible);
        Image current = baseOf(renderer, photo, visible, native);
        std::optional<Image> overlayMask;
        // Drafts keep what lies below the lowest layer they vary, when something does.
        size_t keep = 0;
        if (renderer.draftSources())
            while (keep < visible.size() && !renderer.draftChanges().count(visible[keep].id)) ++keep;
        if (keep == visible.size()) keep = 0;
        for (size_t i = 0; i < visible.size(); ++i) {
            const PhotoMask& layer = visible[i];
            if (keep > 0 && i == keep) current = keptBelow(renderer, current, visible, i, native);
            const bool overlaid = overlay && layer.id == *overlay && !layer.isGlobal();
            std::optional<Image> mask;
            if (overlaid) {
                current = sharedForReaders(current);
                mask = maskOf(renderer, layer, current);
                overlayMask = rangeMask(*mask, layer, current);
            }
            if (layer.enabled) current = applied(renderer, layer, current, valuesFor(layer, native), mask);
        }
        if (overlayMask && maskOnly) {
            result = *overlayMask;
        } else if (overlayMask) {
            const Image composite = sharedForReaders(current);
            const Image tinted = Image::solid(kOverlayTint, composite.extent()).over(composite);
            result = blendWithMask(tinted, composite, *overlayMask);
        } else {
            result = current;
        }
    }
    return resized(rotated(result, rotationOf(photo)), edge);
}

}  // namespace quarel
