#include "EnvelopeFollower.h"

#include <gtest/gtest.h>

#include <cmath>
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
