// What an OutputBitmap holds, for the file writers: the converted pixels as a
// libvips recipe, and the flag its generator raises when its input failed,
// so that a writer can tell a render that failed from a file that did.
#pragma once

#include <atomic>
#include <memory>

#include "imaging/internal/VipsSupport.hpp"
#include "imaging/io/ImageWriter.hpp"

namespace quarel {

struct OutputBitmap::State {
    vips::VImage pixels;
    std::shared_ptr<std::atomic<bool>> renderFailed;
};

}  // namespace quarel
