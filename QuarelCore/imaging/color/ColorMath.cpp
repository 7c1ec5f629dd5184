// Matrix and chromaticity arithmetic for colour conversions.
#include "imaging/color/ColorMath.hpp"

#include <cmath>

namespace quarel {

// Row-by-column product, so applying multiply(a, b) to a vector applies b first and then a.
Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k) out[i][j] += a[i][k] * b[k][j];
    return out;
}

Vector3 multiply(const Matrix3& m, const Vector3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// The cofactors of the first row give the determinant, and the inverse is the adjugate divided by
// it.
bool invert(const Matrix3& m, Matrix3& inverse) {
    double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    // A non-finite or near-zero determinant returns false and leaves `inverse` untouched.
    if (!std::isfinite(det) || std::abs(det) < 1e-300) return false;
    inverse = {{{c00 / det, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det,
                 (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det},
                {c01 / det, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det,
                 (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det},
                {c02 / det, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det,
                 (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det}}};
    return true;
}

Matrix3 diagonal(const Vector3& v) { return {{{v[0], 0, 0}, {0, v[1], 0}, {0, 0, v[2]}}}; }

// For Y = 1, X = x / y and Z = (1 − x − y) / y; D65 (0.3127, 0.3290) gives about (0.9505, 1,
// 1.0891).
Vector3 whiteXYZ(Chromaticity c) { return {c.x / c.y, 1.0, (1 - c.x - c.y) / c.y}; }

// Black has a zero sum, which gives non-finite values.
Chromaticity chromaticityOf(const Vector3& xyz) {
    double sum = xyz[0] + xyz[1] + xyz[2];
    return {xyz[0] / sum, xyz[1] / sum};
}

Matrix3 rgbToXYZ(Chromaticity red, Chromaticity green, Chromaticity blue, Chromaticity white) {
    Vector3 r = whiteXYZ(red), g = whiteXYZ(green), b = whiteXYZ(blue);
    // Each column is the XYZ of one primary at Y = 1.
    Matrix3 primaries{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
    Matrix3 inverse;
    invert(primaries, inverse);
    // Solves primaries × scale = white, so RGB (1, 1, 1) lands on the white with Y = 1.
    Vector3 scale = multiply(inverse, whiteXYZ(white));
    return multiply(primaries, diagonal(scale));
}

Matrix3 bradfordAdaptation(Chromaticity from, Chromaticity to) {
    static const Matrix3 cone{{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    static const Matrix3 coneInverse = [] {
        Matrix3 inverse;
        invert(cone, inverse);
        return inverse;
    }();
    // Moves both whites into Bradford cone responses, and the gain scales each cone by its
    // target-to-source ratio; equal whites give the identity.
    Vector3 source = multiply(cone, whiteXYZ(from)), target = multiply(cone, whiteXYZ(to));
    Matrix3 gain = diagonal({target[0] / source[0], target[1] / source[1], target[2] / source[2]});
    return multiply(coneInverse, multiply(gain, cone));
}

const Matrix3& displayP3ToXYZ() {
    // Built on first call; C++ initialises function-local statics once, even under concurrent
    // calls.
    static const Matrix3 matrix = rgbToXYZ({0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}, kD65);
    return matrix;
}

const Matrix3& xyzToDisplayP3() {
    static const Matrix3 matrix = [] {
        Matrix3 inverse;
        // The inverse of displayP3ToXYZ, also computed once.
        invert(displayP3ToXYZ(), inverse);
        return inverse;
    }();
    return matrix;
}

}  // namespace quarel
