// Mask files through libvips: header-only reads from a descriptor, and
// savers run into a temporary file that is published by a move that never
// replaces.
#include "imaging/io/MaskFiles.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "imaging/internal/VipsSupport.hpp"
#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/Uuid.hpp"

namespace quarel {

namespace fs = std::filesystem;

namespace {

// The single message reported when the mask size is invalid, when encoding or saving fails
// (through failingAs), and when flushing or closing the temporary file fails, so callers see one
// refusal whichever of these steps went wrong.
constexpr const char* kNotWritten = "蒙版文件写入失败";

// Bits per component of the loader's band format: signed and unsigned formats of one width count
// the same, float counts as 32 and double as 64, and any other format (complex included) gives 0,
// the header's "does not tell".
int bitsOf(VipsBandFormat format) {
    switch (format) {
    case VIPS_FORMAT_UCHAR: case VIPS_FORMAT_CHAR: return 8;
    case VIPS_FORMAT_USHORT: case VIPS_FORMAT_SHORT: return 16;
    case VIPS_FORMAT_UINT: case VIPS_FORMAT_INT: case VIPS_FORMAT_FLOAT: return 32;
    case VIPS_FORMAT_DOUBLE: return 64;
    default: return 0;
    }
}

// A hidden file beside the target, removed unless it was published.
class TemporaryFile {
public:
    // For a target /a/mask.png the temporary file is /a/.mask.png.<uuid>.tmp, in the same
    // directory; O_EXCL makes creation fail rather than reuse any existing file of that name.
    explicit TemporaryFile(const fs::path& target)
        : path_(target.parent_path() / ("." + target.filename().string() + "." + newUUID() + ".tmp")) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ < 0) throwSystemError("无法创建蒙版文件", target.string(), errno);
    }
    // Runs on every exit path, so a throw from saving, flushing or publishing still removes the
    // temporary file; after a successful publish only the descriptor (if still open) is closed.
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!published_) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const fs::path& path() const { return path_; }

    // Flushes what the saver wrote (through its own descriptor) to disk.
    void flush() {
        // The member is cleared before syncing, so the destructor never closes this descriptor a
        // second time, even when this throws; an fsync error is the one reported when fsync and
        // close both fail.
        int fd = fd_;
        fd_ = -1;
        int error = ::fsync(fd) == 0 ? 0 : errno;
        if (::close(fd) != 0 && error == 0) error = errno;
        if (error != 0) throwSystemError(kNotWritten, "", error);
    }

    void publish(const fs::path& target) {
        // Called only after flush; if something appeared at the target meanwhile, this throws with
        // published_ still false, and the destructor deletes the temporary file.
        if (!moveWithoutReplacing(path_, target)) throw QuarelError("目标文件已存在");
        published_ = true;
    }

private:
    fs::path path_;
    int fd_ = -1;
    bool published_ = false;
};

void save(const std::vector<float>& grey, int width, int height, const fs::path& file, MaskFileFormat format) {
    // Computed in size_t so that large sizes do not overflow int: 50000 × 50000 is 2.5e9, beyond
    // INT_MAX; values past `count` in `grey` are ignored.
    const std::size_t count = std::size_t(width) * std::size_t(height);
    if (width < 1 || height < 1 || grey.size() < count) throw QuarelError(kNotWritten);
    vipsCall([&] {
        if (format == MaskFileFormat::grey16Png) {
            std::vector<std::uint16_t> samples(count);
            for (std::size_t i = 0; i < count; ++i) {
                const float v = grey[i] > 0 ? std::min(grey[i], 1.0f) : 0.0f;  // NaN to 0
                // Rounds half away from zero: 0.5 gives 32767.5 and so 32768, and 1 gives 65535.
                samples[i] = std::uint16_t(std::lround(double(v) * 65535));
            }
            // new_from_memory wraps the vector without copying, so `samples` must outlive pngsave,
            // which it does by living in this scope.
            vips::VImage::new_from_memory(samples.data(), count * sizeof(std::uint16_t), width, height, 1,
                                          VIPS_FORMAT_USHORT)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_GREY16))
                .pngsave(file.c_str(), vips::VImage::option()->set("bitdepth", 16)->set("strip", true));
        } else {
            // Floats are written unclamped, NaN and values beyond 0..1 included, LZW-compressed
            // with the floating-point predictor.
            vips::VImage::new_from_memory(const_cast<float*>(grey.data()), count * sizeof(float), width, height, 1,
                                          VIPS_FORMAT_FLOAT)
                .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W))
                .tiffsave(file.c_str(), vips::VImage::option()
                                            ->set("compression", VIPS_FOREIGN_TIFF_COMPRESSION_LZW)
                                            ->set("predictor", VIPS_FOREIGN_TIFF_PREDICTOR_FLOAT)
                                            ->set("strip", true));
        }
    });
}

}  // namespace

// Any failure to open, for whatever reason, gives `refusal` rather than the system's error.
ImageFileHeader readImageHeader(const std::string& path, const std::string& refusal) {
    ensureVips();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw QuarelError(refusal);
    // The source holds a duplicate of the descriptor; ours is closed on the way out.
    const std::unique_ptr<const int, void (*)(const int*)> closing(&fd, [](const int* open) { ::close(*open); });
    try {
        vips::VImage image = vips::VImage::new_from_source(
            vips::VSource::new_from_descriptor(fd), "",
            vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
        // Width and height are exchanged when the stored orientation turns the image a quarter
        // turn: a 6000 × 4000 sensor image stored rotated reports 4000 × 6000.
        const bool swapped = vips_image_get_orientation_swap(image.get_image());
        return {swapped ? image.height() : image.width(), swapped ? image.width() : image.height(),
                bitsOf(image.format())};
    } catch (const vips::VError&) {
        // Clears libvips's error buffer so this failure's text does not accompany a later,
        // unrelated error report.
        vips_error_clear();
        throw QuarelError(refusal);
    }
}

// The order matters: the temporary file is created before any encoding, so creation errors surface
// first; encoding failures are mapped to the single message; the bytes are synced before the move,
// so the published file never shows unsynced content.
void writeMaskFile(const std::vector<float>& grey, int width, int height, const std::string& path,
                   MaskFileFormat format) {
    ensureVips();
    const fs::path target(path);
    TemporaryFile temporary(target);
    failingAs(kNotWritten, [&] { save(grey, width, height, temporary.path(), format); });
    temporary.flush();
    temporary.publish(target);
}

}  // namespace quarel
