// What a source file states about itself (its camera model), and the
// metadata of exported files: a chosen part of the source file's Exif,
// GPS and IPTC data with the export's own entries, built and written with
// exiv2 behind plain values.
#pragma once

#include <optional>
#include <string>

#include "imaging/io/ImageWriter.hpp"

namespace quarel {

struct ExportMetadata {
    // Exif in its TIFF structure (IFD0 with its Exif and GPS IFDs), as an
    // `eXIf` chunk holds it.
    std::string exif;
    std::string iptc;  // IPTC IIM datasets; empty when there are none
    // The source's resolution in dots per inch, 72 when it records none.
    double dpiWidth = 72;
    double dpiHeight = 72;
};

// From the first image of the file at `sourcePath` (as if it had no metadata
// when it cannot be read as an image): the 34 capture Exif tags and 9 IFD0
// tags that are present, all GPS tags, all IPTC datasets except the image
// orientation; plus orientation 1, `software`, the pixel dimensions and the
// Exif colour space, 1 for `sRGB` and 65535 (uncalibrated) otherwise.
ExportMetadata exportMetadata(const std::string& sourcePath, int width, int height, bool sRGB,
                              const std::string& software);

// Replaces all metadata of the file at `path` (of `type`) with `metadata`,
// keeping its ICC profile. A PNG holds the Exif in a standard `eXIf` chunk
// and the IPTC in exiv2's text chunk. Throws QuarelError "文件写入失败" when
// the file cannot be read or written.
void writeExportMetadata(const std::string& path, ImageFileType type, const ExportMetadata& metadata);

// The camera model as the file's TIFF `Model` tag states it, maker included,
// trailing NULs and spaces dropped: empty when the file names no model as
// text, nothing when exiv2 cannot read the file.
std::optional<std::string> cameraModelTag(const std::string& path);

}  // namespace quarel
