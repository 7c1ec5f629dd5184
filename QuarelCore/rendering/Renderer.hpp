// The object every image of a photo is produced through: its three colour
// kernels and its one-entry cache of the decoded source. One renderer is used by one thread at a time; share it through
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
#include "records/Parameter.hpp"
#include "rendering/ColorKernels.hpp"

namespace quarel {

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
    // How the file decodes: 13 entries for a RAW file, 5 otherwise.
    Json sourceInfo(const std::string& path, const std::optional<std::string>& decoder);
    // A configured RAW decoder for the file; throws QuarelError when the file
    // is not a RAW file of a supported camera or `decoder` is not offered.
    std::shared_ptr<RawDecoder> rawFilter(const std::string& path, const std::optional<std::string>& decoder) const;

    // --- Adjustment pipeline ---

    // The image with the ten adjustment steps whose values are not neutral;
    // the input itself when none is. A recipe: nothing is rendered here.
    Image adjusted(const Image& image, const Values& values) const;

private:
    // rawFilter for `file`, its refusals naming `path` as the caller gave it.
    std::shared_ptr<RawDecoder> openRaw(const std::string& file, const std::string& path,
                                        const std::optional<std::string>& decoder) const;

    std::map<std::string, Image> cached;  // at most one entry: the latest decode
    const ToneKernel tone{};
    const ColorsKernel hsl{};
    const CurveKernel curve{};
};

}  // namespace quarel
