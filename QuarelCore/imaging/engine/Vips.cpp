// Starting libvips once per process, quietly, and the custom region
// generators every lazy operation of the engine is built from.
#include <algorithm>
#include <memory>

#include "imaging/internal/VipsSupport.hpp"
#include "platform/Error.hpp"

namespace quarel {

namespace {

void silentLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

bool startVips() {
    // Nothing may reach the user's terminal: every GLib domain libvips and its
    // loaders write through is silenced before the first message can appear.
    const auto levels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    for (const char* domain : {"VIPS", "GLib", "GLib-GObject", "GLib-GIO", "GModule"})
        g_log_set_handler(domain, levels, silentLog, nullptr);
    g_log_set_default_handler(silentLog, nullptr);
    if (VIPS_INIT("quarel") != 0) {
        vips_error_clear();
        return false;
    }
    // Loaders libvips marks as unfit for hostile input stay off.
    vips_block_untrusted_set(TRUE);
    // Recipes are rebuilt for every rendering; a cache would only keep
    // decoded sources and kernel state alive after their owners let go.
    vips_cache_set_max(0);
    return true;
}

struct GeneratorState {
    std::vector<vips::VImage> inputs;
    std::vector<VipsImage*> array;  // null-terminated, as vips_start_many wants it
    RegionGenerator generator;
};

void* startRegions(VipsImage* out, void* a, void* b) {
    auto* state = static_cast<GeneratorState*>(b);
    if (state->inputs.empty()) return out;  // any non-null sequence value
    return vips_start_many(out, a, b);
}

int stopRegions(void* sequence, void* a, void* b) {
    auto* state = static_cast<GeneratorState*>(b);
    if (state->inputs.empty()) return 0;
    return vips_stop_many(sequence, a, b);
}

int generateRegion(VipsRegion* out, void* sequence, void*, void* b, gboolean*) {
    auto* state = static_cast<GeneratorState*>(b);
    VipsRegion* none = nullptr;
    VipsRegion* const* inputs = state->inputs.empty() ? &none : static_cast<VipsRegion**>(sequence);
    try {
        return state->generator(out, inputs) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

void freeState(VipsImage*, gpointer state) { delete static_cast<GeneratorState*>(state); }

}  // namespace

void ensureVips() {
    static const bool started = startVips();
    if (!started) throw QuarelError("图像引擎无法启动");
}

namespace {

constexpr const char* kImageFailure = "图像处理失败";

}  // namespace

void throwImageFailure() {
    ensureVips();  // the error buffer exists once libvips has started
    vips_error_clear();
    throw QuarelError(kImageFailure);
}

bool isImageFailure(const QuarelError& error) { return error.message() == kImageFailure; }

vips::VImage generatedImage(const std::vector<vips::VImage>& inputs, int width, int height, int bands,
                            RegionGenerator generator, VipsDemandStyle demand) {
    auto state = std::make_unique<GeneratorState>();
    state->inputs = inputs;
    for (const vips::VImage& input : state->inputs) state->array.push_back(input.get_image());
    state->array.push_back(nullptr);
    state->generator = std::move(generator);

    VipsImage* out = vips_image_new();
    int failed = state->inputs.empty() ? vips_image_pipelinev(out, VIPS_DEMAND_STYLE_ANY, nullptr)
                                       : vips_image_pipeline_array(out, demand, state->array.data());
    if (failed) {
        g_object_unref(out);
        throwImageFailure();
    }
    vips_image_init_fields(out, width, height, bands, VIPS_FORMAT_FLOAT, VIPS_CODING_NONE,
                           VIPS_INTERPRETATION_MULTIBAND, 1.0, 1.0);
    GeneratorState* raw = state.release();
    g_signal_connect(out, "close", G_CALLBACK(freeState), raw);
    if (vips_image_generate(out, startRegions, generateRegion, stopRegions, raw->array.data(), raw)) {
        g_object_unref(out);
        throwImageFailure();
    }
    return vips::VImage(out);
}

vips::VImage stripCached(const vips::VImage& image) {
    constexpr int kStripHeight = 16;
    int strips = 4 * std::max(1, vips_concurrency_get()) + 4;  // a few strips each side of every worker
    return image.tilecache(vips::VImage::option()
                               ->set("tile_width", image.width())
                               ->set("tile_height", kStripHeight)
                               ->set("max_tiles", strips)
                               ->set("access", VIPS_ACCESS_RANDOM)
                               ->set("threaded", true));
}

}  // namespace quarel
