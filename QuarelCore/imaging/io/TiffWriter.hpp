// Writing an output bitmap as a TIFF file with its metadata in the same pass.
#pragma once

#include <string>

#include "imaging/io/ImageMetadata.hpp"
#include "imaging/io/ImageWriter.hpp"

namespace quarel {

// Writes `bitmap` over the existing file at `path` as a little-endian TIFF
// (a BigTIFF when its pixels exceed 4 GB), deflate-compressed with the
// horizontal predictor (the floating-point one for 32 bits), carrying the
// ICC profile, the resolution, `metadata`'s IFD0 text tags and orientation,
// its Exif and GPS directories as encoded, and its IPTC. Throws the engine's
// failure when the pixels cannot be computed, and QuarelError "文件写入失败"
// when the file cannot be written.
void writeTiffFile(const std::string& path, const OutputBitmap& bitmap, const ExportMetadata& metadata);

}  // namespace quarel
