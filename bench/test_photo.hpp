// What the rendering benchmarks share: the 6000 × 4000 test JPEG, made once
// from a real photo of the mate-backgrounds package with the vips tool, the
// rendering of a result to memory and the peak memory counter.
#pragma once

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/image/Image.hpp"

namespace quarel::bench {

inline const std::string& testJpeg() {
    static const std::string path = [] {
        const char* photo = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";
        std::string out = std::string(QUAREL_BENCH_DATA) + "/photo-6000x4000.jpg";
        if (!std::filesystem::exists(out) && std::filesystem::exists(photo)) {
            std::string command = std::string("vips resize ") + photo + " '" + out +
                                  "[Q=92]' 1.0638298 --vscale 1.2610340 >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) std::filesystem::remove(out);
        }
        return out;
    }();
    return path;
}

// The whole image rendered into `buffer`, as a preview or an export asks for it.
inline void renderWhole(const Image& image, std::vector<float>& buffer) {
    const PixelRect extent = image.extent();
    buffer.resize(std::size_t(extent.width) * extent.height * 4);
    image.render(extent, buffer.data(), std::size_t(extent.width) * 4 * sizeof(float));
}

// The process's peak resident memory so far, in megabytes.
inline double peakRSSMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;
}

}  // namespace quarel::bench
