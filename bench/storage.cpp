// Loading and saving the library file: the editor saves after every change,
// so these bound every command's latency. Save is timed to the renamed,
// flushed file. Run with the library root on the disk a real library uses.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <map>

#include "library_generator.hpp"
#include "platform/Files.hpp"
#include "storage/Library.hpp"

namespace {

using namespace quarel;

const Library& libraryOf(size_t photos) {
    static std::map<size_t, Library> made;
    auto found = made.find(photos);
    if (found == made.end())
        found = made.emplace(photos, bench::generateLibrary(bench::LibraryShape{.photos = photos})).first;
    return found->second;
}

// A fresh library root for the run, removed at exit.
struct Root {
    std::filesystem::path path;
    Root() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quarel-bench-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Root() { std::filesystem::remove_all(path); }
};
Root root;

void reportSize(benchmark::State& state) {
    auto size = std::filesystem::file_size(root.path / "library.json");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}

void BM_Save(benchmark::State& state) {
    const Library& library = libraryOf(static_cast<size_t>(state.range(0)));
    for (auto _ : state) Storage::save(library, root.path);
    reportSize(state);
}

void BM_Load(benchmark::State& state) {
    Storage::save(libraryOf(static_cast<size_t>(state.range(0))), root.path);
    for (auto _ : state) {
        Library loaded = Storage::load(root.path);
        // Freeing the records is not part of loading them.
        state.PauseTiming();
        loaded = Library();
        state.ResumeTiming();
    }
    reportSize(state);
}

// The two halves without the file system, to see where time goes.
void BM_Encode(benchmark::State& state) {
    const Library& library = libraryOf(static_cast<size_t>(state.range(0)));
    size_t size = 0;
    for (auto _ : state) size = encodeLibrary(library).size();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}

void BM_Decode(benchmark::State& state) {
    std::string text = encodeLibrary(libraryOf(static_cast<size_t>(state.range(0))));
    for (auto _ : state) {
        Library decoded = decodeLibrary(text);
        state.PauseTiming();
        decoded = Library();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_Save)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Load)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
