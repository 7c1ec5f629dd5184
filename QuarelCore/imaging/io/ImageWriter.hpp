// Writing a finished image to a JPEG, PNG or TIFF file in an output colour
// space with its ICC profile embedded, and reading back how many bits per
// component a written file holds.
#pragma once

#include <memory>
#include <string>

#include "imaging/color/ColorSpace.hpp"
#include "imaging/engine/Image.hpp"

namespace quarel {

enum class ImageFileType { jpeg, png, tiff };

// The finished image converted out of the working space into an output
// space, still a recipe: its pixels are computed while a file is written.
// 8 and 16 bits are integers clipped to 0..1 of their range; 32 bits are
// floats kept as they are. With alpha the colour is straight (not
// premultiplied); without, it is the colour over black.
class OutputBitmap {
public:
    OutputBitmap() = default;
    // Empty when the space has no usable ICC profile or the conversion cannot be made.
    static OutputBitmap make(const Image& image, const ColorSpace& space, int bitDepth, bool alpha);

    explicit operator bool() const { return state_ != nullptr; }
    int width() const;
    int height() const;

    struct State;  // defined by the writer only
    const State* state() const { return state_.get(); }

private:
    std::shared_ptr<State> state_;
};

enum class WriteOutcome { written, renderFailed, writeFailed };

// Writes `bitmap` as a file of `type` over the existing file at `path`, with
// no metadata besides the ICC profile and a resolution in dots per inch.
// `quality` (0..1) is used for JPEG; TIFF is LZW-compressed.
WriteOutcome writeImageFile(const std::string& path, ImageFileType type, const OutputBitmap& bitmap,
                            double quality, double dpiWidth, double dpiHeight);

// Bits per component of the first image of the file, whichever of the three
// types its content shows; 0 when it cannot be read as one of them.
int bitsPerComponent(const std::string& path);

}  // namespace quarel
