// The OTA model types of the virtual-analogue filter: the section pair with noise (9, 10, 11) and the
// four-pole model (12, 13, 14), run through the filter's entry as an owner would run them.

#include "VaCoreFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double pi = 3.141592653589793;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

const VaModelType sectionTypes[] = {VaModelType::otaSectionsVca, VaModelType::otaSections,
                                    VaModelType::otaSectionsScaled};
const VaModelType allOtaTypes[] = {VaModelType::otaSectionsVca,    VaModelType::otaSections,
                                   VaModelType::otaSectionsScaled, VaModelType::otaFourPole,
                                   VaModelType::otaFourPoleAlt,    VaModelType::otaFourPoleAlt2};

int number (VaModelType type)
{
    return static_cast<int> (type);
}

VaCoreFilter makeFilter (VaModelType type, bool noise = true)
{
    VaCoreFilter filter;
    filter.modelType = type;
    filter.noiseEnabled = noise;
    return filter;
}

// A test signal with the drift phase moving as the stereo core moves it.
std::vector<double> runSine (VaCoreFilter& filter, double cutoffHz, double resonance, double sampleRate,
                             double frequencyHz, double amplitude, int count)
{
    std::vector<double> out (static_cast<size_t> (count));
    for (int n = 0; n < count; ++n)
    {
        const double x = amplitude * std::sin (2.0 * pi * frequencyHz * n / sampleRate);
        out[static_cast<size_t> (n)] = filter.processSample (x, cutoffHz, resonance, sampleRate, n * 0.11 / sampleRate);
    }
    return out;
}

// Steady-state gain in dB of a small sine, by correlation over whole periods after settling. The noise is
// switched off so that the figure is the filter's response alone.
double sineGainDb (VaModelType type, double cutoffHz, double resonance, double frequencyHz)
{
    auto filter = makeFilter (type, false);
    const double sampleRate = 48000.0, amplitude = 0.1;
    const int settle = static_cast<int> (0.5 * sampleRate);
    const int length = static_cast<int> (std::lround (50.0 * sampleRate / frequencyHz));
    double sinSum = 0.0, cosSum = 0.0;
    for (int n = 0; n < settle + length; ++n)
    {
        const double phase = 2.0 * pi * frequencyHz * n / sampleRate;
        const double y = filter.processSample (amplitude * std::sin (phase), cutoffHz, resonance, sampleRate, 0.0);
        if (n >= settle)
        {
            sinSum += y * std::sin (phase);
            cosSum += y * std::cos (phase);
        }
    }
    return 20.0 * std::log10 (2.0 * std::hypot (sinSum, cosSum) / length / amplitude);
}

double rms (const std::vector<double>& values, size_t from)
{
    double sum = 0.0;
    for (size_t n = from; n < values.size(); ++n)
        sum += values[n] * values[n];
    return std::sqrt (sum / static_cast<double> (values.size() - from));
}

void expectOtaStatesZero (const VaCoreFilter& f, VaModelType type)
{
    for (const OtaSectionState* s : {&f.inputSectionState, &f.mainSectionState})
        for (const double v : {s->integratorHistoryA, s->integratorHistoryB, s->gainModulationA, s->gainModulationB,
                               s->diodeVoltage, s->outputLowpassState, s->shelfLowpassState, s->dcBlockLowpassState})
            EXPECT_EQ (v, 0.0) << number (type);
    for (const double v : f.vcaOutputFilterStates)
        EXPECT_EQ (v, 0.0) << number (type);
    EXPECT_EQ (f.trackingLowpassState, 0.0) << number (type);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (f.fourPoleIntegratorStates[i], 0.0) << number (type);
        EXPECT_EQ (f.fourPoleNodeVoltages[i], 0.0) << number (type);
        EXPECT_EQ (f.fourPoleDcBlockers[i], 0.0) << number (type);
    }
    EXPECT_EQ (f.sampleCounter, 0u) << number (type);
}

void expectSectionStateWithinItsRanges (const OtaSectionState& s, VaModelType type)
{
    EXPECT_LE (std::abs (s.integratorHistoryA), 1.0) << number (type);
    EXPECT_LE (std::abs (s.integratorHistoryB), 1.0) << number (type);
    EXPECT_LE (std::abs (s.gainModulationA), 0.35) << number (type);
    EXPECT_LE (std::abs (s.gainModulationB), 0.35) << number (type);
    EXPECT_LE (std::abs (s.diodeVoltage), 22.0) << number (type);
    EXPECT_LE (std::abs (s.outputLowpassState), 16.0) << number (type);
    EXPECT_LE (std::abs (s.shelfLowpassState), 16.0) << number (type);
    EXPECT_LE (std::abs (s.dcBlockLowpassState), 16.0) << number (type);
}
} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Noise source

TEST (VaOtaNoise, DrawsStandardNormalValuesFromTheSharedSeed)
{
    VaCoreFilter left, right;
    right.tolerance = VaCoreFilter::rightChannelTolerance;
    const int count = 200000;
    double sum = 0.0, sumOfSquares = 0.0;
    int withinOneSigma = 0;
    for (int n = 0; n < count; ++n)
    {
        const double z = left.nextGaussianNoise();
        ASSERT_EQ (z, right.nextGaussianNoise()) << n; // one seed for every filter
        ASSERT_TRUE (std::isfinite (z));
        sum += z;
        sumOfSquares += z * z;
        withinOneSigma += std::abs (z) < 1.0 ? 1 : 0;
    }
    const double mean = sum / count;
    EXPECT_NEAR (mean, 0.0, 0.01);
    EXPECT_NEAR (sumOfSquares / count - mean * mean, 1.0, 0.015);
    EXPECT_NEAR (static_cast<double> (withinOneSigma) / count, 0.6827, 0.005);
}

TEST (VaOtaNoise, FirstDrawsFromTheSeedMatchAnIndependentEvaluation)
{
    // xorshift64* (two steps per draw, 53 bits of the scrambled state) into the cosine branch of Box-Muller,
    // evaluated outside this code base from the same seed.
    VaCoreFilter filter;
    for (const double expected : {-1.183403831048955, -0.9142438849714216, -0.7925004021744354})
        EXPECT_NEAR (filter.nextGaussianNoise(), expected, 1e-13);
}

TEST (VaOtaNoise, EachSampleDrawsFiveValuesAndCountsOnce)
{
    // The section types draw five normal values per sample while noise is on; the four-pole types draw
    // none. Every one of these types counts its samples, and a reset leaves the generator running.
    for (const VaModelType type : allOtaTypes)
        for (const bool noise : {true, false})
        {
            auto filter = makeFilter (type, noise);
            VaCoreFilter generator;
            runSine (filter, 2000.0, 0.5, 48000.0, 300.0, 1.0, 7);
            const bool draws = noise && (type == VaModelType::otaSectionsVca || type == VaModelType::otaSections ||
                                         type == VaModelType::otaSectionsScaled);
            for (int n = 0; n < (draws ? 5 * 7 : 0); ++n)
                generator.nextGaussianNoise();
            EXPECT_EQ (filter.noiseState, generator.noiseState) << number (type) << " noise " << noise;
            EXPECT_EQ (filter.sampleCounter, 7u) << number (type);

            filter.reset();
            EXPECT_EQ (filter.noiseState, generator.noiseState) << number (type);
        }
}

TEST (VaOtaNoise, BothChannelsDrawTheSameNoiseAndItIsNeverSilent)
{
    // Left and right differ in tolerance and input but draw the same noise while they count the same samples;
    // with the same input the two channels' noise floors are identical, and never exactly zero.
    for (const VaModelType type : sectionTypes)
    {
        auto left = makeFilter (type);
        auto right = makeFilter (type);
        right.tolerance = VaCoreFilter::rightChannelTolerance;
        for (int n = 0; n < 2000; ++n)
        {
            left.processSample (0.5 * std::sin (0.01 * n), 1500.0, 0.7, 48000.0, 0.0);
            right.processSample (-0.2, 900.0, 0.1, 48000.0, 0.0);
            ASSERT_EQ (left.noiseState, right.noiseState) << number (type) << " sample " << n;
        }

        auto quietLeft = makeFilter (type);
        auto quietRight = makeFilter (type);
        const auto leftOut = runSine (quietLeft, 1000.0, 0.3, 48000.0, 100.0, 0.0, 4800);
        EXPECT_EQ (leftOut, runSine (quietRight, 1000.0, 0.3, 48000.0, 100.0, 0.0, 4800)) << number (type);
        EXPECT_GT (rms (leftOut, 2400), 0.0) << number (type);
        int exactZeros = 0;
        for (const double y : leftOut)
            exactZeros += y == 0.0 ? 1 : 0;
        EXPECT_LT (exactZeros, 2) << number (type); // at most the very first sample
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Section types: the VCA output stage

TEST (VaOtaSectionsVca, ZeroControlCurrentPassesOnlyTheVcaNoise)
{
    // Up to a gain of about 0.0126 the control current is zero: the stage puts out 0.01 n_C, whatever the
    // filter does. n_C has a standard deviation of sqrt (24000) * 1.6e-6 = 2.48e-4 at 48 kHz; through the
    // 8.8 kHz low-pass (about 0.58 of the band), the 10/11 divider and the output scale 1/2.193 it leaves
    // about 7.8e-7 rms.
    for (const double gain : {0.0, 0.0126})
    {
        auto quiet = makeFilter (VaModelType::otaSectionsVca);
        auto loud = makeFilter (VaModelType::otaSectionsVca);
        quiet.vcaGain = loud.vcaGain = gain;
        const auto quietOut = runSine (quiet, 1000.0, 0.8, 48000.0, 500.0, 0.0, 9600);
        const auto loudOut = runSine (loud, 1000.0, 0.8, 48000.0, 500.0, 4.0, 9600);
        EXPECT_EQ (quietOut, loudOut) << gain;
        EXPECT_GT (rms (quietOut, 4800), 5e-7) << gain;
        EXPECT_LT (rms (quietOut, 4800), 1.2e-6) << gain;

        auto noiseless = makeFilter (VaModelType::otaSectionsVca, false);
        noiseless.vcaGain = gain;
        for (const double y : runSine (noiseless, 1000.0, 0.8, 48000.0, 500.0, 4.0, 2000))
            ASSERT_EQ (y, 0.0) << gain;
    }

    // Just above the threshold the filtered signal comes through.
    auto open = makeFilter (VaModelType::otaSectionsVca);
    open.vcaGain = 0.013;
    EXPECT_GT (rms (runSine (open, 1000.0, 0.8, 48000.0, 500.0, 4.0, 9600), 4800), 1e-4);
}

TEST (VaOtaSectionsVca, OutputFollowsTheVcaGain)
{
    double previous = 0.0;
    for (const double gain : {0.1, 0.4, 1.0})
    {
        auto filter = makeFilter (VaModelType::otaSectionsVca, false);
        filter.vcaGain = gain;
        const double level = rms (runSine (filter, 2000.0, 0.0, 48000.0, 200.0, 0.3, 9600), 4800);
        EXPECT_GT (level, 1.5 * previous) << gain;
        previous = level;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Four-pole types

TEST (VaOtaFourPole, PotTaperFollowsTheNetwork)
{
    struct Case
    {
        double position, expected;
    };
    const Case cases[] = {
        {0.25, 0.2016}, {0.5, 0.3395}, {0.75, 0.4446}, {1.0, 0.5495}, // the network's ratios
        {0.0, 0.0},     {1e-9, 0.0},   {-0.3, 0.0},    {7.0, 0.5495}, // limited to the pot's travel
    };
    for (const auto& c : cases)
        EXPECT_NEAR (potTaper (c.position), c.expected, 5e-5) << c.position;
    EXPECT_GT (potTaper (2e-9), 0.0);
}

TEST (VaOtaFourPole, AllThreeTypesAreTheSameModel)
{
    const auto run = [] (VaModelType type)
    {
        auto filter = makeFilter (type);
        filter.tolerance = VaCoreFilter::rightChannelTolerance;
        auto out = runSine (filter, 14000.0, 0.85, 96000.0, 700.0, 3.0, 5000);
        const auto more = runSine (filter, 300.0, 0.2, 96000.0, 2500.0, 8.0, 2000);
        out.insert (out.end(), more.begin(), more.end());
        return out;
    };
    const auto expected = run (VaModelType::otaFourPole);
    EXPECT_EQ (run (VaModelType::otaFourPoleAlt), expected);
    EXPECT_EQ (run (VaModelType::otaFourPoleAlt2), expected);
}

TEST (VaOtaFourPole, OutputSaturatesAtTwelveAndPositiveSideFirst)
{
    // A slow, large sine well inside the passband: the output saturation is reached on both sides, and the
    // square term in it makes the positive peaks the larger ones.
    auto filter = makeFilter (VaModelType::otaFourPole);
    const auto out = runSine (filter, 5000.0, 0.0, 48000.0, 200.0, 16.0, 48000);
    double highest = 0.0, lowest = 0.0;
    for (size_t n = 24000; n < out.size(); ++n)
    {
        highest = std::max (highest, out[n]);
        lowest = std::min (lowest, out[n]);
    }
    EXPECT_LE (highest, 12.0);
    EXPECT_GE (lowest, -12.0);
    EXPECT_GT (highest, 8.0);
    EXPECT_GT (highest, -lowest);
}

// ---------------------------------------------------------------------------------------------------------------
// Every OTA type

TEST (VaOtaModels, MatchesAnIndependentEvaluationOfTheWrittenArithmetic)
{
    // A loud, sweeping signal with the resonance moving through its range, on the wider right-channel
    // tolerance; the expected outputs were evaluated from the written model outside this code base, in the
    // same double arithmetic and the same maths library, and agree to the bit over 20000 samples.
    struct Case
    {
        VaModelType type;
        double expected[5]; // outputs at samples 1, 9, 99, 999 and 2999
    };
    const Case cases[] = {
        {VaModelType::otaSectionsVca,
         {0x1.a45ec119d5cfdp-9, 0x1.74b494b6be601p-2, 0x1.3e30841b819c3p-2, 0x1.ad1a87ba40965p-2,
          0x1.860212bbeab15p-2}},
        {VaModelType::otaSections,
         {0x1.8af1c9706345cp-7, 0x1.a3f6dd251b272p-2, 0x1.9a991667f9433p-2, 0x1.c6398e8ab9cd8p-2,
          0x1.c1a47156ebe05p-2}},
        {VaModelType::otaSectionsScaled,
         {0x1.3b8f16d9d29d3p-8, 0x1.0c0a33b8a2431p-1, 0x1.084536d54d9f2p-1, 0x1.272ee4fde144cp-1,
          0x1.2062a8eceb41bp-1}},
        {VaModelType::otaFourPole,
         {0x1.b1e263c790334p-6, 0x1.53cc62072e3b3p+1, 0x1.8400741b806f2p+2, 0x1.8e82ddbacd7cap+1,
          0x1.b8cd80eaf1824p+2}},
    };
    const int checked[] = {1, 9, 99, 999, 2999};
    for (const auto& c : cases)
    {
        auto filter = makeFilter (c.type);
        filter.tolerance = VaCoreFilter::rightChannelTolerance;
        filter.vcaGain = 0.9;
        int next = 0;
        for (int n = 0; n <= 2999; ++n)
        {
            const double input = 6.0 * std::sin (0.013 * n) + 2.5 * std::sin (0.29 * n);
            const double cutoffHz = 3000.0 + 2800.0 * std::sin (0.0021 * n);
            const double resonance = 0.5 + 0.5 * std::sin (0.0007 * n);
            const double y = filter.processSample (input, cutoffHz, resonance, 48000.0, n * 1e-3);
            if (n == checked[next])
                EXPECT_EQ (y, c.expected[next++]) << number (c.type) << " sample " << n;
        }
    }
}

TEST (VaOtaModels, PassBandSlopeAndResonance)
{
    // Above the cutoff the main section's two poles fall by 12 dB per octave; otaSectionsScaled adds its
    // output low-pass at 2.1 times the cutoff (18 dB per octave), otaSectionsVca its 8.8 kHz output low-pass.
    struct Case
    {
        VaModelType type;
        double slopeDbPerOctave;
    };
    const Case cases[] = {
        {VaModelType::otaSectionsVca, -12.0},    {VaModelType::otaSections, -12.0},
        {VaModelType::otaSectionsScaled, -18.0}, {VaModelType::otaFourPole, -12.0},
        {VaModelType::otaFourPoleAlt, -12.0},
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR (sineGainDb (c.type, 2000.0, 0.0, 150.0), 0.0, 3.0) << number (c.type);
        const double slope = sineGainDb (c.type, 300.0, 0.0, 4800.0) - sineGainDb (c.type, 300.0, 0.0, 2400.0);
        EXPECT_NEAR (slope, c.slopeDbPerOctave, 1.5) << number (c.type);
        EXPECT_GT (sineGainDb (c.type, 1000.0, 0.9, 1000.0), sineGainDb (c.type, 1000.0, 0.0, 1000.0) + 12.0)
            << number (c.type);
    }
}

TEST (VaOtaModels, ConstantInputSettlesToZero)
{
    // The input section high-passes at 16 Hz and the DC blockers (1.42 Hz and 2.68 Hz in the sections, 0.6 Hz
    // in the four-pole model) remove the rest. Without noise the settling is clean.
    for (const VaModelType type : allOtaTypes)
        for (const double level : {-2.0, 0.7})
        {
            auto filter = makeFilter (type, false);
            const double sampleRate = 16000.0;
            double last = 1.0, early = 0.0;
            for (int n = 0; n < static_cast<int> (5.0 * sampleRate); ++n)
            {
                last = filter.processSample (level, 1200.0, 0.6, sampleRate, 0.0);
                if (n < 2000)
                    early = std::max (early, std::abs (last));
            }
            EXPECT_GT (early, 1e-3) << number (type); // the step itself does come through
            EXPECT_LT (std::abs (last), 1e-5) << number (type) << " level " << level;
        }
}

TEST (VaOtaModels, HostileInputStaysFiniteAndBounded)
{
    // Full-scale square waves with NaN samples, the highest cutoff and full resonance, at the lowest and the
    // highest sample rates: the output stays finite within the output stages' limits (13.5 over the output
    // scale 2.193 for the section types, the saturation at 12 for the four-pole types), the states within theirs.
    for (const VaModelType type : allOtaTypes)
        for (const double sampleRate : {1000.0, 48000.0, 384000.0})
        {
            auto filter = makeFilter (type);
            filter.tolerance = VaCoreFilter::rightChannelTolerance;
            const double bound = number (type) >= 12 ? 12.0 : 13.5 / 2.1930370687462566;
            const int count = static_cast<int> (std::min (sampleRate, 48000.0));
            for (int n = 0; n < count; ++n)
            {
                const double input = n % 7 == 3 ? notANumber : ((n / 40) % 2 == 0 ? 16.0 : -16.0);
                const double cutoffHz = n % 500 < 250 ? 35000.0 : 20.0;
                const double y = filter.processSample (input, cutoffHz, 1.0, sampleRate, n * 0.37);
                ASSERT_TRUE (std::isfinite (y)) << number (type) << " at " << sampleRate;
                ASSERT_LE (std::abs (y), bound) << number (type) << " at " << sampleRate;
            }
            expectSectionStateWithinItsRanges (filter.inputSectionState, type);
            expectSectionStateWithinItsRanges (filter.mainSectionState, type);
            for (const double v : filter.vcaOutputFilterStates)
                EXPECT_LE (std::abs (v), 16.0) << number (type);
            EXPECT_LE (std::abs (filter.trackingLowpassState), 16.0) << number (type);
        }
}

TEST (VaOtaModels, NonFiniteResultResetsTheFilter)
{
    // A corrupted state (or, for the VCA type, an infinite control gain) makes the result non-finite: the
    // entry gives 0 and clears the states; the noise generator runs on, and from there the filter runs
    // exactly as a fresh one that starts from the same noise state.
    for (const VaModelType type : allOtaTypes)
    {
        auto filter = makeFilter (type);
        runSine (filter, 1500.0, 0.7, 48000.0, 440.0, 2.0, 300);
        if (type == VaModelType::otaSectionsVca)
            filter.vcaGain = std::numeric_limits<double>::infinity();
        else if (number (type) >= 12)
            filter.fourPoleIntegratorStates[2] = notANumber;
        else
            filter.mainSectionState.integratorHistoryA = notANumber;

        EXPECT_EQ (filter.processSample (0.5, 1500.0, 0.7, 48000.0, 0.0), 0.0) << number (type);
        expectOtaStatesZero (filter, type);

        filter.vcaGain = 1.0;
        auto fresh = makeFilter (type);
        fresh.noiseState = filter.noiseState;
        EXPECT_EQ (runSine (filter, 1500.0, 0.7, 48000.0, 440.0, 2.0, 300),
                   runSine (fresh, 1500.0, 0.7, 48000.0, 440.0, 2.0, 300))
            << number (type);
    }
}
