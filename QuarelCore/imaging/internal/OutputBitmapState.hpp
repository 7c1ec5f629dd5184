// What an OutputBitmap holds, for the file writers: the converted pixels as a
// libvips recipe, and the flags its generator raises: its input failed (so a
// writer can tell a render that failed from a file that did), and a pixel
// converted with alpha was translucent.
#pragma once

#include <atomic>
#include <memory>

#include "imaging/internal/VipsSupport.hpp"
#include "imaging/io/ImageWriter.hpp"

namespace quarel {

struct OutputBitmapFlags {
    std::atomic<bool> renderFailed{false};
    std::atomic<bool> translucent{false};
};

struct OutputBitmap::State {
    vips::VImage pixels;
    std::shared_ptr<OutputBitmapFlags> flags;
};

}  // namespace quarel
