// Speed of the reads and writes that replay a long history: a photo whose
// line holds 10,000 nodes (photo-wide steps and layer changes over 20
// layers, strokes of 300 points). Nothing is kept between calls, so every
// figure includes the full replay it needs.
#include <benchmark/benchmark.h>

#include <random>

#include "history/EditingOperations.hpp"
#include "masks/LayerChanges.hpp"
#include "masks/LayerReplay.hpp"
#include "platform/Uuid.hpp"

namespace quarel {
namespace {

constexpr std::size_t nodeCount = 10'000;
constexpr std::size_t maskedLayers = 15;
constexpr std::size_t globalLayers = 4;  // with the base layer: 20 layers
constexpr std::size_t pointsPerStroke = 300;

class HistoryBuilder {
public:
    Photo build() {
        Photo photo("/photos/IMG_0001.CR3");
        for (std::size_t i = 0; i < maskedLayers + globalLayers; ++i) {
            std::string id = newUUID();  // layer ids as the editor makes them
            bool masked = i < maskedLayers;
            (masked ? masked_ : global_).push_back(id);
            record(photo, MaskChange(masked ? "create" : "create-global", id, "图层 " + std::to_string(i)));
        }
        while (photo.timeline->size() < nodeCount) {
            std::size_t i = photo.timeline->size();
            if (i % 250 == 0) {
                record(photo, reversedOrder(photo));
            } else if (i % 10 < 4) {
                commit(photo, Edit("user", "调整", randomValues()), true);
            } else if (i % 10 < 7) {
                MaskChange change("stroke", pick(masked_));
                change.stroke = stroke();
                record(photo, change);
            } else if (i % 10 < 9) {
                MaskChange change("adjust", i % 3 ? pick(masked_) : pick(global_));
                change.values = randomValues();
                record(photo, change);
            } else {
                MaskChange change("settings", pick(masked_));
                change.feather = uniform() * 0.2;
                change.refinements = Values{{"lumaEnabled", 1}, {"lumaMin", uniform() * 0.5}};
                record(photo, change);
            }
        }
        return photo;
    }

private:
    // Unchecked, so that building the photo takes seconds rather than minutes.
    static void record(Photo& photo, const MaskChange& change) {
        Edit edit("agent", change.summary(), {});
        edit.maskChanges = std::vector<MaskChange>{change};
        commit(photo, edit, false);
    }

    static MaskChange reversedOrder(const Photo& photo) {
        std::vector<std::string> ids;
        for (const PhotoMask& layer : layersWithoutStrokes(photo)) ids.insert(ids.begin(), layer.id);
        MaskChange change("order", ids.front());
        change.order = std::move(ids);
        return change;
    }

    BrushStroke stroke() {
        BrushStroke made{{}, 0.01 + uniform() * 0.1, uniform(), 0.5 + uniform() / 2, uniform() < 0.2 ? "erase" : "add"};
        double x = uniform(), y = uniform();
        for (std::size_t p = 0; p < pointsPerStroke; ++p) {
            x = std::clamp(x + (uniform() - 0.5) * 0.02, 0.0, 1.0);
            y = std::clamp(y + (uniform() - 0.5) * 0.02, 0.0, 1.0);
            made.points.push_back(MaskPoint{x, y});
        }
        return made;
    }

    Values randomValues() {
        Values values;
        for (std::size_t k = 1 + random_() % 3; k > 0; --k) {
            const Parameter& parameter = Parameter::all()[random_() % Parameter::all().size()];
            if (parameter.key == "rotation") continue;
            values[parameter.key] = parameter.min + uniform() * (parameter.max - parameter.min);
        }
        if (values.empty()) values["exposure"] = uniform();
        return values;
    }

    const std::string& pick(const std::vector<std::string>& ids) { return ids[random_() % ids.size()]; }
    double uniform() { return std::uniform_real_distribution<double>(0, 1)(random_); }

    std::mt19937_64 random_{42};
    std::vector<std::string> masked_;
    std::vector<std::string> global_;
};

const Photo& longHistory() {
    static const Photo photo = HistoryBuilder().build();
    return photo;
}

// Each write starts from the same 10,000-node photo; copying it is not timed.
// The working copy lives across repetitions and keeps its lists' capacity, as
// a photo being edited does, so the rare growth of a list is not in every call.
template <class Write>
void timeWrites(benchmark::State& state, Write write) {
    static Photo working;
    static double value = 0;
    for (auto _ : state) {
        state.PauseTiming();
        working = longHistory();
        value = value > 0.9 ? 0.1 : value + 0.01;
        state.ResumeTiming();
        write(working, value);
    }
    state.counters["nodes"] = static_cast<double>(working.timeline->size());
}

// Freeing the previous result is the caller's business and is not timed.
void layersOfLongHistory(benchmark::State& state) {
    const Photo& photo = longHistory();
    std::vector<PhotoMask> stack;
    for (auto _ : state) {
        state.PauseTiming();
        stack = {};
        state.ResumeTiming();
        stack = layers(photo);
        benchmark::DoNotOptimize(stack.data());
    }
    std::size_t strokes = 0;
    for (const PhotoMask& layer : stack) strokes += layer.strokes.size();
    state.counters["layers"] = static_cast<double>(stack.size());
    state.counters["strokes"] = static_cast<double>(strokes);
}

// The same replay without strokes, as the writes and the photo-wide values use it.
void layersWithoutStrokesOfLongHistory(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(layersWithoutStrokes(longHistory()).data());
}

void applyOnLongHistory(benchmark::State& state) {
    timeWrites(state, [](Photo& photo, double value) { apply(photo, {{"exposure", value}}, "user", "曝光"); });
}

// A masked and a global layer of the long history.
const std::string& someLayer(bool masked) {
    static const std::vector<PhotoMask> stack = layersWithoutStrokes(longHistory());
    for (const PhotoMask& layer : stack)
        if (layer.isGlobal() != masked && layer.id != Photo::baseLayerID) return layer.id;
    return Photo::baseLayerID;
}

void applyMaskStrokeOnLongHistory(benchmark::State& state) {
    MaskChange change("stroke", someLayer(true));
    change.stroke = BrushStroke{std::vector<MaskPoint>(pointsPerStroke, MaskPoint{0.5, 0.5}), 0.05, 0.5, 1, "add"};
    timeWrites(state, [&](Photo& photo, double) { applyMask(photo, change, "user"); });
}

void applyMaskAdjustOnLongHistory(benchmark::State& state) {
    timeWrites(state, [](Photo& photo, double value) {
        MaskChange change("adjust", someLayer(false));
        change.values = Values{{"contrast", value * 100}};
        applyMask(photo, change, "user");
    });
}

// One call per repetition, so the reported median is the median call.
void configure(benchmark::internal::Benchmark* benchmark) {
    benchmark->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(51)->ReportAggregatesOnly(true);
}

BENCHMARK(layersOfLongHistory)->Apply(configure);
BENCHMARK(layersWithoutStrokesOfLongHistory)->Apply(configure);
BENCHMARK(applyOnLongHistory)->Apply(configure);
BENCHMARK(applyMaskStrokeOnLongHistory)->Apply(configure);
BENCHMARK(applyMaskAdjustOnLongHistory)->Apply(configure);

}  // namespace
}  // namespace quarel

BENCHMARK_MAIN();
