// The live mask frame on a 24-megapixel photo (a real photo scaled to
// 6000 × 4000) with a global layer below and a masked layer "m2" above the
// painted masked layer "m1", at long edge 1600. Construction is measured
// with the worker's source already decoded ("warm", as after a preview) and
// with a fresh worker ("cold", decode included). An update is `render` of a
// raster at the frame's size into the half-float bitmap (and the mask
// bitmap); "StrokeAndUpdate" also paints a 100-point stroke into the raster
// and takes its snapshot, as one step of live painting does.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "masks/raster/BrushRaster.hpp"
#include "rendering/InteractiveFrame.hpp"
#include "rendering/LayerCompositing.hpp"
#include "test_photo.hpp"

namespace {

using namespace quarel;

using quarel::bench::layeredPhoto;
using quarel::bench::testJpeg;

constexpr double kEdge = 1600;

// A stroke of 100 points, a random walk.
BrushStroke hundredPoints(std::mt19937& random) {
    std::uniform_real_distribution<double> step(-0.01, 0.01);
    BrushStroke stroke{{}, 0.03, 0.5, 0.8, "add"};
    MaskPoint p{0.5, 0.5};
    for (int i = 0; i < 100; ++i) {
        stroke.points.push_back(p);
        p = {std::clamp(p.x + step(random), 0.0, 1.0), std::clamp(p.y + step(random), 0.0, 1.0)};
    }
    return stroke;
}

// The raster the service paints: the frame's size, seeded with the layer's recorded strokes.
std::unique_ptr<BrushRaster> seededRaster(const Photo& photo, const InteractiveFrame::Update& size) {
    auto raster = std::make_unique<BrushRaster>(Size{double(size.mask.width), double(size.mask.height)});
    for (const PhotoMask& layer : visibleLayers(photo, {}))
        if (layer.id == "m1")
            for (const BrushStroke& stroke : layer.strokes) raster->paint(stroke, false);
    return raster;
}

void peakMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peakRSS_MB"] = double(usage.ru_maxrss) / 1024;
}

bool havePhoto(benchmark::State& state) {
    if (std::filesystem::exists(testJpeg())) return true;
    state.SkipWithError("no test photo: install mate-backgrounds and the vips tool");
    return false;
}

void Construction(benchmark::State& state, bool cold) {
    if (!havePhoto(state)) return;
    const Photo photo = layeredPhoto(testJpeg());
    auto worker = std::make_unique<Renderer>();
    worker->source(testJpeg(), 0, 0, 0, std::nullopt);
    for (auto _ : state) {
        if (cold) worker = std::make_unique<Renderer>();
        auto frame = std::make_shared<InteractiveFrame>(photo, "m1", *worker, kEdge, Visibility{});
        benchmark::DoNotOptimize(frame.get());
    }
    peakMemory(state);
}

void ConstructionWarm(benchmark::State& state) { Construction(state, false); }
void ConstructionCold(benchmark::State& state) { Construction(state, true); }

void Updates(benchmark::State& state, bool paint) {
    if (!havePhoto(state)) return;
    const Photo photo = layeredPhoto(testJpeg());
    Renderer worker;
    auto frame = std::make_shared<InteractiveFrame>(photo, "m1", worker, kEdge, Visibility{});
    std::unique_ptr<BrushRaster> raster = seededRaster(photo, frame->render(Image()));
    std::mt19937 random(11);
    Image snapshot = raster->snapshot();
    for (auto _ : state) {
        if (paint) {
            raster->paint(hundredPoints(random), false);
            snapshot = raster->snapshot();
        }
        InteractiveFrame::Update update = frame->render(snapshot);
        benchmark::DoNotOptimize(update.image.pixels.data());
    }
    state.counters["width"] = double(raster->size().width);
    state.counters["height"] = double(raster->size().height);
    peakMemory(state);
}

void Update(benchmark::State& state) { Updates(state, false); }
void StrokeAndUpdate(benchmark::State& state) { Updates(state, true); }

}  // namespace

BENCHMARK(ConstructionWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(ConstructionCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Update)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(StrokeAndUpdate)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

BENCHMARK_MAIN();
