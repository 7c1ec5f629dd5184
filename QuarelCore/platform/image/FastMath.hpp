// Branch-free float exp2, log2, pow, floor, sin and cos for per-pixel
// kernels: within a few units in the last place of the library functions
// over the ranges stated, and written so that loops calling them vectorise.
#pragma once

#include <bit>
#include <cstdint>

namespace quarel::fast {

inline float select(bool condition, float a, float b) { return condition ? a : b; }

// Exact for |x| < 2^22.
inline float floor(float x) {
    float truncated = static_cast<float>(static_cast<std::int32_t>(x));
    return truncated - select(truncated > x, 1.0f, 0.0f);
}

// 2^x; x is taken within [−126, 127.9] (beyond it the result saturates).
inline float exp2(float x) {
    x = select(x < -126.0f, -126.0f, x);
    x = select(x > 127.9f, 127.9f, x);
    float whole = floor(x);
    float f = x - whole;  // [0, 1): a degree-6 fit, relative error 2.6e-9
    float p = 0.00021877504696476535f;
    p = p * f + 0.0012387821502125008f;
    p = p * f + 0.009684580449542322f;
    p = p * f + 0.055480426327373926f;
    p = p * f + 0.24023050204456217f;
    p = p * f + 0.6931469286930777f;
    p = p * f + 1.000000002586888f;
    std::int32_t scale = static_cast<std::int32_t>(whole) << 23;
    return std::bit_cast<float>(std::bit_cast<std::int32_t>(p) + scale);
}

// log2(x) for normal x > 0.
inline float log2(float x) {
    std::int32_t bits = std::bit_cast<std::int32_t>(x);
    float exponent = static_cast<float>(((bits >> 23) & 0xFF) - 127);
    float m = std::bit_cast<float>((bits & 0x7FFFFF) | 0x3F800000);  // [1, 2)
    bool high = m > 1.41421356f;
    m = select(high, m * 0.5f, m);
    exponent = select(high, exponent + 1.0f, exponent);
    float t = (m - 1.0f) / (m + 1.0f);  // |t| < 0.172: the atanh series to t^9 is within 1e-9
    float t2 = t * t;
    float series = t * (1.0f + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7 + t2 * (1.0f / 9)))));
    return exponent + series * 2.8853900817779268f;  // 2 / ln 2
}

// x^y for x >= 0 and y > 0 (0 for x <= 0).
inline float pow(float x, float y) {
    bool positive = x > 1e-30f;
    float safe = select(positive, x, 1.0f);
    return select(positive, exp2(y * log2(safe)), 0.0f);
}

// For |x| <= 0.8, within 3e-9.
inline float sinSmall(float x) {
    float x2 = x * x;
    return x * (1.0f - x2 / 6 * (1.0f - x2 / 20 * (1.0f - x2 / 42 * (1.0f - x2 / 72))));
}
inline float cosSmall(float x) {
    float x2 = x * x;
    return 1.0f - x2 / 2 * (1.0f - x2 / 12 * (1.0f - x2 / 30 * (1.0f - x2 / 56 * (1.0f - x2 / 90))));
}

}  // namespace quarel::fast
