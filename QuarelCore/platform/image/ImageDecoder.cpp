// Image files through libvips loaders: read (mapped) once, header checked
// before any pixel is decoded, decoded completely so that a truncated file
// fails here rather than half-way through a later rendering.
#include "platform/image/ImageDecoder.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Error.hpp"
#include "platform/Files.hpp"
#include "platform/image/SourceConversion.hpp"

namespace quarel {

namespace {

// Beyond these a header is taken for a decompression bomb.
constexpr int kMaxSide = 100'000;
constexpr long long kMaxPixels = 500'000'000;

// The bytes of a file: mapped when it is a regular file, else read.
class FileBytes {
public:
    explicit FileBytes(const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throwSystemError("无法读取文件", path, errno);
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            int error = errno;
            ::close(fd);
            throwSystemError("无法读取文件", path, error);
        }
        if (S_ISREG(info.st_mode) && info.st_size > 0) {
            void* mapped = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED) {
                mapped_ = mapped;
                size_ = static_cast<size_t>(info.st_size);
            }
        }
        ::close(fd);
        if (!mapped_) copy_ = readFile(path);
    }
    ~FileBytes() {
        if (mapped_) ::munmap(mapped_, size_);
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    const void* data() const { return mapped_ ? mapped_ : copy_.data(); }
    size_t size() const { return mapped_ ? size_ : copy_.size(); }

private:
    void* mapped_ = nullptr;
    size_t size_ = 0;
    std::string copy_;
};

}  // namespace

std::optional<Image> decodeImageFile(const std::string& path, ColorHandling handling) {
    ensureVips();
    FileBytes bytes(path);
    if (bytes.size() == 0) return std::nullopt;
    try {
        vips::VImage header = vips::VImage::new_from_buffer(
            bytes.data(), bytes.size(), "",
            vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        int width = header.width(), height = header.height();
        if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide ||
            static_cast<long long>(width) * height > kMaxPixels)
            return std::nullopt;
        // Decoding now, whole, keeps the bytes needed only for this call.
        vips::VImage decoded = header.copy_memory();
        vips::VImage upright = decoded.autorot();
        std::optional<vips::VImage> rgba = convertedToRGBA(upright, handling);
        if (!rgba) return std::nullopt;
        return makeImage(*rgba, 0, 0);
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    } catch (const QuarelError&) {
        return std::nullopt;
    }
}

}  // namespace quarel
