// Small colour arithmetic: 3 × 3 matrices, chromaticities, the Bradford
// chromatic adaptation and RGB-to-XYZ matrices built from primaries.
#pragma once

#include <array>

namespace quarel {

using Vector3 = std::array<double, 3>;
using Matrix3 = std::array<Vector3, 3>;  // rows

struct Chromaticity {
    double x = 0;
    double y = 0;
};

inline constexpr Chromaticity kD65{0.3127, 0.3290};
inline constexpr Chromaticity kD50{0.3457, 0.3585};

Matrix3 multiply(const Matrix3& a, const Matrix3& b);
Vector3 multiply(const Matrix3& m, const Vector3& v);
// Returns false for a singular matrix (the result is then undefined).
bool invert(const Matrix3& m, Matrix3& inverse);
Matrix3 diagonal(const Vector3& v);

// XYZ of the colour with chromaticity `c` and luminance Y = 1.
Vector3 whiteXYZ(Chromaticity c);
Chromaticity chromaticityOf(const Vector3& xyz);

// Linear RGB to XYZ for the given primaries and white.
Matrix3 rgbToXYZ(Chromaticity red, Chromaticity green, Chromaticity blue, Chromaticity white);
// XYZ to XYZ, moving colours seen under `from` to their look under `to`.
Matrix3 bradfordAdaptation(Chromaticity from, Chromaticity to);

// Linear Display P3 (D65) to and from XYZ (D65).
const Matrix3& displayP3ToXYZ();
const Matrix3& xyzToDisplayP3();

}  // namespace quarel
