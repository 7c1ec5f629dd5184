// The object every image of a photo is produced through: its rendering
// context, its three colour kernels and its one-entry cache of the decoded
// source. One renderer is used by one thread at a time; share it through
// std::shared_ptr.
#pragma once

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

    // --- Export ---

    // Writes the finished photo to the new file `to`: "jpeg", "jpg", "png"
    // or "tiff" (the type follows `format`, not the name), at 8, 16 or 32
    // (float, TIFF only) bits, in "srgb", "p3" or "prophoto" (linear and
    // extended at 32 bits), cropped to `region` (pixels of the full-size
    // finished image, origin bottom-left) and then scaled to `edge`, with the
    // source's chosen metadata. Never replaces a file and leaves nothing
    // behind on failure. Throws QuarelError.
    void exportImage(const Photo& photo, const std::string& to, const std::string& format, double quality,
                     std::optional<double> edge, int bitDepth, const std::string& colorSpace,
                     const std::optional<Rect>& region, const std::map<std::string, bool>& visibility);

private:
    std::string rawDecodeError(const std::string& path, const std::optional<std::string>& decoder) const;

    const RenderContext context_;
    std::map<std::string, Image> cached;  // at most one entry: the latest decode
    const std::optional<ToneKernel> tone;
    const std::optional<ColorsKernel> hsl;
    const std::optional<CurveKernel> curve;
};

}  // namespace quarel
