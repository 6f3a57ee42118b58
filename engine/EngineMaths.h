#pragma once

#include <algorithm>
#include <cmath>

// Small helpers that the engine's one-channel sources share.
namespace engineMaths
{
inline constexpr double pi = 3.141592653589793;

inline double clampSymmetric (double value, double limit)
{
    return std::clamp (value, -limit, limit);
}

// Same value with the same sign of zero: a solve repeated at b gives exactly what it gave at a.
inline bool sameValue (double a, double b)
{
    return a == b && std::signbit (a) == std::signbit (b);
}
} // namespace engineMaths
