// Colour space definitions and their ICC profiles through lcms2.
#include "imaging/color/ColorSpace.hpp"

#include "imaging/internal/IccProfiles.hpp"

namespace quarel {

// Display P3's primaries and D65 white with a linear, extended transfer: the space the engine
// works in.
const ColorSpace& ColorSpace::extendedLinearDisplayP3() {
    static const ColorSpace space{"Extended Linear Display P3", {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060},
                                  kD65, Transfer::linear, true};
    return space;
}

// Uses the sRGB curve with D65 and the sRGB primaries.
const ColorSpace& ColorSpace::sRGB() {
    static const ColorSpace space{"sRGB", {0.640, 0.330}, {0.300, 0.600}, {0.150, 0.060},
                                  kD65, Transfer::sRGB, false};
    return space;
}

const ColorSpace& ColorSpace::displayP3() {
    // Same primaries and white as the working space, but with the sRGB curve and clamped range.
    static const ColorSpace space{"Display P3", {0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060},
                                  kD65, Transfer::sRGB, false};
    return space;
}

// Unlike the others, its white is D50, so toXYZ gives XYZ relative to D50, and moving to a D65
// space takes bradfordAdaptation.
const ColorSpace& ColorSpace::proPhotoRGB() {
    static const ColorSpace space{"ProPhoto RGB", {0.734699, 0.265301}, {0.159597, 0.840403},
                                  {0.036598, 0.000105}, kD50, Transfer::gamma18, false};
    return space;
}

// Only the curve, the range and the name change, so "sRGB" becomes "Extended Linear sRGB".
ColorSpace ColorSpace::extendedLinear() const {
    ColorSpace linear = *this;
    linear.name = "Extended Linear " + name;
    linear.transfer = Transfer::linear;
    linear.extended = true;
    return linear;
}

Matrix3 ColorSpace::toXYZ() const { return rgbToXYZ(red, green, blue, white); }

std::string ColorSpace::iccProfile() const {
    IccProfile profile = IccProfile::of(*this);
    // A profile that tests false gives an empty string, which callers must check for.
    return profile ? profile.bytes() : std::string();
}

}  // namespace quarel
