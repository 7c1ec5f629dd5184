// `preview` at long edge 1600 through the real client on the 24-megapixel
// test photo with the compositing benchmark's layer stack. "Cold": the first
// render after the service starts (decode included); "warm": the decoded
// source cached, one `mask-adjust` on the top layer between previews (not
// timed). serviceRSS_MB is the service's peak resident memory.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Files.hpp"
#include "platform/Json.hpp"
#include "storage/Library.hpp"
#include "test_photo.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace quarel;

const std::string client = std::string(QUAREL_BIN_DIR) + "/ravelith";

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

    Json run(std::vector<std::string> arguments) {
        std::vector<std::string> store{client, "--data-dir", root.string()};
        store.insert(store.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (auto& a : store) argv.push_back(a.data());
        argv.push_back(nullptr);
        const fs::path out = root / "answer.json";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid;
        posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status;
        waitpid(pid, &status, 0);
        return Json::parse(readFile(out));
    }
    bool preview() {
        const fs::path output = root / ("preview-" + std::to_string(++previews) + ".png");
        return run({"preview", photo, "--output", output.string()}).at("ok") == true;
    }
    // VmHWM of the running service, in megabytes.
    double servicePeakMB() const {
        std::ifstream pidFile(root / "pid");
        int pid = 0;
        if (!(pidFile >> pid)) return 0;
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
        return 0;
    }
    void stop() {
        std::ifstream pidFile(root / "pid");
        pid_t pid = 0;
        if (!(pidFile >> pid)) return;
        kill(pid, SIGTERM);
        while (fs::exists(root / "pid")) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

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
