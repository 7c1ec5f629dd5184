// The object every image of a photo is produced through: its three colour
// kernels and its one-entry cache of the decoded source. One renderer is
// used by one thread at a time; share it through std::shared_ptr.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "imaging/color/ColorSpace.hpp"
#include "imaging/engine/Bitmaps.hpp"
#include "imaging/engine/Image.hpp"
#include "imaging/engine/Size.hpp"
#include "imaging/io/RawDecoder.hpp"
#include "platform/Json.hpp"
#include "records/Parameter.hpp"
#include "rendering/ColorKernels.hpp"

namespace quarel {

class DraftSources;
class FinishedMasks;
struct Photo;

// 128 bins, bin 0 the darkest: each the mean over red, green and blue of the
// fraction of pixels whose component falls in it, so the bins sum to 1. The
// fractions of pixels the clipping view paints red and blue come from the same pass.
struct Histogram {
    std::vector<double> bins;
    double highlights = 0;
    double shadows = 0;
};

// What an export wrote.
struct ExportedImage {
    int width = 0;
    int height = 0;
};

// Layer id to shown or hidden, replacing the layers' own `enabled` for one rendering.
using Visibility = std::map<std::string, bool>;

class Renderer {
public:
    Renderer() = default;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Lower-case extensions, without the dot, that mark a RAW file.
    static const std::set<std::string>& rawExtensions();
    // Extended linear Display P3, the space of every intermediate image.
    static const ColorSpace& workingSpace();
    // Whether the path as given names a RAW file (its extension, any case).
    static bool isRaw(const std::string& path);

    // --- Source decoding ---

    // The decoded source, extent at (0, 0). exposure (stops), temperature and
    // tint (−100 to 100) are used inside the RAW decoder only; `decoder` is a
    // recorded RAW decoder version. Served from the cache when the file and
    // the arguments are unchanged. Throws QuarelError when the file cannot be
    // read or decoded; an embedded preview never stands in for a RAW file.
    Image source(const std::string& path, double exposure, double temperature, double tint,
                 const std::optional<std::string>& decoder);
    // Refuses, as `source` would and with its message, a file whose header
    // already shows that it cannot be decoded; decodes no pixel.
    void checkSource(const std::string& path) const;
    // The pixel size (orientation applied) a non-RAW source's header states,
    // read without decoding; none for a RAW file or a header that cannot be read.
    std::optional<Size> headerSize(const std::string& path) const;
    // How the file decodes: 13 entries for a RAW file, 5 otherwise.
    Json sourceInfo(const std::string& path, const std::optional<std::string>& decoder);
    // A configured RAW decoder for the file; throws QuarelError when the file
    // is not a RAW file of a supported camera or `decoder` is not offered.
    std::shared_ptr<RawDecoder> rawFilter(const std::string& path, const std::optional<std::string>& decoder) const;
    // Drafts: while `sources` is set, `source` answers with their stand-ins
    // at `scale` of the full size (the finest one when that is coarser)
    // instead of full-size decodes, and leaves its own cache alone.
    // `changing`: the layers whose values the drafts vary; the composite
    // below the lowest of them is kept between drafts.
    void draftFrom(std::shared_ptr<DraftSources> sources, double scale = 1, std::set<std::string> changing = {}) {
        drafts = std::move(sources);
        draftScale = scale;
        draftChanging = std::move(changing);
    }
    const std::shared_ptr<DraftSources>& draftSources() const { return drafts; }
    // The scale of the stand-in `source` served last; 1 outside drafts.
    double draftDetail() const { return drafts ? servedScale : 1; }
    // The full-size extent of the source whose stand-in `source` served last.
    PixelRect draftFullSize() const { return servedFull; }
    // What names the stand-in `source` served last, for what is kept from it.
    const std::string& draftSourceKey() const { return servedKey; }
    const std::set<std::string>& draftChanges() const { return draftChanging; }

    // Full-size renders take their masks from `masks` (shared with other
    // renderers) and keep the ones they make there; without it, each render
    // makes its own.
    void keepMasksIn(std::shared_ptr<FinishedMasks> masks) { finished = std::move(masks); }
    const std::shared_ptr<FinishedMasks>& finishedMasks() const { return finished; }

    // --- Adjustment pipeline ---

    // The image with the ten adjustment steps whose values are not neutral;
    // the input itself when none is. A recipe: nothing is rendered here.
    Image adjusted(const Image& image, const Values& values) const;

    // --- Previews ---
    // Each renders the finished image (`image`) with the arguments given;
    // `region`, when given, is cut from the full-size image (bottom-left
    // origin pixels) before scaling to `edge`.

    DisplayBitmap preview(const Photo& photo, std::optional<double> edge, bool original,
                          const std::optional<std::string>& overlay, bool maskOnly, const Visibility& visibility,
                          const std::optional<Rect>& region = std::nullopt);
    // `original` shows the unedited source while the histogram stays the
    // edited photo's (unless its processing version cannot be rendered);
    // `clipping` paints clipped highlights and shadows on an edited view.
    std::pair<DisplayBitmap, Histogram> previewWithHistogram(const Photo& photo, std::optional<double> edge,
                                                             bool original, bool clipping,
                                                             const Visibility& visibility,
                                                             const std::optional<Rect>& region = std::nullopt);
    // The two above as images for a file; beyond kHeldShownPixels not held but computed as it is written.
    Image previewImage(const Photo& photo, std::optional<double> edge, bool original,
                       const std::optional<std::string>& overlay, bool maskOnly, const Visibility& visibility,
                       const std::optional<Rect>& region = std::nullopt);
    std::pair<Image, Histogram> previewImageWithHistogram(const Photo& photo, std::optional<double> edge,
                                                          bool original, bool clipping, const Visibility& visibility,
                                                          const std::optional<Rect>& region = std::nullopt);
    DisplayBitmap clippingPreview(const Photo& photo, double edge, const Visibility& visibility);
    Histogram histogram(const Photo& photo, const Visibility& visibility);
    MaskBitmap maskPreview(const Image& mask);

    // --- Export ---

    // Writes the finished photo to the new file `to` in a format of
    // exportFormats() (the type follows `format`, not the name) at one of its
    // bit depths, in a colour space of exportColorSpaces() (linear and
    // extended at 32 bits), cropped to `region` (pixels of the full-size
    // finished image, origin bottom-left) and then scaled to `edge`, with the
    // source's chosen metadata. Never replaces a file and leaves nothing
    // behind on failure. Throws QuarelError. Returns the written pixel size.
    ExportedImage exportImage(const Photo& photo, const std::string& to, const std::string& format,
                              double quality, std::optional<double> edge, int bitDepth,
                              const std::string& colorSpace, const std::optional<Rect>& region,
                              const Visibility& visibility);

    // --- Mask files ---

    // Stores the coverage of the image file `file` (orientation applied, no
    // colour management) at its own size in the folder "masks" of the
    // library at `libraryRoot`, created with mode 700, as UUID.png (16-bit
    // grey) or, for sources deeper than 16 bits, UUID.tiff (32-bit float
    // grey). Its aspect ratio must be the photo's within 0.5 %. Returns the
    // new file's absolute path; changes no record.
    std::string importMask(const std::string& file, const Photo& photo, const std::filesystem::path& libraryRoot);
    // Writes the masked layer's mask exactly as the layer uses it (refined
    // against the image below it) as a 16-bit grey PNG at `target`, at full
    // size or scaled down to `edge`. Never replaces an existing file.
    // Returns the written pixel size.
    ExportedImage exportMask(const Photo& photo, const std::string& maskID, const std::string& target,
                             std::optional<double> edge);

private:
    // The frame bakes and shows its images through this same path.
    friend class InteractiveFrame;

    // `failure`: the message when no bitmap results.
    DisplayBitmap displayImage(const Image& image, const char* failure = "图片渲染失败");
    Histogram histogramImage(const Image& image);
    Image clippingImage(const Image& image);
    void writeMaskImage(const Image& mask, const std::string& path, bool floatingPoint);
    // rawFilter for `file`, its refusals naming `path` as the caller gave it.
    std::shared_ptr<RawDecoder> openRaw(const std::string& file, const std::string& path,
                                        const std::optional<std::string>& decoder) const;

    // The source decoded at full size, uncached.
    Image decoded(const std::string& resolved, const std::string& path, double exposure, double temperature,
                  double tint, const std::optional<std::string>& decoder) const;

    std::map<std::string, Image> cached;  // at most one entry: the latest decode
    std::shared_ptr<DraftSources> drafts;
    std::shared_ptr<FinishedMasks> finished;
    double draftScale = 1;
    std::set<std::string> draftChanging;
    double servedScale = 1;
    std::string servedKey;
    PixelRect servedFull;
    const ToneKernel tone{};
    const ColorsKernel hsl{};
    const CurveKernel curve{};
};

}  // namespace quarel
