#pragma once

#include "FastTanh.h"
#include "Lanes.h"

#include <cmath>

// The maths of the engine's Newton solves, chosen per instantiation:
// ExactMaths is the written arithmetic with the C library's tanh: the one-channel reference.
// ShippedMaths takes fastTanh, multiplies by the reciprocal of a quantity fixed for the sample or for the
// circuit instead of dividing by it, and takes 2^log2(y) as y and a fourth root as two square roots: the
// stereo core's paired solves.
namespace lanes
{
struct ExactMaths
{
    static constexpr bool multipliesByReciprocals = false;
    static double tanh (double x) { return std::tanh (x); }
    static Double2 tanh (Double2 x) { return Double2{std::tanh (x[0]), std::tanh (x[1])}; }
    // tanh of the argument clamped to [-limit, limit]
    template <typename V>
    static V limitedTanh (V x, double limit)
    {
        return tanh (clampSym (x, limit));
    }
    static double twoToTheLog2Of (double y) { return std::pow (2.0, std::log2 (y)); }
    static double fourthRoot (double x) { return std::pow (x, 0.25); }
};

struct ShippedMaths
{
    static constexpr bool multipliesByReciprocals = true;
    template <typename V>
    static V tanh (V x)
    {
        return fastTanh (x);
    }
    template <typename V>
    static V limitedTanh (V x, double limit)
    {
        return fastTanh (x, limit);
    }
    static double twoToTheLog2Of (double y) { return y; }
    static double fourthRoot (double x) { return std::sqrt (std::sqrt (x)); }
};

// numerator / denominator, or numerator * reciprocal where the maths allows it (reciprocal = 1 / denominator).
template <typename Maths, typename N, typename D, typename R>
auto divide (N numerator, D denominator, R reciprocal)
{
    if constexpr (Maths::multipliesByReciprocals)
        return numerator * reciprocal;
    else
        return numerator / denominator;
}
} // namespace lanes
