// The stand-ins: the full-size source reduced once, then each size drafts are shown at from that.
#include "rendering/DraftSources.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "rendering/OutputGeometry.hpp"

namespace quarel {

namespace {

// The larger of the two sides, as a double so that the scale ratios below are not cut to integers.
double longEdge(const Image& image) {
    const PixelRect e = image.extent();
    return std::max(e.width, e.height);
}

}  // namespace

DraftSources::StandIn DraftSources::source(const std::string& key, double scale, const std::function<Image()>& full) {
    const StandIn finest = kept("source|" + key, 4 * sizeof(float), [&] {
        const Image image = full();
        const double fullEdge = longEdge(image);
        const Image reduced = resized(image, kLongEdge).copiedToMemory();
        return StandIn{reduced, fullEdge > 0 ? longEdge(reduced) / fullEdge : 1, image.extent()};
    });
    // A scale at or above the finest one returns the finest, and so does a NaN scale, since the
    // comparison is then false.
    if (!(scale < finest.scale)) return finest;
    // Kept by its long edge: drafts shown at one size share it.
    const double edge = std::max(std::round(longEdge(finest.image) * scale / finest.scale), 1.0);
    return kept("source|" + key + "|" + std::to_string(int(edge)), 4 * sizeof(float), [&] {
        const Image reduced = resized(finest.image, edge).copiedToMemory();
        return StandIn{reduced, finest.scale * longEdge(reduced) / longEdge(finest.image), finest.full};
    });
}

Image DraftSources::mask(const std::string& key, const std::function<Image()>& make) {
    return kept("mask|" + key, sizeof(std::uint16_t), [&] { return StandIn{make(), 1}; }).image;
}

Image DraftSources::composite(const std::string& key, const std::function<Image()>& make) {
    return kept("composite|" + key, 4 * sizeof(float), [&] { return StandIn{make().copiedToMemory(), 1}; }).image;
}

// The "source|", "mask|" and "composite|" key prefixes keep the three kinds apart in the one
// store. Each entry is charged width × height × bytesPerPixel against the budget.
DraftSources::StandIn DraftSources::kept(const std::string& key, std::size_t bytesPerPixel,
                                         const std::function<StandIn()>& make) {
    return store_.get(key, make, [&](const StandIn& made) {
        const PixelRect e = made.image.extent();
        return std::size_t(e.width) * e.height * bytesPerPixel;
    });
}

}  // namespace quarel
