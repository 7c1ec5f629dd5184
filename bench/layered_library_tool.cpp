// Writes the compositing benchmark's library (the 24-megapixel photo with a
// global step and two masked layers of 50 strokes) into the folder given, for
// benchmarks that drive the service from outside, such as the browser's.
#include <cstdio>
#include <filesystem>

#include "platform/Files.hpp"
#include "storage/Library.hpp"
#include "test_photo.hpp"

int main(int argc, char** argv) {
    using namespace quarel;
    if (argc != 2) {
        std::fprintf(stderr, "用法：layered-library 资料库文件夹\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    if (!std::filesystem::exists(bench::testJpeg())) {
        std::fprintf(stderr, "没有测试照片：请安装 mate-backgrounds 与 vips 工具\n");
        return 1;
    }
    createDirectories(root / "inbox");
    createDirectories(root / "outbox");
    Library library;
    library.photos.push_back(bench::layeredPhoto(bench::testJpeg()));
    Storage::save(library, root);
    std::printf("%s\n", library.photos.front().id.c_str());
    return 0;
}
