// `preview` at long edge 1600 through the real client on the 24-megapixel
// test photo with the compositing benchmark's layer stack. "Cold": the first
// render after the service starts (decode included); "warm": the decoded
// source cached, one `mask-adjust` on the top layer between previews (not
// timed). serviceRSS_MB is the service's peak resident memory.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "client.hpp"
#include "platform/Files.hpp"
#include "storage/Library.hpp"
#include "test_photo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarel;

struct Fixture {
    Fixture() {
        char pattern[] = "/tmp/quarel-bench-XXXXXX";
        root = mkdtemp(pattern);
        createDirectories(root / "inbox");
        createDirectories(root / "outbox");
        Library library;
        library.photos.push_back(bench::layeredPhoto(bench::testJpeg()));
        photo = library.photos.front().id;
        Storage::save(library, root);
    }
    ~Fixture() {
        stop();
        fs::remove_all(root);
    }

    Json run(const std::vector<std::string>& arguments) {
        return bench::runClient(root, arguments, root / "answer.json");
    }
    bool preview() {
        const fs::path output = root / ("preview-" + std::to_string(++previews) + ".png");
        return run({"preview", photo, "--output", output.string()}).at("ok") == true;
    }
    // VmHWM of the running service, in megabytes.
    double servicePeakMB() const {
        std::ifstream status("/proc/" + std::to_string(bench::servicePid(root)) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
        return 0;
    }
    void stop() { bench::stopService(root); }

    fs::path root;
    std::string photo;
    int previews = 0;
};

void PreviewCold(benchmark::State& state) {
    if (!fs::exists(bench::testJpeg())) return state.SkipWithError("no test photo: install mate-backgrounds");
    Fixture fixture;
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fixture.stop();
        state.ResumeTiming();
        if (!fixture.preview()) state.SkipWithError("preview refused");
        state.PauseTiming();
        peak = std::max(peak, fixture.servicePeakMB());
        state.ResumeTiming();
    }
    state.counters["serviceRSS_MB"] = peak;
}

void PreviewWarm(benchmark::State& state) {
    if (!fs::exists(bench::testJpeg())) return state.SkipWithError("no test photo: install mate-backgrounds");
    Fixture fixture;
    fixture.preview();
    const std::string group = fixture.run({"begin", fixture.photo}).at("group");
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string values = "{\"exposure\":" + std::string(++i % 2 ? "0.5" : "0.7") + "}";
        fixture.run({"mask-adjust", fixture.photo, "--mask", "m2", "--group", group, "--values", values});
        state.ResumeTiming();
        if (!fixture.preview()) state.SkipWithError("preview refused");
    }
    state.counters["serviceRSS_MB"] = fixture.servicePeakMB();
}

}  // namespace

BENCHMARK(PreviewCold)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(PreviewWarm)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

BENCHMARK_MAIN();
