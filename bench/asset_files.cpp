// Fingerprinting and preserving a large original, against `sha256sum` on the
// same file: throughput, and peak resident memory, which must not grow with
// the file's size. Files of 64 MiB and 1 GiB are made in a temporary folder
// (QUAREL_BENCH_DIR, else the system's) and removed at exit; the page cache
// is warm for every contender.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "projects/OriginalAsset.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class BenchFiles {
public:
    ~BenchFiles() {
        std::error_code error;
        if (!folder_.empty()) fs::remove_all(folder_, error);
    }

    // A file of `mib` MiB of varied bytes, written once, in 1 MiB pieces.
    const fs::path& file(int64_t mib) {
        auto found = files_.find(mib);
        if (found != files_.end()) return found->second;
        fs::path path = folder() / ("original-" + std::to_string(mib) + ".raw");
        std::vector<char> block(1 << 20);
        std::ofstream out(path, std::ios::binary);
        for (int64_t i = 0; i < mib; ++i) {
            for (size_t j = 0; j < block.size(); ++j) block[j] = static_cast<char>((i * 7919 + j * 31) >> 3);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        return files_[mib] = path;
    }

    fs::path library() { return folder() / "library"; }

private:
    const fs::path& folder() {
        if (folder_.empty()) {
            const char* base = std::getenv("QUAREL_BENCH_DIR");
            std::string pattern = (fs::path(base ? base : fs::temp_directory_path().c_str()) /
                                   "quarel-bench-XXXXXX").string();
            if (!::mkdtemp(pattern.data())) std::abort();
            folder_ = pattern;
        }
        return folder_;
    }

    fs::path folder_;
    std::map<int64_t, fs::path> files_;
};

BenchFiles files;

// Peak resident memory since the last reset, in MiB.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakMemoryMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void report(benchmark::State& state, int64_t bytes, double peakMiB) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
    state.counters["peak_rss_MiB"] = peakMiB;
}

void Fingerprint(benchmark::State& state) {
    const fs::path& file = files.file(state.range(0));
    quarel::OriginalAsset::fingerprint(file);  // warm the page cache
    resetPeakMemory();
    for (auto _ : state) benchmark::DoNotOptimize(quarel::OriginalAsset::fingerprint(file));
    report(state, state.range(0) << 20, peakMemoryMiB());
}

// Copy, digest and flush to disk; the copy is removed between runs.
void Preserve(benchmark::State& state) {
    const fs::path& file = files.file(state.range(0));
    quarel::OriginalAsset::fingerprint(file);
    resetPeakMemory();
    for (auto _ : state) {
        quarel::PreservedOriginal kept = quarel::OriginalAsset::preserve(file, files.library());
        state.PauseTiming();
        std::error_code error;
        fs::remove_all(fs::path(kept.managedPath).parent_path(), error);
        state.ResumeTiming();
    }
    report(state, state.range(0) << 20, peakMemoryMiB());
}

void Sha256sum(benchmark::State& state) {
    std::string path = files.file(state.range(0)).string();
    char program[] = "/usr/bin/sha256sum";
    char* argv[] = {program, path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    quarel::OriginalAsset::fingerprint(path);  // warm the page cache
    for (auto _ : state) {
        pid_t pid;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start sha256sum");
            break;
        }
        int status;
        ::waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    // No memory figure: a spawned child's peak counts pages it shared with
    // this process before exec. `/usr/bin/time sha256sum FILE` gives it.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (state.range(0) << 20));
}

}  // namespace

BENCHMARK(Sha256sum)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Fingerprint)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(Preserve)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
