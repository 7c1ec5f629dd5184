// The editor service under an agent's load: `ravelith adjust` round trips
// against a warm service, the first command when no service runs, and the
// service's own time per request with and without the library save, on
// generated libraries of 100 and 1,000 photos.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Service.hpp"
#include "client.hpp"
#include "library_generator.hpp"
#include "platform/Files.hpp"
#include "platform/Json.hpp"
#include "storage/Library.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quarel;
using bench::runClient;
using bench::stopService;

// The photo's open group, or a new one begun through `send`.
template <class Send>
std::string openGroup(const Photo& photo, Send send) {
    if (photo.group) return *photo.group;
    return send(Json{{"command", "begin"}, {"photo", photo.id}}).at("group");
}

// A library of `photos` generated photos in a fresh root.
struct Fixture {
    explicit Fixture(size_t photos) {
        char pattern[] = "/tmp/quarel-bench-XXXXXX";
        root = mkdtemp(pattern);
        createDirectories(root / "inbox");
        createDirectories(root / "outbox");
        bench::LibraryShape shape;
        shape.photos = photos;
        library = bench::generateLibrary(shape);
        Storage::save(library, root);
        bytes = fs::file_size(root / "library.json");
    }
    ~Fixture() {
        stopService(root);
        fs::remove_all(root);
    }
    fs::path root;
    Library library;
    uintmax_t bytes = 0;
};

void AdjustRoundTrip(benchmark::State& state) {
    Fixture fixture(static_cast<size_t>(state.range(0)));
    fs::path out = fixture.root / "answer.json";
    std::string photo = fixture.library.photos.front().id;
    std::string group = openGroup(fixture.library.photos.front(), [&](const Json& request) {
        return runClient(fixture.root, {"begin", request.at("photo")}, out);
    });
    int i = 0;
    for (auto _ : state) {
        std::string values = "{\"exposure\":" + std::to_string(++i % 2 ? 0.25 : 0.5) + "}";
        Json answer = runClient(fixture.root, {"adjust", photo, "--group", group, "--values", values}, out);
        if (answer.at("ok") != true) state.SkipWithError("adjust refused");
    }
    state.counters["library_MB"] = double(fixture.bytes) / 1e6;
}
BENCHMARK(AdjustRoundTrip)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(40)->Repetitions(3)->ReportAggregatesOnly(true);

void FirstCommand(benchmark::State& state) {
    Fixture fixture(static_cast<size_t>(state.range(0)));
    fs::path out = fixture.root / "answer.json";
    for (auto _ : state) {
        state.PauseTiming();
        stopService(fixture.root);
        state.ResumeTiming();
        runClient(fixture.root, {"status"}, out);
    }
}
BENCHMARK(FirstCommand)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

// In-process: the service's work for one adjust, save included, and the save alone.
void ServiceRequest(benchmark::State& state) {
    Fixture fixture(static_cast<size_t>(state.range(0)));
    app::Service service(fixture.root);
    std::string photo = fixture.library.photos.front().id;
    std::string group = openGroup(fixture.library.photos.front(), [&](const Json& request) {
        return service.respond(compactJson(request));
    });
    int i = 0;
    for (auto _ : state) {
        Json request = {{"command", "adjust"}, {"photo", photo}, {"group", group},
                        {"values", {{"exposure", ++i % 2 ? 0.25 : 0.5}}}};
        benchmark::DoNotOptimize(service.respond(compactJson(request)));
    }
}
BENCHMARK(ServiceRequest)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Repetitions(3)->ReportAggregatesOnly(true);

void LibrarySave(benchmark::State& state) {
    Fixture fixture(static_cast<size_t>(state.range(0)));
    for (auto _ : state) Storage::save(fixture.library);
    state.counters["library_MB"] = double(fixture.bytes) / 1e6;
}
BENCHMARK(LibrarySave)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
