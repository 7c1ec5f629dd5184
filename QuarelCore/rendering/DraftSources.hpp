// Screen-size stand-ins for decoded sources, for drafts: each source reduced
// once to a long edge of 2560 pixels (never enlarged) and held in memory,
// with further reductions for the sizes drafts are shown at and the
// finished masks made at those sizes, shared by every renderer of the
// process; beyond a byte budget the least recently used go. Brush dabs,
// feathers and range limits are relative to the image size, so a draft
// composed on a stand-in is the same picture at a lower resolution.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "imaging/engine/Image.hpp"
#include "rendering/KeptStore.hpp"

namespace quarel {

class DraftSources {
public:
    static constexpr double kLongEdge = 2560;
    static constexpr std::size_t kDefaultBudget = std::size_t(1) << 30;

    // A stand-in, its pixels per pixel of the full-size source, and that source's extent.
    struct StandIn {
        Image image;
        double scale = 1;
        PixelRect full = {};
    };

    explicit DraftSources(std::size_t budget = kDefaultBudget) : store_(budget) {}
    DraftSources(const DraftSources&) = delete;
    DraftSources& operator=(const DraftSources&) = delete;

    // The source kept under `key` at `scale` of its full size, or the finest
    // stand-in when that is coarser; made from `full` (the full-size decode)
    // the first time. A caller asking while another makes it waits for that
    // one; a failure reaches every waiting caller and is not kept.
    StandIn source(const std::string& key, double scale, const std::function<Image()>& full);
    // A finished mask kept under `key` (which names everything it is made
    // from), made with `make` the first time, the same way; `make` computes
    // it (computedMask), which is then held as it is, in 16-bit planes.
    Image mask(const std::string& key, const std::function<Image()>& make);
    // A composite of layers kept under `key` the same way.
    Image composite(const std::string& key, const std::function<Image()>& make);

    std::size_t budget() const { return store_.budget(); }
    // What the kept images hold now.
    std::size_t bytes() const { return store_.bytes(); }

private:
    StandIn kept(const std::string& key, std::size_t bytesPerPixel, const std::function<StandIn()>& make);

    KeptStore<StandIn> store_;
};

}  // namespace quarel
