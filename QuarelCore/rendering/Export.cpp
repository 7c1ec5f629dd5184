// Exporting the finished photo to a new JPEG, PNG or TIFF file: the checks
// in their order, one streamed render into a temporary file beside the
// target, the metadata, the bit-depth check of the written file and the
// final move, which never replaces anything.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "imaging/engine/ImageFailure.hpp"
#include "imaging/io/ImageMetadata.hpp"
#include "imaging/io/ImageWriter.hpp"
#include "imaging/io/TiffWriter.hpp"
#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/PendingOutputs.hpp"
#include "platform/Uuid.hpp"
#include "platform/Version.hpp"
#include "records/Photo.hpp"
#include "rendering/ExportFormats.hpp"
#include "rendering/LayerCompositing.hpp"
#include "rendering/OutputGeometry.hpp"
#include "rendering/Renderer.hpp"

namespace quarel {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotRendered = "无法渲染导出图片";
constexpr int kJpegMaximumSide = 65500;  // libjpeg's, a little under the format's 65535

// The temporary file, removed when the export ends unless it was published.
class TemporaryFile {
public:
    explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
    ~TemporaryFile() {
        if (!published_) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    const fs::path& path() const { return path_; }
    void markPublished() { published_ = true; }

private:
    fs::path path_;
    bool published_ = false;
};

// 0, or the system's reason why the file is not on disk.
int flushedToDisk(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int error = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    return error;
}

// The file's metadata: the source's chosen entries and the export's own.
ExportMetadata exportProperties(const Photo& photo, int width, int height, bool sRGB) {
    return exportMetadata(photo.path, width, height, sRGB, "Ravelith " + std::string(versionText));
}

}  // namespace

ExportedImage Renderer::exportImage(const Photo& photo, const std::string& to, const std::string& format, double quality,
                           std::optional<double> edge, int bitDepth, const std::string& colorSpace,
                           const std::optional<Rect>& region, const std::map<std::string, bool>& visibility) {
    const fs::path target = standardizedPath(to);
    if (target == standardizedPath(photo.path) || entryExists(target))
        throw QuarelError("目标已存在或是原图，请另存文件");

    const ExportFormat* type = findExportFormat(format);
    if (!type) throw QuarelError("不支持的导出格式");

    if (!exportQualityRange.holds(quality)) throw QuarelError("导出质量必须在 0 到 1 之间");

    if (std::ranges::find(type->bitDepths, bitDepth) == type->bitDepths.end())
        throw QuarelError("PNG 支持 8 / 16 位；TIFF 支持 8 / 16 位及 32 位浮点；JPEG 支持 8 位");

    const ExportColorSpace* named = findExportColorSpace(colorSpace);
    if (!named) throw QuarelError("不支持的色彩空间");
    const ColorSpace space = bitDepth == 32 ? named->space().extendedLinear() : named->space();
    if (bitDepth == 32 && space.iccProfile().empty()) throw QuarelError("无法创建浮点输出色彩空间");

    Image finished = image(*this, photo, std::nullopt, false, std::nullopt, false, visibility);

    if (region) {
        finished = finished.cropped(regionRect(finished.extent(), *region));
    }

    finished = resized(finished, edge);

    // Transparency, such as a rotated photo's corners, is kept where the format has alpha.
    std::optional<OutputBitmap> bitmap =
        failingAs(kNotRendered, [&] { return OutputBitmap::make(finished, space, bitDepth, type->alpha); });
    const ExportedImage size{bitmap->width(), bitmap->height()};
    // The format's own limit, refused before any pixel is computed.
    if (type->type == ImageFileType::jpeg && std::max(size.width, size.height) > kJpegMaximumSide)
        throw QuarelError("JPEG 每边最多 65500 像素，导出图片为 " + std::to_string(size.width) + " × " +
                          std::to_string(size.height) + "；请用 --long-edge 缩小，或导出为 PNG / TIFF");

    // A name with a NUL byte cannot be created; it must not be cut short instead.
    if (to.find('\0') != std::string::npos) throw QuarelError("无法创建导出文件");
    const std::string extension = target.extension().string();
    const fs::path temporaryPath = target.parent_path() / (".quarel-export-" + newUUID() + extension);
    const PendingOutputs::Record record(temporaryPath);
    int fd = ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) throwSystemError("无法创建导出文件", to, errno);
    TemporaryFile temporary(temporaryPath);
    ::close(fd);

    const bool sRGB = colorSpace == "srgb" && bitDepth != 32;
    const ExportMetadata properties = exportProperties(photo, size.width, size.height, sRGB);
    // The pixels are computed while the file is written; a TIFF takes its metadata in the same pass.
    failingAs(kNotRendered, [&] {
        if (type->type == ImageFileType::tiff)
            writeTiffFile(temporary.path(), *bitmap, properties);
        else
            writeImageFile(temporary.path(), type->type, *bitmap, quality, properties.dpiWidth, properties.dpiHeight);
    });
    // The composition and all it holds goes before the metadata is written,
    // which reads the whole file into memory.
    bitmap.reset();
    finished = Image();
    if (type->type != ImageFileType::tiff) writeExportMetadata(temporary.path(), type->type, properties);
    if (const int error = flushedToDisk(temporary.path())) throwSystemError("文件写入失败", to, error);

    if (bitsPerComponent(temporary.path()) != bitDepth) throw QuarelError("导出文件的位深校验失败");

    if (!moveWithoutReplacing(temporary.path(), target)) throw QuarelError("目标已存在或是原图，请另存文件");
    temporary.markPublished();
    return size;
}

}  // namespace quarel
