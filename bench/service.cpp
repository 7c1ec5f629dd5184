// The editor service under load: `ravelith adjust` round trips against a
// warm service (median and p99), the agent's and the person's, the first
// command when no service runs, eight clients adjusting at once, and the
// service's own time per request with its save split into steps, on
// generated libraries of 100 and 1,000 photos.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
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

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The value below which `share` of the figures lie.
double percentile(std::vector<double> figures, double share) {
    std::sort(figures.begin(), figures.end());
    return figures.empty() ? 0 : figures[std::min(figures.size() - 1, size_t(share * double(figures.size())))];
}

void AdjustRoundTrip(benchmark::State& state) {
    Fixture fixture(static_cast<size_t>(state.range(0)));
    fs::path out = fixture.root / "answer.json";
    std::string photo = fixture.library.photos.front().id;
    std::string group = openGroup(fixture.library.photos.front(), [&](const Json& request) {
        return runClient(fixture.root, {"begin", request.at("photo")}, out);
    });
    int i = 0;
    std::vector<double> times;
    for (auto _ : state) {
        std::string values = "{\"exposure\":" + std::to_string(++i % 2 ? 0.25 : 0.5) + "}";
        auto start = Clock::now();
        Json answer = runClient(fixture.root, {"adjust", photo, "--group", group, "--values", values}, out);
        times.push_back(milliseconds(Clock::now() - start));
        if (answer.at("ok") != true) state.SkipWithError("adjust refused");
    }
    state.counters["library_MB"] = double(fixture.bytes) / 1e6;
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
}
BENCHMARK(AdjustRoundTrip)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(200);

// The person's adjust: no group, each step recorded as a named point.
void PersonAdjustRoundTrip(benchmark::State& state) {
    Fixture fixture(static_cast<size_t>(state.range(0)));
    fs::path out = fixture.root / "answer.json";
    std::string photo = fixture.library.photos.front().id;
    int i = 0;
    std::vector<double> times;
    for (auto _ : state) {
        std::string values = "{\"exposure\":" + std::to_string(++i % 2 ? 0.25 : 0.5) + "}";
        auto start = Clock::now();
        Json answer = runClient(fixture.root, {"adjust", photo, "--source", "user", "--values", values}, out);
        times.push_back(milliseconds(Clock::now() - start));
        if (answer.at("ok") != true) state.SkipWithError("adjust refused");
    }
    state.counters["median_ms"] = percentile(times, 0.5);
    state.counters["p99_ms"] = percentile(times, 0.99);
}
BENCHMARK(PersonAdjustRoundTrip)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// Eight clients, each adjusting its own photo, as fast as they are answered.
void ConcurrentAdjusts(benchmark::State& state) {
    constexpr int clients = 8, rounds = 25;
    Fixture fixture(static_cast<size_t>(state.range(0)));
    std::vector<std::string> photos, groups;
    for (int c = 0; c < clients; ++c) {
        const Photo& photo = fixture.library.photos[size_t(c)];
        fs::path out = fixture.root / ("begin-" + std::to_string(c) + ".json");
        photos.push_back(photo.id);
        groups.push_back(openGroup(photo, [&](const Json& request) {
            return runClient(fixture.root, {"begin", request.at("photo")}, out);
        }));
    }
    double perSecond = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                fs::path out = fixture.root / ("answer-" + std::to_string(c) + ".json");
                for (int r = 0; r < rounds; ++r) {
                    std::string values = "{\"exposure\":" + std::to_string(r % 2 ? 0.25 : 0.5) + "}";
                    runClient(fixture.root, {"adjust", photos[size_t(c)], "--group", groups[size_t(c)], "--values", values}, out);
                }
            });
        for (auto& thread : threads) thread.join();
        perSecond = clients * rounds / std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["requests_per_s"] = perSecond;
}
BENCHMARK(ConcurrentAdjusts)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// With no photos it is the service's start alone: loading the executable and
// its imaging libraries; the rest grows with the library's parse.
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
BENCHMARK(FirstCommand)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(10)->Repetitions(3)->ReportAggregatesOnly(true);

// One request handed to the service in-process as the inbox brings it, and its answer.
Json answerOf(app::Service& service, const fs::path& root, const Json& request) {
    const std::string name = "BENCH.json";
    writeFileAtomically(root / "inbox" / name, compactJson(request), Durability::unflushed);
    service.handle({name});
    return parseJson(readFile(root / "outbox" / name));
}

// In-process: the service's work for one adjust, its request and answer
// files included, its save split into steps.
void ServiceRequest(benchmark::State& state) {
    Fixture fixture(static_cast<size_t>(state.range(0)));
    app::Service service(fixture.root);
    auto send = [&](const Json& request) { return answerOf(service, fixture.root, request); };
    std::string photo = fixture.library.photos.front().id;
    std::string group = openGroup(fixture.library.photos.front(), send);
    int i = 0;
    // The first save encodes every photo; the ones timed encode the changed photo only.
    send(Json{{"command", "adjust"}, {"photo", photo}, {"group", group}, {"values", {{"exposure", 0.75}}}});
    double encode = 0, write = 0, flush = 0, rename = 0;
    for (auto _ : state) {
        Json request = {{"command", "adjust"}, {"photo", photo}, {"group", group},
                        {"values", {{"exposure", ++i % 2 ? 0.25 : 0.5}}}};
        if (send(request).at("ok") != true) state.SkipWithError("adjust refused");
        const auto& spent = service.saveTimings();
        encode += milliseconds(spent.encode);
        write += milliseconds(spent.write);
        flush += milliseconds(spent.flush);
        rename += milliseconds(spent.rename);
    }
    const double n = double(state.iterations());
    state.counters["encode_ms"] = encode / n;
    state.counters["write_ms"] = write / n;
    state.counters["flush_ms"] = flush / n;
    state.counters["rename_ms"] = rename / n;
}
BENCHMARK(ServiceRequest)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Repetitions(3)->ReportAggregatesOnly(true);

void LibrarySave(benchmark::State& state) {
    Fixture fixture(static_cast<size_t>(state.range(0)));
    for (auto _ : state) Storage::save(fixture.library, fixture.root);
    state.counters["library_MB"] = double(fixture.bytes) / 1e6;
}
BENCHMARK(LibrarySave)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
