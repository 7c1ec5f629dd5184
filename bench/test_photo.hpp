// What the rendering benchmarks share: the 6000 × 4000 test JPEG, made once
// from a real photo of the mate-backgrounds package with the vips tool, the
// layer stack they compose on it, the rendering of a result to memory and
// the peak memory counter.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "history/EditingOperations.hpp"
#include "imaging/engine/Image.hpp"
#include "masks/LayerChanges.hpp"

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

// A stroke of a hand's length: a random walk of 40 points.
inline BrushStroke randomStroke(std::mt19937& random) {
    std::uniform_real_distribution<double> unit(0, 1), step(-0.015, 0.015);
    BrushStroke stroke{{},
                       0.01 + 0.04 * unit(random),
                       unit(random),
                       0.5 + 0.5 * unit(random),
                       unit(random) < 0.85 ? "add" : "erase"};
    MaskPoint p{0.1 + 0.8 * unit(random), 0.1 + 0.8 * unit(random)};
    for (int i = 0; i < 40; ++i) {
        stroke.points.push_back(p);
        p = {std::clamp(p.x + step(random), 0.0, 1.0), std::clamp(p.y + step(random), 0.0, 1.0)};
    }
    return stroke;
}

// A global layer (exposure, contrast, saturation, curve, colour mixer) and
// two masked layers "m1" and "m2" of 50 strokes each with feather 0.1 and
// expansion 0.05, one limited by luminance, one by colour.
inline Photo layeredPhoto(const std::string& path) {
    Photo photo(path);
    apply(photo,
          {{"exposure", 0.3},
           {"contrast", 20},
           {"saturation", 10},
           {"curve.mid", 10},
           {"curve.shadow", -5},
           {"hsl.orange.saturation", 15},
           {"hsl.blue.hue", -10},
           {"hsl.green.luminance", 10}},
          "user", "全局");
    std::mt19937 random(7);
    struct Masked {
        const char* id;
        Values values;
        Values refinements;
    };
    const Masked masked[] = {
        {"m1",
         {{"exposure", 0.6}, {"shadows", 30}},
         {{"expansion", 0.05}, {"lumaMin", 0.2}, {"lumaMax", 0.8}}},
        {"m2",
         {{"saturation", -30}, {"temperature", 15}},
         {{"expansion", 0.05}, {"colorHue", 0.08}, {"colorTolerance", 0.1}}},
    };
    for (const Masked& layer : masked) {
        applyMask(photo, MaskChange("create", layer.id), "user");
        for (int i = 0; i < 50; ++i)
            applyMask(photo, MaskChange("stroke", layer.id, {}, {}, randomStroke(random)), "user");
        applyMask(photo, MaskChange("adjust", layer.id, {}, {}, {}, layer.values), "user");
        applyMask(photo, MaskChange("settings", layer.id, {}, {}, {}, {}, {}, {}, 0.1, layer.refinements),
                  "user");
    }
    return photo;
}

}  // namespace quarel::bench
