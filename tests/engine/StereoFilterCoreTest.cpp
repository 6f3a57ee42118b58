#include "StereoFilterCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

struct CoreArgs
{
    double inL = 0.0, inR = 0.0;
    double cutoffL = 1000.0, resonanceL = 0.3, cutoffR = 1000.0, resonanceR = 0.3;
    bool stereoLink = false, antiPhaseR = false, vcaIn = false, gateMode = false;
    double envSweep = 0.0, envSensitivity = 1.0, envAttackMs = 5.0, envReleaseMs = 120.0;
    double lfoDepth = 0.0, lfoRateHz = 1.0;
    std::int32_t lfoWave = 0;
    double drive = 1.0, mix = 1.0;
    std::int32_t engineMode = 1;
    double sampleRate = 192000.0;
};

struct CoreOut
{
    double l = 0.0, r = 0.0, cutL = 0.0, cutR = 0.0, residual = 0.0;
};

CoreOut run (StereoFilterCore& core, const CoreArgs& a)
{
    CoreOut o;
    core.processSample (a.inL, a.inR, a.cutoffL, a.resonanceL, a.cutoffR, a.resonanceR, a.stereoLink, a.antiPhaseR,
                        a.vcaIn, a.gateMode, a.envSweep, a.envSensitivity, a.envAttackMs, a.envReleaseMs, a.lfoDepth,
                        a.lfoRateHz, a.lfoWave, a.drive, a.mix, a.engineMode, a.sampleRate, &o.l, &o.r, &o.cutL,
                        &o.cutR, &o.residual);
    return o;
}

// How far the shipped core may stand from the exact one-channel engines: 1e-9 relative, absolute below 1.
double accuracyBound (double reference)
{
    return 1e-9 * std::max (1.0, std::abs (reference));
}

// Plucked, decaying notes on the left, a detuned pad-like tone on the right.
void setInput (CoreArgs& a, int n)
{
    const double t = n / a.sampleRate;
    const double noteT = std::fmod (t, 0.05);
    a.inL = 0.7 * std::exp (-noteT * 60.0) * std::sin (2.0 * pi * 110.0 * t);
    a.inR = 0.4 * std::sin (2.0 * pi * 163.0 * t) + 0.2 * std::sin (2.0 * pi * 911.0 * t);
}

// A setting that exercises every path: sweep, LFO, VCA stage, drive and resonance.
CoreArgs busyArgs()
{
    CoreArgs a;
    a.resonanceL = 0.8;
    a.resonanceR = 0.6;
    a.cutoffR = 1500.0;
    a.vcaIn = true;
    a.envSweep = 18.0;
    a.lfoDepth = 9.0;
    a.lfoRateHz = 7.0;
    a.drive = 2.5;
    a.envSensitivity = 2.0;
    return a;
}

// Whether two copies of a filter give identical outputs on the same short signal (extra: the physical
// filter's control voltage).
template <typename Filter, typename... Extra>
bool behaveAlike (Filter x, Filter y, Extra... extra)
{
    for (int n = 0; n < 64; ++n)
    {
        const double in = 0.5 * std::sin (0.05 * n);
        if (x.processSample (in, 800.0, 0.7, 192000.0, 0.0, extra...) !=
            y.processSample (in, 800.0, 0.7, 192000.0, 0.0, extra...))
            return false;
    }
    return true;
}
} // namespace

TEST (StereoFilterCore, OutputsAndResidualFollowTheEngineMode)
{
    // Each engine's input does not depend on the mode, so a core that runs only the virtual-analogue
    // engine and one that runs only the physical engine (both fully wet) give va and ee per channel.
    const std::int32_t modes[] = {0, 1, 2, 3, 4, 7, -1};
    for (double mix : {0.0, 0.3})
    {
        for (std::int32_t mode : modes)
        {
            SCOPED_TRACE (testing::Message() << "mode " << mode << " mix " << mix);
            StereoFilterCore vaOnly, eeOnly, core;
            CoreArgs a = busyArgs();
            double largestResidual = 0.0;
            for (int n = 0; n < 3000; ++n)
            {
                setInput (a, n);
                a.mix = 1.0;
                a.engineMode = 0;
                const CoreOut va = run (vaOnly, a);
                a.engineMode = 1;
                const CoreOut ee = run (eeOnly, a);
                a.mix = mix;
                a.engineMode = mode;
                const CoreOut o = run (core, a);

                const auto wet = [&] (double x, double z) { return (1.0 - mix) * x + mix * z; };
                double l, r, residual;
                switch (mode)
                {
                    case 0:
                        l = wet (a.inL, va.l), r = wet (a.inR, va.r), residual = 0.0;
                        break;
                    case 1:
                        l = wet (a.inL, ee.l), r = wet (a.inR, ee.r), residual = ee.l;
                        break;
                    case 2:
                        l = wet (a.inL, va.l), r = wet (a.inR, ee.r), residual = ee.l - va.l;
                        break;
                    case 3: // no dry/wet at all
                        l = ee.l - va.l, r = ee.r - va.r, residual = ee.l - va.l;
                        break;
                    default:
                        l = wet (a.inL, ee.l), r = wet (a.inR, ee.r), residual = ee.l - va.l;
                        break;
                }
                ASSERT_DOUBLE_EQ (o.l, l) << n;
                ASSERT_DOUBLE_EQ (o.r, r) << n;
                ASSERT_DOUBLE_EQ (o.residual, residual) << n;
                largestResidual = std::max (largestResidual, std::abs (o.residual));

                // Fully dry gives the undriven input untouched, except in the delta mode.
                if (mix == 0.0 && mode != 3)
                {
                    ASSERT_EQ (o.l, a.inL);
                    ASSERT_EQ (o.r, a.inR);
                }
            }
            // The engines really differ here, so the residual checks above have teeth.
            if (mode != 0)
            {
                EXPECT_GT (largestResidual, 1e-3);
            }
        }
    }
}

TEST (StereoFilterCore, ResultPointersMayBeNull)
{
    StereoFilterCore core, reference;
    CoreArgs a = busyArgs();
    for (int n = 0; n < 200; ++n)
    {
        setInput (a, n);
        double l = 0.0, r = 0.0;
        core.processSample (a.inL, a.inR, a.cutoffL, a.resonanceL, a.cutoffR, a.resonanceR, a.stereoLink, a.antiPhaseR,
                            a.vcaIn, a.gateMode, a.envSweep, a.envSensitivity, a.envAttackMs, a.envReleaseMs,
                            a.lfoDepth, a.lfoRateHz, a.lfoWave, a.drive, a.mix, a.engineMode, a.sampleRate, &l, &r,
                            nullptr, nullptr, nullptr);
        const CoreOut o = run (reference, a);
        ASSERT_EQ (l, o.l);
        ASSERT_EQ (r, o.r);
    }
}

TEST (StereoFilterCore, LinkFreezesRightFollowerAndResumesIt)
{
    StereoFilterCore core;
    CoreArgs a = busyArgs();
    a.gateMode = true;
    int n = 0;
    for (; n < 4000; ++n)
    {
        setInput (a, n);
        run (core, a);
    }

    // Linked: the right channel takes the left controls (resonance clamped) and the left envelope.
    const EnvelopeFollower frozen = core.envelopeFollowers[1];
    a.stereoLink = true;
    a.cutoffR = 7000.0;
    a.resonanceR = 0.05;
    a.resonanceL = 1.7;
    StereoFilterCore clampedTwin = core;
    for (; n < 8000; ++n)
    {
        setInput (a, n);
        const CoreOut o = run (core, a);
        ASSERT_EQ (o.cutR, o.cutL);
        CoreArgs b = a;
        b.resonanceL = 1.0;
        b.cutoffR = 123.0;
        b.resonanceR = 0.9;
        const CoreOut t = run (clampedTwin, b);
        ASSERT_EQ (o.l, t.l);
        ASSERT_EQ (o.r, t.r);
    }
    EXPECT_EQ (core.envelopeFollowers[1].envelope, frozen.envelope);
    EXPECT_EQ (core.envelopeFollowers[1].svfState1, frozen.svfState1);
    EXPECT_EQ (core.envelopeFollowers[1].svfState2, frozen.svfState2);
    EXPECT_EQ (core.envelopeFollowers[1].detectorLevel, frozen.detectorLevel);
    EXPECT_EQ (core.envelopeFollowers[1].gateOpen, frozen.gateOpen);

    // Unlinked again: the right follower continues from where it stopped.
    a.stereoLink = false;
    EnvelopeFollower resumed = frozen;
    for (; n < 10000; ++n)
    {
        setInput (a, n);
        run (core, a);
        const double e =
            resumed.processSample (a.inR, a.envSensitivity, a.envAttackMs, a.envReleaseMs, a.gateMode, a.sampleRate);
        ASSERT_EQ (core.envelopeFollowers[1].envelope, e);
    }
}

TEST (StereoFilterCore, AntiPhaseNegatesRightLfo)
{
    for (bool link : {false, true})
    {
        SCOPED_TRACE (link);
        StereoFilterCore core;
        CoreArgs a;
        a.stereoLink = link;
        a.antiPhaseR = true;
        a.vcaIn = true;
        a.lfoDepth = 12.0;
        a.lfoRateHz = 40.0;
        a.sampleRate = 8000.0;
        bool sawModulation = false;
        for (int n = 0; n < 400; ++n)
        {
            const CoreOut o = run (core, a);
            // Cutoffs move by the same number of semitones in opposite directions.
            EXPECT_NEAR (std::log2 (o.cutL / 1000.0), -std::log2 (o.cutR / 1000.0), 1e-12);
            // The VCA tremolo is mirrored as well.
            EXPECT_NEAR (core.vaFilters[0].vcaGain - 1.0, 1.0 - core.vaFilters[1].vcaGain, 1e-12);
            sawModulation = sawModulation || std::abs (o.cutL - o.cutR) > 100.0;
        }
        EXPECT_TRUE (sawModulation);
    }
}

TEST (StereoFilterCore, FirstCallAfterResetSeesAdvancedPhase)
{
    StereoFilterCore core;
    CoreArgs a;
    a.lfoDepth = 12.0;
    a.lfoRateHz = 2.0;
    a.envSweep = 0.0;
    for (int pass = 0; pass < 2; ++pass)
    {
        SCOPED_TRACE (pass);
        const CoreOut o = run (core, a);
        const double phase = 2.0 / 192000.0;
        EXPECT_DOUBLE_EQ (core.lfoPhase, phase);
        EXPECT_DOUBLE_EQ (core.driftPhase, 0.11 / 192000.0);
        // Triangle just above -1: one octave down, a hair higher.
        EXPECT_NEAR (o.cutL, 1000.0 * std::pow (2.0, 4.0 * phase - 1.0), 1e-9);
        EXPECT_GT (o.cutL, 500.0);

        for (int n = 0; n < 5000; ++n)
            run (core, a);
        core.reset();
        EXPECT_EQ (core.lfoPhase, 0.0);
        EXPECT_EQ (core.driftPhase, 0.0);
    }
}

TEST (StereoFilterCore, LfoWaveShapes)
{
    struct Case
    {
        std::int32_t wave;
        double phase, value;
    };
    const Case cases[] = {
        {0, 0.0, -1.0},  {0, 0.25, 0.0},  {0, 0.5, 1.0},   {0, 0.75, 0.0}, {1, 0.0, 1.0},
        {1, 0.49, 1.0},  {1, 0.5, -1.0},  {2, 0.0, -1.0},  {2, 0.75, 0.5}, {3, 0.0, 1.0},
        {3, 0.75, -0.5}, {7, 0.75, -0.5}, {-1, 0.25, 0.5}, {4, 0.0, 1.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (StereoFilterCore::lfoWaveValue (c.wave, c.phase), c.value) << c.wave << " @ " << c.phase;

    // Unknown waves modulate the cutoff exactly as the falling saw.
    for (std::int32_t wave : {7, -1})
    {
        StereoFilterCore saw, other;
        CoreArgs a;
        a.lfoDepth = 24.0;
        a.lfoRateHz = 40.0;
        a.sampleRate = 8000.0;
        a.engineMode = 0;
        for (int n = 0; n < 600; ++n)
        {
            a.lfoWave = 3;
            const CoreOut s = run (saw, a);
            a.lfoWave = wave;
            const CoreOut o = run (other, a);
            ASSERT_EQ (o.cutL, s.cutL);
            ASSERT_EQ (o.l, s.l);
        }
    }
}

TEST (StereoFilterCore, ModulatedCutoffIsLimited)
{
    struct Case
    {
        double cutoff, sampleRate, expected;
    };
    const Case cases[] = {
        {1000.0, 48000.0, 1000.0},     {5000.0, 8000.0, 3520.0}, {30000.0, 48000.0, 21120.0},
        {100000.0, 192000.0, 84480.0}, {10.0, 48000.0, 15.0},    {-50.0, 48000.0, 15.0},
    };
    for (const auto& c : cases)
    {
        StereoFilterCore core;
        CoreArgs a;
        a.cutoffL = c.cutoff;
        a.cutoffR = c.cutoff;
        a.sampleRate = c.sampleRate;
        const CoreOut o = run (core, a);
        EXPECT_EQ (o.cutL, c.expected) << c.cutoff << " @ " << c.sampleRate;
        EXPECT_EQ (o.cutR, c.expected) << c.cutoff << " @ " << c.sampleRate;
    }
}

TEST (StereoFilterCore, SampleRateBelowMinimumActsAsMinimum)
{
    for (double sr : {7999.0, 1000.0, 0.0, -48000.0})
    {
        SCOPED_TRACE (sr);
        StereoFilterCore core, reference;
        CoreArgs a = busyArgs();
        a.engineMode = 4; // both engines
        for (int n = 0; n < 2000; ++n)
        {
            a.sampleRate = 8000.0;
            setInput (a, n);
            const CoreOut expected = run (reference, a);
            a.sampleRate = sr;
            const CoreOut o = run (core, a);
            ASSERT_EQ (o.l, expected.l);
            ASSERT_EQ (o.r, expected.r);
            ASSERT_EQ (o.cutL, expected.cutL);
            ASSERT_EQ (o.residual, expected.residual);
        }
        EXPECT_EQ (core.driftPhase, reference.driftPhase);
    }
}

TEST (StereoFilterCore, ChannelsDifferOnlyInComponentTolerance)
{
    const StereoFilterCore core;
    EXPECT_EQ (core.eeFilters[0].tolerance, 0.08);
    EXPECT_EQ (core.eeFilters[1].tolerance, 0.16);
    EXPECT_EQ (core.vaFilters[0].tolerance, 0.08);
    EXPECT_EQ (core.vaFilters[1].tolerance, 0.16);
    for (const auto& f : core.eeFilters)
        EXPECT_EQ (f.model, &getEeCircuitModel());
    EXPECT_EQ (core.lfoPhase, 0.0);
    EXPECT_EQ (core.driftPhase, 0.0);
}

TEST (StereoFilterCore, LfoRateIsClampedToItsRange)
{
    struct Case
    {
        double rateHz, effectiveHz;
    };
    const Case cases[] = {
        {7.0, 7.0}, {0.01, 0.01}, {0.0, 0.01}, {-5.0, 0.01}, {40.0, 40.0}, {100.0, 40.0},
    };
    for (const auto& c : cases)
    {
        StereoFilterCore core;
        CoreArgs a;
        a.lfoRateHz = c.rateHz;
        a.sampleRate = 48000.0;
        a.engineMode = 0;
        run (core, a);
        EXPECT_DOUBLE_EQ (core.lfoPhase, c.effectiveHz / 48000.0) << c.rateHz;
    }
}

TEST (StereoFilterCore, CutoffAndVcaGainFollowLfoAndEachChannelsEnvelope)
{
    // Every sample: cutoff = base x 2^((lfo x depth + envelope x sweep) / 12), and the class-A gain
    // (1 + 0.28 x depth/36 x lfo) x (0.14 + 0.86 x envelope), per channel with its own LFO sign and envelope
    // (the left one while linked).
    for (bool link : {false, true})
    {
        SCOPED_TRACE (link);
        StereoFilterCore core;
        CoreArgs a = busyArgs(); // sweep 18 semitones, LFO depth 9 semitones, VCA stage in
        a.stereoLink = link;
        a.antiPhaseR = true;
        a.lfoRateHz = 20.0;
        a.sampleRate = 48000.0;
        a.engineMode = 0;
        EnvelopeFollower leftFollower, rightFollower; // fed the undriven input
        double largestEnvelope = 0.0, largestSpread = 0.0;
        for (int n = 0; n < 6000; ++n)
        {
            setInput (a, n);
            const CoreOut o = run (core, a);
            ASSERT_EQ (core.envelopeFollowers[0].envelope,
                       leftFollower.processSample (a.inL, a.envSensitivity, a.envAttackMs, a.envReleaseMs, a.gateMode,
                                                   a.sampleRate));
            if (!link)
            {
                ASSERT_EQ (core.envelopeFollowers[1].envelope,
                           rightFollower.processSample (a.inR, a.envSensitivity, a.envAttackMs, a.envReleaseMs,
                                                        a.gateMode, a.sampleRate));
            }
            const double ph = core.lfoPhase;
            ASSERT_GE (ph, 0.0);
            ASSERT_LT (ph, 1.0);
            const double w = ph < 0.5 ? 4.0 * ph - 1.0 : 3.0 - 4.0 * ph;
            const double lfo[2] = {w, -w};
            const double e0 = core.envelopeFollowers[0].envelope;
            const double env[2] = {e0, link ? e0 : core.envelopeFollowers[1].envelope};
            const double base[2] = {a.cutoffL, link ? a.cutoffL : a.cutoffR};
            const double cutoff[2] = {o.cutL, o.cutR};
            for (int i = 0; i < 2; ++i)
            {
                ASSERT_DOUBLE_EQ (cutoff[i], base[i] * std::pow (2.0, (lfo[i] * 9.0 + env[i] * 18.0) / 12.0))
                    << i << " @ " << n;
                ASSERT_DOUBLE_EQ (core.vaFilters[i].vcaGain, (1.0 + 0.28 * 0.25 * lfo[i]) * (0.14 + 0.86 * env[i]))
                    << i << " @ " << n;
            }
            largestEnvelope = std::max (largestEnvelope, e0);
            largestSpread = std::max (largestSpread, std::abs (env[0] - env[1]));
        }
        EXPECT_GT (largestEnvelope, 0.3);
        if (!link)
        {
            EXPECT_GT (largestSpread, 0.05);
        }
    }
}

TEST (StereoFilterCore, EngineOutsideTheModeKeepsItsState)
{
    // Both engines run first; then each single-engine mode leaves the other engine exactly as it was
    // (neither run nor reset), so that it resumes from there when the mode changes back.
    StereoFilterCore core;
    const StereoFilterCore fresh;
    CoreArgs a = busyArgs();
    a.engineMode = 2;
    int n = 0;
    for (; n < 2000; ++n)
    {
        setInput (a, n);
        run (core, a);
    }
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_FALSE (behaveAlike (core.eeFilters[i], fresh.eeFilters[i], 5.56));
        ASSERT_FALSE (behaveAlike (core.vaFilters[i], fresh.vaFilters[i]));
    }

    const StereoFilterCore beforeVaOnly = core;
    a.engineMode = 0;
    for (; n < 3500; ++n)
    {
        setInput (a, n);
        run (core, a);
    }
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_TRUE (behaveAlike (core.eeFilters[i], beforeVaOnly.eeFilters[i], 5.56)) << i;
        EXPECT_FALSE (behaveAlike (core.vaFilters[i], beforeVaOnly.vaFilters[i])) << i;
    }

    const StereoFilterCore beforeEeOnly = core;
    a.engineMode = 1;
    for (; n < 5000; ++n)
    {
        setInput (a, n);
        run (core, a);
    }
    for (int i = 0; i < 2; ++i)
    {
        // The gain setting is written on every call and may have moved; the states must not have.
        VaCoreFilter then = beforeEeOnly.vaFilters[i];
        then.vcaGain = core.vaFilters[i].vcaGain;
        EXPECT_TRUE (behaveAlike (core.vaFilters[i], then)) << i;
        EXPECT_FALSE (behaveAlike (core.eeFilters[i], beforeEeOnly.eeFilters[i], 5.56)) << i;
    }
}

TEST (StereoFilterCore, VcaGainLaw)
{
    // One call on silence: the envelope is 0 and the square LFO reads +1 (-1 on the anti-phase right).
    struct Case
    {
        bool vcaIn;
        double envSweep;
        bool gateMode;
        double lfoDepth;
        double left, right;
    };
    const Case cases[] = {
        {false, 12.0, true, 36.0, 1.0, 1.0},                 // stage out of the path: unity
        {true, 0.0, false, 18.0, 1.14, 0.86},                // tremolo of 28 % times depth / 36
        {true, 0.0, false, 36.0, 1.25, 0.72},                // 1.28 limited to 1.25
        {true, 0.0, false, 72.0, 1.25, 0.72},                // depth / 36 limited to 1
        {true, 0.0, false, -10.0, 1.0, 1.0},                 // negative depth: no tremolo
        {true, 0.04, false, 18.0, 1.14, 0.86},               // sweep below 0.05 semitones: envelope ignored
        {true, 0.05, false, 18.0, 0.14 * 1.14, 0.14 * 0.86}, // sweeping envelope at 0 closes to 0.14
        {true, -0.05, false, 18.0, 0.14 * 1.14, 0.14 * 0.86},
        {true, 0.0, true, 18.0, 0.14 * 1.14, 0.14 * 0.86}, // gate mode alone does the same
        {true, 0.0, true, 0.0, 0.14, 0.14},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.vcaIn << " " << c.envSweep << " " << c.gateMode << " " << c.lfoDepth);
        // Each engine's settings are written even in the mode that does not run it.
        for (std::int32_t mode : {0, 1})
        {
            SCOPED_TRACE (mode);
            StereoFilterCore core;
            CoreArgs a;
            a.vcaIn = c.vcaIn;
            a.envSweep = c.envSweep;
            a.gateMode = c.gateMode;
            a.lfoDepth = c.lfoDepth;
            a.lfoWave = 1;
            a.antiPhaseR = true;
            a.engineMode = mode;
            run (core, a);
            EXPECT_NEAR (core.vaFilters[0].vcaGain, c.left, 1e-12);
            EXPECT_NEAR (core.vaFilters[1].vcaGain, c.right, 1e-12);
            for (int i = 0; i < 2; ++i)
            {
                EXPECT_EQ (core.vaFilters[i].modelType, c.vcaIn ? VaModelType::vcfVcaIn : VaModelType::vcfDirect);
                EXPECT_EQ (core.eeFilters[i].vcaIn, c.vcaIn);
            }
        }
    }
}

TEST (StereoFilterCore, EnginesReceiveDrivenInputCutoffAndControlVoltage)
{
    // Full control is 5.56 V: the threshold plus the span as double arithmetic gives it.
    EXPECT_EQ (0.615 + 4.944999999999999, 5.56);

    const double tremoloLfo = 1.0; // square wave, first half cycle
    for (bool vcaIn : {false, true})
    {
        SCOPED_TRACE (vcaIn);
        StereoFilterCore core;
        VaCoreFilter va = core.vaFilters[0];
        EePhysicalFilter ee = core.eeFilters[0];
        EePhysicalFilter eeRight = core.eeFilters[1];
        CoreArgs a = busyArgs();
        a.vcaIn = vcaIn;
        a.envSweep = 0.0;
        a.lfoWave = 1;
        a.lfoRateHz = 0.01;
        a.lfoDepth = 12.0;
        a.drive = 30.0; // drives into the +-12 clamp
        a.engineMode = 2;
        va.modelType = vcaIn ? VaModelType::vcfVcaIn : VaModelType::vcfDirect;
        ee.vcaIn = vcaIn;
        eeRight.vcaIn = vcaIn;
        const double k = vcaIn ? 1.0 + 0.28 * (12.0 / 36.0) * tremoloLfo : 1.0;
        va.vcaGain = k;
        double drift = 0.0;
        for (int n = 0; n < 3000; ++n)
        {
            setInput (a, n);
            const CoreOut o = run (core, a);
            drift += 0.11 / a.sampleRate;
            const double u = std::min (std::max (a.inL * a.drive, -12.0), 12.0);
            const double f = a.cutoffL * 2.0;
            ASSERT_DOUBLE_EQ (o.cutL, f);
            const double expectVa = va.processSample (u, f, a.resonanceL, a.sampleRate, drift);
            const double expectEe =
                ee.processSample (1.39 * u, f, a.resonanceL, a.sampleRate, drift, 0.615 + 4.944999999999999 * k) / 1.39;
            ASSERT_NEAR (o.l, expectVa, accuracyBound (expectVa)) << n;
            ASSERT_NEAR (o.residual, expectEe - expectVa, accuracyBound (expectEe - expectVa)) << n;

            // The right channel takes its own input, cutoff and resonance into its own physical filter.
            const double uRight = std::min (std::max (a.inR * a.drive, -12.0), 12.0);
            const double fRight = a.cutoffR * 2.0;
            ASSERT_DOUBLE_EQ (o.cutR, fRight);
            const double expectEeRight = eeRight.processSample (1.39 * uRight, fRight, a.resonanceR, a.sampleRate,
                                                                drift, 0.615 + 4.944999999999999 * k) /
                                         1.39;
            ASSERT_NEAR (o.r, expectEeRight, accuracyBound (expectEeRight)) << n;
        }
    }
}

// The two engines model the same circuit: in the pass band, with no resonance and small signals, their
// gains must agree.
TEST (StereoFilterCore, EnginesAgreeOnSmallSignalPassBandGain)
{
    const double sr = 192000.0, freq = 100.0;
    StereoFilterCore core;
    CoreArgs a;
    a.cutoffL = 1000.0;
    a.resonanceL = 0.0;
    a.stereoLink = true;
    a.engineMode = 2; // left virtual-analogue, right physical
    a.sampleRate = sr;

    const int settle = static_cast<int> (1.0 * sr);
    const int measure = static_cast<int> (0.5 * sr); // 50 whole cycles
    double sl = 0.0, cl = 0.0, sR = 0.0, cR = 0.0;
    for (int n = 0; n < settle + measure; ++n)
    {
        const double ph = 2.0 * pi * freq * n / sr;
        a.inL = a.inR = 0.01 * std::sin (ph);
        const CoreOut o = run (core, a);
        if (n >= settle)
        {
            sl += o.l * std::sin (ph), cl += o.l * std::cos (ph);
            sR += o.r * std::sin (ph), cR += o.r * std::cos (ph);
        }
    }
    const double scale = 2.0 / measure / 0.01;
    const double vaDb = 20.0 * std::log10 (std::hypot (sl, cl) * scale);
    const double eeDb = 20.0 * std::log10 (std::hypot (sR, cR) * scale);
    RecordProperty ("vaGainDb", std::to_string (vaDb));
    RecordProperty ("eeGainDb", std::to_string (eeDb));
    std::printf ("100 Hz gain at 1 kHz cutoff: VA %.4f dB, EE %.4f dB\n", vaDb, eeDb);
    EXPECT_NEAR (vaDb, eeDb, 0.5);
}

// The shipped core (both channels of each engine as two lanes of one solve, fast tanh) against the exact
// one-channel engines, side by side on the same arguments: every output within accuracyBound, for one
// second of audio per case over every mode, rates with a change mid-run, link, anti-phase, VCA, gate,
// every LFO wave, full resonance, hot input and bursts of non-finite and denormal samples.
namespace
{
struct AccuracyCase
{
    const char* name;
    std::int32_t engineMode;
    double firstRate, secondRate; // the second half second runs at secondRate
    bool stereoLink, antiPhaseR, vcaIn, gateMode;
    std::int32_t lfoWave;
    double resonance;
    double inputLevel;
    bool bursts; // NaN, inf and denormal samples now and then
};

void PrintTo (const AccuracyCase& c, std::ostream* os)
{
    *os << c.name;
}

class StereoFilterCoreAccuracy : public testing::TestWithParam<AccuracyCase>
{
};

// Riff of decaying saw notes on the left, the right a fifth above, with an occasional burst.
double accuracyInput (const AccuracyCase& c, int channel, double t, int n)
{
    if (c.bursts && n % 7919 < 6)
    {
        const double burst[] = {std::nan (""), HUGE_VAL, -HUGE_VAL, 1e-310, -4e-320, std::nan ("")};
        return burst[(n % 7919 + channel) % 6];
    }
    const double notesHz[] = {55.0, 110.0, 65.41, 82.41, 73.42, 98.0};
    const double stepSeconds = 0.119;
    const int step = static_cast<int> (t / stepSeconds);
    const double inStep = t - step * stepSeconds;
    const double f = notesHz[step % 6] * (channel == 0 ? 1.0 : 1.5);
    const double phase = f * t - std::floor (f * t);
    return c.inputLevel * std::exp (-inStep * 9.0) * std::tanh (2.0 * (1.0 - 2.0 * phase));
}
} // namespace

TEST_P (StereoFilterCoreAccuracy, StaysWithinTheBoundOfTheExactEngines)
{
    const AccuracyCase& c = GetParam();
    StereoFilterCore shipped, exact;
    double worst = 0.0; // largest |shipped - exact| / max (1, |exact|)
    int reported = 0;
    double t = 0.0;
    for (double rate : {c.firstRate, c.secondRate})
    {
        const int calls = static_cast<int> (0.5 * rate);
        for (int n = 0; n < calls; ++n, t += 1.0 / rate)
        {
            const double inL = accuracyInput (c, 0, t, n), inR = accuracyInput (c, 1, t, n);
            // Slow sweeps of cutoff (80 Hz to 2.6 kHz before modulation) and drive.
            const double cutoff = 80.0 * std::pow (2.0, 5.0 * (0.5 + 0.5 * std::sin (2.0 * pi * 0.7 * t)));
            const double drive = 1.0 + 3.0 * (0.5 + 0.5 * std::sin (2.0 * pi * 0.3 * t));
            double s[5], e[5];
            shipped.processSample (inL, inR, cutoff, c.resonance, 1.3 * cutoff, 0.8 * c.resonance, c.stereoLink,
                                   c.antiPhaseR, c.vcaIn, c.gateMode, 12.0, 1.5, 3.0, 150.0, 12.0, 5.0, c.lfoWave,
                                   drive, 0.9, c.engineMode, rate, &s[0], &s[1], &s[2], &s[3], &s[4]);
            exact.processSampleExact (inL, inR, cutoff, c.resonance, 1.3 * cutoff, 0.8 * c.resonance, c.stereoLink,
                                      c.antiPhaseR, c.vcaIn, c.gateMode, 12.0, 1.5, 3.0, 150.0, 12.0, 5.0, c.lfoWave,
                                      drive, 0.9, c.engineMode, rate, &e[0], &e[1], &e[2], &e[3], &e[4]);
            for (int k = 0; k < 5; ++k)
            {
                // Non-finite input reaches the dry part of the mix: both must then give the same value.
                if (!std::isfinite (e[k]) && (s[k] == e[k] || (std::isnan (s[k]) && std::isnan (e[k]))))
                    continue;
                const double error = std::abs (s[k] - e[k]);
                worst = std::max (worst, error / std::max (1.0, std::abs (e[k])));
                if (!(error <= accuracyBound (e[k])) && reported++ < 5)
                    ADD_FAILURE() << "output " << k << " at " << t << " s: shipped " << s[k] << ", exact " << e[k];
            }
        }
    }
    RecordProperty ("worstRelativeError", std::to_string (worst));
    std::printf ("%s: worst relative error %.3g\n", c.name, worst);
}

INSTANTIATE_TEST_SUITE_P (
    Cases, StereoFilterCoreAccuracy,
    testing::Values (
        // name, mode, rates, link, anti-phase, VCA, gate, wave, resonance, level, bursts
        AccuracyCase{"VaTriangle", 0, 44100.0, 96000.0, false, false, false, false, 0, 0.7, 0.8, false},
        AccuracyCase{"EeSquare", 1, 48000.0, 192000.0, false, true, false, false, 1, 0.7, 0.8, false},
        AccuracyCase{"SplitLinkedRamp", 2, 96000.0, 44100.0, true, true, false, false, 2, 0.85, 1.0, false},
        AccuracyCase{"DeltaVcaGateSaw", 3, 192000.0, 88200.0, false, false, true, true, 3, 0.6, 1.0, false},
        AccuracyCase{"UnknownModesAndWave", 7, 88200.0, 48000.0, false, true, true, false, 9, 0.7, 0.8, false},
        AccuracyCase{"NegativeModeSelfOscillating", -1, 44100.0, 48000.0, false, false, false, false, 0, 1.0, 0.05,
                     false},
        AccuracyCase{"SplitSelfOscillatingVca", 2, 48000.0, 96000.0, false, true, true, false, 1, 1.0, 0.3, false},
        AccuracyCase{"DeltaHotInput", 3, 44100.0, 192000.0, false, true, true, false, 2, 0.9, 20.0, false},
        AccuracyCase{"EeHotLinkedGate", 1, 96000.0, 48000.0, true, false, false, true, 0, 0.95, 20.0, false},
        AccuracyCase{"SplitBursts", 2, 96000.0, 192000.0, false, true, true, true, 3, 0.8, 1.0, true},
        AccuracyCase{"VaBurstsSelfOscillating", 0, 192000.0, 44100.0, false, false, true, false, 1, 1.0, 0.5, true}),
    [] (const testing::TestParamInfo<AccuracyCase>& info) { return std::string (info.param.name); });
