// Arithmetic for per-pixel kernels on eight lanes at once (GCC vector
// types: one AVX register, or two SSE ones): exp2, log2, pow, floor, sine
// and cosine within a few units in the last place of the library functions
// over the ranges stated, all branch-free.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

// Marks a function compiled twice, for AVX2 and for the baseline, the right
// one picked when the program starts. Multiply-adds are never contracted
// (-ffp-contract=off), so both give the same numbers. Everything it calls is
// inlined into each copy (flatten): the two copies pass lane vectors in
// different registers, so no call taking or returning them may stay a call.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUAREL_VECTOR_CLONES [[gnu::target_clones("arch=x86-64-v3", "default"), gnu::flatten]]
#else
#define QUAREL_VECTOR_CLONES
#endif
#define QUAREL_LANES [[gnu::always_inline]] inline

namespace quarel::fast {

using Floats = float __attribute__((vector_size(32)));
using Ints = std::int32_t __attribute__((vector_size(32)));
inline constexpr int kLanes = 8;

inline float select(bool condition, float a, float b) { return condition ? a : b; }

QUAREL_LANES Floats splat(float value) { return Floats{} + value; }
QUAREL_LANES Floats load(const float* p) {
    Floats v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
QUAREL_LANES void store(float* p, Floats v) { std::memcpy(p, &v, sizeof v); }

QUAREL_LANES Floats select(Ints mask, Floats a, Floats b) { return mask ? a : b; }
QUAREL_LANES Floats min(Floats a, Floats b) { return a < b ? a : b; }
QUAREL_LANES Floats max(Floats a, Floats b) { return a > b ? a : b; }
QUAREL_LANES Floats clamp01(Floats a) { return min(max(a, splat(0)), splat(1)); }
QUAREL_LANES Floats abs(Floats a) { return (Floats)((Ints)a & 0x7FFFFFFF); }
// −1, 0 or 1.
QUAREL_LANES Floats sign(Floats a) { return select(a > 0, splat(1), select(a < 0, splat(-1), splat(0))); }

// Exact for |x| < 2^22.
QUAREL_LANES Floats floor(Floats x) {
    Floats truncated = __builtin_convertvector(__builtin_convertvector(x, Ints), Floats);
    return truncated - select(truncated > x, splat(1), splat(0));
}

// 2^x; x is taken within [−126, 127.9] (beyond it the result saturates).
QUAREL_LANES Floats exp2(Floats x) {
    x = min(max(x, splat(-126.0f)), splat(127.9f));
    Floats whole = floor(x);
    Floats f = x - whole;  // [0, 1): a degree-6 fit, relative error 2.6e-9
    Floats p = splat(0.00021877504696476535f);
    p = p * f + 0.0012387821502125008f;
    p = p * f + 0.009684580449542322f;
    p = p * f + 0.055480426327373926f;
    p = p * f + 0.24023050204456217f;
    p = p * f + 0.6931469286930777f;
    p = p * f + 1.000000002586888f;
    Ints scale = __builtin_convertvector(whole, Ints) << 23;
    return (Floats)((Ints)p + scale);
}

// log2(x) for normal x > 0.
QUAREL_LANES Floats log2(Floats x) {
    Ints bits = (Ints)x;
    Floats exponent = __builtin_convertvector(((bits >> 23) & 0xFF) - 127, Floats);
    Floats m = (Floats)((bits & 0x7FFFFF) | 0x3F800000);  // [1, 2)
    Ints high = m > 1.41421356f;
    m = select(high, m * 0.5f, m);
    exponent = select(high, exponent + 1.0f, exponent);
    Floats t = (m - 1.0f) / (m + 1.0f);  // |t| < 0.172: the atanh series to t^9 is within 1e-9
    Floats t2 = t * t;
    Floats series = t * (1.0f + t2 * (1.0f / 3 + t2 * (1.0f / 5 + t2 * (1.0f / 7 + t2 * (1.0f / 9)))));
    return exponent + series * 2.8853900817779268f;  // 2 / ln 2
}

// x^y for x >= 0 and y > 0 (0 for x <= 0).
QUAREL_LANES Floats pow(Floats x, float y) {
    Ints positive = x > 1e-30f;
    Floats safe = select(positive, x, splat(1));
    return select(positive, exp2(log2(safe) * y), splat(0));
}

// For |x| <= 0.8, within 3e-9.
QUAREL_LANES Floats sinSmall(Floats x) {
    Floats x2 = x * x;
    return x * (1.0f - x2 * (1.0f / 6) * (1.0f - x2 * (1.0f / 20) * (1.0f - x2 * (1.0f / 42) * (1.0f - x2 * (1.0f / 72)))));
}
QUAREL_LANES Floats cosSmall(Floats x) {
    Floats x2 = x * x;
    return 1.0f - x2 * 0.5f *
                      (1.0f - x2 * (1.0f / 12) * (1.0f - x2 * (1.0f / 30) * (1.0f - x2 * (1.0f / 56) * (1.0f - x2 * (1.0f / 90)))));
}

// A smooth function of x > 0 kept as samples, 1024 per binade from
// 2^lowest to 2^highest, read with linear interpolation: within 2e-7 of the
// function, relatively, for powers and tone curves. `apply` maps arrays in
// place, handing values outside the range (0, negatives, tiny or huge
// ones) to the exact function.
class FunctionTable {
public:
    template <typename Function>
    FunctionTable(Function function, int lowest, int highest)
        : base_(std::uint32_t(127 + lowest) << 23), span_(std::uint32_t(highest - lowest) << 23),
          atZero_(function(0.0f)) {
        values_.resize((span_ >> kShift) + 1);
        for (std::size_t i = 0; i < values_.size(); ++i)
            values_[i] = function(std::bit_cast<float>(base_ + (std::uint32_t(i) << kShift)));
    }

    // Inlined, so that it is compiled for the caller's instruction set.
    template <typename Exact>
    [[gnu::always_inline]] inline void apply(float* v, int n, Exact exact) const {
        for (int start = 0; start < n; start += kBlock) {
            const int count = n - start < kBlock ? n - start : kBlock;
            float* w = v + start;
            std::uint32_t missed[kBlock];
            if (lookUp(w, count, values_.data(), missed) == 0) continue;
            for (int i = 0; i < count; ++i)
                if (missed[i]) w[i] = w[i] == 0 ? atZero_ : exact(w[i]);
        }
    }

private:
    // The values inside the table's range interpolated in place; `missed`
    // marks the others, left as they were. Returns how many were missed.
    // Without branches and with unaliased arrays, so that it vectorises.
    [[gnu::always_inline]] inline int lookUp(float* __restrict w, int count, const float* __restrict values,
                                             std::uint32_t* __restrict missed) const {
        int misses = 0;
        for (int i = 0; i < count; ++i) {
            const float value = w[i];
            const std::uint32_t x = std::bit_cast<std::uint32_t>(value);
            std::uint32_t offset = x - base_;
            // Unsigned: negatives and anything below wrap to huge.
            const std::uint32_t inside = offset < span_, keep = 0u - inside;
            offset &= keep;
            const std::uint32_t index = offset >> kShift;
            const float low = values[index], high = values[index + 1];
            const float fraction = float(int(offset & kFraction)) * (1.0f / (kFraction + 1));
            const float interpolated = low + fraction * (high - low);
            missed[i] = 1 - inside;
            misses += int(1 - inside);
            w[i] = std::bit_cast<float>((std::bit_cast<std::uint32_t>(interpolated) & keep) | (x & ~keep));
        }
        return misses;
    }

    static constexpr int kBlock = 256;
    static constexpr int kShift = 13;  // 23 mantissa bits − 10 for 1024 samples a binade
    static constexpr std::uint32_t kFraction = (1u << kShift) - 1;
    std::uint32_t base_;
    std::uint32_t span_;
    float atZero_;
    std::vector<float> values_;
};

}  // namespace quarel::fast
