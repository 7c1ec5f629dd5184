// A layer's mask as pixels: a float grey bitmap, seeded with an imported
// mask image (or black), into which brush strokes are stamped dab by dab
// with a soft or hard round brush. Shared by reference, never copied; one
// caller paints it at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "imaging/engine/Image.hpp"
#include "imaging/engine/Size.hpp"
#include "masks/BrushStroke.hpp"
#include "masks/raster/GreyBitmap.hpp"

namespace quarel {

class BrushRaster {
public:
    // Each dimension is rounded to whole pixels (at least 1). The seed, if
    // any, is the image file at `basePath`, read with its orientation and
    // without colour management; its luminance over black is resampled to
    // the raster's size. Throws QuarelError "蒙版尺寸无效或过大" for a
    // dimension not finite, not above 0 or above 100,000, "蒙版尺寸过大"
    // beyond 150,000,000 pixels or when the memory is lacking, "蒙版文件丢失"
    // when there is no file at `basePath` or it is not an image, and the
    // system's reason when it cannot be read otherwise.
    explicit BrushRaster(Size size, const std::optional<std::string>& basePath = std::nullopt);
    // The same seeded with `base` (black where it is empty).
    BrushRaster(Size size, const Image& base);
    BrushRaster(const BrushRaster&) = delete;
    BrushRaster& operator=(const BrushRaster&) = delete;

    static constexpr double maximumSide = 100'000;
    static constexpr double maximumPixels = 150'000'000;

    // Stamps the stroke's dabs in order; `skipFirst` leaves out the dab at
    // its first point. "erase" paints towards 0, every other mode towards 1.
    // Never fails: dabs are clipped to the bitmap.
    void paint(const BrushStroke& stroke, bool skipFirst);
    // Every stroke in order, in one pass over the rows on all cores.
    void paint(const std::vector<BrushStroke>& strokes);

    // An immutable copy of the current pixels (grey, opaque, extent at (0, 0)).
    // Throws QuarelError "蒙版处理失败" when it cannot be made.
    Image snapshot() const&;
    // The pixels themselves, without a copy; the raster is left empty.
    Image snapshot() &&;

    GreyBitmap& bitmap() { return *bitmap_; }
    const GreyBitmap& bitmap() const { return *bitmap_; }
    Size size() const { return size_; }

private:
    void seed(const Image& image);
    std::vector<MaskPoint> dabs(const BrushStroke& stroke, bool skipFirst, double radius) const;
    // One dab on the rows [firstRow, endRow) (y up) only.
    // A stroke's dab centres at its radius in pixels and its target grey.
    struct Dabs {
        const BrushStroke* stroke;
        double radius;
        float target;
        std::vector<MaskPoint> centres;
    };
    Dabs dabsOf(const BrushStroke& stroke, bool skipFirst) const;
    // Every dab of `strokes` in order, in bands of rows on all cores when there is enough to paint.
    void stampAll(const std::vector<Dabs>& strokes);
    void stamp(const MaskPoint& point, const BrushStroke& stroke, float target, double radius, int firstRow,
               int endRow);
    void stampSoft(double cx, double cy, float radius, float hardness, float opacity, float target,
                   int firstRow, int endRow);

    std::unique_ptr<GreyBitmap> bitmap_;
    Size size_;
};

}  // namespace quarel
