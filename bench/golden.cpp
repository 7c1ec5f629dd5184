// Golden comparison of the compositing benchmark's composite: "write FILE"
// keeps the full-size composite's linear floats, "compare FILE" renders it
// again and prints the largest difference per component, so that a change
// of the rendering code can be checked against the pixels before it.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "rendering/LayerCompositing.hpp"
#include "test_photo.hpp"

int main(int argc, char** argv) {
    using namespace quarel;
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "write" && mode != "compare") {
        std::fprintf(stderr, "usage: bench_golden write|compare FILE\n");
        return 2;
    }
    Renderer renderer;
    std::vector<float> pixels;
    bench::renderWhole(image(renderer, bench::layeredPhoto(bench::testJpeg()), std::nullopt, false, std::nullopt,
                             false, {}),
                       pixels);
    const std::size_t bytes = pixels.size() * sizeof(float);
    if (mode == "write") {
        std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(pixels.data()), bytes);
        return 0;
    }
    std::vector<float> golden(pixels.size());
    std::ifstream in(argv[2], std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(golden.data()), bytes)) {
        std::fprintf(stderr, "%s does not hold a composite of this size\n", argv[2]);
        return 1;
    }
    double largest = 0, sum = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const double d = std::abs(double(pixels[i]) - golden[i]);
        sum += d;
        if (!(d <= largest)) largest = d, at = i;
    }
    std::printf("largest difference %.3g (component %zu), mean %.3g\n", largest, at,
                sum / double(pixels.size()));
    return largest <= 1e-3 ? 0 : 1;
}
