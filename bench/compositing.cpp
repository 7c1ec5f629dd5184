// Composing a layer stack on a 24-megapixel photo (a real photo scaled to
// 6000 × 4000): a global layer (exposure, contrast, saturation, curve,
// colour mixer) and two masked layers of 50 strokes each with feather 0.1
// and expansion 0.05, one limited by luminance, one by colour. `image` is
// rendered to a float buffer at full size and at long edge 2048. "Warm"
// keeps the renderer, so the decoded source comes from its cache; "cold"
// makes a fresh renderer every time, decode included. peakRSS_MB is the
// process's peak resident memory so far.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_photo.hpp"
#include "rendering/LayerCompositing.hpp"

namespace {

using namespace quarel;

using quarel::bench::layeredPhoto;
using quarel::bench::testJpeg;

void composeAndRender(benchmark::State& state, std::optional<double> edge, bool cold) {
    const std::string& path = testJpeg();
    if (!std::filesystem::exists(path)) {
        state.SkipWithError("no test photo: install mate-backgrounds and the vips tool");
        return;
    }
    const Photo photo = layeredPhoto(path);
    auto renderer = std::make_unique<Renderer>();
    renderer->source(path, 0, 0, 0, std::nullopt);  // the warm runs start with the source cached
    std::vector<float> buffer;
    for (auto _ : state) {
        if (cold) renderer = std::make_unique<Renderer>();
        bench::renderWhole(image(*renderer, photo, edge, false, std::nullopt, false, {}), buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.counters["peakRSS_MB"] = bench::peakRSSMegabytes();
}

void FullSizeWarm(benchmark::State& state) {
    composeAndRender(state, std::nullopt, false);
}
void LongEdge2048Warm(benchmark::State& state) {
    composeAndRender(state, 2048, false);
}
void FullSizeCold(benchmark::State& state) {
    composeAndRender(state, std::nullopt, true);
}
void LongEdge2048Cold(benchmark::State& state) {
    composeAndRender(state, 2048, true);
}

}  // namespace

BENCHMARK(LongEdge2048Warm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(LongEdge2048Cold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(FullSizeWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(FullSizeCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
