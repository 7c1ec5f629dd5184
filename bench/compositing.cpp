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
#include <random>
#include <string>
#include <vector>

#include "history/EditingOperations.hpp"
#include "masks/LayerChanges.hpp"
#include "test_photo.hpp"
#include "rendering/LayerCompositing.hpp"

namespace {

using namespace quarel;

using quarel::bench::testJpeg;

// A stroke of a hand's length: a random walk of 40 points.
BrushStroke randomStroke(std::mt19937& random) {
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

Photo layeredPhoto(const std::string& path) {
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
