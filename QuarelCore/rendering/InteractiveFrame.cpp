// The live mask frame: its one-time preparation and its updates.
#include "rendering/InteractiveFrame.hpp"

#include <algorithm>
#include <cmath>

#include "history/EditingOperations.hpp"
#include "imaging/engine/HalfPixels.hpp"
#include "imaging/engine/ImageFailure.hpp"
#include "imaging/ops/PointFilters.hpp"
#include "imaging/ops/SharedRegions.hpp"
#include "masks/raster/BrushRaster.hpp"
#include "platform/Error.hpp"
#include "rendering/LayerCompositing.hpp"
#include "rendering/MaskImages.hpp"
#include "rendering/OutputGeometry.hpp"

namespace quarel {

namespace {

constexpr const char* kNotMasked = "请选择一个蒙版图层";
constexpr const char* kNotPrepared = "实时预览初始化失败";
constexpr const char* kNotUpdated = "实时预览失败";
constexpr const char* kBadRegion = "实时预览区域无效";

// The raster as a grey mask of exactly `to`'s size, each axis stretched on its own.
Image stretched(const Image& raster, const PixelRect& to) {
    if (raster.isEmpty()) return lumaOverBlack(Image::solid({0, 0, 0, 1}, to), LumaWeights{1, 0, 0});
    const PixelRect e = raster.extent();
    const Image moved = raster.translated(-e.x, -e.y);
    if (e.width == to.width && e.height == to.height) return moved;
    const Affine scale = Affine::scale(double(to.width) / e.width, double(to.height) / e.height);
    // Edge pixels repeat outward so the border does not fade; one band
    // again so the mask finishing works on grey alone.
    const Image scaled = moved.clampedToExtent().transformed(scale).cropped(to);
    return lumaOverBlack(scaled, LumaWeights{1, 0, 0});
}

// The mask's values times the range limit's share, as the range limit itself would give them.
Image timesKeep(const Image& mask, const Image& keep) {
    return Image::kernel({mask, keep}, mask.extent(), [](const KernelRow& row) {
        const float* m = row.in[0];
        const float* k = row.in[1];
        for (int i = 0; i < row.count * 4; i += 4) {
            row.out[i] = m[i] * k[i];
            row.out[i + 1] = m[i + 1] * k[i];
            row.out[i + 2] = m[i + 2] * k[i];
            row.out[i + 3] = 1;
        }
    });
}

// The pixels `region` covers, expanded outward to whole pixels and cut to `extent`.
PixelRect regionPixels(const PixelRect& extent, const Rect& region) {
    if (!std::isfinite(region.x) || !std::isfinite(region.y) || !std::isfinite(region.width) ||
        !std::isfinite(region.height) || !(region.width > 0) || !(region.height > 0))
        throw QuarelError(kBadRegion);
    // Cut first, in doubles, so far-off coordinates never reach integers.
    const double left = std::max(region.x, double(extent.x)), bottom = std::max(region.y, double(extent.y));
    const double right = std::min(region.maxX(), double(extent.maxX()));
    const double top = std::min(region.maxY(), double(extent.maxY()));
    if (!(right > left) || !(top > bottom)) throw QuarelError(kBadRegion);
    return Rect{left, bottom, right - left, top - bottom}.integral().intersection(extent);
}

}  // namespace

InteractiveFrame::InteractiveFrame(const Photo& photo, const std::string& maskID, Renderer& worker, double edge,
                                   const Visibility& visibility)
    : maskID(maskID),
      revision(photo.revision),
      renderer(std::make_unique<Renderer>()),
      photo(photo),
      visibility(visibility) {
    const std::vector<PhotoMask> visible = visibleLayers(photo, visibility);
    auto painted = std::find_if(visible.begin(), visible.end(),
                                [&](const PhotoMask& layer) { return layer.id == maskID; });
    if (painted == visible.end() || painted->isGlobal()) throw QuarelError(kNotMasked);
    mask = *painted;
    rotation = rotationOf(photo);

    // Baked: rendered once into half floats, so updates read pixels instead of the stack.
    auto bake = [&](const Image& image) {
        return failingAs(kNotPrepared, [&] { return halfCopy(resized(image, edge)); });
    };
    const Image below = inputImage(worker, photo, maskID, std::nullopt, visibility);
    background = bake(below);
    foreground = bake(worker.adjusted(below, mask.values));

    const PixelRect extent = background.extent();
    // The range limit keeps a share of each pixel that depends on the image
    // below alone: worked out once, each update only multiplies the mask by it.
    const Image white = Image::solid({1, 1, 1, 1}, extent);
    const Image kept = rangeMask(white, mask, background);
    if (!kept.isSameAs(white))
        rangeKeep = failingAs(kNotPrepared, [&] { return lumaOverBlack(kept, LumaWeights{1, 0, 0}).copiedToMemory(); });
    for (auto above = painted + 1; above != visible.end(); ++above) {
        if (!above->enabled) continue;
        Image maskImageAbove = Image::solid({1, 1, 1, 1}, extent);
        if (!above->isGlobal()) {
            // Built once: only the range limits depend on the image beneath.
            maskImageAbove = maskImage(*above, {double(extent.width), double(extent.height)}).copiedToMemory();
            if (maskImageAbove.isEmpty()) throw QuarelError(kNotPrepared);
        }
        tail.push_back({*above, maskImageAbove, layerValues(*above, photo, visibility)});
    }
}

InteractiveFrame::Composition InteractiveFrame::composition(const Image& raster) {
    const Image finished = finishMask(stretched(raster, background.extent()), mask);
    const Image limited = rangeKeep.isEmpty() ? finished : timesKeep(finished, rangeKeep);
    // Read by the blend and by the mask bitmap: computed once, grey, for both.
    const Image selection = lumaOverBlack(limited, LumaWeights{1, 0, 0}).copiedToMemory();
    if (selection.isEmpty()) throw QuarelError(kNotUpdated);
    Image image = mask.enabled ? blendWithMask(foreground, background, selection) : background;
    for (const TailLayer& above : tail) {
        if (above.layer.isGlobal()) {
            image = renderer->adjusted(image, above.values);
            continue;
        }
        // Read by the adjustment, the range limits and the blend: computed once for the three.
        const Image below = sharedForReaders(image);
        image = blendWithMask(renderer->adjusted(below, above.values), below,
                              rangeMask(above.mask, above.layer, below));
    }
    return {rotated(image, rotation), selection};
}

const Image& InteractiveFrame::recordedRaster() {
    if (recorded.isEmpty()) {
        const PixelRect e = extent();
        BrushRaster raster({double(e.width), double(e.height)}, mask.imagePath);
        raster.paint(mask.strokes);
        recorded = std::move(raster).snapshot();
    }
    return recorded;
}

InteractiveFrame::Images InteractiveFrame::renderImages(const Image& raster) {
    const Composition composed = composition(raster);
    if (composed.image.isEmpty()) throw QuarelError(kNotUpdated);
    return {failingAs(kNotUpdated, [&] { return composed.image.copiedToMemory(); }), composed.selection};
}

InteractiveFrame::Update InteractiveFrame::render(const Image& raster) {
    const Composition composed = composition(raster);
    DisplayBitmap image = renderer->displayImage(composed.image, kNotUpdated);
    return {std::move(image), renderer->maskPreview(composed.selection)};
}

InteractiveFrame::Region InteractiveFrame::renderRegion(const Image& raster, const Rect& region, bool includeMask) {
    const Composition composed = composition(raster);
    const PixelRect rect = regionPixels(composed.image.extent(), region);
    Region result{renderer->displayImage(composed.image.cropped(rect), kBadRegion), std::nullopt, rect};
    if (includeMask) result.mask = renderer->maskPreview(rotated(composed.selection, rotation).cropped(rect));
    return result;
}

}  // namespace quarel
