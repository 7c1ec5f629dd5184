// The object every image of a photo is produced through: its rendering
// context, its three colour kernels and its one-entry cache of the decoded
// source. One renderer is used by one thread at a time; share it through
// std::shared_ptr.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/Json.hpp"
#include "platform/image/ColorSpace.hpp"
#include "platform/image/Image.hpp"
#include "platform/image/RawDecoder.hpp"
#include "platform/image/RenderContext.hpp"
#include "records/Parameter.hpp"
#include "rendering/ColorKernels.hpp"

namespace quarel {

struct Photo;

class Renderer {
public:
    Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Lower-case extensions, without the dot, that mark a RAW file.
    static const std::set<std::string>& rawExtensions();
    // Extended linear Display P3, the space of every intermediate image.
    static const ColorSpace& workingSpace();
    // Whether the path as given names a RAW file (its extension, any case).
    static bool isRaw(const std::string& path);

    const RenderContext& context() const { return context_; }

    // --- Source decoding ---

    // The decoded source, extent at (0, 0). exposure (stops), temperature and
    // tint (−100 to 100) are used inside the RAW decoder only; `decoder` is a
    // recorded RAW decoder version. Served from the cache when the file and
    // the arguments are unchanged.
    Image source(const std::string& path, double exposure, double temperature, double tint,
                 const std::optional<std::string>& decoder);
    // How the file decodes: 13 entries for a RAW file, 5 otherwise.
    Json sourceInfo(const std::string& path, const std::optional<std::string>& decoder);
    // A configured RAW decoder for the file, or nothing.
    std::shared_ptr<RawDecoder> rawFilter(const std::string& path, const std::optional<std::string>& decoder) const;

    // --- Adjustment pipeline ---

    // The image with the ten adjustment steps whose values are not neutral;
    // the input itself when none is. A recipe: nothing is rendered here.
    Image adjusted(const Image& image, const Values& values) const;

    // --- Mask files (rendering/MaskFiles.cpp) ---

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
    void exportMask(const Photo& photo, const std::string& maskID, const std::string& target,
                    std::optional<double> edge);

private:
    void writeMaskImage(const Image& mask, const std::string& path, bool floatingPoint);
    std::string rawDecodeError(const std::string& path, const std::optional<std::string>& decoder) const;

    const RenderContext context_;
    std::map<std::string, Image> cached;  // at most one entry: the latest decode
    const std::optional<ToneKernel> tone;
    const std::optional<ColorsKernel> hsl;
    const std::optional<CurveKernel> curve;
};

}  // namespace quarel
