// Mask image files on disk: what a chosen file holds before its pixels are
// decoded, and grey masks written as one-channel files without metadata,
// published only when complete.
#pragma once

#include <string>
#include <vector>

namespace quarel {

struct ImageFileHeader {
    int width = 0;   // after the stored orientation is applied
    int height = 0;
    int bitsPerComponent = 0;  // 0 when the loader does not tell
};

// The header alone, no pixels decoded. Throws QuarelError `refusal` when
// the file cannot be opened or is not an image the decoder reads.
ImageFileHeader readImageHeader(const std::string& path, const std::string& refusal);

enum class MaskFileFormat {
    grey16Png,        // values clamped to 0..1 and rounded to 16 bits
    greyFloat32Tiff,  // values as they are
};

// Writes `grey` (width × height values, the top row first) as one grey
// channel, no colour profile, no metadata. The bytes go to a hidden
// temporary file beside `path`, which is flushed and then moved to `path`
// without replacing anything there: no reader ever sees a partial file, and
// nothing created meanwhile is overwritten. On failure nothing is left.
// Throws QuarelError "无法创建蒙版文件" when the temporary file cannot be
// created, "蒙版文件写入失败" when encoding or writing fails, "目标文件已存在"
// when `path` exists at the move, and the file system's error otherwise.
void writeMaskFile(const std::vector<float>& grey, int width, int height, const std::string& path,
                   MaskFileFormat format);

}  // namespace quarel
