#include "EnvelopeFollower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double rate = 48000.0;

// Constant input that settles the detector level at `level` with sensitivity 1.
double inputForLevel (double level)
{
    return std::atanh (level) / 1.25 + 0.012;
}

double run (EnvelopeFollower& f, double input, double seconds, bool gateMode, double attackMs = 5.0,
            double releaseMs = 50.0)
{
    double e = 0.0;
    const int n = static_cast<int> (seconds * rate);
    for (int i = 0; i < n; ++i)
        e = f.processSample (input, 1.0, attackMs, releaseMs, gateMode, rate);
    return e;
}
} // namespace

TEST (EnvelopeFollower, FullScaleConstantSettlesAtShapedLevel)
{
    EnvelopeFollower f;
    const double e = run (f, 1.0, 2.0, false);
    const double expected = std::tanh ((1.0 - 0.012) * 1.25); // about 0.845

    EXPECT_NEAR (expected, 0.845, 2e-3); // tanh (1.235) = 0.84402
    EXPECT_NEAR (f.detectorLevel, expected, 1e-9);
    EXPECT_NEAR (e, expected, 1e-9);
    EXPECT_DOUBLE_EQ (f.envelope, e);
    EXPECT_TRUE (f.gateOpen);
}

TEST (EnvelopeFollower, FirstSamplesFollowRectifierAndTrapezoidalDetector)
{
    // The 68 Hz detector at 48 kHz, damping from the eight-decimal quality factor.
    const double g = std::tan (pi * 68.0 * (1.0 / rate));
    const double k = 1.0 / 0.70710678;
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double a2 = g * a1;
    const double a3 = g * a2;
    const double attack = 1.0 - std::exp (-(1.0 / rate) / (3.0 * 0.001));

    struct Case
    {
        double input, sensitivity, scaled; // scaled: rectified input times the limited sensitivity, at most 8
    };
    const Case cases[] = {
        {0.5, 2.0, 1.0},    {-0.5, 2.0, 1.0}, // full-wave
        {5.0, 4.0, 8.0},                      // scaled value limited to 8
        {0.5, 20.0, 4.0},                     // sensitivity limited to 8
        {0.5, -3.0, 0.0},                     // negative sensitivity acts as 0
        {0.005, 2.0, 0.01},                   // below the 0.012 offset: nothing
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.input << " x " << c.sensitivity);
        const double r = std::max (c.scaled - 0.012, 0.0);
        EnvelopeFollower f;

        // From rest the first sample sees only the a3 path; the states take twice the solved values.
        const double e1 = f.processSample (c.input, c.sensitivity, 3.0, 40.0, false, rate);
        const double lp1 = a3 * r;
        EXPECT_DOUBLE_EQ (f.detectorLevel, std::tanh (lp1 * 1.25));
        EXPECT_DOUBLE_EQ (e1, attack * f.detectorLevel);
        EXPECT_DOUBLE_EQ (f.svfState1, 2.0 * (a2 * r));
        EXPECT_DOUBLE_EQ (f.svfState2, 2.0 * lp1);

        const double s1 = f.svfState1, s2 = f.svfState2;
        const double e2 = f.processSample (c.input, c.sensitivity, 3.0, 40.0, false, rate);
        const double lp2 = s2 + a2 * s1 + a3 * (r - s2);
        EXPECT_DOUBLE_EQ (f.detectorLevel, std::tanh (lp2 * 1.25));
        EXPECT_DOUBLE_EQ (e2, e1 + attack * (f.detectorLevel - e1));
        EXPECT_DOUBLE_EQ (f.svfState1, 2.0 * (a1 * s1 + a2 * (r - s2)) - s1);
        EXPECT_DOUBLE_EQ (f.svfState2, 2.0 * lp2 - s2);
    }
}

TEST (EnvelopeFollower, EnvelopeRisesAtAttackAndFallsAtReleaseSpeed)
{
    // Every sample of a burst, in both modes: the envelope moves towards its target (the gate as 0 or 1
    // in gate mode, the detector level otherwise) by the one-pole step of the attack time while below
    // it and of the release time otherwise.
    const double attackMs = 0.5, releaseMs = 30.0; // the shortest attack
    const double attack = 1.0 - std::exp (-(1.0 / rate) / (attackMs * 0.001));
    const double release = 1.0 - std::exp (-(1.0 / rate) / (releaseMs * 0.001));
    for (bool gateMode : {false, true})
    {
        SCOPED_TRACE (gateMode);
        EnvelopeFollower f;
        int rising = 0, falling = 0;
        for (int n = 0; n < 24000; ++n)
        {
            const double x = n < 9600 ? 0.6 * std::sin (2.0 * pi * 150.0 * n / rate) : 0.0;
            const double e = f.envelope;
            f.processSample (x, 1.5, attackMs, releaseMs, gateMode, rate);
            const double target = gateMode ? (f.gateOpen ? 1.0 : 0.0) : f.detectorLevel;
            const double step = target > e ? attack : release;
            ASSERT_DOUBLE_EQ (f.envelope, e + step * (target - e)) << n;
            if (target > e)
                ++rising;
            else if (target < e)
                ++falling;
        }
        EXPECT_GT (rising, 100);
        EXPECT_GT (falling, 100);
    }
}

TEST (EnvelopeFollower, GateThresholdsIncludeTheirEdges)
{
    // The detector level does not depend on the gate, so a first run finds the level at which the gate
    // opened and the one at which it closed; a gate whose thresholds are exactly those levels must switch
    // on the same samples (opening at >= the upper, closing at <= the lower threshold).
    std::vector<double> signal;
    for (int i = 0; i < 24000; ++i)
        signal.push_back (i < 6000 ? 0.5 * std::sin (2.0 * pi * 200.0 * i / rate) : 0.0);

    std::vector<double> level;
    std::vector<bool> open;
    EnvelopeFollower probe;
    for (double x : signal)
    {
        probe.processSample (x, 1.0, 5.0, 50.0, true, rate);
        level.push_back (probe.detectorLevel);
        open.push_back (probe.gateOpen);
    }
    const auto opens = std::find (open.begin(), open.end(), true) - open.begin();
    const auto closes = std::find (open.begin() + opens, open.end(), false) - open.begin();
    ASSERT_LT (closes, static_cast<long> (open.size()));
    ASSERT_GT (level[static_cast<std::size_t> (opens)], level[static_cast<std::size_t> (opens - 1)]);
    ASSERT_LT (level[static_cast<std::size_t> (closes)], level[static_cast<std::size_t> (closes - 1)]);

    for (bool gateMode : {true, false})
    {
        SCOPED_TRACE (gateMode);
        EnvelopeFollower f;
        f.gateOnThreshold = level[static_cast<std::size_t> (opens)];
        f.gateOffThreshold = level[static_cast<std::size_t> (closes)];
        for (long n = 0; n < static_cast<long> (signal.size()); ++n)
        {
            f.processSample (signal[static_cast<std::size_t> (n)], 1.0, 5.0, 50.0, gateMode, rate);
            if (n == opens - 1 || n == opens)
            {
                EXPECT_EQ (f.gateOpen, n == opens) << n;
            }
            if (gateMode && (n == closes - 1 || n == closes))
            {
                EXPECT_EQ (f.gateOpen, n == closes - 1) << n;
            }
        }
    }
}

TEST (EnvelopeFollower, GateFollowsDetectorWithAndWithoutHysteresis)
{
    struct Step
    {
        double level;
        bool schmittOpen;
        bool plainOpen;
    };
    // Levels held long enough to settle, in sequence.
    const Step steps[] = {
        {0.15, false, false}, // below the upper threshold: a closed gate stays closed
        {0.20, true, true},   // above 0.18: opens
        {0.12, true, false},  // between the thresholds: only the Schmitt gate stays open
        {0.09, false, false}, // down to the lower threshold: closes
        {0.15, false, false}, // back between the thresholds: stays closed
    };

    EnvelopeFollower schmitt, plain;
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.level);
        const double eSchmitt = run (schmitt, inputForLevel (s.level), 1.0, true);
        run (plain, inputForLevel (s.level), 1.0, false);

        EXPECT_NEAR (schmitt.detectorLevel, s.level, 1e-6);
        EXPECT_EQ (schmitt.gateOpen, s.schmittOpen);
        EXPECT_EQ (plain.gateOpen, s.plainOpen);
        // In gate mode the envelope heads for 1 while open and 0 while closed.
        if (s.schmittOpen)
        {
            EXPECT_GT (eSchmitt, 0.999);
        }
        else
        {
            EXPECT_LT (eSchmitt, 0.001);
        }
        // Outside gate mode it follows the level itself.
        EXPECT_NEAR (plain.envelope, s.level, 1e-6);
    }
}

TEST (EnvelopeFollower, TimesAreClampedToTheirRanges)
{
    struct Case
    {
        double attackMs, releaseMs, sameAttackMs, sameReleaseMs;
    };
    const Case cases[] = {
        {0.0, 100.0, 0.5, 100.0}, {-3.0, 100.0, 0.5, 100.0},    {10000.0, 100.0, 5000.0, 100.0},
        {5.0, 0.0, 5.0, 1.0},     {5.0, 20000.0, 5.0, 10000.0},
    };

    // A burst: rises, holds, falls, in both modes.
    std::vector<double> signal;
    for (int i = 0; i < 48000; ++i)
        signal.push_back (i < 20000 ? 0.8 * std::sin (2.0 * pi * 220.0 * i / rate) : 0.0);

    for (const auto& c : cases)
    {
        for (bool gateMode : {false, true})
        {
            SCOPED_TRACE (testing::Message() << c.attackMs << " / " << c.releaseMs << " gate " << gateMode);
            EnvelopeFollower a, b;
            for (double x : signal)
            {
                const double ea = a.processSample (x, 2.0, c.attackMs, c.releaseMs, gateMode, rate);
                const double eb = b.processSample (x, 2.0, c.sameAttackMs, c.sameReleaseMs, gateMode, rate);
                ASSERT_EQ (ea, eb);
            }
        }
    }
}

TEST (EnvelopeFollower, TargetEqualToEnvelopeUsesReleaseAndHolds)
{
    EnvelopeFollower f;
    f.envelope = 0.0;
    // Zero input keeps the detector at 0, equal to the envelope: no movement in either mode.
    EXPECT_EQ (f.processSample (0.0, 1.0, 5.0, 50.0, false, rate), 0.0);
    EXPECT_EQ (f.processSample (0.0, 1.0, 5.0, 50.0, true, rate), 0.0);
}

TEST (EnvelopeFollower, BadSampleSilencesButKeepsCoefficients)
{
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double x : bad)
    {
        EnvelopeFollower f;
        run (f, 1.0, 0.5, true);
        ASSERT_TRUE (f.gateOpen);
        ASSERT_GT (f.envelope, 0.5);
        const double a1 = f.svfA1, a2 = f.svfA2, a3 = f.svfA3, g = f.svfG;

        EXPECT_EQ (f.processSample (x, 1.0, 5.0, 50.0, true, rate), 0.0);
        EXPECT_FALSE (f.gateOpen);
        EXPECT_EQ (f.envelope, 0.0);
        EXPECT_EQ (f.detectorLevel, 0.0);
        EXPECT_EQ (f.svfState1, 0.0);
        EXPECT_EQ (f.svfState2, 0.0);
        EXPECT_EQ (f.cachedSampleRate, rate);
        EXPECT_EQ (f.svfA1, a1);
        EXPECT_EQ (f.svfA2, a2);
        EXPECT_EQ (f.svfA3, a3);
        EXPECT_EQ (f.svfG, g);

        // The next good sample starts from silence, like a fresh follower.
        EnvelopeFollower fresh;
        EXPECT_EQ (f.processSample (0.7, 1.0, 5.0, 50.0, true, rate),
                   fresh.processSample (0.7, 1.0, 5.0, 50.0, true, rate));
    }

    // A sample rate of 0 or below acts the same way.
    EnvelopeFollower f;
    run (f, 1.0, 0.5, false);
    EXPECT_EQ (f.processSample (1.0, 1.0, 5.0, 50.0, false, 0.0), 0.0);
    EXPECT_EQ (f.processSample (1.0, 1.0, 5.0, 50.0, false, -1.0), 0.0);
    EXPECT_FALSE (f.gateOpen);
    EXPECT_EQ (f.cachedSampleRate, rate);
}

TEST (EnvelopeFollower, CoefficientsFollowTheSampleRate)
{
    struct Case
    {
        double sampleRate, cornerHz;
    };
    const Case cases[] = {
        {48000.0, 68.0}, {8000.0, 68.0}, {171.0, 68.0}, {100.0, 40.0}, {20.0, 8.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sampleRate);
        EnvelopeFollower f;
        f.processSample (0.0, 1.0, 5.0, 50.0, false, c.sampleRate);
        const double g = std::tan (pi * c.cornerHz * (1.0 / c.sampleRate));
        const double k = 1.0 / 0.70710678;
        EXPECT_EQ (f.cachedSampleRate, c.sampleRate);
        EXPECT_DOUBLE_EQ (f.svfG, g);
        EXPECT_DOUBLE_EQ (f.svfK, k);
        EXPECT_DOUBLE_EQ (f.svfA1, 1.0 / (1.0 + g * (g + k)));
    }

    // The cache is keyed on the rate: half a hertz keeps it, more remakes it without touching the state.
    EnvelopeFollower f;
    run (f, 0.5, 0.1, false);
    const double s1 = f.svfState1, g48 = f.svfG;
    f.processSample (0.0, 0.0, 5.0, 50.0, false, rate + 0.5);
    EXPECT_EQ (f.cachedSampleRate, rate);
    EXPECT_EQ (f.svfG, g48);
    EXPECT_NE (f.svfState1, s1); // the sample itself ran

    EnvelopeFollower h = f;
    h.processSample (0.0, 0.0, 5.0, 50.0, false, rate + 0.6);
    EXPECT_EQ (h.cachedSampleRate, rate + 0.6);
    EXPECT_NE (h.svfG, g48);
}

TEST (EnvelopeFollower, ResetClearsStateButKeepsCache)
{
    EnvelopeFollower f;
    run (f, 1.0, 0.2, true);
    const double a1 = f.svfA1;
    f.reset();
    EXPECT_EQ (f.svfState1, 0.0);
    EXPECT_EQ (f.svfState2, 0.0);
    EXPECT_EQ (f.detectorLevel, 0.0);
    EXPECT_EQ (f.envelope, 0.0);
    EXPECT_FALSE (f.gateOpen);
    EXPECT_EQ (f.cachedSampleRate, rate);
    EXPECT_EQ (f.svfA1, a1);
}
