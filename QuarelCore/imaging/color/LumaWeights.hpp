// Weights of the luminance of linear RGB: L = red · R + green · G + blue · B.
#pragma once

namespace quarel {

struct LumaWeights {
    float red, green, blue;
};

// Display P3, the working space's primaries: the Y row of its RGB-to-XYZ matrix.
inline constexpr LumaWeights kDisplayP3Luma{0.22897456f, 0.69173852f, 0.07928691f};
// Rec. 709, for values taken as they are, without colour management (mask files).
inline constexpr LumaWeights kRec709Luma{0.2126f, 0.7152f, 0.0722f};

}  // namespace quarel
