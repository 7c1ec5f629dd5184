// Rendering speed on a 24-megapixel JPEG (a real photo scaled to 6000 × 4000):
// (a) decode into the working space and render to a float buffer;
// (b) the same with all ten adjustment steps active. Each iteration uses a
// fresh renderer, so the decode is always included. peakRSS_MB is the
// process's peak resident memory so far.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_photo.hpp"
#include "rendering/Renderer.hpp"

namespace {

using quarel::bench::testJpeg;

const quarel::Values kAllSteps{
    {"exposure", 0.3},    {"temperature", 20},     {"tint", 5},         {"contrast", 25},
    {"highlights", -30},  {"shadows", 20},         {"whites", 10},      {"blacks", -10},
    {"saturation", 15},   {"vibrance", 20},        {"hsl.red.hue", 10}, {"hsl.blue.saturation", -20},
    {"hsl.green.luminance", 15}, {"curve.shadow", -5}, {"curve.mid", 10}, {"noise", 30},
    {"sharpness", 40},    {"vignette", 25},
};

void decodeAndRender(benchmark::State& state, bool adjust) {
    const std::string& path = testJpeg();
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("no test photo: install mate-backgrounds and the vips tool");
        return;
    }
    std::vector<float> buffer;
    for (auto _ : state) {
        quarel::Renderer renderer;
        quarel::Image image = renderer.source(path, 0, 0, 0, std::nullopt);
        if (adjust) image = renderer.adjusted(image, kAllSteps);
        quarel::bench::renderWhole(image, buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["peakRSS_MB"] = quarel::bench::peakRSSMegabytes();
}

void DecodeAndRender(benchmark::State& state) { decodeAndRender(state, false); }
void DecodeAdjustAndRender(benchmark::State& state) { decodeAndRender(state, true); }

}  // namespace

BENCHMARK(DecodeAndRender)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(DecodeAdjustAndRender)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

BENCHMARK_MAIN();
