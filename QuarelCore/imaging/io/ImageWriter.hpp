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
    // `bitDepth` 8, 16 or 32. Throws the engine's failure (`throwImageFailure`)
    // for an empty image, a space without a usable ICC profile or a
    // conversion that cannot be made.
    static OutputBitmap make(const Image& image, const ColorSpace& space, int bitDepth, bool alpha);

    int width() const;
    int height() const;

    // The pixels computed now, in one pass, and held in memory at the file's
    // own depth (4 bytes a pixel for 8-bit RGBA, a quarter of the working
    // image), so that what is learnt on the way decides how the file is
    // written. Throws the engine's failure.
    OutputBitmap computed() const;
    // Some pixel of the last `computed` had alpha below 1.
    bool translucent() const;
    // The colour alone; for pixels that are all opaque, where straight and
    // premultiplied colour are the same.
    OutputBitmap withoutAlpha() const;

    struct State;  // defined by the writer only
    const State* state() const { return state_.get(); }

private:
    explicit OutputBitmap(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

// Writes `bitmap` as a file of `type` over the existing file at `path`, with
// no metadata besides the ICC profile and a resolution in dots per inch.
// `quality` (0..1) is used for JPEG; a TIFF is written by writeTiffFile. Throws the
// engine's failure when the pixels cannot be computed, and QuarelError
// "文件写入失败" when the file cannot be written.
void writeImageFile(const std::string& path, ImageFileType type, const OutputBitmap& bitmap, double quality,
                    double dpiWidth, double dpiHeight);

// Bits per component of the first image of the file, whichever of the three
// types its content shows; 0 when it cannot be read as one of them.
int bitsPerComponent(const std::string& path);

}  // namespace quarel
