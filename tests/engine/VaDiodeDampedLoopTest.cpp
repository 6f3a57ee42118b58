// The diode-damped loop model of the virtual-analogue filter (type 3): two OTA integrators in a loop, damped
// by the resonance network and, at large amplitudes, by a diode pair.

#include "VaCoreFilter.h"
#include "VaFilterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
using vaTest::makeFilter;

// Largest magnitude of the output: the integrator voltages are held within +-13.5 V.
constexpr double outputLimit = 0.5381720430107526 * 13.5;

struct Ringing
{
    double lastSecondRms = 0.0;
    double lastSecondHighest = 0.0, lastSecondLowest = 0.0;
};

// The response to a small impulse over four seconds at 48 kHz, 1 kHz cutoff.
Ringing ringAfterImpulse (double resonance, double tolerance)
{
    auto filter = makeFilter (VaModelType::diodeDampedLoop, tolerance);
    Ringing ringing;
    double sum = 0.0;
    for (int n = 0; n < 4 * 48000; ++n)
    {
        const double y = filter.processSample (n == 0 ? 1.0 : 0.0, 1000.0, resonance, 48000.0, n * 0.11 / 48000.0);
        if (n >= 3 * 48000)
        {
            sum += y * y;
            ringing.lastSecondHighest = std::max (ringing.lastSecondHighest, y);
            ringing.lastSecondLowest = std::min (ringing.lastSecondLowest, y);
        }
    }
    ringing.lastSecondRms = std::sqrt (sum / 48000.0);
    return ringing;
}
} // namespace

TEST (VaDiodeDampedLoop, SilenceStaysExactlyZero)
{
    for (const double resonance : {0.0, 0.85, 1.0})
    {
        auto filter = makeFilter (VaModelType::diodeDampedLoop, VaCoreFilter::rightChannelTolerance);
        for (int n = 0; n < 20000; ++n)
            ASSERT_EQ (filter.processSample (0.0, 300.0 + n, resonance, 96000.0, 0.01 * n), 0.0) << resonance;
        EXPECT_EQ (filter.diodeLoopVoltages[0], 0.0);
        EXPECT_EQ (filter.diodeLoopVoltages[1], 0.0);
    }
}

TEST (VaDiodeDampedLoop, DampingTurnsNegativeNearResonancePoint848)
{
    // The network's damping falls to zero at a resonance of about 0.848: below, an impulse dies away; above,
    // the loop keeps oscillating. The diode pair holds the oscillation, symmetrically, well inside the
    // voltage limits.
    for (const double tolerance : {VaCoreFilter::leftChannelTolerance, VaCoreFilter::rightChannelTolerance})
    {
        for (const double resonance : {0.5, 0.84})
            EXPECT_LT (ringAfterImpulse (resonance, tolerance).lastSecondRms, 1e-6) << resonance;
        for (const double resonance : {0.856, 0.95, 1.0})
        {
            const Ringing ringing = ringAfterImpulse (resonance, tolerance);
            EXPECT_GT (ringing.lastSecondRms, 0.5) << resonance;
            EXPECT_LT (ringing.lastSecondHighest, 0.8 * outputLimit) << resonance;
            EXPECT_NEAR (ringing.lastSecondLowest, -ringing.lastSecondHighest, 0.01 * ringing.lastSecondHighest)
                << resonance;
        }
    }
}
