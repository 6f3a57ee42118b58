// Helpers shared by the tests of the virtual-analogue filter's model types.
#pragma once

#include "VaCoreFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace vaTest
{
// Used by runSine and sineGainDb to turn a sample index into a sine phase.
constexpr double pi = 3.141592653589793;

// One filter setting, written in member order as {cutoffHz, resonance, sampleRate} at the call
// sites, e.g. {900.0, 0.8, 48000.0}.
struct Settings
{
    double cutoffHz = 1000.0;
    double resonance = 0.0;
    double sampleRate = 48000.0;
};

// Each call returns a separate filter by value, so tests can run several side by side without
// sharing states. Only the model type and tolerance are set; every other member keeps its default.
inline VaCoreFilter makeFilter (VaModelType type, double tolerance = VaCoreFilter::leftChannelTolerance)
{
    VaCoreFilter filter;
    filter.modelType = type;
    filter.tolerance = tolerance;
    return filter;
}

// Runs a sine and returns the outputs; the drift phase moves as the stereo core moves it.
inline std::vector<double> runSine (VaCoreFilter& filter, const Settings& s, double frequencyHz, double amplitude,
                                    int count)
{
    std::vector<double> out (static_cast<size_t> (count));
    for (int n = 0; n < count; ++n)
    {
        // The sine starts at phase zero, so the first input sample is exactly 0.
        const double x = amplitude * std::sin (2.0 * pi * frequencyHz * n / s.sampleRate);
        // The drift phase advances 0.11 per second of signal: at 48 kHz it reaches 0.11 after
        // 48000 samples.
        out[static_cast<size_t> (n)] =
            filter.processSample (x, s.cutoffHz, s.resonance, s.sampleRate, n * 0.11 / s.sampleRate);
    }
    return out;
}

// Steady-state gain in dB of a small sine, measured by correlation over whole periods after settling.
inline double sineGainDb (VaCoreFilter& filter, const Settings& s, double frequencyHz)
{
    const double amplitude = 0.01;
    // Half a second of input is discarded so that the start-up transient does not enter the sums;
    // that is 24000 samples at 48 kHz.
    const int settle = static_cast<int> (0.5 * s.sampleRate);
    const int periods = 50;
    // Fifty periods rounded to whole samples, e.g. 40 Hz at 48 kHz gives 60000 samples. Over whole
    // periods the sine and cosine products average out their cross terms.
    const int length = static_cast<int> (std::lround (periods * s.sampleRate / frequencyHz));
    double sinSum = 0.0, cosSum = 0.0;
    for (int n = 0; n < settle + length; ++n)
    {
        const double phase = 2.0 * pi * frequencyHz * n / s.sampleRate;
        // The drift phase is held at 0 here, so the measured gain is that of a fixed stage spread.
        const double y =
            filter.processSample (amplitude * std::sin (phase), s.cutoffHz, s.resonance, s.sampleRate, 0.0);
        if (n >= settle)
        {
            sinSum += y * std::sin (phase);
            cosSum += y * std::cos (phase);
        }
    }
    // For y = A sin (phase + φ), sinSum ≈ A cos φ · length / 2 and cosSum ≈ A sin φ · length / 2,
    // so the hypot times 2 / length recovers A whatever the phase shift.
    const double outAmplitude = 2.0 * std::hypot (sinSum, cosSum) / length;
    // An output equal to the input gives 0 dB and half the amplitude about -6.02 dB. A silent
    // output gives log10 (0), which is minus infinity.
    return 20.0 * std::log10 (outAmplitude / amplitude);
}

// Bitwise comparison of every state of every model type.
inline bool statesEqual (const VaCoreFilter& a, const VaCoreFilter& b)
{
    // memcmp compares bit patterns, so +0.0 and -0.0 count as different and a NaN matches an
    // identical NaN. For an array member, sizeof x covers the whole array.
    const auto same = [] (const auto& x, const auto& y) { return std::memcmp (&x, &y, sizeof x) == 0; };
    return same (a.ladderStates, b.ladderStates) && same (a.wideRailLadderStates, b.wideRailLadderStates) &&
           same (a.cascadeStates, b.cascadeStates) && same (a.sectionStates, b.sectionStates) &&
           same (a.fourPoleIntegratorStates, b.fourPoleIntegratorStates) &&
           same (a.fourPoleNodeVoltages, b.fourPoleNodeVoltages) && same (a.fourPoleDcBlockers, b.fourPoleDcBlockers) &&
           same (a.diodeLoopStates, b.diodeLoopStates) && same (a.diodeLoopVoltages, b.diodeLoopVoltages) &&
           same (a.sectionOutputs, b.sectionOutputs) &&
           same (a.ladderFeedbackLowpassState, b.ladderFeedbackLowpassState) &&
           same (a.ladderOutputLowpassState, b.ladderOutputLowpassState) &&
           same (a.wideRailDcBlockState, b.wideRailDcBlockState) && same (a.couplingState, b.couplingState) &&
           same (a.cascadeFeedbackLowpassState, b.cascadeFeedbackLowpassState) &&
           same (a.cascadeDcBlockState, b.cascadeDcBlockState) && same (a.ladderLastOutput, b.ladderLastOutput) &&
           same (a.wideRailLastOutput, b.wideRailLastOutput) && same (a.cascadeLastOutput, b.cascadeLastOutput) &&
           same (a.inputSectionState, b.inputSectionState) && same (a.mainSectionState, b.mainSectionState) &&
           same (a.vcaOutputFilterStates, b.vcaOutputFilterStates) &&
           same (a.trackingLowpassState, b.trackingLowpassState) && same (a.sampleCounter, b.sampleCounter) &&
           same (a.noiseState, b.noiseState);
}

// noiseState is not checked, because the tests expect a reset to leave the noise generator
// running.
inline void expectAllStatesZero (const VaCoreFilter& f)
{
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (f.ladderStates[i], 0.0);
        EXPECT_EQ (f.wideRailLadderStates[i], 0.0);
        EXPECT_EQ (f.cascadeStates[i], 0.0);
        EXPECT_EQ (f.sectionStates[i], 0.0);
        EXPECT_EQ (f.fourPoleIntegratorStates[i], 0.0);
        EXPECT_EQ (f.fourPoleNodeVoltages[i], 0.0);
        EXPECT_EQ (f.fourPoleDcBlockers[i], 0.0);
    }
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (f.diodeLoopStates[i], 0.0);
        EXPECT_EQ (f.diodeLoopVoltages[i], 0.0);
        EXPECT_EQ (f.sectionOutputs[i], 0.0);
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (f.vcaOutputFilterStates[i], 0.0);
    for (const double v : {f.ladderFeedbackLowpassState, f.ladderOutputLowpassState, f.wideRailDcBlockState,
                           f.couplingState, f.cascadeFeedbackLowpassState, f.cascadeDcBlockState, f.ladderLastOutput,
                           f.wideRailLastOutput, f.cascadeLastOutput, f.trackingLowpassState})
        EXPECT_EQ (v, 0.0);
    for (const OtaSectionState* s : {&f.inputSectionState, &f.mainSectionState})
        for (const double v : {s->integratorHistoryA, s->integratorHistoryB, s->gainModulationA, s->gainModulationB,
                               s->diodeVoltage, s->outputLowpassState, s->shelfLowpassState, s->dcBlockLowpassState})
            EXPECT_EQ (v, 0.0);
    // The counter is unsigned, hence the 0u.
    EXPECT_EQ (f.sampleCounter, 0u);
}

// Puts a recognisable non-zero value into every state of every model type.
inline void fillEveryState (VaCoreFilter& f)
{
    for (int i = 0; i < 4; ++i)
        f.ladderStates[i] = f.wideRailLadderStates[i] = f.cascadeStates[i] = f.sectionStates[i] =
            f.fourPoleIntegratorStates[i] = f.fourPoleNodeVoltages[i] = f.fourPoleDcBlockers[i] = 0.25 + i;
    for (int i = 0; i < 2; ++i)
        f.diodeLoopStates[i] = f.diodeLoopVoltages[i] = f.sectionOutputs[i] = -0.5 - i;
    for (int i = 0; i < 3; ++i)
        f.vcaOutputFilterStates[i] = 0.125 * (i + 1);
    f.ladderFeedbackLowpassState = f.ladderOutputLowpassState = f.wideRailDcBlockState = f.couplingState =
        f.cascadeFeedbackLowpassState = f.cascadeDcBlockState = f.ladderLastOutput = f.wideRailLastOutput =
            f.cascadeLastOutput = f.trackingLowpassState = 0.75;
    for (OtaSectionState* s : {&f.inputSectionState, &f.mainSectionState})
        s->integratorHistoryA = s->integratorHistoryB = s->gainModulationA = s->gainModulationB = s->diodeVoltage =
            s->outputLowpassState = s->shelfLowpassState = s->dcBlockLowpassState = 0.1;
    // noiseState is left untouched, so noise draws after this call continue from the filter's
    // current sequence.
    f.sampleCounter = 17;
}
} // namespace vaTest
