// Realistic libraries for benchmarks: photos with a branching history of
// photo-wide adjustments, brush strokes and other layer changes, named
// records and undo/redo stacks. The same seed gives the same library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "storage/Library.hpp"

namespace quarel::bench {

struct LibraryShape {
    size_t photos = 100;
    size_t nodesPerPhoto = 20;  // a quarter of them brush strokes
    size_t pointsPerStroke = 100;
    uint64_t seed = 1;
};

Library generateLibrary(const LibraryShape& shape);

// One photo of such a library, for benchmarks of single-photo operations.
Photo generatePhoto(const LibraryShape& shape, size_t index);

}  // namespace quarel::bench
