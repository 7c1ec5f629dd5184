// Per-thread buffers of libvips, freed by the thread that used them.
#include "imaging/engine/ImageThreads.hpp"

#include "imaging/internal/VipsSupport.hpp"

namespace quarel {

void releaseImageThreadState() {
    ensureVips();  // shutting down a thread's state needs a started libvips
    vips_thread_shutdown();
}

}  // namespace quarel
