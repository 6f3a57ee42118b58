#pragma once

#include "Lanes.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

// tanh for the engine's solves, within 2 units in the last place over the whole double range, with
// std::tanh's results for +-0, +-inf and NaN; one lane (double) or two (Double2).
//
// Below atanh(0.5): tanh(a) = a + a^3 g(a^2), with g a near-minimax polynomial of degree 10 (relative
// error about 2e-17 against g, which is at most a tenth of the result). The polynomials are evaluated by
// Estrin's scheme: the solves wait on each tanh, so its chain of dependent operations is kept short.
// From atanh(0.5) on: tanh(a) = 1 - 2 / (exp(2a) + 1). The subtracted quotient is at most 0.5, so its
// rounding reaches the result halved. exp uses the reduction 2a = k ln2 + r, |r| <= ln2/2, with ln2 split
// in two so k ln2hi is exact, a degree-11 polynomial for exp(r) and 2^k built in the exponent bits.
// Arguments are capped at 22, where tanh is 1 in doubles (from 19.07 on), or at a lower limit of the caller.
namespace lanes
{
namespace detail
{
// The bits of a double as an unsigned integer, so that building an exponent field by shifts is defined
// for every input (NaN included).
typedef std::uint64_t Bits2 __attribute__ ((vector_size (16)));

inline std::uint64_t toBits (double v)
{
    std::uint64_t b;
    std::memcpy (&b, &v, sizeof b);
    return b;
}
inline double fromBits (std::uint64_t b)
{
    double v;
    std::memcpy (&v, &b, sizeof v);
    return v;
}
inline Bits2 toBits (Double2 v)
{
    return reinterpret_cast<Bits2> (v);
}
inline Double2 fromBits (Bits2 b)
{
    return reinterpret_cast<Double2> (b);
}

// The constants of fastTanh as pairs, defined in FastTanh.cpp: the pair arithmetic reads them from memory
// instead of rebuilding each one in a register at every use.
struct TanhConstants
{
    Double2 nearZero[11]; // g(z), lowest degree first
    Double2 exp[12];      // exp(r), lowest degree first
    Double2 twoLog2e, roundingShift, ln2High, ln2Low, one, two;
};
extern const TanhConstants tanhConstants;

template <typename V>
QRV7_ALWAYS_INLINE V constant (const Double2& c)
{
    if constexpr (std::is_same_v<V, double>)
        return c[0];
    else
        return c;
}

// c[0] + c[1] x + c[2] x^2 + ... as pairs of terms combined by powers of x (Estrin's scheme): the same
// work as Horner's rule on a far shorter chain of dependent operations.
template <typename V>
QRV7_ALWAYS_INLINE V terms (const Double2* c, int i, V x)
{
    return constant<V> (c[i]) + constant<V> (c[i + 1]) * x;
}

template <typename V>
QRV7_ALWAYS_INLINE V tanhNearZero (V a)
{
    const Double2* c = tanhConstants.nearZero;
    const V z = a * a;
    const V z2 = z * z;
    const V z4 = z2 * z2;
    const V z8 = z4 * z4;
    const V g0to3 = terms (c, 0, z) + terms (c, 2, z) * z2;
    const V g4to7 = terms (c, 4, z) + terms (c, 6, z) * z2;
    const V g8to10 = terms (c, 8, z) + constant<V> (c[10]) * z2;
    const V g = (g0to3 + g4to7 * z4) + g8to10 * z8;
    return a + (a * z) * g;
}

template <typename V>
QRV7_ALWAYS_INLINE V tanhAwayFromZero (V a, double limit)
{
    const TanhConstants& k = tanhConstants;
    const V capped = minWithLimit (a, limit); // NaN stays NaN
    const V y = constant<V> (k.two) * capped;

    // n = round (y / ln2), read from the low bits of y / ln2 + 1.5 * 2^52 (y / ln2 taken from the capped
    // argument, the same product without waiting for y).
    const V shift = constant<V> (k.roundingShift);
    const V shifted = capped * constant<V> (k.twoLog2e) + shift;
    const V n = shifted - shift;
    const V r = (y - n * constant<V> (k.ln2High)) - n * constant<V> (k.ln2Low);

    // exp (r) = 1 + (r + r^2 p(r)), the leading terms last for accuracy, p by Estrin's scheme.
    const Double2* c = k.exp;
    const V r2 = r * r;
    const V r4 = r2 * r2;
    const V r8 = r4 * r4;
    const V p = ((terms (c, 2, r) + terms (c, 4, r) * r2) + (terms (c, 6, r) + terms (c, 8, r) * r2) * r4) +
                terms (c, 10, r) * r8;
    const V e = constant<V> (c[0]) + (r + r2 * p); // c[0] and c[1] are 1

    // 2^n: n + 1023 shifted into the exponent field.
    const V scale = fromBits ((toBits (shifted) - toBits (shift) + 1023u) << 52);
    const V one = constant<V> (k.one);
    return one - constant<V> (k.two) / (e * scale + one);
}
} // namespace detail

// tanh (x) with x first clamped to [-limit, limit], for atanh (0.5) <= limit <= 22. The clamp only reaches the
// range away from zero, so it stays off the path of small arguments.
template <typename V>
QRV7_ALWAYS_INLINE V fastTanh (V x, double limit = 22.0)
{
    constexpr double atanhOfHalf = 0.5493061443340548;
    constexpr std::uint64_t signBit = std::uint64_t{1} << 63;

    const V a = absolute (x);
    // Each range only where a lane needs it: the lanes of a call mostly fall in the same one.
    const auto nearZero = a < atanhOfHalf;
    V magnitude;
    if (allOf (nearZero))
        magnitude = detail::tanhNearZero (a);
    else if (!anyOf (nearZero))
        magnitude = detail::tanhAwayFromZero (a, limit);
    else
        magnitude = select (nearZero, detail::tanhNearZero (a), detail::tanhAwayFromZero (a, limit));
    // Both ranges keep NaN (of either sign); the sign of x goes onto the magnitude.
    return detail::fromBits (detail::toBits (magnitude) | (detail::toBits (x) & signBit));
}
} // namespace lanes
