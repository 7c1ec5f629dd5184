// Commands that render: they run on a render worker with a copy of the photo
// record taken when the request was read, and change nothing in the library.
#include <cmath>
#include <tuple>

#include "Commands.hpp"
#include "LiveFrames.hpp"
#include "PhotoView.hpp"
#include "imaging/io/BitmapFiles.hpp"
#include "masks/LayerChanges.hpp"
#include "masks/LayerReplay.hpp"
#include "masks/raster/BrushRaster.hpp"
#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/Unicode.hpp"
#include "records/RecordJson.hpp"
#include "rendering/ExportFormats.hpp"
#include "rendering/LayerCompositing.hpp"
#include "rendering/Renderer.hpp"

namespace quarel::app {

namespace fs = std::filesystem;

namespace {

// An output the caller names: absolute and new, never the photo's own file.
fs::path newOutput(const Arguments& args, const char* name, const Photo& photo) {
    const fs::path output = standardizedPath(args.string(name));
    if (entryExists(output) || output == standardizedPath(photo.path))
        throw QuarelError("目标已存在或是原图，请另存文件");
    return output;
}

// `--region`: fractions of the displayed photo from its top-left corner, as
// whole pixels of the finished full-size image from its bottom-left corner.
std::optional<Rect> regionOf(const Arguments& args, Renderer& renderer, const Photo& photo,
                             const Visibility& visibility) {
    if (!args.member("region")) return std::nullopt;
    Arguments region(args.object("region"));
    const double x = region.number("x"), y = region.number("y");
    const double width = region.number("width"), height = region.number("height");
    const bool inside = std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) &&
                        width > 0 && height > 0 && x >= 0 && y >= 0 && x + width <= 1 && y + height <= 1;
    if (!inside) throw QuarelError("区域超出照片边界");
    const PixelRect e = finishedExtent(renderer, photo, visibility);
    const double left = x * e.width, right = std::min((x + width) * e.width, double(e.width));
    const double top = y * e.height, bottom = std::min((y + height) * e.height, double(e.height));
    return Rect{e.x + left, e.y + e.height - bottom, right - left, bottom - top};
}

Visibility visibilityOf(const RenderJob& job, const Arguments& args) {
    return args.flag("use-view") ? job.view : Visibility{};
}

Json histogramJson(const Histogram& histogram) {
    return Json{{"histogram", histogram.bins},
                {"clipped", {{"highlights", histogram.highlights}, {"shadows", histogram.shadows}}}};
}

}  // namespace

Json preview(const RenderJob& job, Renderer& renderer) {
    Arguments args(job.request);
    const fs::path output = newOutput(args, "output", job.photo);
    const double edge = args.number("long-edge");
    const Visibility visibility = visibilityOf(job, args);
    const auto overlay = args.optionalString("overlay");
    const bool original = args.flag("original"), maskOnly = args.flag("mask-only");
    const std::optional<Rect> region = regionOf(args, renderer, job.photo, visibility);
    DisplayBitmap bitmap;
    Histogram histogram;
    if (overlay || maskOnly) {
        bitmap = renderer.preview(job.photo, edge, original, overlay, maskOnly, visibility, region);
        histogram = renderer.histogram(job.photo, visibility);
    } else {
        std::tie(bitmap, histogram) =
            renderer.previewWithHistogram(job.photo, edge, original, args.flag("clipping"), visibility, region);
    }
    writeDisplayPNG(bitmap, output);
    Json shown = {{"path", output.string()}, {"width", bitmap.width}, {"height", bitmap.height}};
    shown.update(histogramJson(histogram));
    return Json{{"preview", shown}, {"photo", photoJson(job.photo)}};
}

Json reference(const RenderJob& job, Renderer& renderer) {
    Arguments args(job.request);
    const fs::path output = newOutput(args, "output", job.photo);
    // The unedited source as the original view shows it, rotated like the photo.
    DisplayBitmap bitmap = renderer.preview(job.photo, args.optionalNumber("long-edge"), true, std::nullopt, false, {});
    writeDisplayPNG(bitmap, output);
    return Json{{"reference", {{"path", output.string()}, {"width", bitmap.width}, {"height", bitmap.height}}},
                {"photo", photoJson(job.photo)}};
}

Json exportPhoto(const RenderJob& job, Renderer& renderer) {
    Arguments args(job.request);
    const fs::path output = newOutput(args, "output", job.photo);
    // The engine keeps no defaults: `--format` decides, and only without it the output's name does.
    const std::optional<std::string> named = args.optionalString("format");
    const ExportFormat* type = named ? findExportFormat(*named) : exportFormatOf(output);
    if (!type) throw QuarelError("不支持的导出格式");
    const std::string format = named.value_or(type->name);
    const double quality = args.number("quality");
    const int bitDepth = static_cast<int>(args.optionalInteger("bit-depth").value_or(type->defaultBitDepth));
    const std::string colorSpace = args.string("color-space");
    const Visibility visibility = visibilityOf(job, args);
    const std::optional<Rect> region = regionOf(args, renderer, job.photo, visibility);
    const ExportedImage written = renderer.exportImage(job.photo, output.string(), format, quality,
                                                       args.optionalNumber("long-edge"), bitDepth, colorSpace,
                                                       region, visibility);
    std::error_code error;
    const auto bytes = fs::file_size(output, error);
    return Json{{"export",
                 {{"path", output.string()},
                  {"format", format},
                  {"bitDepth", bitDepth},
                  {"colorSpace", colorSpace},
                  {"width", written.width},
                  {"height", written.height},
                  {"bytes", error ? 0 : bytes}}},
                {"photo", photoJson(job.photo)}};
}

Json maskStrokePreview(const RenderJob& job, Renderer& renderer) {
    Arguments args(job.request);
    const fs::path output = newOutput(args, "output", job.photo);
    std::optional<fs::path> maskOutput;
    if (args.member("mask-output")) maskOutput = newOutput(args, "mask-output", job.photo);
    const std::string mask = args.optionalString("mask").value_or(job.armed.value_or(""));
    if (mask.empty()) throwMissing("mask");
    // Checked and replayed exactly as mask-stroke would record it, on a copy that is then dropped.
    Photo trial = job.photo;
    MaskChange change("stroke", mask);
    change.stroke = fromJson<BrushStroke>(args.object("stroke"), JsonLocation{"", "stroke"});
    applyMask(trial, change, "preview");
    const double edge = args.number("long-edge");
    const Visibility visibility = visibilityOf(job, args);

    std::shared_ptr<InteractiveFrame> frame = job.frames->take(job.photo, mask, edge, visibility);
    const bool reused = frame != nullptr;
    if (!frame) frame = std::make_shared<InteractiveFrame>(job.photo, mask, renderer, edge, visibility);
    const PixelRect size = frame->extent();
    std::optional<PhotoMask> painted;
    for (const auto& layer : layers(trial))
        if (layer.id == mask) painted = layer;
    BrushRaster raster({double(size.width), double(size.height)}, painted->imagePath);
    raster.paint(painted->strokes);
    InteractiveFrame::Update update = frame->render(std::move(raster).snapshot());
    job.frames->keep(job.photo.id, {frame, edge, visibility});

    writeDisplayPNG(update.image, output);
    Json shown = {{"path", output.string()},
                  {"width", update.image.width},
                  {"height", update.image.height},
                  {"frameReused", reused}};
    if (maskOutput) {
        writeMaskPNG(update.mask, *maskOutput);
        shown["maskPath"] = maskOutput->string();
    }
    return Json{{"strokePreview", shown}, {"photo", photoJson(job.photo)}};
}

}  // namespace quarel::app
