// Golden comparison of the compositing benchmark's composite: "write FILE"
// keeps the full-size composite's linear floats, "compare FILE" renders it
// again and prints the largest difference per component, so that a change
// of the rendering code can be checked against the pixels before it.
// "compare FILE EDGE" compares the composite at that long edge with the
// kept one reduced by libvips' Lanczos-3.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/ops/Resampling.hpp"
#include "rendering/LayerCompositing.hpp"
#include "rendering/OutputGeometry.hpp"
#include "test_photo.hpp"

int main(int argc, char** argv) {
    using namespace quarel;
    const std::string mode = argc >= 3 ? argv[1] : "";
    if ((mode != "write" || argc != 3) && (mode != "compare" || argc > 4)) {
        std::fprintf(stderr, "usage: golden write FILE | compare FILE [EDGE]\n");
        return 2;
    }
    const std::optional<double> edge = argc == 4 ? std::optional<double>(std::atof(argv[3])) : std::nullopt;
    Renderer renderer;
    std::vector<float> pixels;
    const Image composite =
        image(renderer, bench::layeredPhoto(bench::testJpeg()), std::nullopt, false, std::nullopt, false, {});
    const PixelRect full = composite.extent();
    bench::renderWhole(edge ? resized(composite, edge) : composite, pixels);
    std::vector<float> golden(std::size_t(full.width) * full.height * 4);
    if (mode == "write") {
        std::ofstream(argv[2], std::ios::binary)
            .write(reinterpret_cast<const char*>(pixels.data()), pixels.size() * sizeof(float));
        return 0;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(golden.data()), golden.size() * sizeof(float))) {
        std::fprintf(stderr, "%s does not hold a composite of this size\n", argv[2]);
        return 1;
    }
    if (edge) {
        const double s = *edge / std::max(full.width, full.height);
        const int width = int(std::max(std::round(s * full.width), 1.0));
        const int height = int(std::max(std::round(s * full.height), 1.0));
        const Image kept = Image::fromRGBA(golden.data(), full.width, full.height, std::size_t(full.width) * 16);
        std::vector<float> reduced;
        bench::renderWhole(lanczosScaledTo(kept.clampedToExtent(), width, height),
                           reduced);
        golden = std::move(reduced);
    }
    double largest = 0, sum = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const double d = std::abs(double(pixels[i]) - golden[i]);
        sum += d;
        if (!(d <= largest)) largest = d, at = i;
    }
    const double scale = edge ? *edge / std::max(full.width, full.height) : 1;
    const std::size_t width = std::size_t(std::max(std::round(scale * full.width), 1.0));
    std::printf("largest difference %.3g (pixel %zu, %zu), mean %.3g\n", largest, at / 4 % width, at / 4 / width,
                sum / double(pixels.size()));
    return largest <= 1e-3 ? 0 : 1;
}
