// The 6000 × 4000 test JPEG the rendering benchmarks share, made once from a
// real photo of the mate-backgrounds package with the vips tool.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace quarel::bench
