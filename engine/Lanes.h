#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// Lanes: the engine's Newton solves are written once over a lane type V, either one channel (double, its
// masks bool) or both channels of the stereo core together (Double2, its masks Mask2). GCC and Clang lower
// Double2 to one SSE2 register on x86-64 and one NEON register on AArch64 and compute every operation lane
// by lane under the scalar IEEE rules, so a lane gives what the one-channel code gives with the same maths
// calls. Masks are all bits set in a lane where true.
//
// A Newton loop over lanes keeps a mask of the lanes still iterating and writes its iterate, evaluation and
// flags only there: a lane that has met its stopping rule stays frozen while the other goes on, and the
// loop ends when no lane is left.

typedef double Double2 __attribute__ ((vector_size (16)));
using Mask2 = decltype (Double2{} < Double2{});

namespace lanes
{
// Mask type of a lane type: bool for double, Mask2 for Double2.
template <typename V>
using MaskOf = decltype (V{} < V{});

inline bool anyOf (bool m)
{
    return m;
}
inline bool anyOf (Mask2 m)
{
    return (m[0] | m[1]) != 0;
}

inline bool negate (bool m)
{
    return !m;
}
inline Mask2 negate (Mask2 m)
{
    return ~m;
}

inline double select (bool m, double a, double b)
{
    return m ? a : b;
}
inline Double2 select (Mask2 m, Double2 a, Double2 b)
{
    return reinterpret_cast<Double2> ((m & reinterpret_cast<Mask2> (a)) | (~m & reinterpret_cast<Mask2> (b)));
}
inline bool select (bool m, bool a, bool b)
{
    return m ? a : b;
}
inline Mask2 select (Mask2 m, Mask2 a, Mask2 b)
{
    return (m & a) | (~m & b);
}

inline double abs (double v)
{
    return std::fabs (v);
}
inline Double2 abs (Double2 v)
{
    return reinterpret_cast<Double2> (reinterpret_cast<Mask2> (v) & std::int64_t{0x7fffffffffffffff});
}

inline bool isFinite (double v)
{
    return std::isfinite (v);
}
inline Mask2 isFinite (Double2 v)
{
    return abs (v) < HUGE_VAL;
}

// Same value with the same sign of zero: a solve repeated at b gives exactly what it gave at a.
inline bool sameValue (double a, double b)
{
    return a == b && std::signbit (a) == std::signbit (b);
}
inline Mask2 sameValue (Double2 a, Double2 b)
{
    return (a == b) & ((reinterpret_cast<Mask2> (a) ^ reinterpret_cast<Mask2> (b)) >= 0);
}

// Symmetric clamp to [-limit, limit] that lets NaN through.
template <typename V>
V clampSym (V v, double limit)
{
    return select (v < -limit, V{} - limit, select (limit < v, V{} + limit, v));
}

// Both lanes of a pair, and one lane of it.
inline Double2 pair (double left, double right)
{
    return Double2{left, right};
}
} // namespace lanes
