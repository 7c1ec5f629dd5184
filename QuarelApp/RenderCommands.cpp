// Commands that render: they run on a render worker with a copy of the photo
// record taken when the request was read, and change nothing in the library.
#include <unistd.h>

#include <cmath>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "Commands.hpp"
#include "LiveFrames.hpp"
#include "PhotoView.hpp"
#include "imaging/io/BitmapFiles.hpp"
#include "imaging/io/ImageWriter.hpp"
#include "imaging/io/MaskFiles.hpp"
#include "imaging/io/RawDecoder.hpp"
#include "masks/LayerChanges.hpp"
#include "masks/LayerLookup.hpp"
#include "masks/LayerReplay.hpp"
#include "masks/raster/BrushRaster.hpp"
#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/Unicode.hpp"
#include "platform/Uuid.hpp"
#include "records/RecordJson.hpp"
#include "rendering/DraftSources.hpp"
#include "rendering/ExportFormats.hpp"
#include "rendering/LayerCompositing.hpp"
#include "rendering/OutputGeometry.hpp"
#include "rendering/Previews.hpp"
#include "rendering/Renderer.hpp"

namespace quarel::app {

namespace fs = std::filesystem;

namespace {

// An output the caller names: absolute and new, never the photo's own file,
// and one that can be created, checked before anything is rendered.
// `failure`: the refusal when it cannot, before the path and the system's reason.
fs::path newOutput(const Arguments& args, const char* name, const Photo& photo,
                   const char* failure = "文件写入失败") {
    const fs::path output = standardizedPath(args.string(name));
    if (entryExists(output) || output == standardizedPath(photo.path))
        throw QuarelError("目标已存在或是原图，请另存文件");
    checkCreatable(output, failure);
    return output;
}

// `--region` as the request gives it: fractions of the displayed photo from its top-left corner.
std::optional<Rect> regionFractions(const Arguments& args) {
    if (!args.member("region")) return std::nullopt;
    Arguments region(args.object("region"));
    const double x = region.number("x"), y = region.number("y");
    const double width = region.number("width"), height = region.number("height");
    const bool inside = std::isfinite(x) && std::isfinite(y) && std::isfinite(width) && std::isfinite(height) &&
                        width > 0 && height > 0 && x >= 0 && y >= 0 && x + width <= 1 && y + height <= 1;
    if (!inside) throw QuarelError("区域超出照片边界");
    return Rect{x, y, width, height};
}

// `--region` as whole pixels of the finished image (full size, or the
// draft's stand-in) from its bottom-left corner.
std::optional<Rect> regionOf(const Arguments& args, Renderer& renderer, const Photo& photo,
                             const Visibility& visibility) {
    const std::optional<Rect> fractions = regionFractions(args);
    if (!fractions) return std::nullopt;
    const PixelRect e = finishedExtent(renderer, photo, visibility);
    const double left = fractions->x * e.width, right = std::min(fractions->maxX() * e.width, double(e.width));
    const double top = fractions->y * e.height, bottom = std::min(fractions->maxY() * e.height, double(e.height));
    return Rect{e.x + left, e.y + e.height - bottom, right - left, bottom - top};
}

// Draft mode on the worker's renderer for one render, put back when it ends.
class Drafting {
public:
    // `changing`: the layers whose values this run of drafts varies.
    Drafting(Renderer& renderer, std::shared_ptr<DraftSources> sources, std::set<std::string> changing = {})
        : renderer_(renderer), sources_(std::move(sources)), changing_(std::move(changing)) {
        renderer_.draftFrom(sources_);
    }
    ~Drafting() { renderer_.draftFrom(nullptr); }
    Drafting(const Drafting&) = delete;
    Drafting& operator=(const Drafting&) = delete;

    // Sets the stand-ins' scale so that a part of the image whose long edge
    // is `shown` pixels of the finest stand-in (served last) comes out at
    // `edge`, never enlarged. False when that needs more detail than the
    // finest stand-in has: a close look is rendered from the full size.
    bool fit(double shown, double edge) {
        const double detail = renderer_.draftDetail();
        const double full = shown / detail;
        const double scale = std::min(edge, full) / full;
        if (!(scale <= detail * (1 + 1e-9))) return false;
        renderer_.draftFrom(sources_, scale, changing_);
        return true;
    }

private:
    Renderer& renderer_;
    std::shared_ptr<DraftSources> sources_;
    std::set<std::string> changing_;
};

// The photo with the request's unrecorded values: `values` over the
// photo-wide ones, `layer-values` over each named layer's values and mask
// settings, checked as the writes that would record them would check them.
Photo withDraftValues(const Photo& photo, const Arguments& args) {
    const Json* values = args.member("values");
    const Json* layerValues = args.member("layer-values");
    if (!values && !layerValues) return photo;
    Photo trial = photo;
    LayerChangeRun run(trial);
    const std::string source = "draft";
    if (values) run.apply(args.values("values"), source, source);
    if (layerValues)
        for (const auto& [layer, entry] : layerValues->items()) {
            Arguments overrides(entry);
            if (auto adjusted = overrides.optionalValues("values"))
                run.applyMask(MaskChange("adjust", layer, {}, {}, {}, *adjusted), source);
            MaskChange settings("settings", layer);
            settings.enabled = overrides.optionalBoolean("enabled");
            settings.inverted = overrides.optionalBoolean("inverted");
            settings.feather = overrides.optionalNumber("feather");
            settings.refinements = overrides.optionalValues("refinements");
            run.applyMask(settings, source);
        }
    return trial;
}

Visibility visibilityOf(const RenderJob& job, const Arguments& args) {
    return args.flag("use-view") ? job.view : Visibility{};
}

// A JPEG preview's quality: encoded in a fifth of a PNG's time, for views that change while a slider moves.
constexpr double kDraftQuality = 0.85;

void writePicture(const Image& image, const fs::path& output, const std::string& format) {
    if (format == "jpeg")
        writeDisplayJPEG(image, output, kDraftQuality);
    else
        writeDisplayPNG(image, output);
}

// Files published together or not at all: each is written under a hidden
// name beside its target, then all are moved into place; a failure on the
// way removes the hidden files and any target already moved.
class FilesTogether {
public:
    FilesTogether() = default;
    FilesTogether(const FilesTogether&) = delete;
    FilesTogether& operator=(const FilesTogether&) = delete;
    ~FilesTogether() {
        for (const auto& [hidden, target] : files_) ::unlink(hidden.c_str());
        if (!published_)
            for (const fs::path& target : moved_) ::unlink(target.c_str());
    }

    // Where to write the file meant for `target`.
    fs::path add(const fs::path& target) {
        files_.emplace_back(target.parent_path() / ("." + newUUID() + ".tmp"), target);
        return files_.back().first;
    }

    void publish() {
        for (const auto& [hidden, target] : files_) {
            if (!moveWithoutReplacing(hidden, target)) throw QuarelError("目标已存在或是原图，请另存文件");
            moved_.push_back(target);
        }
        published_ = true;
    }

private:
    std::vector<std::pair<fs::path, fs::path>> files_;
    std::vector<fs::path> moved_;
    bool published_ = false;
};

Json histogramJson(const Histogram& histogram) {
    return Json{{"histogram", histogram.bins},
                {"clipped", {{"highlights", histogram.highlights}, {"shadows", histogram.shadows}}}};
}

// What any render holds besides its images: the engine's regions and strips.
constexpr std::uint64_t kEngineBuffers = 64ull << 20;
// Bytes a pixel of a decoded RAW file at its peak: the decoder's own image and its output.
constexpr std::uint64_t kRawBytesPerPixel = 24;

struct SourceSize {
    long long pixels = 0;
    std::uint64_t bytes = 0;  // decoded and held
};

// From the header alone; nothing when the file cannot be read, which the render itself will then say.
SourceSize sourceSize(const std::string& path) {
    try {
        if (Renderer::isRaw(path)) {
            const auto raw = RawDecoder::open(path, "");
            const long long pixels = static_cast<long long>(raw->nativeWidth()) * raw->nativeHeight();
            return {pixels, std::uint64_t(pixels) * kRawBytesPerPixel};
        }
        const ImageFileHeader header = readImageHeader(path, "");
        const long long pixels = static_cast<long long>(header.width) * header.height;
        const int component = std::max(header.bitsPerComponent, 8) / 8;
        return {pixels, std::uint64_t(pixels) * 4 * component};
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

std::uint64_t renderMemory(const Command& command, const RenderJob& job) {
    const Arguments args(job.request);
    // Drafts are made from the shared stand-ins, small by design.
    if (command.name == "mask-stroke-preview" || (command.name == "preview" && args.flag("draft")))
        return kEngineBuffers;
    const SourceSize source = sourceSize(job.photo.path);
    long long pixels = source.pixels;
    if (const auto edge = args.optionalNumber("long-edge"); edge && source.pixels > 0) {
        // A square of that edge bounds every shape's area from above.
        pixels = std::min(source.pixels, static_cast<long long>(*edge * *edge));
    }
    // An export streams its file: a TIFF's strips are a few megabytes in flight, a JPEG or PNG the saver's rows.
    std::uint64_t output = 0;
    if (command.name == "preview" || command.name == "reference")
        output = shownImageBytes(pixels, args.optionalString("format").value_or("png") != "jpeg");
    return source.bytes + output + kEngineBuffers;
}

Json preview(const RenderJob& job, Renderer& renderer) {
    Arguments args(job.request);
    const fs::path output = newOutput(args, "output", job.photo);
    const double edge = args.number("long-edge");
    const Visibility visibility = visibilityOf(job, args);
    const auto overlay = args.optionalString("overlay");
    const bool original = args.flag("original"), maskOnly = args.flag("mask-only");
    // Refused as mask-export refuses it, rather than answered with a plain preview.
    if (overlay && !firstLayer(masks(job.photo), *overlay)) throw QuarelError("蒙版不存在");
    if (maskOnly && !overlay) throw QuarelError("--mask-only 需要用 --overlay 指定要显示的蒙版");
    const Photo photo = withDraftValues(job.photo, args);
    std::optional<Drafting> drafting;
    if (args.flag("draft")) {
        std::set<std::string> changing;
        if (args.member("values")) changing.insert(Photo::baseLayerID);
        if (const Json* layers = args.member("layer-values"))
            for (const auto& [layer, entry] : layers->items()) changing.insert(layer);
        drafting.emplace(renderer, job.drafts, std::move(changing));
        const PixelRect finest = finishedExtent(renderer, photo, visibility);
        const Rect part = regionFractions(args).value_or(Rect{0, 0, 1, 1});
        if (!drafting->fit(std::max(part.width * finest.width, part.height * finest.height), edge)) drafting.reset();
    }
    const std::optional<Rect> region = regionOf(args, renderer, photo, visibility);
    Image shownImage;
    Histogram histogram;
    if (overlay || maskOnly) {
        shownImage = renderer.previewImage(photo, edge, original, overlay, maskOnly, visibility, region);
        histogram = renderer.histogram(photo, visibility);
    } else {
        std::tie(shownImage, histogram) =
            renderer.previewImageWithHistogram(photo, edge, original, args.flag("clipping"), visibility, region);
    }
    const std::string format = args.string("format");
    writePicture(shownImage, output, format);
    const PixelRect size = shownImage.extent();
    // The finished photo's size at full resolution, for a view that places regions on it.
    const PixelRect full = drafting ? rotatedExtent(renderer.draftFullSize(), rotationOf(photo))
                                    : finishedExtent(renderer, photo, visibility);
    Json shown = {{"path", output.string()},
                  {"width", size.width},
                  {"height", size.height},
                  {"photoWidth", full.width},
                  {"photoHeight", full.height},
                  {"format", format},
                  {"draft", drafting.has_value()}};
    shown.update(histogramJson(histogram));
    return Json{{"preview", shown}, {"photo", photoJson(job.photo)}};
}

Json reference(const RenderJob& job, Renderer& renderer) {
    Arguments args(job.request);
    const fs::path output = newOutput(args, "output", job.photo);
    // The unedited source as the original view shows it, rotated like the photo.
    const Image shown = renderer.previewImage(job.photo, args.optionalNumber("long-edge"), true, std::nullopt, false, {});
    writeDisplayPNG(shown, output);
    const PixelRect size = shown.extent();
    return Json{{"reference", {{"path", output.string()}, {"width", size.width}, {"height", size.height}}},
                {"photo", photoJson(job.photo)}};
}

Json exportPhoto(const RenderJob& job, Renderer& renderer) {
    Arguments args(job.request);
    const fs::path output = newOutput(args, "output", job.photo, "无法创建导出文件");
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
    if (args.member("mask-output")) maskOutput = newOutput(args, "mask-output", job.photo, "无法创建蒙版文件");
    if (maskOutput == output) throw QuarelError("--output 与 --mask-output 不能是同一个文件，请分别指定");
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
    if (!frame) {
        // Made from the draft stand-ins unless the edge asks for more detail than they have.
        std::optional<Drafting> drafting(std::in_place, renderer, job.drafts);
        const PixelRect finest = stackBase(renderer, job.photo, std::nullopt, visibility).extent();
        if (!drafting->fit(std::max(finest.width, finest.height), edge)) drafting.reset();
        frame = std::make_shared<InteractiveFrame>(job.photo, mask, renderer, edge, visibility);
    }
    // The stroke over the layer as recorded, which the frame keeps painted.
    const PixelRect size = frame->extent();
    BrushRaster raster({double(size.width), double(size.height)}, frame->recordedRaster());
    raster.paint(*change.stroke, false);
    InteractiveFrame::Images update = frame->renderImages(std::move(raster).snapshot());
    job.frames->keep(job.photo.id, {frame, edge, visibility});

    FilesTogether files;
    writePicture(update.image, files.add(output), args.string("format"));
    if (maskOutput) writeMaskPNG(frame->maskBitmap(update.mask), files.add(*maskOutput));
    files.publish();
    const PixelRect shownSize = update.image.extent();
    Json shown = {{"path", output.string()},
                  {"width", shownSize.width},
                  {"height", shownSize.height},
                  {"frameReused", reused}};
    if (maskOutput) shown["maskPath"] = maskOutput->string();
    return Json{{"strokePreview", shown}, {"photo", photoJson(job.photo)}};
}

}  // namespace quarel::app
