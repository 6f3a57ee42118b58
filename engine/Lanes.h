#pragma once

#include "EngineMaths.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Lanes: the engine's Newton solves are written once over a lane type V, either one channel (double, its
// masks bool) or both channels of the stereo core together (Double2, its masks Mask2). GCC and Clang lower
// Double2 to one SSE2 register on x86-64 and one NEON register on AArch64 and compute every operation lane
// by lane under the scalar IEEE rules, so on x86-64 (no fused multiply-add in its base instruction set) a
// lane gives bit for bit what the one-channel code gives with the same maths. Masks are all bits set in a
// lane where true.
//
// A Newton loop over lanes takes each lane's iterate, evaluation and flags at the iteration where that lane
// meets its stopping rule (or at the last iteration), and ends once every lane has stopped: a lane ends
// exactly where the one-channel loop ends, whatever the other lane still does. On one lane this is the
// plain loop with its break.

// Short lane helpers are inlined into the solves, so their vectors stay in registers across the calls.
#define QRV7_ALWAYS_INLINE inline __attribute__ ((always_inline))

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
#if defined(__SSE2__)
    return _mm_movemask_pd (reinterpret_cast<__m128d> (m)) != 0;
#else
    return (m[0] | m[1]) != 0;
#endif
}

inline bool allOf (bool m)
{
    return m;
}
inline bool allOf (Mask2 m)
{
#if defined(__SSE2__)
    return _mm_movemask_pd (reinterpret_cast<__m128d> (m)) == 3;
#else
    return (m[0] & m[1]) != 0;
#endif
}

// Lane-wise and, or.
inline bool both (bool a, bool b)
{
    return a && b;
}
inline Mask2 both (Mask2 a, Mask2 b)
{
    return a & b;
}
inline bool either (bool a, bool b)
{
    return a || b;
}
inline Mask2 either (Mask2 a, Mask2 b)
{
    return a | b;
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

inline double absolute (double v)
{
    return std::fabs (v);
}
inline Double2 absolute (Double2 v)
{
    return reinterpret_cast<Double2> (reinterpret_cast<Mask2> (v) & std::int64_t{0x7fffffffffffffff});
}

inline bool isFinite (double v)
{
    return std::isfinite (v);
}
inline Mask2 isFinite (Double2 v)
{
    return absolute (v) < HUGE_VAL;
}

// Same value with the same sign of zero: a solve repeated at b gives exactly what it gave at a.
using engineMaths::sameValue;
inline Mask2 sameValue (Double2 a, Double2 b)
{
#if defined(__SSE2__)
    // Equal bits (both 32-bit halves of a lane) and not NaN; SSE2 has no 64-bit integer compare.
    const __m128i halves = _mm_cmpeq_epi32 (reinterpret_cast<__m128i> (a), reinterpret_cast<__m128i> (b));
    const __m128i bits = _mm_and_si128 (halves, _mm_shuffle_epi32 (halves, _MM_SHUFFLE (2, 3, 0, 1)));
    return reinterpret_cast<Mask2> (bits) & (a == a);
#else
    return (reinterpret_cast<Mask2> (a) == reinterpret_cast<Mask2> (b)) & (a == a);
#endif
}

// Every lane true.
template <typename V>
MaskOf<V> allLanes()
{
    return V{} == V{};
}

// The smaller of v and limit, letting NaN through.
inline double minWithLimit (double v, double limit)
{
    return limit < v ? limit : v;
}
inline Double2 minWithLimit (Double2 v, double limit)
{
#if defined(__SSE2__)
    // minpd gives its second operand when a lane is NaN.
    return reinterpret_cast<Double2> (_mm_min_pd (_mm_set1_pd (limit), reinterpret_cast<__m128d> (v)));
#else
    return select (limit < v, Double2{} + limit, v);
#endif
}

// Symmetric clamp to [-limit, limit] that lets NaN through.
using engineMaths::clampSymmetric;
inline Double2 clampSymmetric (Double2 v, double limit)
{
#if defined(__SSE2__)
    // maxpd and minpd give their second operand when a lane is NaN.
    const __m128d high = _mm_set1_pd (limit);
    const __m128d low = _mm_set1_pd (-limit);
    return reinterpret_cast<Double2> (_mm_min_pd (high, _mm_max_pd (low, reinterpret_cast<__m128d> (v))));
#else
    return select (v < -limit, Double2{} - limit, select (limit < v, Double2{} + limit, v));
#endif
}

// The lanes of a Newton loop that have stopped. stopping() takes this iteration's stopping rule (every lane
// stops at the last iteration) and gives the lanes that stop now, whose results the loop then takes.
template <typename V>
class LaneStops
{
public:
    MaskOf<V> stopping (MaskOf<V> rule, bool lastIteration)
    {
        const MaskOf<V> now = both (lastIteration ? allLanes<V>() : rule, negate (stopped));
        stopped = either (stopped, now);
        return now;
    }

    bool all() const { return allOf (stopped); }

private:
    MaskOf<V> stopped{};
};

// One lane: the loop breaks as soon as its lane stops.
template <>
class LaneStops<double>
{
public:
    bool stopping (bool rule, bool lastIteration) { return rule || lastIteration; }
    bool all() const { return true; }
};

// Both lanes of a pair, and one lane of it.
inline Double2 pair (double left, double right)
{
    return Double2{left, right};
}
} // namespace lanes
