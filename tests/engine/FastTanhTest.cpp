#include "FastTanh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace
{
// Error of a double result in units in the last place of the exact value, measured against tanhl.
double ulpError (double result, double x)
{
    const long double reference = tanhl (static_cast<long double> (x));
    const double rounded = static_cast<double> (reference);
    const int exponent = rounded == 0.0 ? std::numeric_limits<double>::min_exponent - 1 : std::ilogb (rounded);
    const long double ulp = std::ldexp (1.0L, std::max (exponent, std::numeric_limits<double>::min_exponent - 1) - 52);
    return static_cast<double> (std::fabs (static_cast<long double> (result) - reference) / ulp);
}

// Arguments from the subnormal range to well past saturation, both signs: a geometric sweep plus a dense
// linear one over the range where the result is neither x nor 1, with the switch between the two
// formulas at atanh (0.5) inside it.
std::vector<double> sweep()
{
    std::vector<double> xs;
    for (double x = 1e-320; x < 40.0; x = std::max (x * 1.0004, std::nextafter (x, 1.0)))
        xs.push_back (x);
    for (double x = 0.0; x < 20.0; x += 1.0 / 65536.0)
        xs.push_back (x);
    for (double x = 0.5493061443340548 - 1e-12; x < 0.5493061443340548 + 1e-12; x = std::nextafter (x, 1.0) + 1e-17)
        xs.push_back (x);
    const std::size_t n = xs.size();
    for (std::size_t i = 0; i < n; ++i)
        xs.push_back (-xs[i]);
    return xs;
}
} // namespace

TEST (FastTanh, WithinTwoUlpOverTheWholeRange)
{
    const std::vector<double> xs = sweep();
    double worstScalar = 0.0, worstPair = 0.0;
    for (std::size_t i = 0; i < xs.size(); ++i)
    {
        const double x = xs[i];
        worstScalar = std::max (worstScalar, ulpError (lanes::fastTanh (x), x));

        // The pair meets each lane with a partner from elsewhere in the sweep, so lanes in different
        // ranges go through the mixed path.
        const double partner = xs[(i * 7919) % xs.size()];
        const Double2 pair = lanes::fastTanh (Double2{x, partner});
        worstPair = std::max ({worstPair, ulpError (pair[0], x), ulpError (pair[1], partner)});
    }
    RecordProperty ("worstUlpScalar", std::to_string (worstScalar));
    RecordProperty ("worstUlpPair", std::to_string (worstPair));
    std::printf ("%zu arguments: worst %.3f ulp (one lane), %.3f ulp (pairs)\n", xs.size(), worstScalar, worstPair);
    EXPECT_LE (worstScalar, 2.0);
    EXPECT_LE (worstPair, 2.0);
}

TEST (FastTanh, SpecialValuesAsTheCLibraryGivesThem)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double denormal = 4.9e-324;
    const double cases[] = {0.0, -0.0, inf, -inf, nan, -nan, denormal, -denormal, 1e300, -1e300, 19.5, -19.5};
    for (double x : cases)
    {
        SCOPED_TRACE (x);
        const double expected = std::tanh (x);
        const double scalar = lanes::fastTanh (x);
        const Double2 pair = lanes::fastTanh (Double2{x, -x});
        if (std::isnan (expected))
        {
            EXPECT_TRUE (std::isnan (scalar));
            EXPECT_TRUE (std::isnan (pair[0]) && std::isnan (pair[1]));
            continue;
        }
        // Same value and the same sign of zero.
        EXPECT_EQ (scalar, expected);
        EXPECT_EQ (std::signbit (scalar), std::signbit (expected));
        EXPECT_EQ (pair[0], expected);
        EXPECT_EQ (pair[1], -expected);
        EXPECT_EQ (std::signbit (pair[1]), !std::signbit (expected));
    }
}

// With a limit the result is that of the clamped argument, exactly, on both sides of the limit.
TEST (FastTanh, LimitActsAsAClampOfTheArgument)
{
    for (double x : {0.3, 0.6, 11.99, 12.0, 12.01, 15.0, 40.0, 1e300, HUGE_VAL})
    {
        for (double signedX : {x, -x})
        {
            const double clamped = std::clamp (signedX, -12.0, 12.0);
            EXPECT_EQ (lanes::fastTanh (signedX, 12.0), lanes::fastTanh (clamped)) << signedX;
            const Double2 pair = lanes::fastTanh (Double2{signedX, -signedX}, 12.0);
            EXPECT_EQ (pair[0], lanes::fastTanh (clamped)) << signedX;
            EXPECT_EQ (pair[1], lanes::fastTanh (-clamped)) << signedX;
        }
    }
    EXPECT_TRUE (std::isnan (lanes::fastTanh (std::nan (""), 12.0)));
}
