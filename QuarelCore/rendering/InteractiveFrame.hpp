// The live mask frame: while a masked layer is being painted, the photo as
// it looks with the current brush raster as that layer's mask, without
// composing the layer stack again. Made once for one photo revision and one
// layer: the image below the layer, and the same with the layer's
// adjustments, are rendered once at display size; each update then only
// finishes the raster into a mask, blends, re-applies the layers above and
// rotates. Share it through std::shared_ptr; one thread uses it at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/engine/Bitmaps.hpp"
#include "imaging/engine/Geometry.hpp"
#include "imaging/engine/Image.hpp"
#include "masks/PhotoMask.hpp"
#include "records/Photo.hpp"
#include "rendering/Renderer.hpp"

namespace quarel {

class InteractiveFrame {
public:
    // The whole updated photo, and the painted layer's mask as it is now
    // (range-limited, not rotated).
    struct Update {
        DisplayBitmap image;
        MaskBitmap mask;
    };
    // Part of the updated photo: `rect` in pixels of the rotated image
    // (bottom-left origin), and the mask over the same pixels when asked for.
    struct Region {
        DisplayBitmap image;
        std::optional<MaskBitmap> mask;
        PixelRect rect;
    };

    // Prepares the frame for painting the masked layer `maskID` of `photo`
    // shown with `visibility`, at long edge `edge`. `worker` (the caller's
    // renderer) does all the preparation; updates run on a renderer of the
    // frame's own. Throws QuarelError "请选择一个蒙版图层" when the layer is
    // missing or global, "长边必须在 1 到 100000 像素之间" for a bad edge,
    // "实时预览初始化失败" when the frame's images cannot be rendered, and
    // the composition's own messages.
    InteractiveFrame(const Photo& photo, const std::string& maskID, Renderer& worker, double edge,
                     const Visibility& visibility);
    InteractiveFrame(const InteractiveFrame&) = delete;
    InteractiveFrame& operator=(const InteractiveFrame&) = delete;

    // The frame's size before rotation: a brush raster of this size maps pixel for pixel.
    PixelRect extent() const { return background.extent(); }
    // The painted layer as recorded (its imported mask and its strokes) as a
    // raster of the frame's size, painted the first time it is asked for: a
    // stroke being tried is painted over a copy of it. Passes on the brush
    // raster's refusals.
    const Image& recordedRaster();

    const std::string maskID;
    // The photo's revision the frame shows; any other means the frame is stale.
    const std::int64_t revision;

    // The update for `raster`, a snapshot of the brush raster (grey, any
    // size: stretched per axis to the frame's size; empty counts as black).
    // Throws QuarelError "实时预览失败" or "蒙版显示生成失败" when a bitmap
    // cannot be rendered, and the mask's own messages.
    Update render(const Image& raster);
    // The same as images, the photo's computed into memory, for files written
    // from them; the mask is computed already.
    struct Images {
        Image image;
        Image mask;
    };
    Images renderImages(const Image& raster);
    // The mask image of an update as a bitmap.
    MaskBitmap maskBitmap(const Image& mask) { return renderer->maskPreview(mask); }
    // Only the pixels of `region` (pixels of the rotated image, bottom-left
    // origin), expanded outward to whole pixels and cut to the image; with
    // `includeMask`, the mask rotated like the image over the same pixels.
    // Throws QuarelError "实时预览区域无效" for a region that is not finite,
    // empty or outside the image, or whose bitmap cannot be rendered.
    Region renderRegion(const Image& raster, const Rect& region, bool includeMask);

private:
    struct Composition {
        Image image;      // rotated
        Image selection;  // not rotated
    };
    // An enabled layer above the painted one with its mask image at the
    // frame's size (white for a global layer) and the values it applies.
    struct TailLayer {
        PhotoMask layer;
        Image mask;
        Values values;
    };

    Composition composition(const Image& raster);

    std::unique_ptr<Renderer> renderer;
    Image background;
    Image foreground;
    Image rangeKeep;  // grey: the share of the mask the range limit keeps; empty without one
    Image recorded;   // recordedRaster(), once painted
    PhotoMask mask;
    std::vector<TailLayer> tail;
    double rotation = 0;
    Photo photo;
    Visibility visibility;
};

}  // namespace quarel
