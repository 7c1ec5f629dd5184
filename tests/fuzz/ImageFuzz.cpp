// Fuzz target: bytes as an image file, through the decoders' own entry
// points and their size guards: decodeImageFile (JPEG, PNG, TIFF and the
// other libvips formats), a corner of the result converted to the working
// space, and RawDecoder::open (DNG and other RAW headers). The entry points
// take paths, so the bytes go to one temporary file, rewritten each time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/io/ImageDecoder.hpp"
#include "imaging/io/RawDecoder.hpp"
#include "platform/Error.hpp"

using namespace quarel;

namespace {

const std::string& inputFile() {
    // Never destroyed, so that the clean-up at exit can still name it.
    static const std::string& path = *new std::string([] {
        char folder[] = "/tmp/quarel-fuzz-image-XXXXXX";
        if (!::mkdtemp(folder)) std::abort();
        std::string file = std::string(folder) + "/input";
        std::atexit([] {
            ::unlink(inputFile().c_str());
            ::rmdir(std::filesystem::path(inputFile()).parent_path().c_str());
        });
        return file;
    }());
    return path;
}

void write(const uint8_t* data, size_t size) {
    int fd = ::open(inputFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (size_t done = 0; done < size;) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    write(data, size);
    try {
        const Image image = decodeImageFile(inputFile(), ColorHandling::workingSpace, "无法解码图片");
        const PixelRect extent = image.extent();
        const PixelRect corner{0, 0, std::min(extent.width, 8), std::min(extent.height, 8)};
        std::vector<float> pixels(static_cast<size_t>(corner.width) * corner.height * 4);
        image.render(corner, pixels.data(), static_cast<size_t>(corner.width) * 4 * sizeof(float));
    } catch (const QuarelError&) {
    }
    try {
        const auto raw = RawDecoder::open(inputFile(), "本机 RAW 解码器不支持此文件");
        raw->cameraModel();
        raw->nativeWidth();
        raw->nativeHeight();
    } catch (const QuarelError&) {
    }
    return 0;
}
