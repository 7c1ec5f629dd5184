// The service's peak memory (VmHWM) for a full-size `reference` of a
// 100-megapixel photo, alone and two at once, through the real client, with
// the bytes it held per pixel of one photo. The photo is the test photo
// scaled up to 12000 × 8334 with the vips tool, made once.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "client.hpp"
#include "layered_library.hpp"
#include "records/Photo.hpp"
#include "test_photo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarel;

constexpr int kWidth = 12000, kHeight = 8334;

const std::string& largePhoto() {
    static const std::string path = [] {
        const std::string out = std::string(QUAREL_BENCH_DATA) + "/photo-12000x8334.jpg";
        const std::string& base = bench::testJpeg();
        if (!fs::exists(out) && fs::exists(base)) {
            const std::string command = "vips resize '" + base + "' '" + out + "[Q=90]' " +
                                        std::to_string(kWidth / 6000.0) + " --vscale " +
                                        std::to_string(kHeight / 4000.0) + " >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0) fs::remove(out);
        }
        return out;
    }();
    return path;
}

// A library of the one large photo; the service starts with the first command.
struct LargeLibrary : bench::LayeredLibrary {
    LargeLibrary() : LayeredLibrary(Photo(largePhoto())) {}

    // `count` full-size references at once, each through its own client; true when all files were
    // written. A client may give up waiting on a loaded machine: the service still writes its file.
    bool references(int count) {
        std::vector<pid_t> clients;
        std::vector<fs::path> answers, files;
        for (int i = 0; i < count; ++i) {
            const std::string output = (root / ("reference-" + std::to_string(++outputs) + ".png")).string();
            files.push_back(output);
            answers.push_back(root / ("answer-" + std::to_string(outputs) + ".json"));
            std::vector<std::string> store{std::string(QUAREL_BIN_DIR) + "/ravelith", "--data-dir", root.string(),
                                           "reference", photo, "--output", output};
            std::vector<char*> argv;
            for (auto& a : store) argv.push_back(a.data());
            argv.push_back(nullptr);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 1, answers.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
            pid_t pid;
            if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) clients.push_back(pid);
            posix_spawn_file_actions_destroy(&actions);
        }
        for (pid_t pid : clients) waitpid(pid, nullptr, 0);
        for (int waited = 0; waited < 1800; ++waited) {
            if (std::all_of(files.begin(), files.end(), [](const fs::path& f) { return fs::exists(f); })) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the answers follow the files
        return int(clients.size()) == count &&
               std::all_of(files.begin(), files.end(), [](const fs::path& f) { return fs::exists(f); });
    }
};

// `state.range(0)` references at once, each iteration on a freshly started service.
void FullSizeReference(benchmark::State& state) {
    if (!fs::exists(largePhoto())) return state.SkipWithError("no test photo: install mate-backgrounds");
    const int count = int(state.range(0));
    LargeLibrary fixture;
    double peak = 0;
    for (auto _ : state) {
        if (!fixture.references(count)) {
            state.SkipWithError("reference refused");
            break;
        }
        state.PauseTiming();
        peak = std::max(peak, fixture.servicePeakMB() * 1024 * 1024);
        fixture.stop();
        state.ResumeTiming();
    }
    state.counters["servicePeak_MB"] = peak / 1e6;
    state.counters["bytesPerPixel"] = peak / (double(kWidth) * kHeight);
}

}  // namespace

BENCHMARK(FullSizeReference)->Arg(1)->Arg(2)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

BENCHMARK_MAIN();
