#pragma once

#include <cmath>

// Small helpers that the engine's one-channel sources share.
namespace engineMaths
{
inline constexpr double pi = 3.141592653589793;

// Symmetric clamp to [-limit, limit] that lets NaN through, so a failing solve reaches the non-finite
// result check instead of being hidden by a limit. Lanes.h gives the same for both lanes of a pair.
inline double clampSymmetric (double value, double limit)
{
    return value < -limit ? -limit : (limit < value ? limit : value);
}

// Same value with the same sign of zero: a solve repeated at b gives exactly what it gave at a.
inline bool sameValue (double a, double b)
{
    return a == b && std::signbit (a) == std::signbit (b);
}
} // namespace engineMaths
