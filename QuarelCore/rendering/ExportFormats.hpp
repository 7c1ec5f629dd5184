// The closed lists an export chooses from: its file formats and output colour
// spaces. The engine checks an export against them, and the editor service's
// options, capabilities and defaults are read from them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/Parameter.hpp"

namespace quarel {

enum class ImageFileType;
class ColorSpace;

struct ExportFormat {
    std::string name;
    std::vector<std::string> aliases;     // other names taken for it, such as "jpg"
    std::vector<std::string> extensions;  // lower case with the dot: the file names that imply it
    std::vector<int> bitDepths;           // bits per component; 32 is floating point
    int defaultBitDepth;                  // for a caller that names none; the engine has no default
    bool alpha;                           // whether transparency is kept; without it, colour over black
    ImageFileType type;
};

// The quality an export takes, checked for every format, used by JPEG.
inline constexpr Range exportQualityRange{0, 1};

// JPEG, PNG and TIFF, in that order.
const std::vector<ExportFormat>& exportFormats();
// The format named `name` or one of its aliases, exactly, or null.
const ExportFormat* findExportFormat(std::string_view name);
// The format the extension of `file` implies, in any case, or null.
const ExportFormat* exportFormatOf(const std::filesystem::path& file);

struct ExportColorSpace {
    std::string name;
    const ColorSpace& (*space)();  // its variant at 32 bits is the extended linear one
};

// sRGB, Display P3 and ProPhoto RGB, in that order.
const std::vector<ExportColorSpace>& exportColorSpaces();
// The colour space named `name`, exactly, or null.
const ExportColorSpace* findExportColorSpace(std::string_view name);

}  // namespace quarel
