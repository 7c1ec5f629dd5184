// The one limit on the size of a decoded photo, for every decoder: beyond it
// a header is taken for a decompression bomb and the file is refused with
// the decoder's own message before any pixel is decoded. The engine holds a
// decoded photo as RGBA float, 16 bytes a pixel: 8 GB at the limit.
#pragma once

namespace quarel {

constexpr long long kMaxDecodedPixels = 500'000'000;

// Whether an image of that size may be decoded: both sides at least 1 and
// the pixels within the limit, whatever the shape.
constexpr bool fitsDecodeLimit(long long width, long long height) {
    return width >= 1 && height >= 1 && width <= kMaxDecodedPixels / height;
}

}  // namespace quarel
