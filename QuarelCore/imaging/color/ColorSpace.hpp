// Named RGB colour spaces: primaries, white point and transfer curve, and
// their ICC profiles. The engine works in extended linear Display P3.
#pragma once

#include <string>

#include "imaging/color/ColorMath.hpp"

namespace quarel {

struct ColorSpace {
    enum class Transfer { linear, sRGB, gamma18 };

    std::string name;
    Chromaticity red, green, blue, white;
    Transfer transfer = Transfer::linear;
    bool extended = false;  // values below 0 and above 1 are meaningful

    // Built once on first use, immutable afterwards.
    static const ColorSpace& extendedLinearDisplayP3();
    static const ColorSpace& sRGB();
    static const ColorSpace& displayP3();
    static const ColorSpace& proPhotoRGB();

    // The same primaries and white with a linear, extended-range transfer.
    ColorSpace extendedLinear() const;
    // Linear RGB to XYZ under the space's own white.
    Matrix3 toXYZ() const;
    // The ICC profile describing the space (empty if it cannot be made).
    std::string iccProfile() const;
};

}  // namespace quarel
