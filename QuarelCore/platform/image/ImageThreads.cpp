// Per-thread buffers of libvips, freed by the thread that used them.
#include "platform/image/ImageThreads.hpp"

#include "platform/image/VipsSupport.hpp"

namespace quarel {

void releaseImageThreadState() {
    ensureVips();  // shutting down a thread's state needs a started libvips
    vips_thread_shutdown();
}

}  // namespace quarel
