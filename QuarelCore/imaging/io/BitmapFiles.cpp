// Bitmap files through the export writer: the display bitmap taken back as
// an image and converted like an 8-bit sRGB export; the mask bitmap saved
// as it is. Both are published with a move that never replaces anything.
#include "imaging/io/BitmapFiles.hpp"

#include <unistd.h>

#include <string_view>
#include <vector>

#include "imaging/engine/HalfFloat.hpp"
#include "imaging/engine/ImageFailure.hpp"
#include "imaging/io/ImageWriter.hpp"
#include "imaging/io/MaskFiles.hpp"
#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/Uuid.hpp"

namespace quarel {

namespace fs = std::filesystem;

namespace {

// Short whatever the target's name, so that any name the folder takes can be written.
fs::path temporaryBeside(const fs::path& path) { return path.parent_path() / ("." + newUUID() + ".tmp"); }

// `write` fills the temporary file; the file is then published whole or removed.
template <typename Write>
void publishNew(const fs::path& path, Write write) {
    const fs::path temporary = temporaryBeside(path);
    try {
        write(temporary);
        if (!moveWithoutReplacing(temporary, path)) throw QuarelError("目标已存在或是原图，请另存文件");
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
}

// `alpha`: kept where some pixel is not opaque. The pixels are computed
// once and never held in the working space's 16 bytes a pixel: with alpha
// they are held at the file's depth until opacity is known, without they
// are computed while the file is written.
void writeDisplayFile(const Image& shown, const fs::path& path, ImageFileType type, double quality, bool alpha) {
    if (shown.isEmpty()) throw QuarelError("图片渲染失败");
    OutputBitmap output =
        failingAs("图片渲染失败", [&] { return OutputBitmap::make(shown, ColorSpace::sRGB(), 8, alpha); });
    if (alpha) {
        // Computed before the file is begun: a failure here is the picture's, not the file's.
        output = failingAs("图片渲染失败", [&] { return output.computed(); });
        if (!output.translucent()) output = output.withoutAlpha();
    }
    publishNew(path, [&](const fs::path& temporary) {
        try {
            writeImageFile(temporary.string(), type, output, quality, 72, 72);
        } catch (const QuarelError& error) {
            if (isImageFailure(error)) throw QuarelError("图片渲染失败");
            throw;
        } catch (const std::bad_alloc&) {
            throw QuarelError("文件写入失败");
        }
    });
}

}  // namespace

void writeDisplayPNG(const DisplayBitmap& bitmap, const fs::path& path) {
    const std::size_t count = std::size_t(bitmap.width) * bitmap.height;
    if (count == 0 || bitmap.pixels.size() != count * 4) throw QuarelError("图片渲染失败");
    std::vector<float> pixels(count * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = floatFromHalf(bitmap.pixels[i]);
    writeDisplayPNG(Image::fromRGBA(pixels.data(), bitmap.width, bitmap.height, std::size_t(bitmap.width) * 16),
                    path);
}

void writeDisplayPNG(const Image& image, const fs::path& path) {
    writeDisplayFile(image, path, ImageFileType::png, 1, true);
}

void writeDisplayJPEG(const Image& image, const fs::path& path, double quality) {
    writeDisplayFile(image, path, ImageFileType::jpeg, quality, false);
}

void writeMaskPNG(const MaskBitmap& bitmap, const fs::path& path) {
    const std::size_t count = std::size_t(bitmap.width) * bitmap.height;
    if (count == 0 || bitmap.values.size() != count) throw QuarelError("蒙版显示生成失败");
    std::vector<float> grey(count);
    for (std::size_t i = 0; i < count; ++i) grey[i] = bitmap.values[i] / 65535.0f;
    writeMaskFile(grey, bitmap.width, bitmap.height, path.string(), MaskFileFormat::grey16Png);
}

}  // namespace quarel
