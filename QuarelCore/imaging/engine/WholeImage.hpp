// Operations that need the whole image at once (large blurs, morphology):
// still lazy, but computed in full, once, the first time any of their pixels
// is asked for, and then served from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/engine/Image.hpp"

namespace quarel {

// Storage for planes of a whole image: left uninitialised (every user writes
// before it reads) and, when large, mapped from the kernel on huge pages, so
// that a plane of a hundred megabytes costs neither a zero fill nor a page
// fault per 4 KB.
template <typename T>
struct PlaneAllocator {
    using value_type = T;
    PlaneAllocator() = default;
    template <typename U>
    PlaneAllocator(const PlaneAllocator<U>&) noexcept {}
    T* allocate(std::size_t count);
    void deallocate(T* pointer, std::size_t count) noexcept;
    template <typename U>
    void construct(U* pointer) noexcept {
        ::new (static_cast<void*>(pointer)) U;
    }
    template <typename U, typename... Args>
    void construct(U* pointer, Args&&... args) {
        ::new (static_cast<void*>(pointer)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const PlaneAllocator&, const PlaneAllocator&) { return true; }
};

// Throws std::bad_alloc. `zeroed`: the memory starts as zeros.
void* allocatePlane(std::size_t bytes, bool zeroed = false);
// `bytes` as allocated.
void freePlane(void* pointer, std::size_t bytes) noexcept;

template <typename T>
T* PlaneAllocator<T>::allocate(std::size_t count) {
    return static_cast<T*>(allocatePlane(count * sizeof(T)));
}
template <typename T>
void PlaneAllocator<T>::deallocate(T* pointer, std::size_t count) noexcept {
    freePlane(pointer, count * sizeof(T));
}

using Plane = std::vector<float, PlaneAllocator<float>>;

using FractionPlane = std::vector<std::uint16_t, PlaneAllocator<std::uint16_t>>;

// Bands of an image as separate planes of floats, rows top first. The
// result is served from (originX, originY) on; an operation that shrinks the
// planes moves it.
struct Planes {
    int width = 0;
    int height = 0;
    std::vector<Plane> bands;
    int originX = 0;
    int originY = 0;
    // Set by `keepAsFractions` instead of `bands`, for serving only.
    std::vector<FractionPlane> fractions;

    float* row(int band, int y) { return bands[band].data() + static_cast<std::size_t>(y) * width; }
};

// Keeps a result whose values all lie in 0..1 as 16-bit fractions of 1
// (within 1/131070), half the memory of floats; any other stays as it is.
void keepAsFractions(Planes& planes);

// Splits [0, count) into contiguous parts run on all cores; returns when all are done.
void parallelRanges(int count, const std::function<void(int begin, int end)>& work);
// How many parts that makes of `count`, and the same work told its part's
// number, so that each can keep scratch memory of its own across calls.
int parallelParts(int count);
void parallelParts(int count, const std::function<void(int part, int begin, int end)>& work);

// `input` read over `inputRect` into planes (one band for a grey image, else
// four), transformed in place by `compute`, and served over `outputRect`
// (inside `inputRect`). The result keeps the input's greyness.
Image wholeImage(const Image& input, const PixelRect& inputRect, const PixelRect& outputRect, bool clampedResult,
                 std::function<void(Planes&)> compute);

// Rows of an image read from one thread through a region of its own; the
// pixels they need are computed in that thread.
class RowReader {
public:
    virtual ~RowReader() = default;
    // Rows [top, top + count) of the input rectangle, counted from its top
    // row, `bands` floats a pixel; the next row starts `stride()` floats on.
    // Valid until the next call. Throws QuarelError when they cannot be made.
    virtual const float* rows(int top, int count) = 0;
    virtual std::size_t stride() const = 0;
};

// Like wholeImage, but `compute` reads the input itself, as it streams
// through it, and fills planes of `outputRect`'s size (`bands` of them;
// their origin at 0): for results much smaller than their input, which is
// never held whole. `open` gives each thread its reader over `inputRect`
// (4 bands, or 1 for a grey input that covers it).
using ReaderFactory = std::function<std::unique_ptr<RowReader>()>;
Image streamedImage(const Image& input, const PixelRect& inputRect, const PixelRect& outputRect,
                    std::function<void(const ReaderFactory& open, Planes& output)> compute);

}  // namespace quarel
