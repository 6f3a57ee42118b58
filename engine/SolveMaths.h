#pragma once

#include "FastTanh.h"
#include "Lanes.h"

#include <cmath>

// The maths of the engine's Newton solves, chosen per instantiation:
// ExactMaths is the written arithmetic with the C library's tanh: the one-channel reference.
// ShippedMaths takes fastTanh, multiplies by the reciprocal of a quantity fixed for the sample or for the
// circuit instead of dividing by it, and takes 2^log2(y) as y and a fourth root as two square roots: the
// stereo core's paired solves. A Newton loop that converged ends on its last evaluation, made one step (below
// the loop's tolerance) before the final iterate, instead of evaluating again at the final iterate: the
// values read afterwards are carried there along their slopes, a value that only feeds a slope is kept.
namespace lanes
{
struct ExactMaths
{
    static constexpr bool multipliesByReciprocals = false;
    static constexpr bool keepsConvergedEvaluation = false;
    static double tanh (double x) { return std::tanh (x); }
    static Double2 tanh (Double2 x) { return Double2{std::tanh (x[0]), std::tanh (x[1])}; }
    // tanh of the argument clamped to [-limit, limit]
    template <typename V>
    static V limitedTanh (V x, double limit)
    {
        return tanh (clampSymmetric (x, limit));
    }
    static double twoToTheLog2Of (double y) { return std::pow (2.0, std::log2 (y)); }
    static double fourthRoot (double x) { return std::pow (x, 0.25); }
};

struct ShippedMaths
{
    static constexpr bool multipliesByReciprocals = true;
    static constexpr bool keepsConvergedEvaluation = true;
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

// Whether a Newton loop's evaluation at the iterate it stopped on may stand for the final iterate: where the
// values were computed at the final iterate, or, where the maths allows it, where the loop converged.
template <typename Maths, typename M>
M evaluationServesFinalIterate (M atFinalIterate, M converged)
{
    if constexpr (Maths::keepsConvergedEvaluation)
        return converged;
    else
        return atFinalIterate;
}
} // namespace lanes
