// What a person's screen asks of the service, through the real client on the
// compositing benchmark's 24-megapixel stack (a global step and two masked
// layers of 50 strokes): opening a photo for drafts (the first draft after
// the service starts: decode, stand-in, masks), a slider step as a page makes
// it (a JPEG draft at long edge 1600 with unrecorded photo-wide values, then
// with a masked layer's values), a stroke's live frame (made, then reused),
// and the exact preview at 1600 beside them. DraftDifference reports how far
// a draft is from the exact preview at the same long edge, in 8-bit sRGB:
// mean and 99th percentile of |Δ| over the components, in 255ths.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "imaging/io/ImageDecoder.hpp"
#include "layered_library.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarel;

constexpr const char* kEdge = "1600";

bool ok(const Json& answer) { return answer.at("ok") == true; }

Json draft(bench::LayeredLibrary& library, const std::vector<std::string>& extra) {
    std::vector<std::string> arguments{"preview", library.photo, "--output", library.output("jpg"), "--draft",
                                       "true", "--format", "jpeg", "--long-edge", kEdge};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return library.run(arguments);
}

// A slider at `step`: values a page would send while it is dragged.
std::string exposure(int step) {
    std::string values = "{\"exposure\":";
    values += std::to_string(0.2 + 0.01 * (step % 40));
    return values += "}";
}

// A hand's stroke of 100 points across the photo.
std::string strokeJson() {
    std::string points;
    for (int i = 0; i < 100; ++i) {
        const double t = i / 99.0;
        points += (i ? "," : "") + std::string("{\"x\":") + std::to_string(0.2 + 0.6 * t) +
                  ",\"y\":" + std::to_string(0.5 + 0.2 * std::sin(6 * t)) + "}";
    }
    return "{\"points\":[" + points + "],\"radius\":0.03,\"hardness\":0.5,\"opacity\":0.8,\"mode\":\"add\"}";
}

#define NEEDS_PHOTO()                                                                   \
    if (!fs::exists(bench::testJpeg())) {                                               \
        state.SkipWithError("no test photo: install mate-backgrounds and the vips tool"); \
        return;                                                                         \
    }

void DraftOpen(benchmark::State& state) {
    NEEDS_PHOTO();
    bench::LayeredLibrary library;
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        library.stop();
        library.run({"status"});  // the service started, nothing of the photo loaded
        state.ResumeTiming();
        if (!ok(draft(library, {}))) state.SkipWithError("draft refused");
        state.PauseTiming();
        peak = std::max(peak, library.servicePeakMB());
        state.ResumeTiming();
    }
    state.counters["serviceRSS_MB"] = peak;
}

void DraftSliderStep(benchmark::State& state, bool masked) {
    NEEDS_PHOTO();
    bench::LayeredLibrary library;
    draft(library, {});
    int step = 0;
    for (auto _ : state) {
        const std::string values = exposure(++step);
        const Json answer = masked ? draft(library, {"--layer-values", "{\"m1\":{\"values\":" + values + "}}"})
                                   : draft(library, {"--values", values});
        if (!ok(answer) || answer.at("preview").at("draft") != true) state.SkipWithError("not drawn as a draft");
    }
    state.counters["serviceRSS_MB"] = library.servicePeakMB();
}
void DraftSliderStepGlobal(benchmark::State& state) { DraftSliderStep(state, false); }
void DraftSliderStepMasked(benchmark::State& state) { DraftSliderStep(state, true); }

Json strokePreview(bench::LayeredLibrary& library, const std::string& stroke) {
    return library.run({"mask-stroke-preview", library.photo, "--mask", "m1", "--stroke", stroke, "--output",
                        library.output("jpg"), "--long-edge", kEdge, "--format", "jpeg"});
}

// The frame made: each run follows a recorded step, so the frame is new.
void StrokePreviewFirstFrame(benchmark::State& state) {
    NEEDS_PHOTO();
    bench::LayeredLibrary library;
    draft(library, {});
    const std::string stroke = strokeJson();
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        library.run({"mask-adjust", library.photo, "--mask", "m1", "--source", "user", "--values", exposure(++step)});
        state.ResumeTiming();
        const Json answer = strokePreview(library, stroke);
        if (!ok(answer) || answer.at("strokePreview").at("frameReused") != false) state.SkipWithError("no new frame");
    }
}

void StrokePreviewReused(benchmark::State& state) {
    NEEDS_PHOTO();
    bench::LayeredLibrary library;
    const std::string stroke = strokeJson();
    strokePreview(library, stroke);
    for (auto _ : state) {
        const Json answer = strokePreview(library, stroke);
        if (!ok(answer) || answer.at("strokePreview").at("frameReused") != true) state.SkipWithError("frame not reused");
    }
}

void ExactPreview(benchmark::State& state) {
    NEEDS_PHOTO();
    bench::LayeredLibrary library;
    library.run({"preview", library.photo, "--output", library.output("png")});
    int step = 0;
    for (auto _ : state) {
        state.PauseTiming();
        library.run({"mask-adjust", library.photo, "--mask", "m2", "--source", "user", "--values", exposure(++step)});
        state.ResumeTiming();
        if (!ok(library.run({"preview", library.photo, "--output", library.output("png")})))
            state.SkipWithError("preview refused");
    }
}

// 8-bit sRGB samples of a PNG the service wrote, as 0..255.
std::vector<float> samples(const std::string& path, PixelRect& extent) {
    const Image image = decodeImageFile(path, ColorHandling::none, "无法读取预览");
    extent = image.extent();
    std::vector<float> pixels(std::size_t(extent.width) * extent.height * 4);
    image.render(extent, pixels.data(), std::size_t(extent.width) * 4 * sizeof(float));
    for (float& v : pixels) v *= 255;
    return pixels;
}

void DraftDifference(benchmark::State& state) {
    NEEDS_PHOTO();
    bench::LayeredLibrary library;
    for (auto _ : state) {
        const std::string exact = library.output("png"), drafted = library.output("png");
        const bool rendered =
            ok(library.run({"preview", library.photo, "--output", exact, "--long-edge", kEdge})) &&
            ok(library.run({"preview", library.photo, "--output", drafted, "--long-edge", kEdge, "--draft", "true"}));
        if (!rendered) return state.SkipWithError("preview refused");
        PixelRect a, b;
        const std::vector<float> x = samples(exact, a), y = samples(drafted, b);
        if (a.width != b.width || a.height != b.height) return state.SkipWithError("sizes differ");
        std::vector<float> differences;
        differences.reserve(x.size() / 4 * 3);
        for (std::size_t i = 0; i < x.size(); i += 4)
            for (std::size_t c = 0; c < 3; ++c) differences.push_back(std::abs(x[i + c] - y[i + c]));
        double sum = 0;
        for (float d : differences) sum += d;
        std::sort(differences.begin(), differences.end());
        state.counters["mean_255ths"] = sum / double(differences.size());
        state.counters["p99_255ths"] = differences[std::size_t(0.99 * double(differences.size() - 1))];
    }
}

}  // namespace

BENCHMARK(DraftOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(DraftSliderStepGlobal)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(DraftSliderStepMasked)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(StrokePreviewFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(StrokePreviewReused)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(ExactPreview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(DraftDifference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
