/*
 * Checks the filter against fixed numbers and against its own single-channel path. Cutoff
 * compensation and the implicit section solve are called directly and compared with tabulated
 * values and with their defining equations. The dual-biquad model is driven through processSample
 * to check gain, resonance, rail limits, the VCA stage and the coupling high-pass. Failure tests
 * run a filter fed bad settings beside a reference fed the fallback values and require equal
 * results. The pair test requires processSamplePair to match two separately run filters bit for
 * bit, in outputs and in states.
 */
#include "VaCoreFilter.h"
#include "SolveMaths.h"
#include "VaFilterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using vaTest::expectAllStatesZero;
using vaTest::fillEveryState;
using vaTest::makeFilter;
using vaTest::pi;
using vaTest::runSine;
using vaTest::Settings;
using vaTest::sineGainDb;
using vaTest::statesEqual;

// Poisoned inputs for the failure tables; every comparison that uses them is an exact equality, so
// a fallback must reproduce the reference value bit for bit.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Cutoff compensation

TEST (VaCoreFilterCompensation, DualBiquadBendsHighCutoffsTowardsItsCorner)
{
    // Each compensated cutoff must land within toleranceHz of expectedHz.
    struct Case
    {
        double cutoffHz, expectedHz, toleranceHz;
    };
    // The first five rows show the bend, for example 18500 Hz comes out as 17554.45 Hz and 35000
    // Hz as 24762.13 Hz. Because 2 Hz and -100 Hz both give exactly 5 Hz, the lower limit is
    // applied and 5 Hz is left practically unbent, much as 1000 Hz loses only 0.0005 Hz.
    const Case cases[] = {
        {1000.0, 999.9995, 5e-5},  {10000.0, 9950.78, 5e-3},  {18500.0, 17554.45, 5e-3},
        {35000.0, 24762.13, 5e-3}, {90000.0, 24762.13, 5e-3}, // limited to 35000 first
        {2.0, 5.0, 1e-9},          {-100.0, 5.0, 1e-9},       // limited to 5 first
    };
    // All three types and both variant flags share one table, so for these types the variant must
    // not change the corner.
    for (const VaModelType type : {VaModelType::vcfDirect, VaModelType::vcfVcaIn, VaModelType::vcfDirectAlt})
        for (const auto& c : cases)
            for (const bool variant : {false, true})
                EXPECT_NEAR (VaCoreFilter::compensateCutoff (type, c.cutoffHz, variant), c.expectedHz, c.toleranceHz)
                    << "type " << static_cast<int> (type) << " cutoff " << c.cutoffHz;
}

TEST (VaCoreFilterCompensation, EveryModelTypeHasItsOwnCorner)
{
    struct Case
    {
        int type;
        bool variant;
        // Rows that come out at exactly 20000 Hz, including the out-of-range type -1, are types
        // that leave the cutoff unbent.
        double expectedHz; // at 20 kHz, from x / (1 + (x/b)^n)^(1/n) evaluated independently
    };
    const Case cases[] = {
        {0, false, 20000.0},
        {1, false, 11065.921898489354},
        {1, true, 17957.532703803612},
        {2, false, 11964.809260209187},
        {2, true, 18442.75672527693},
        {3, false, 20000.0},
        {4, true, 20000.0},
        {5, false, 17957.532703803612},
        {5, true, 17957.532703803612},
        {6, true, 18662.650220308573},
        {9, false, 13667.443717739634},
        {10, true, 13667.443717739634},
        {11, false, 15111.499419689739},
        {12, false, 17930.92092119932},
        {13, true, 17930.92092119932},
        {14, false, 17930.92092119932},
        {15, false, 20000.0},
        {-1, true, 20000.0},
    };
    // The tolerance scales with the expected value, so agreement is required to a relative 1e-12
    // rather than to a fixed number of hertz.
    for (const auto& c : cases)
        EXPECT_NEAR (VaCoreFilter::compensateCutoff (static_cast<VaModelType> (c.type), 20000.0, c.variant),
                     c.expectedHz, c.expectedHz * 1e-12)
            << "type " << c.type << " variant " << c.variant;
}

TEST (VaCoreFilterCompensation, CompensatedCutoffIsLimitedByTheSampleRate)
{
    // At 48 kHz, 30 kHz compensates to about 23592 Hz and is then held at 0.45 * 48000 = 21600 Hz, as are
    // 35 kHz and anything above; 20 kHz (18663 Hz after compensation) is below the limit.
    const Settings base{30000.0, 0.6, 48000.0};
    // The reference cutoff of 30 kHz already ends up held at 21600 Hz, so every cutoff that
    // reaches the hold must give the same outputs exactly.
    auto reference = makeFilter (VaModelType::vcfDirect);
    const auto expected = runSine (reference, base, 3000.0, 1.0, 2000);
    for (const double cutoffHz : {35000.0, 1.0e6})
    {
        auto filter = makeFilter (VaModelType::vcfDirect);
        EXPECT_EQ (runSine (filter, {cutoffHz, 0.6, 48000.0}, 3000.0, 1.0, 2000), expected) << cutoffHz;
    }
    auto lower = makeFilter (VaModelType::vcfDirect);
    // 20 kHz stays below the hold and must give different outputs, which shows the limit is not
    // applied to every cutoff.
    EXPECT_NE (runSine (lower, {20000.0, 0.6, 48000.0}, 3000.0, 1.0, 2000), expected);
}

// ---------------------------------------------------------------------------------------------------------------
// Section solve

TEST (VaCoreFilterSection, SolvesTheImplicitSectionAndReportsItsSlope)
{
    struct Case
    {
        // Arbitrary section inputs and states, including coefficients as large as 14, where tanh
        // is deep in saturation and the implicit solve is hardest.
        double input, lagCoeff, integratorCoeff, lagState, integratorState;
    };
    const Case cases[] = {
        {0.3, 0.05, 0.02, 0.0, 0.0},  {2.0, 0.9, 0.3, 0.4, -0.7},  {-6.0, 4.0, 1.5, -1.0, 2.0},
        {9.0, 14.0, 14.0, 3.0, -5.0}, {0.0, 1e-5, 1e-5, 0.0, 0.0},
    };
    for (const auto& c : cases)
    {
        double lag = 0.0, y = 0.0, slope = 0.0;
        // The lag value, the output y and the slope come back through the last three reference
        // arguments.
        VaCoreFilter::solveBiquadSection (c.input, c.lagCoeff, c.integratorCoeff, c.lagState, c.integratorState, lag, y,
                                          slope);
        const double a = c.lagCoeff, b = c.integratorCoeff;
        // The lag stage sees the input plus the section's own output; the OTA integrator charges from it.
        EXPECT_NEAR (lag, (a * (c.input + y) + c.lagState) / (1.0 + a), 1e-9);
        // The integrator is driven through a tanh that saturates at ±1.4.
        EXPECT_NEAR (y, c.integratorState - b * 1.4 * std::tanh (lag / 1.4), 1e-9);

        // A central difference with h = 1e-6 has error of order h squared, well inside the 1e-5
        // allowed for slope, the derivative of y with respect to input.
        const double h = 1e-6;
        // The slopes from the shifted solves go to unused because only their outputs feed the
        // difference.
        double lagUp = 0.0, yUp = 0.0, lagDown = 0.0, yDown = 0.0, unused = 0.0;
        VaCoreFilter::solveBiquadSection (c.input + h, a, b, c.lagState, c.integratorState, lagUp, yUp, unused);
        VaCoreFilter::solveBiquadSection (c.input - h, a, b, c.lagState, c.integratorState, lagDown, yDown, unused);
        EXPECT_NEAR (slope, (yUp - yDown) / (2.0 * h), 1e-5);
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Dual-biquad model through the entry

TEST (VaCoreFilterDualBiquad, PassesLowFrequenciesAndCutsFourPoleSteeply)
{
    const Settings s{1000.0, 0.0, 48000.0};
    auto filter = makeFilter (VaModelType::vcfDirect);
    // 100 Hz lies about 3.3 octaves below the 1 kHz cutoff and must pass within 0.25 dB of unity.
    EXPECT_NEAR (sineGainDb (filter, s, 100.0), 0.0, 0.25);
    // The reset keeps the tail of the previous tone out of the next measurement.
    filter.reset();
    const double twoOctavesUp = sineGainDb (filter, s, 4000.0);
    filter.reset();
    const double threeOctavesUp = sineGainDb (filter, s, 8000.0);
    EXPECT_LT (twoOctavesUp, -30.0);
    // A four-pole response falls towards 24 dB per octave, so the octave from 4 kHz to 8 kHz must
    // lose more than 18 dB.
    EXPECT_LT (threeOctavesUp, twoOctavesUp - 18.0); // approaching 24 dB per octave
}

TEST (VaCoreFilterDualBiquad, ResonanceLiftsTheCutoffRegion)
{
    const double peakHz = 1000.0;
    auto flat = makeFilter (VaModelType::vcfDirect);
    auto resonant = makeFilter (VaModelType::vcfDirect);
    const double flatDb = sineGainDb (flat, {1000.0, 0.0, 48000.0}, peakHz);
    const double resonantDb = sineGainDb (resonant, {1000.0, 0.8, 48000.0}, peakHz);
    // At the cutoff, resonance 0.8 must lift the gain by more than 6 dB over the unresonated
    // filter.
    EXPECT_GT (resonantDb, flatDb + 6.0);
}

TEST (VaCoreFilterDualBiquad, ResonanceBelowThresholdGivesNoFeedback)
{
    // Up to 0.625/5.34 (about 0.117) the loop gain is exactly 0: the output is the plain section cascade.
    auto reference = makeFilter (VaModelType::vcfDirect);
    const auto expected = runSine (reference, {800.0, 0.0, 48000.0}, 700.0, 3.0, 3000);
    for (const double resonance : {0.05, 0.1, 0.117})
    {
        auto filter = makeFilter (VaModelType::vcfDirect);
        EXPECT_EQ (runSine (filter, {800.0, resonance, 48000.0}, 700.0, 3.0, 3000), expected) << resonance;
        // Matching states as well as outputs shows that the feedback path adds nothing below the
        // threshold.
        EXPECT_TRUE (statesEqual (filter, reference));
    }
    auto aboveThreshold = makeFilter (VaModelType::vcfDirect);
    // 0.625 / 5.34 is about 0.11704, so 0.117 is still below the threshold and 0.118 is just above
    // it and must change the output.
    EXPECT_NE (runSine (aboveThreshold, {800.0, 0.118, 48000.0}, 700.0, 3.0, 3000), expected);
}

TEST (VaCoreFilterDualBiquad, ZeroLoopGainStillSolvesTheTap)
{
    // Without loop gain the tap reaches the section input only as a signed zero, x - tanh (G) * 0 * 0.5222.
    // For an input of -0 with the section states at -0 the solved tap (+0) leaves u at -0, whereas the
    // negative start value carried from the last sample would turn it into +0. A spread wide enough to make
    // the section coefficients negative lets that sign reach the section-1 output.
    auto filter = makeFilter (VaModelType::vcfDirect, 200.0);
    for (double& state : filter.sectionStates)
        state = -0.0;
    // These are the negative start values that the described solve must not carry into the tap.
    filter.sectionOutputs[0] = filter.sectionOutputs[1] = -0.5;
    // -0.0 == 0.0 holds for either sign, so this only checks the value, and the sign is checked on
    // the next line.
    EXPECT_EQ (filter.processSample (-0.0, 30000.0, 0.0, 48000.0, 0.3), 0.0);
    EXPECT_TRUE (std::signbit (filter.sectionOutputs[0]));
}

TEST (VaCoreFilterDualBiquad, ConstantInputDecaysThroughTheCouplingHighPass)
{
    // 1.5915 Hz corner, time constant 0.1 s, at every sample rate.
    for (const double sampleRate : {1000.0, 48000.0, 192000.0})
    {
        auto filter = makeFilter (VaModelType::vcfDirect);
        double y = 0.0;
        // A tenth of a second is one time constant, so a unit step has decayed to e^-1, about
        // 0.368, by then; this is 100 samples at 1 kHz and 19200 at 192 kHz.
        const int tenthOfSecond = static_cast<int> (0.1 * sampleRate);
        for (int n = 0; n < tenthOfSecond; ++n)
            y = filter.processSample (1.0, 1000.0, 0.0, sampleRate, 0.0);
        EXPECT_NEAR (y, std::exp (-1.0), 0.01) << sampleRate;
        // Running on to 20 time constants leaves e^-20, about 2.1e-9, far under the 1e-7 bound.
        for (int n = tenthOfSecond; n < 20 * tenthOfSecond; ++n)
            y = filter.processSample (1.0, 1000.0, 0.0, sampleRate, 0.0);
        EXPECT_LT (std::abs (y), 1e-7) << sampleRate;
    }
}

TEST (VaCoreFilterDualBiquad, HugeInputNeverExceedsTheRail)
{
    struct Case
    {
        double cutoffHz, resonance;
        int halfPeriod; // of a +-100 square at 48 kHz, clamped to 16 at the entry and to 9.75 after the coupling
    };
    const Case cases[] = {{5000.0, 0.0, 60}, {15000.0, 1.0, 10}, {1200.0, 1.0, 60}, {200.0, 0.8, 480}};
    for (const VaModelType type : {VaModelType::vcfDirect, VaModelType::vcfVcaIn})
        for (const auto& c : cases)
        {
            // The second argument passes rightChannelTolerance as the filter's tolerance.
            auto filter = makeFilter (type, VaCoreFilter::rightChannelTolerance);
            // A VCA gain above unity also pushes the vcfVcaIn stage towards its limit.
            filter.vcaGain = 1.35;
            double peak = 0.0;
            for (int n = 0; n < 24000; ++n)
            {
                // Integer division flips the sign every halfPeriod samples; a halfPeriod of 60
                // gives a period of 120 samples, or 400 Hz at 48 kHz, and 480 gives 50 Hz.
                const double x = (n / c.halfPeriod) % 2 == 0 ? 100.0 : -100.0;
                // The last argument grows by 0.11 per second of samples.
                const double y = filter.processSample (x, c.cutoffHz, c.resonance, 48000.0, n * 0.11 / 48000.0);
                ASSERT_LE (std::abs (y), 9.75);
                peak = std::max (peak, std::abs (y));
                // Every section state and the coupling state must stay within 16 at every sample,
                // not just at the end.
                for (const double state : filter.sectionStates)
                    ASSERT_LE (std::abs (state), 16.0);
                ASSERT_LE (std::abs (filter.couplingState), 16.0);
            }
            if (type == VaModelType::vcfDirect && c.resonance == 0.0)
            {
                // Only the unresonated direct case also checks a lower bound, so the output must
                // actually reach above 7.605 under this drive.
                EXPECT_GT (peak, 7.605); // the soft clip is at work
            }
        }
}

TEST (VaCoreFilterDualBiquad, ClosedVcaSilencesWhileTheFilterRuns)
{
    auto direct = makeFilter (VaModelType::vcfDirect);
    auto vca = makeFilter (VaModelType::vcfVcaIn);
    vca.vcaGain = 0.0;
    const Settings s{1500.0, 0.7, 96000.0};
    for (const double y : runSine (vca, s, 440.0, 2.0, 4000))
        ASSERT_EQ (y, 0.0);
    runSine (direct, s, 440.0, 2.0, 4000);
    // A nonzero last section state shows the filter really ran behind the silent output.
    EXPECT_NE (vca.sectionStates[3], 0.0);
    // The states match the direct filter, so the VCA gain changes only the output and never feeds
    // back into the states.
    EXPECT_TRUE (statesEqual (vca, direct));

    // Switching the VCA stage off carries on from the same states, without a reset.
    vca.modelType = VaModelType::vcfDirect;
    // After the switch both filters get the same input and must agree exactly on every sample.
    for (int n = 0; n < 500; ++n)
    {
        const double x = std::sin (0.05 * n);
        ASSERT_EQ (vca.processSample (x, 1500.0, 0.7, 96000.0, 0.0),
                   direct.processSample (x, 1500.0, 0.7, 96000.0, 0.0));
    }
}

TEST (VaCoreFilterDualBiquad, VcaStageFollowsItsGain)
{
    // Small signals pass the VCA's tanh law almost linearly: the output scales with vcaGain * 0.9842.
    auto direct = makeFilter (VaModelType::vcfDirect);
    auto vca = makeFilter (VaModelType::vcfVcaIn);
    vca.vcaGain = 0.5;
    const auto plain = runSine (direct, {2000.0, 0.3, 48000.0}, 200.0, 0.001, 2000);
    const auto gained = runSine (vca, {2000.0, 0.3, 48000.0}, 200.0, 0.001, 2000);
    for (size_t n = 0; n < plain.size(); ++n)
        ASSERT_NEAR (gained[n], plain[n] * 0.5 * 0.9842, 1e-9);
}

TEST (VaCoreFilterDualBiquad, AltDirectTypeMatchesDirectSampleForSample)
{
    auto direct = makeFilter (VaModelType::vcfDirect, VaCoreFilter::rightChannelTolerance);
    auto alt = makeFilter (VaModelType::vcfDirectAlt, VaCoreFilter::rightChannelTolerance);
    // The two filters are not reset between the two settings, so the second run also checks that
    // both carry matching states forward.
    for (const Settings& s : {Settings{600.0, 0.95, 88200.0}, Settings{12000.0, 0.4, 44100.0}})
    {
        const auto expected = runSine (direct, s, 330.0, 5.0, 3000);
        EXPECT_EQ (runSine (alt, s, 330.0, 5.0, 3000), expected);
        EXPECT_TRUE (statesEqual (alt, direct));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Failure handling

TEST (VaCoreFilterFailures, NonFiniteAndOutOfRangeSettingsActAsTheirFallbacks)
{
    struct Case
    {
        const char* name;
        double input, cutoffHz, resonance, sampleRate;           // given on every fourth sample
        double refInput, refCutoff, refResonance, refSampleRate; // what they must act as
    };
    // The fallbacks are 1000 Hz for a non-finite cutoff, 0 for a NaN resonance, 1 above 1, 48 kHz
    // for a non-finite sample rate, 1 kHz for a finite rate below it such as 500 Hz or -44100 Hz,
    // and 0 for a non-finite input.
    const Case cases[] = {
        {"NaN cutoff", 0.5, notANumber, 0.6, 48000.0, 0.5, 1000.0, 0.6, 48000.0},
        {"+infinity cutoff", 0.5, infinity, 0.6, 48000.0, 0.5, 1000.0, 0.6, 48000.0},
        {"-infinity cutoff", 0.5, -infinity, 0.6, 48000.0, 0.5, 1000.0, 0.6, 48000.0},
        {"NaN resonance", 0.5, 3000.0, notANumber, 48000.0, 0.5, 3000.0, 0.0, 48000.0},
        {"resonance above 1", 0.5, 3000.0, 7.0, 48000.0, 0.5, 3000.0, 1.0, 48000.0},
        {"NaN sample rate", 0.5, 3000.0, 0.6, notANumber, 0.5, 3000.0, 0.6, 48000.0},
        {"+infinity sample rate", 0.5, 3000.0, 0.6, infinity, 0.5, 3000.0, 0.6, 48000.0},
        {"500 Hz sample rate", 0.5, 300.0, 0.6, 500.0, 0.5, 300.0, 0.6, 1000.0},
        {"negative sample rate", 0.5, 300.0, 0.6, -44100.0, 0.5, 300.0, 0.6, 1000.0},
        {"NaN input", notANumber, 3000.0, 0.6, 48000.0, 0.0, 3000.0, 0.6, 48000.0},
        {"+infinity input", infinity, 3000.0, 0.6, 48000.0, 0.0, 3000.0, 0.6, 48000.0},
        {"-infinity input", -infinity, 3000.0, 0.6, 48000.0, 0.0, 3000.0, 0.6, 48000.0},
    };
    for (const auto& c : cases)
    {
        auto filter = makeFilter (VaModelType::vcfDirect);
        auto reference = makeFilter (VaModelType::vcfDirect);
        for (int n = 0; n < 400; ++n)
        {
            // The bad value arrives only on every fourth sample; the normal samples between them
            // check that the filter carries on exactly as if it had been given the fallback value.
            const bool odd = n % 4 == 3;
            // Both filters get the same value in the last argument, so it cannot explain a
            // difference.
            const double drift = n * 1e-4;
            const double y = odd ? filter.processSample (c.input, c.cutoffHz, c.resonance, c.sampleRate, drift)
                                 : filter.processSample (std::sin (0.1 * n), 3000.0, 0.6, 48000.0, drift);
            const double expected =
                odd ? reference.processSample (c.refInput, c.refCutoff, c.refResonance, c.refSampleRate, drift)
                    : reference.processSample (std::sin (0.1 * n), 3000.0, 0.6, 48000.0, drift);
            ASSERT_EQ (y, expected) << c.name << " at sample " << n;
        }
    }
}

TEST (VaCoreFilterFailures, NonFiniteResultClearsEveryStateAndKeepsTheSettings)
{
    auto filter = makeFilter (VaModelType::vcfVcaIn, VaCoreFilter::rightChannelTolerance);
    runSine (filter, {2000.0, 0.9, 48000.0}, 300.0, 1.0, 500);
    // Every state is made nonzero so that the clearing can be seen.
    fillEveryState (filter);
    // Non-default settings are set so the test can check that they survive the clear.
    filter.inputSectionCutoffHz = 21.0;
    filter.inputSectionResonance = 0.3;
    filter.noiseEnabled = false;
    filter.noiseState = 12345;
    filter.modelVariant = true;

    // A NaN gain makes this sample's result non-finite.
    filter.vcaGain = notANumber; // poisons the VCA stage's result
    EXPECT_EQ (filter.processSample (0.7, 2000.0, 0.9, 48000.0, 0.0), 0.0);
    expectAllStatesZero (filter);
    EXPECT_EQ (filter.inputSectionCutoffHz, 21.0);
    EXPECT_EQ (filter.inputSectionResonance, 0.3);
    EXPECT_FALSE (filter.noiseEnabled);
    // The failure path keeps noiseState as it was, unlike reset(), which reseeds it.
    EXPECT_EQ (filter.noiseState, 12345u);
    EXPECT_EQ (filter.tolerance, VaCoreFilter::rightChannelTolerance);
    EXPECT_TRUE (std::isnan (filter.vcaGain));
    EXPECT_EQ (filter.modelType, VaModelType::vcfVcaIn);
    EXPECT_TRUE (filter.modelVariant);

    // From there it runs exactly like a fresh filter.
    filter.vcaGain = 1.0;
    auto fresh = makeFilter (VaModelType::vcfVcaIn, VaCoreFilter::rightChannelTolerance);
    // After the clear and with the gain restored, 300 samples must equal those of a newly made
    // filter.
    EXPECT_EQ (runSine (filter, {2000.0, 0.9, 48000.0}, 300.0, 1.0, 300),
               runSine (fresh, {2000.0, 0.9, 48000.0}, 300.0, 1.0, 300));
}

TEST (VaCoreFilterFailures, ResetClearsStatesOnly)
{
    VaCoreFilter filter;
    EXPECT_EQ (filter.tolerance, VaCoreFilter::leftChannelTolerance);
    EXPECT_EQ (filter.vcaGain, 1.0);
    EXPECT_EQ (filter.modelType, VaModelType::tanhLadder);
    EXPECT_FALSE (filter.modelVariant);
    EXPECT_EQ (filter.inputSectionCutoffHz, 16.0);
    EXPECT_EQ (filter.inputSectionResonance, 0.0);
    EXPECT_TRUE (filter.noiseEnabled);
    // A fresh filter starts with a nonzero noise state.
    EXPECT_NE (filter.noiseState, 0u);
    expectAllStatesZero (filter);

    fillEveryState (filter);
    filter.vcaGain = 0.3;
    filter.reset();
    expectAllStatesZero (filter);
    EXPECT_EQ (filter.vcaGain, 0.3);
    // reset() sets the noise state to noiseSeed but keeps settings such as vcaGain.
    EXPECT_EQ (filter.noiseState, VaCoreFilter::noiseSeed);
}

// The paired solve with the exact maths against two one-channel filters: bit for bit, while the two
// channels take different inputs, cutoffs, resonances and model types, so their loops stop at different
// iterations and one lane stays frozen while the other goes on; a non-finite burst on one channel resets
// that filter only. A model type outside the dual-biquad family runs each filter on its own.
TEST (VaCoreFilterPair, ExactPairMatchesTwoSingleChannelsBitForBit)
{
    // The third pair puts otaFourPole on one channel, so it takes the path where each filter runs
    // on its own.
    const VaModelType types[][2] = {{VaModelType::vcfDirect, VaModelType::vcfDirect},
                                    {VaModelType::vcfVcaIn, VaModelType::vcfDirectAlt},
                                    {VaModelType::vcfVcaIn, VaModelType::otaFourPole}};
    for (const auto& type : types)
    {
        // The channels get different tolerances so that their coefficients differ.
        VaCoreFilter pair[2] = {makeFilter (type[0]), makeFilter (type[1], VaCoreFilter::rightChannelTolerance)};
        pair[0].vcaGain = 1.2;
        pair[1].vcaGain = 0.4;
        // The copies are taken before any processing, so each single filter starts from exactly
        // its paired filter's states and settings.
        VaCoreFilter single[2] = {pair[0], pair[1]};
        for (int n = 0; n < 20000; ++n)
        {
            const double t = n / 96000.0;
            // Channel 0 is a 70 Hz burst of amplitude 9 that dies away and restarts every 0.1 s;
            // channel 1 is a steady 310 Hz sine.
            double input[2] = {9.0 * std::sin (2.0 * pi * 70.0 * t) * std::exp (-std::fmod (t, 0.1) * 20.0),
                               2.0 * std::sin (2.0 * pi * 310.0 * t)};
            // This fires at samples 1234, 6234, 11234 and 16234, always on channel 0 only.
            if (n % 5000 == 1234)
                input[0] = infinity;
            // Channel 0 sweeps from 200 Hz to 12200 Hz three times a second while channel 1 stays
            // at 900 Hz.
            const double cutoff[2] = {200.0 + 12000.0 * (0.5 + 0.5 * std::sin (2.0 * pi * 3.0 * t)), 900.0};
            // Channel 1's resonance ramps from 0.2 to about 0.37 over the 20000 samples.
            const double resonance[2] = {1.0, 0.2 + 0.8 * t};
            double out[2];
            VaCoreFilter::processSamplePair<lanes::ExactMaths> (pair[0], pair[1], input, cutoff, resonance, 96000.0, t,
                                                                out);
            for (int i = 0; i < 2; ++i)
            {
                const double expected = single[i].processSample (input[i], cutoff[i], resonance[i], 96000.0, t);
                ASSERT_EQ (out[i], expected) << "channel " << i << " sample " << n;
                // memcmp compares raw bytes, so even zero signs in the section states must match,
                // which == would not check.
                ASSERT_EQ (std::memcmp (pair[i].sectionStates, single[i].sectionStates, sizeof single[i].sectionStates),
                           0);
                ASSERT_EQ (pair[i].couplingState, single[i].couplingState);
            }
        }
    }
}
