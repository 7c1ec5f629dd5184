// The stand-ins' store: each made once per key outside the lock, shared, and
// evicted least recently used first.
#include "rendering/DraftSources.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "rendering/OutputGeometry.hpp"

namespace quarel {

namespace {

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
    if (!(scale < finest.scale)) return finest;
    // Kept by its long edge: drafts shown at one size share it.
    const double edge = std::max(std::round(longEdge(finest.image) * scale / finest.scale), 1.0);
    return kept("source|" + key + "|" + std::to_string(int(edge)), 4 * sizeof(float), [&] {
        const Image reduced = resized(finest.image, edge).copiedToMemory();
        return StandIn{reduced, finest.scale * longEdge(reduced) / longEdge(finest.image), finest.full};
    });
}

Image DraftSources::mask(const std::string& key, const std::function<Image()>& make) {
    return kept("mask|" + key, sizeof(float), [&] { return StandIn{make().copiedToMemory(), 1}; }).image;
}

Image DraftSources::composite(const std::string& key, const std::function<Image()>& make) {
    return kept("composite|" + key, 4 * sizeof(float), [&] { return StandIn{make().copiedToMemory(), 1}; }).image;
}

DraftSources::StandIn DraftSources::kept(const std::string& key, std::size_t bytesPerPixel,
                                         const std::function<StandIn()>& make) {
    std::promise<StandIn> making;
    std::shared_future<StandIn> found;
    {
        std::lock_guard lock(mutex_);
        auto [entry, added] = entries_.try_emplace(key);
        entry->second.used = ++clock_;
        if (added)
            entry->second.made = making.get_future().share();
        else
            found = entry->second.made;
    }
    if (found.valid()) return found.get();
    try {
        StandIn made = make();
        const PixelRect e = made.image.extent();
        making.set_value(made);
        std::lock_guard lock(mutex_);
        if (auto entry = entries_.find(key); entry != entries_.end())
            entry->second.bytes = std::max<std::size_t>(std::size_t(e.width) * e.height * bytesPerPixel, 1);
        evictBeyondBudget(key);
        return made;
    } catch (...) {
        making.set_exception(std::current_exception());
        std::lock_guard lock(mutex_);
        entries_.erase(key);
        throw;
    }
}

std::size_t DraftSources::bytes() const {
    std::lock_guard lock(mutex_);
    std::size_t total = 0;
    for (const auto& [key, entry] : entries_) total += entry.bytes;
    return total;
}

void DraftSources::evictBeyondBudget(const std::string& keep) {
    for (;;) {
        std::size_t total = 0;
        auto oldest = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            total += it->second.bytes;
            // Only finished ones go; the newest stays even when it alone is over the budget.
            if (it->first != keep && it->second.bytes > 0 &&
                (oldest == entries_.end() || it->second.used < oldest->second.used))
                oldest = it;
        }
        if (total <= budget_ || oldest == entries_.end()) return;
        entries_.erase(oldest);
    }
}

}  // namespace quarel
