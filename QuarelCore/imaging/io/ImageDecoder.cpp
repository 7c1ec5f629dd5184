// Image files through libvips loaders: read (mapped) once, header checked
// before any pixel is decoded, decoded completely so that a truncated file
// fails here rather than half-way through a later rendering.
#include "imaging/io/ImageDecoder.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "imaging/internal/SourceConversion.hpp"
#include "imaging/io/DecodeLimits.hpp"
#include "platform/Error.hpp"
#include "platform/Files.hpp"

namespace quarel {

namespace {

// A file is taken for a decompression bomb that decodes to more than this many bytes per byte of its
// own, far beyond what any codec gives a photograph, once its pixels would
// take more than a small allowance: a few hundred bytes of GIF that claim a
// picture of 200 megapixels are refused before the pixels are allocated.
constexpr long long kMaxExpansion = 1024;
constexpr long long kFreeDecodedBytes = 256LL << 20;

// The bytes of a file: mapped when it is a regular file, else read.
class FileBytes {
public:
    FileBytes(const std::string& path, const std::string& refusal) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) throw QuarelError(refusal);
        if (fd < 0) throwSystemError("无法读取文件", path, errno);
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            int error = errno;
            ::close(fd);
            throwSystemError("无法读取文件", path, error);
        }
        if (S_ISDIR(info.st_mode)) {
            ::close(fd);
            throw QuarelError(refusal);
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

// The loader's image, its size checked before any pixel is decoded.
vips::VImage checkedHeader(const FileBytes& bytes, const std::string& refusal) {
    if (bytes.size() == 0) throw QuarelError(refusal);
    vips::VImage header = vips::VImage::new_from_buffer(
        bytes.data(), bytes.size(), "",
        vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
    int width = header.width(), height = header.height();
    if (!fitsDecodeLimit(width, height)) throw QuarelError(refusal);
    const long long decodedBytes = static_cast<long long>(VIPS_IMAGE_SIZEOF_PEL(header.get_image())) * width * height;
    if (decodedBytes > kFreeDecodedBytes && decodedBytes / kMaxExpansion > static_cast<long long>(bytes.size()))
        throw QuarelError(refusal);
    return header;
}

// `work` with the loaders' failures as the refusal: they fail only on the bytes they were given.
template <typename Work>
auto refusingFailures(const std::string& refusal, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const vips::VError&) {
        vips_error_clear();
        throw QuarelError(refusal);
    }
}

}  // namespace

Image decodeImageFile(const std::string& path, ColorHandling handling, const std::string& refusal) {
    ensureVips();
    FileBytes bytes(path, refusal);
    return refusingFailures(refusal, [&] {
        // Decoding now, whole, keeps the bytes needed only for this call.
        vips::VImage decoded = checkedHeader(bytes, refusal).copy_memory();
        return makeImage(convertedToRGBA(decoded.autorot(), handling, refusal), 0, 0);
    });
}

void checkImageFile(const std::string& path, const std::string& refusal) {
    ensureVips();
    FileBytes bytes(path, refusal);
    // The conversion is set up, as a decode would, but never run.
    refusingFailures(refusal,
                     [&] { convertedToRGBA(checkedHeader(bytes, refusal), ColorHandling::workingSpace, refusal); });
}

}  // namespace quarel
