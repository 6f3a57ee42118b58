#pragma once

#include "Lanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

// tanh for the engine's solves, within 2 units in the last place over the whole double range, with
// std::tanh's results for +-0, +-inf and NaN; one lane (double) or two (Double2).
//
// Below atanh(0.5): tanh(a) = a + a^3 g(a^2), with g a near-minimax polynomial of degree 10 (relative
// error about 2e-17 against g, which is at most a tenth of the result).
// From atanh(0.5) on: tanh(a) = 1 - 2 / (exp(2a) + 1). The subtracted quotient is at most 0.5, so its
// rounding reaches the result halved. exp uses the reduction 2a = k ln2 + r, |r| <= ln2/2, with ln2 split
// in two so k ln2hi is exact, a degree-11 polynomial for exp(r) and 2^k built in the exponent bits.
// Arguments are capped at 22, where tanh is 1 in doubles (from 19.07 on).
namespace lanes
{
namespace detail
{
inline std::int64_t toBits (double v)
{
    std::int64_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}
inline double fromBits (std::int64_t b)
{
    double v;
    std::memcpy (&v, &b, sizeof v);
    return v;
}
inline Mask2 toBits (Double2 v)
{
    return reinterpret_cast<Mask2> (v);
}
inline Double2 fromBits (Mask2 b)
{
    return reinterpret_cast<Double2> (b);
}

template <typename V>
QRV7_ALWAYS_INLINE V tanhNearZero (V a)
{
    const V z = a * a;
    V p = V{} - 2.0634899771792010842e-5;
    p = p * z + 8.5159321803027290017e-5;
    p = p * z - 2.3466287885907126863e-4;
    p = p * z + 5.8894551539517002507e-4;
    p = p * z - 1.4556637472391654522e-3;
    p = p * z + 3.5921106181904481344e-3;
    p = p * z - 8.8632344159541678841e-3;
    p = p * z + 2.186948849445237647e-2;
    p = p * z - 5.3968253967451191724e-2;
    p = p * z + 1.3333333333332729306e-1;
    p = p * z - 3.3333333333333332581e-1;
    return a + (a * z) * p;
}

template <typename V>
QRV7_ALWAYS_INLINE V tanhAwayFromZero (V a)
{
    const V y = 2.0 * select (a < 22.0, a, V{} + 22.0);

    // k = round (y / ln2), read from the low bits of y / ln2 + 1.5 * 2^52.
    constexpr double roundingShift = 0x1.8p52;
    const V shifted = y * 1.4426950408889634074 + roundingShift;
    const V k = shifted - roundingShift;
    const V r = (y - k * 0x1.62e42fee00000p-1) - k * 0x1.a39ef35793c76p-33;

    V e = V{} + 2.5110037605963777712e-8;
    e = e * r + 2.7632639639041029749e-7;
    e = e * r + 2.7557240918578969823e-6;
    e = e * r + 2.4801485482328492419e-5;
    e = e * r + 1.9841269890047113707e-4;
    e = e * r + 1.3888888952314774652e-3;
    e = e * r + 8.3333333333196006109e-3;
    e = e * r + 4.1666666666488095495e-2;
    e = e * r + 1.6666666666666680806e-1;
    e = e * r + 5.0000000000000183855e-1;
    e = e * r + 1.0;
    e = e * r + 1.0;

    // 2^k: k + 1023 shifted into the exponent field (the shift drops the rounding constant's bits).
    const V scale = fromBits ((toBits (shifted) - toBits (roundingShift) + 1023) << 52);
    return 1.0 - 2.0 / (e * scale + 1.0);
}
} // namespace detail

template <typename V>
QRV7_ALWAYS_INLINE V fastTanh (V x)
{
    constexpr double atanhOfHalf = 0.5493061443340548;
    constexpr std::int64_t signBit = std::numeric_limits<std::int64_t>::min();

    const V a = absolute (x);
    // Each range only where a lane needs it: the lanes of a call mostly fall in the same one.
    const auto nearZero = a < atanhOfHalf;
    V magnitude;
    if (allOf (nearZero))
        magnitude = detail::tanhNearZero (a);
    else if (!anyOf (nearZero))
        magnitude = detail::tanhAwayFromZero (a);
    else
        magnitude = select (nearZero, detail::tanhNearZero (a), detail::tanhAwayFromZero (a));
    const V signedResult = detail::fromBits (detail::toBits (magnitude) | (detail::toBits (x) & signBit));
    return select (x == x, signedResult, x); // NaN stays NaN
}
} // namespace lanes
