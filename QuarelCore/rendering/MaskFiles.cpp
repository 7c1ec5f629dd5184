// Mask files in and out of the library: an image file chosen as a layer's
// mask stored as its coverage, and a layer's finished mask written out.

#include <cmath>
#include <vector>

#include "imaging/engine/ImageFailure.hpp"
#include "imaging/io/ImageDecoder.hpp"
#include "imaging/io/MaskFiles.hpp"
#include "masks/LayerLookup.hpp"
#include "masks/LayerReplay.hpp"
#include "masks/raster/MaskPixels.hpp"
#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/Uuid.hpp"
#include "records/Photo.hpp"
#include "rendering/LayerCompositing.hpp"
#include "rendering/MaskImages.hpp"
#include "rendering/OutputGeometry.hpp"
#include "rendering/Renderer.hpp"

namespace quarel {

namespace {

// The mask's width-to-height ratio divided by the photo's must lie within half a percent of 1. For
// example, a 3000×2000 photo has ratio 1.5 and a 1501×1000 mask has 1.501, off by about 0.00067,
// so it is accepted.
constexpr double kAspectTolerance = 0.005;
// Width times height from the header is checked against this before any pixel is decoded.
constexpr double kMaximumMaskPixels = 150'000'000;
// A mask file with more bits per component than this is stored as a 32-bit float TIFF; anything
// else is stored as a 16-bit PNG.
constexpr int kOrdinaryDepth = 16;
constexpr const char* kUnreadable = "无法读取蒙版图片";

}  // namespace

std::string Renderer::importMask(const std::string& file, const Photo& photo,
                                 const std::filesystem::path& libraryRoot) {
    // The photo is decoded with zero exposure, temperature and tint here only for its extent,
    // which the mask's shape is compared against.
    const PixelRect photoExtent = source(photo.path, 0, 0, 0, photo.rawDecoder).extent();

    // Shape and depth come from the header, so that an oversized file is
    // refused before its pixels are decoded.
    const ImageFileHeader header = readImageHeader(file, kUnreadable);
    const double mw = header.width, mh = header.height;
    const double pw = photoExtent.width, ph = photoExtent.height;
    // The negated comparison also refuses a NaN or infinite ratio, such as a header with a zero
    // height, before the size check below.
    if (!(std::abs((mw / mh) / (pw / ph) - 1) < kAspectTolerance))
        throw QuarelError("蒙版宽高比与原图不一致，请按参考图尺寸生成蒙版");
    if (mw < 1 || mh < 1 || mw * mh > kMaximumMaskPixels) throw QuarelError("蒙版图片尺寸无效或过大");

    const Image decoded = decodeImageFile(file, ColorHandling::none, kUnreadable);
    const PixelRect e = decoded.extent();
    // A decode whose extent differs from the header's is reported with the same message as an
    // unreadable file.
    if (e.width != header.width || e.height != header.height) throw QuarelError(kUnreadable);
    const Image coverage = MaskPixels::coverage(decoded);

    const bool deep = header.bitsPerComponent > kOrdinaryDepth;
    const std::filesystem::path folder = standardizedPath(libraryRoot / "masks");
    createDirectories(folder, 0700);
    // Each import gets a new UUID name under the library's masks folder. The stored path is
    // returned to the caller.
    const std::filesystem::path stored = folder / (newUUID() + (deep ? ".tiff" : ".png"));
    writeMaskImage(coverage, stored.string(), deep);
    return stored.string();
}

ExportedImage Renderer::exportMask(const Photo& photo, const std::string& maskID, const std::string& target,
                                   std::optional<double> edge) {
    const std::vector<PhotoMask> masked = masks(photo);
    const PhotoMask* layer = firstLayer(masked, maskID);
    if (!layer) throw QuarelError("蒙版不存在");
    if (entryExists(target)) throw QuarelError("目标文件已存在");
    // The mask is refined against the composite of the layers below it at full size, with default
    // visibility. The range limits therefore see the image the layer is blended onto, and only
    // then is the result scaled to `edge`.
    const Image base = inputImage(*this, photo, maskID, std::nullopt, {});
    const Image mask = resized(refinedMask(*layer, base), edge);
    // Export always writes a 16-bit PNG, whatever depth the imported mask had.
    writeMaskImage(mask, target, false);
    return {mask.extent().width, mask.extent().height};
}

void Renderer::writeMaskImage(const Image& mask, const std::string& path, bool floatingPoint) {
    constexpr const char* kNotRendered = "蒙版处理失败";
    const PixelRect e = mask.extent();
    // An empty extent is refused before the buffer is allocated.
    if (e.isEmpty()) throw QuarelError(kNotRendered);
    // The buffer holds one float per pixel, rows packed at width × 4 bytes. Any failure while
    // rendering is reported under the one message.
    const std::vector<float> grey = failingAs(kNotRendered, [&] {
        std::vector<float> values(std::size_t(e.width) * std::size_t(e.height));
        mask.render(e, values.data(), std::size_t(e.width) * sizeof(float), PixelLayout::grey);
        return values;
    });
    writeMaskFile(grey, e.width, e.height, path,
                  floatingPoint ? MaskFileFormat::greyFloat32Tiff : MaskFileFormat::grey16Png);
}

}  // namespace quarel
