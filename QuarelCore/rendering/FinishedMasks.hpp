// Full-size finished masks kept between renders and shared by a process's
// renderers: painting and finishing the masks of a large photo costs more
// than the rest of an export reduced to a screen's size, and a photo is
// often rendered again with its masks unchanged (another export, the view at
// 1:1). Each is held as 16-bit planes, least recently used evicted first.
#pragma once

#include <cstddef>

#include "imaging/engine/Image.hpp"
#include "imaging/engine/Size.hpp"
#include "masks/PhotoMask.hpp"
#include "rendering/KeptStore.hpp"

namespace quarel {

// maskImage(layer, size) computed now, so that a mask that cannot be made
// is refused here; a finished grey mask then holds its 16-bit planes and
// nothing of what made it.
Image computedMask(const PhotoMask& layer, Size size);

class FinishedMasks {
public:
    static constexpr std::size_t kDefaultBudget = std::size_t(512) << 20;

    explicit FinishedMasks(std::size_t budget = kDefaultBudget) : store_(budget) {}
    FinishedMasks(const FinishedMasks&) = delete;
    FinishedMasks& operator=(const FinishedMasks&) = delete;

    // computedMask(layer, size), kept; one that cannot be made is not.
    Image mask(const PhotoMask& layer, Size size);

    std::size_t budget() const { return store_.budget(); }
    // What the kept masks hold now.
    std::size_t bytes() const { return store_.bytes(); }

private:
    KeptStore<Image> store_;
};

}  // namespace quarel
