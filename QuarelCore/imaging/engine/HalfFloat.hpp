// IEEE 754 half-precision conversion for 16-bit float pixel buffers:
// round to nearest even, overflow to infinity, NaN kept, subnormals exact.
#pragma once

#include <cstdint>
#include <cstring>

namespace quarel {

inline std::uint16_t halfFromFloat(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    std::uint32_t sign = (bits >> 16) & 0x8000u;
    std::uint32_t exponent = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    // Infinity keeps its sign. Any NaN becomes a quiet half NaN with mantissa 0x200, so it cannot
    // collapse into infinity when its low payload bits are dropped.
    if (exponent == 0xFF) return std::uint16_t(sign | 0x7C00u | (mantissa ? 0x200u : 0));
    int e = int(exponent) - 127 + 15;
    // Rebiased exponent 31 or more is beyond the largest half, so it becomes signed infinity.
    if (e >= 31) return std::uint16_t(sign | 0x7C00u);
    if (e <= 0) {
        // Below 2^-25 even rounding cannot reach the smallest subnormal, so the result is signed
        // zero. Otherwise the implicit bit is restored and shifted down; for e = 0 the shift is
        // 14. Example: 2^-15 gives 0x800000 >> 14 = 0x200. A round-up to 0x400 is exactly the
        // smallest normal encoding.
        if (e < -10) return std::uint16_t(sign);
        mantissa |= 0x800000u;
        int shift = 14 - e;
        std::uint32_t half = mantissa >> shift;
        std::uint32_t rest = mantissa & ((1u << shift) - 1);
        std::uint32_t midpoint = 1u << (shift - 1);
        if (rest > midpoint || (rest == midpoint && (half & 1))) ++half;
        return std::uint16_t(sign | half);
    }
    std::uint32_t half = (std::uint32_t(e) << 10) | (mantissa >> 13);
    std::uint32_t rest = mantissa & 0x1FFFu;
    // 0x1000 is half of the 13 dropped bits, so ties go to an even mantissa. Example: 1.0f has e =
    // 15 and gives 0x3C00.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1))) ++half;  // may carry into infinity, as it should
    return std::uint16_t(sign | half);
}

inline float floatFromHalf(std::uint16_t half) {
    std::uint32_t sign = std::uint32_t(half & 0x8000u) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // A subnormal is normalised by shifting until the implicit bit 0x400 appears. Example:
            // mantissa 1 takes 10 shifts, leaving e = 9 and exponent 103, which is 2^-24.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while (!(mantissa & 0x400u));
            bits = sign | (std::uint32_t(127 - 15 - e) << 23) | ((mantissa & 0x3FFu) << 13);
        }
    } else if (exponent == 31) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace quarel
