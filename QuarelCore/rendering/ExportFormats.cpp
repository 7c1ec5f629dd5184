// The export formats and colour spaces.
#include "rendering/ExportFormats.hpp"

#include <algorithm>
#include <cctype>

#include "imaging/color/ColorSpace.hpp"
#include "imaging/io/ImageWriter.hpp"

namespace quarel {

const std::vector<ExportFormat>& exportFormats() {
    // The list is built once, on first use. JPEG alone lacks alpha and takes only 8 bits, and TIFF
    // alone takes 32-bit float.
    static const std::vector<ExportFormat> formats{
        {"jpeg", {"jpg"}, {".jpg", ".jpeg"}, {8}, 8, false, ImageFileType::jpeg},
        {"png", {}, {".png"}, {8, 16}, 16, true, ImageFileType::png},
        {"tiff", {}, {".tif", ".tiff"}, {8, 16, 32}, 16, true, ImageFileType::tiff},
    };
    return formats;
}

const ExportFormat* findExportFormat(std::string_view name) {
    // The name or alias must match exactly, with case: "jpg" finds JPEG, but "JPG" finds nothing.
    for (const ExportFormat& format : exportFormats())
        if (format.name == name || std::ranges::find(format.aliases, name) != format.aliases.end()) return &format;
    return nullptr;
}

const ExportFormat* exportFormatOf(const std::filesystem::path& file) {
    // The extension is lowercased first, so "photo.TIFF" gives ".tiff" and finds TIFF. A file with
    // no extension gives an empty string and so null.
    std::string extension = file.extension().string();
    // Passing each character as unsigned char keeps std::tolower's argument in its defined range.
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const ExportFormat& format : exportFormats())
        if (std::ranges::find(format.extensions, extension) != format.extensions.end()) return &format;
    return nullptr;
}

const std::vector<ExportColorSpace>& exportColorSpaces() {
    static const std::vector<ExportColorSpace> spaces{
        {"srgb", &ColorSpace::sRGB}, {"p3", &ColorSpace::displayP3}, {"prophoto", &ColorSpace::proPhotoRGB}};
    return spaces;
}

const ExportColorSpace* findExportColorSpace(std::string_view name) {
    // This is an exact, case-sensitive match on the name, with no aliases.
    for (const ExportColorSpace& space : exportColorSpaces())
        if (space.name == name) return &space;
    return nullptr;
}

}  // namespace quarel
