// Threads of our own that render: the image engine keeps per-thread buffers
// that only the thread itself can give back before it ends.
#pragma once

namespace quarel {

// Call last on a thread of ours that rendered; harmless on any other.
void releaseImageThreadState();

}  // namespace quarel
