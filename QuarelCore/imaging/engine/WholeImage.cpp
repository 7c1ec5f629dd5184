// Whole-image operations: the input rendered into planes by our own threads
// (each with its own libvips region, so no libvips worker waits on another),
// computed once under a once-flag, then served region by region.
#include "imaging/engine/WholeImage.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "imaging/internal/VipsSupport.hpp"

namespace quarel {

namespace {

// Whole-image operations run in three stages. `wholeImage` and `streamedImage` capture the input
// as a libvips image inside a `WholeState` closure, and `served` wraps that state in a generated
// image with no libvips inputs. The first region demanded runs the closure once: `readPlanes`
// copies the input into per-band planes on our own threads, or a streamed computation reads rows
// itself, and then the operation fills the result. Every region is then copied out of the planes,
// which hold either floats or 16-bit fractions. `allocatePlane` and `freePlane` manage plane
// memory, using huge-page-aligned mappings for large planes.
constexpr int kStripRows = 64;
// 2 << 20 is 2 MiB; it is both the alignment of large planes and the size at which allocation
// switches from malloc to mmap.
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kLargePlane = kHugePage;

// Rounds up to whole huge pages, for example 3 MiB becomes 4 MiB and 4 MiB stays 4 MiB.
std::size_t roundedToHugePages(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

struct WholeState {
    std::once_flag once;
    // Whether `produce` filled the planes; a libvips region generator
    // cannot throw, so a failure is told to it this way.
    bool ok = false;
    Planes planes;
    // Overwritten before use: 1 for grey sources, otherwise 4 for premultiplied RGBA.
    int bands = 4;
    // Fills the planes, once, on the first demand; dropped afterwards with
    // all it holds of the input. Throws when they cannot be made.
    std::function<void(Planes&)> produce;
};

// Sizes every band to width × height and deinterleaves the input into them in 64-row strips, each
// worker using its own region. A height of 150 gives (150 + 63) / 64 = 3 strips, the last covering
// rows 128 to 149 with a height of 22.
void readPlanes(Planes& planes, const vips::VImage& input, int bands) {
    planes.width = input.width();
    planes.height = input.height();
    planes.bands.resize(bands);
    for (Plane& band : planes.bands) band.resize(static_cast<std::size_t>(planes.width) * planes.height);
    int strips = (planes.height + kStripRows - 1) / kStripRows;
    std::atomic<bool> failed{false};
    parallelRanges(strips, [&](int begin, int end) {
        VipsRegion* region = vips_region_new(input.get_image());
        // Once any worker has failed, the others stop at their next strip; the throw happens only
        // after every worker has returned.
        for (int strip = begin; strip < end && !failed; ++strip) {
            VipsRect rect{0, strip * kStripRows, planes.width, std::min(kStripRows, planes.height - strip * kStripRows)};
            if (vips_region_prepare(region, &rect)) {
                failed = true;
                break;
            }
            for (int j = 0; j < rect.height; ++j) {
                auto* p = reinterpret_cast<const float*>(VIPS_REGION_ADDR(region, 0, rect.top + j));
                for (int b = 0; b < bands; ++b) {
                    float* q = planes.row(b, rect.top + j);
                    // In the prepared region a pixel's bands are interleaved, so band b of pixel i
                    // sits at i × bands + b.
                    for (int i = 0; i < planes.width; ++i) q[i] = p[std::size_t(i) * bands + b];
                }
            }
        }
        g_object_unref(region);
    });
    if (failed) throwImageFailure();
}

// The planes served region by region once produced. The image has no
// libvips inputs: what it is made from lives only until it is produced.
Image served(std::shared_ptr<WholeState> state, const PixelRect& outputRect, bool grey, bool clamped) {
    // The generator's copy of `state` keeps the planes alive for as long as the libvips image
    // exists.
    vips::VImage pixels = generatedImage(
        {}, outputRect.width, outputRect.height, state->bands, [state](VipsRegion* out, VipsRegion* const*) {
            // The first region to arrive produces the planes while concurrent regions wait on the
            // once-flag. A failure is recorded in `ok`, so that region and every later one return
            // false. Clearing `produce` releases the input it captured.
            std::call_once(state->once, [&] {
                try {
                    state->produce(state->planes);
                    state->ok = true;
                } catch (...) {
                    state->ok = false;
                }
                state->produce = nullptr;
            });
            if (!state->ok) return false;
            const VipsRect& r = out->valid;
            const int bands = state->bands;
            Planes& planes = state->planes;
            for (int j = 0; j < r.height; ++j) {
                auto* q = reinterpret_cast<float*>(VIPS_REGION_ADDR(out, r.left, r.top + j));
                // Region rows count from the top of the output, so `originX`/`originY` shift them
                // into the larger input planes.
                const std::size_t start =
                    std::size_t(planes.originY + r.top + j) * planes.width + planes.originX + r.left;
                for (int b = 0; b < bands; ++b) {
                    if (planes.fractions.empty()) {
                        const float* p = planes.bands[b].data() + start;
                        for (int i = 0; i < r.width; ++i) q[std::size_t(i) * bands + b] = p[i];
                    } else {
                        const std::uint16_t* p = planes.fractions[b].data() + start;
                        // 16-bit fractions are mapped back onto 0…1, so 65535 becomes 1.0.
                        for (int i = 0; i < r.width; ++i) q[std::size_t(i) * bands + b] = p[i] * (1.0f / 65535);
                    }
                }
            }
            return true;
        });
    return makeImage(pixels, outputRect.x, outputRect.y, grey, clamped);
}

}  // namespace

// Requests below 2 MiB use malloc or calloc with at least one byte, so a zero-byte request still
// returns a pointer. Larger requests use an anonymous mapping, which is zero-filled anyway, so
// `zeroed` is not consulted.
void* allocatePlane(std::size_t bytes, bool zeroed) {
    if (bytes < kLargePlane) {
        const std::size_t size = std::max<std::size_t>(bytes, 1);
        void* pointer = zeroed ? std::calloc(size, 1) : std::malloc(size);
        if (!pointer) throw std::bad_alloc();
        return pointer;
    }
    // Mapped with a huge page to spare, then trimmed to a huge-page boundary.
    const std::size_t rounded = roundedToHugePages(bytes);
    void* mapped = mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    const auto address = reinterpret_cast<std::uintptr_t>(mapped);
    // With 4 MiB rounded, a 6 MiB mapping and an address 0x1000 past a boundary, the head of 2 MiB
    // − 0x1000 is unmapped and the tail left is 0x1000. An already aligned address keeps no head
    // and drops a tail of 2 MiB.
    const std::uintptr_t start = (address + kHugePage - 1) / kHugePage * kHugePage;
    if (start > address) munmap(mapped, start - address);
    if (const std::size_t tail = address + rounded + kHugePage - (start + rounded); tail > 0)
        munmap(reinterpret_cast<void*>(start + rounded), tail);
    madvise(reinterpret_cast<void*>(start), rounded, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(start);
}

// `bytes` must equal what was passed to `allocatePlane`; it chooses between free and munmap and
// gives the mapped length.
void freePlane(void* pointer, std::size_t bytes) noexcept {
    if (bytes < kLargePlane)
        std::free(pointer);
    else if (pointer)
        munmap(pointer, roundedToHugePages(bytes));
}

int parallelParts(int count) {
    if (count <= 0) return 0;
    // `hardware_concurrency` may report 0, so it is clamped to 1…16 and never exceeds `count`; for
    // example, 8 cores with a count of 3 gives 3 parts.
    return std::min(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, 16), count);
}

// Part t covers [count·t/threads, count·(t+1)/threads), so count 10 over 4 threads gives 0–2, 2–5,
// 5–7 and 7–10. The calling thread runs part 0 itself and then joins the helpers.
void parallelParts(int count, const std::function<void(int, int, int)>& work) {
    if (count <= 0) return;
    ensureVips();  // vips_thread_shutdown below needs an initialised libvips
    const int threads = parallelParts(count);
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back([&, t] {
            work(t, count * t / threads, count * (t + 1) / threads);
            vips_thread_shutdown();  // frees this thread's libvips buffers
        });
    work(0, 0, count / threads);
    for (std::thread& helper : helpers) helper.join();
}

void parallelRanges(int count, const std::function<void(int, int)>& work) {
    parallelParts(count, [&](int, int begin, int end) { work(begin, end); });
}

// Converts only when every value of every band lies in 0…1; a NaN fails the test too, and the
// planes then stay float. Values are rounded to nearest, so 0.5 becomes 32768.
void keepAsFractions(Planes& planes) {
    for (const Plane& band : planes.bands)
        for (float v : band)
            if (!(v >= 0 && v <= 1)) return;
    for (Plane& band : planes.bands) {
        FractionPlane& fraction = planes.fractions.emplace_back(band.size());
        parallelRanges(planes.height, [&](int begin, int end) {
            const std::size_t from = std::size_t(begin) * planes.width, to = std::size_t(end) * planes.width;
            for (std::size_t i = from; i < to; ++i) fraction[i] = std::uint16_t(band[i] * 65535 + 0.5f);
        });
        // Swapping with an empty plane frees each float band right after its conversion, so one
        // band at most exists in both forms.
        Plane().swap(band);
    }
    planes.bands.clear();
}

namespace {

// Gives one worker its own region over the input; `rows` prepares full-width rows, and their
// pixels may be replaced by the next call.
class RegionReader : public RowReader {
public:
    RegionReader(VipsImage* image, int bands) : region_(vips_region_new(image)), width_(image->Xsize), bands_(bands) {}
    ~RegionReader() override {
        g_object_unref(region_);
        vips_error_clear();
    }
    const float* rows(int top, int count) override {
        VipsRect rect{0, top, width_, count};
        if (vips_region_prepare(region_, &rect)) throwImageFailure();
        return reinterpret_cast<const float*>(VIPS_REGION_ADDR(region_, 0, top));
    }
    // LSKIP counts bytes per line; dividing by `sizeof(float)` gives the stride in floats.
    std::size_t stride() const override { return VIPS_REGION_LSKIP(region_) / sizeof(float); }

private:
    VipsRegion* region_;
    int width_;
    int bands_;
};

}  // namespace

// Unlike `wholeImage`, the input is not read in advance: `compute` receives a factory and may open
// one reader per worker thread. An empty output rect, input rect or input returns the empty image.
Image streamedImage(const Image& input, const PixelRect& inputRect, const PixelRect& outputRect,
                    std::function<void(const ReaderFactory& open, Planes& output)> compute) {
    if (outputRect.isEmpty() || inputRect.isEmpty() || input.isEmpty()) return {};
    ensureVips();
    return vipsCall([&] {
        auto state = std::make_shared<WholeState>();
        // A single grey band is used only when the input is grey and every read falls inside its
        // extent or the input is clamped.
        const bool grey = input.recipe()->grey && (input.isClamped() || input.extent().contains(inputRect));
        state->bands = grey ? 1 : 4;
        const vips::VImage source = grey ? placedGrey(input, inputRect) : placed(input, inputRect);
        const int bands = state->bands, width = outputRect.width, height = outputRect.height;
        state->produce = [source, bands, width, height, compute = std::move(compute)](Planes& planes) {
            auto open = [&] { return std::unique_ptr<RowReader>(new RegionReader(source.get_image(), bands)); };
            // The first row is made before the result takes its memory: it
            // brings every whole-image computation of the input to an end.
            open()->rows(0, 1);
            planes.width = width;
            planes.height = height;
            planes.bands.resize(bands);
            for (Plane& band : planes.bands) band.resize(static_cast<std::size_t>(width) * height);
            compute(open, planes);
        };
        return served(state, outputRect, grey, false);
    });
}

// Returns the empty image unless `inputRect` covers `outputRect`. The planes hold all of
// `inputRect`, and the output is a window into them.
Image wholeImage(const Image& input, const PixelRect& inputRect, const PixelRect& outputRect, bool clampedResult,
                 std::function<void(Planes&)> compute) {
    if (outputRect.isEmpty() || !inputRect.contains(outputRect)) return {};
    ensureVips();
    return vipsCall([&] {
        auto state = std::make_shared<WholeState>();
        const bool grey = !input.isEmpty() && input.recipe()->grey &&
                          (input.isClamped() || input.extent().contains(inputRect));
        state->bands = grey ? 1 : 4;
        state->planes.originX = outputRect.x - inputRect.x;
        // Input y 0–100 with output y 10–90 gives originY 100 − 90 = 10, so output row 0 reads the
        // input's tenth row from the top.
        state->planes.originY = inputRect.maxY() - outputRect.maxY();
        // The source is held through a shared_ptr so the non-mutable closure can still reset it
        // after reading.
        auto source = std::make_shared<vips::VImage>(grey ? placedGrey(input, inputRect) : placed(input, inputRect));
        const int bands = state->bands;
        state->produce = [source, bands, compute = std::move(compute)](Planes& planes) {
            readPlanes(planes, *source, bands);
            // What made the input goes before the computation needs its own memory.
            *source = vips::VImage();
            compute(planes);
        };
        return served(state, outputRect, grey, clampedResult);
    });
}

}  // namespace quarel
