// Writing an output bitmap as a TIFF file with its metadata in the same pass.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/io/ImageMetadata.hpp"
#include "imaging/io/ImageWriter.hpp"

namespace quarel {

// Pixel bytes from which a TIFF is written as a BigTIFF: 4 GB less room for
// the directories and the compression's worst case.
constexpr std::uint64_t kBigTiffFrom = 0xF0000000u;

// Writes `bitmap` over the existing file at `path` as a little-endian TIFF
// (a BigTIFF from `bigFrom` bytes of pixels on), deflate-compressed with the
// horizontal predictor (the floating-point one for 32 bits), carrying the
// ICC profile, the resolution, `metadata`'s IFD0 text tags and orientation,
// its Exif and GPS directories as encoded, and its IPTC. Throws the engine's
// failure when the pixels cannot be computed, and QuarelError "文件写入失败"
// when the file cannot be written.
void writeTiffFile(const std::string& path, const OutputBitmap& bitmap, const ExportMetadata& metadata,
                   std::uint64_t bigFrom = kBigTiffFrom);

}  // namespace quarel
