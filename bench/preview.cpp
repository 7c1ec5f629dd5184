// `preview` at long edge 1600 through the real client on the 24-megapixel
// test photo with the compositing benchmark's layer stack. "Cold": the first
// render after the service starts (decode included); "warm": the decoded
// source cached, one `mask-adjust` on the top layer between previews (not
// timed). serviceRSS_MB is the service's peak resident memory.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>

#include "layered_library.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarel;

// The preview as a page asks for it by default: a new PNG at long edge 1600.
bool preview(bench::LayeredLibrary& library) {
    return library.run({"preview", library.photo, "--output", library.output("png")}).at("ok") == true;
}

void PreviewCold(benchmark::State& state) {
    if (!fs::exists(bench::testJpeg())) return state.SkipWithError("no test photo: install mate-backgrounds");
    bench::LayeredLibrary fixture;
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.stop();
        state.ResumeTiming();
        if (!preview(fixture)) state.SkipWithError("preview refused");
        state.PauseTiming();
        peak = std::max(peak, fixture.servicePeakMB());
        state.ResumeTiming();
    }
    state.counters["serviceRSS_MB"] = peak;
}

void PreviewWarm(benchmark::State& state) {
    if (!fs::exists(bench::testJpeg())) return state.SkipWithError("no test photo: install mate-backgrounds");
    bench::LayeredLibrary fixture;
    preview(fixture);
    const std::string group = fixture.run({"begin", fixture.photo}).at("group");
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string values = "{\"exposure\":" + std::string(++i % 2 ? "0.5" : "0.7") + "}";
        fixture.run({"mask-adjust", fixture.photo, "--mask", "m2", "--group", group, "--values", values});
        state.ResumeTiming();
        if (!preview(fixture)) state.SkipWithError("preview refused");
    }
    state.counters["serviceRSS_MB"] = fixture.servicePeakMB();
}

}  // namespace

BENCHMARK(PreviewCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(PreviewWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
