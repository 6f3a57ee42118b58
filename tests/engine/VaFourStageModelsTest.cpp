// The four-stage feedback models of the virtual-analogue filter (types 0, 1, 2, 4, 5 and values outside the
// named types) and the diode-damped loop (type 3), run through the filter's entry as an owner would run them.

#include "VaCoreFilter.h"
#include "VaFilterTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
using vaTest::makeFilter;
using vaTest::pi;
using vaTest::runSine;
using vaTest::Settings;
using vaTest::sineGainDb;

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// Largest magnitude of the diode loop's output: its integrator voltages are held within +-13.5 V.
constexpr double diodeLoopLimit = 0.5381720430107526 * 13.5;

const int loopTypes[] = {0, 1, 2, 3, 4, 5, 15, -3};
const int fourStageTypes[] = {0, 1, 2, 4, 5, 15, -3};

VaCoreFilter makeType (int type, double tolerance = VaCoreFilter::leftChannelTolerance)
{
    return makeFilter (static_cast<VaModelType> (type), tolerance);
}

const double someStageCoeffs[4] = {0.061, 0.064, 0.066, 0.07};

// A filter of each four-stage family with its states moved by a loud signal, so that evaluations start from
// non-trivial states.
VaCoreFilter filterWithHistory (VaModelType type)
{
    auto filter = makeFilter (type, VaCoreFilter::rightChannelTolerance);
    runSine (filter, {900.0, 0.8, 48000.0}, 210.0, 3.0, 700);
    return filter;
}

struct Family
{
    const char* name;
    VaModelType type;
    VaCoreFilter::FourStageLoop (*loop) (const VaCoreFilter&, double resonance, double sampleRate);
    VaCoreFilter::FourStageEvaluation (*evaluate) (const VaCoreFilter&, double trial, double input,
                                                   const VaCoreFilter::FourStageLoop&);
};

const Family families[] = {
    {"tanhLadder", VaModelType::tanhLadder,
     [] (const VaCoreFilter& f, double r, double sr) { return f.tanhLadderLoop (r, someStageCoeffs, sr); },
     [] (const VaCoreFilter& f, double x, double in, const VaCoreFilter::FourStageLoop& l)
     { return f.evaluateTanhLadder (x, in, l); }},
    {"tanhLadderWideRail", VaModelType::tanhLadderWideRail,
     [] (const VaCoreFilter& f, double r, double sr) { return f.tanhLadderWideRailLoop (r, someStageCoeffs, sr); },
     [] (const VaCoreFilter& f, double x, double in, const VaCoreFilter::FourStageLoop& l)
     { return f.evaluateTanhLadderWideRail (x, in, l); }},
    {"otaCascade", VaModelType::otaCascade,
     [] (const VaCoreFilter& f, double r, double sr) { return f.otaCascadeLoop (r, someStageCoeffs, sr, false); },
     [] (const VaCoreFilter& f, double x, double in, const VaCoreFilter::FourStageLoop& l)
     { return f.evaluateOtaCascade (x, in, l); }},
    {"otaCascadeAcCoupled", VaModelType::otaCascadeAcCoupled,
     [] (const VaCoreFilter& f, double r, double sr) { return f.otaCascadeLoop (r, someStageCoeffs, sr, true); },
     [] (const VaCoreFilter& f, double x, double in, const VaCoreFilter::FourStageLoop& l)
     { return f.evaluateOtaCascade (x, in, l); }},
};
} // namespace

// ---------------------------------------------------------------------------------------------------------------
// Loop constants and evaluations

TEST (VaFourStageModels, ResonanceLawsGiveTheirFeedbackGains)
{
    struct Case
    {
        int law;
        double resonance, gain;
    };
    const Case cases[] =
        {
            {0, 0.0, 0.0},       {0, 0.2, 1.2022224}, {0, 1.0, 6.643}, {1, 1.0, 6.585},
            {5, 0.5, 2.8280009}, {4, 0.5, 1.8283329}, {4, 1.0, 7.27},  {2, 0.5, 1.9666524},
            {2, 1.0, 7.82},      {-7, 1.0, 7.82},     {0, 3.0, 6.643}, // resonance limited to 0..1
            {4, -1.0, 0.0},
        };
    for (const auto& c : cases)
        EXPECT_NEAR (resonanceLaw (c.law, c.resonance), c.gain, 1e-6) << "law " << c.law << " r " << c.resonance;
}

TEST (VaFourStageModels, FeedbackShelfLiftsOnlyAboveAboutFiftyKilohertz)
{
    struct Case
    {
        double sampleRate, shelf;
    };
    // 0.42 sr against 21.22 kHz, the corner capped at 84.9 kHz.
    const Case cases[] = {{44100.0, 0.0},      {48000.0, 0.0},       {50500.0, 0.0},      {50600.0, 0.001508},
                          {96000.0, 0.900094}, {192000.0, 2.800189}, {384000.0, 3.000943}};
    const VaCoreFilter filter;
    for (const auto& c : cases)
    {
        EXPECT_NEAR (filter.tanhLadderLoop (0.5, someStageCoeffs, c.sampleRate).shelf, c.shelf, 1e-6) << c.sampleRate;
        EXPECT_NEAR (filter.otaCascadeLoop (0.5, someStageCoeffs, c.sampleRate, false).shelf, c.shelf, 1e-6)
            << c.sampleRate;
        EXPECT_EQ (filter.otaCascadeLoop (0.5, someStageCoeffs, c.sampleRate, true).shelf, 0.0) << c.sampleRate;
    }
}

TEST (VaFourStageModels, EvaluationSlopeIsTheDerivativeOfTheOutput)
{
    // The outer iteration's derivative, against a central difference, for trial values around the loop's
    // operating points (the tanh ladder and the cascade at 96 kHz also carry the feedback shelf).
    for (const auto& family : families)
        for (const double sampleRate : {48000.0, 96000.0})
        {
            const auto filter = filterWithHistory (family.type);
            const auto loop = family.loop (filter, 0.9, sampleRate);
            for (const double input : {-2.0, 0.3, 5.0})
                for (const double trial : {-1.5, -0.2, 0.4, 1.1})
                {
                    const double h = 1e-6;
                    const auto e = family.evaluate (filter, trial, input, loop);
                    const double up = family.evaluate (filter, trial + h, input, loop).output;
                    const double down = family.evaluate (filter, trial - h, input, loop).output;
                    const double numeric = (up - down) / (2.0 * h);
                    EXPECT_NEAR (e.slope, numeric, 1e-6 + 1e-5 * std::abs (numeric))
                        << family.name << " input " << input << " trial " << trial;
                }
        }
}

TEST (VaFourStageModels, WithoutResonanceTheOuterIterationStopsAtItsSecondEvaluation)
{
    // k = 0: the output does not depend on the value fed back, so the first Newton step lands on it and the
    // second evaluation meets the tolerance.
    for (const auto& family : families)
    {
        const auto filter = filterWithHistory (family.type);
        const auto loop = family.loop (filter, 0.0, 48000.0);
        const double output = family.evaluate (filter, 0.0, 0.8, loop).output;
        for (const double start : {output - 1.2, output, output + 0.4}) // the last output, within a step
        {
            const auto first = family.evaluate (filter, start, 0.8, loop);
            EXPECT_EQ (first.slope, 0.0) << family.name;
            const double next = start - (start - first.output) / (1.0 - first.slope);
            const auto second = family.evaluate (filter, next, 0.8, loop);
            EXPECT_EQ (second.output, first.output) << family.name;
            EXPECT_LT (std::abs (next - second.output), 1e-9) << family.name;
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Through the entry

TEST (VaFourStageModels, EntryRunsEachTypeOnSpreadStageCoefficients)
{
    // The entry spreads the four stage cutoffs by -1.5t, -0.5t, +0.5t, +1.5t (t = tolerance * 0.025) with a
    // drift wobble, limits them to 0.46 sr and pre-warps them; values outside the named types run as the
    // plain OTA cascade with the cutoff uncompensated.
    struct Case
    {
        int type;
        bool acCoupled;
        VaModelType compensatedAs;
    };
    const Case cases[] = {
        {1, false, VaModelType::otaCascade},         {2, true, VaModelType::otaCascadeAcCoupled},
        {5, false, VaModelType::otaCascadeWide},     {15, false, VaModelType::tanhLadder}, // no compensation
        {-3, false, VaModelType::tanhLadder},        {0, false, VaModelType::tanhLadder},
        {4, false, VaModelType::tanhLadderWideRail},
    };
    const double sr = 48000.0, resonance = 0.85, tolerance = VaCoreFilter::rightChannelTolerance;
    for (const auto& c : cases)
        for (const double cutoffHz : {700.0, 30000.0})
        {
            auto filter = makeType (c.type, tolerance);
            auto reference = makeType (c.type, tolerance);
            const double fc = std::min (VaCoreFilter::compensateCutoff (c.compensatedAs, cutoffHz, false), 0.45 * sr);
            const double t = tolerance * 0.025;
            for (int n = 0; n < 300; ++n)
            {
                const double x = 4.0 * std::sin (0.07 * n);
                const double drift = 0.4 + 0.01 * n;
                double g[4];
                for (int i = 0; i < 4; ++i)
                {
                    const double w =
                        std::min (fc * (1.0 + (i - 1.5) * t + 0.12 * t * std::sin (1.7 * i + drift)), 0.46 * sr);
                    g[i] = std::tan (pi * w / sr);
                }
                double expected = 0.0;
                if (c.type == 0)
                    expected = reference.processTanhLadder (x, resonance, g, sr);
                else if (c.type == 4)
                    expected = reference.processTanhLadderWideRail (x, resonance, g, sr);
                else
                    expected = reference.processOtaCascade (x, resonance, g, sr, c.acCoupled);
                ASSERT_EQ (filter.processSample (x, cutoffHz, resonance, sr, drift), expected)
                    << "type " << c.type << " cutoff " << cutoffHz << " sample " << n;
            }
        }
}

TEST (VaFourStageModels, LoudSweepGivesEachTypesKnownResponse)
{
    // A two-tone with a DC part, rising from 0.5 to 12 under a cutoff sweep at 96 kHz (the feedback shelf
    // lifts), from the linear range into the clips and the diode branch. The figures come from a separate
    // model written straight from the circuit equations; they pin every constant, limit and state update
    // that the broad tests above leave free (drive and gain staging, stage asymmetries, filter corners).
    struct Case
    {
        int type;
        double sum, firstHalfEnergy, secondHalfEnergy;
    };
    const Case cases[] = {
        {0, 1404.7877247085803, 209.21706561184504, 6181.340150504112},
        {1, 1448.1288857175634, 211.52435746682482, 6034.6562152708821},
        {2, 1726.0968599019657, 348.80398682878189, 7864.3345342612711},
        {3, 5751.460625836442, 4296.2197826494121, 89606.533193677868},
        {4, 1109.9634628656743, 361.72123317324383, 9137.3036735386941},
        {5, 1449.5406695251195, 211.52436159592995, 6028.7730206250244},
        {15, 1449.6444032890806, 211.52436190674982, 6028.337852857896},
    };
    const double sr = 96000.0;
    const int length = 8000;
    for (const auto& c : cases)
    {
        auto filter = makeType (c.type, VaCoreFilter::rightChannelTolerance);
        double sum = 0.0, firstHalf = 0.0, secondHalf = 0.0;
        for (int n = 0; n < length; ++n)
        {
            const double level = 0.5 * std::pow (24.0, static_cast<double> (n) / length);
            const double x =
                level * (std::sin (2.0 * pi * 150.0 * n / sr) + 0.4 * std::sin (2.0 * pi * 2300.0 * n / sr) + 0.2);
            const double cutoffHz = 300.0 * std::pow (20.0, static_cast<double> (n) / length);
            const double y = filter.processSample (x, cutoffHz, 0.6, sr, 0.4 + 1e-4 * n);
            sum += y;
            (n < length / 2 ? firstHalf : secondHalf) += y * y;
        }
        EXPECT_NEAR (sum, c.sum, 1e-9 * std::abs (c.sum)) << "type " << c.type;
        EXPECT_NEAR (firstHalf, c.firstHalfEnergy, 1e-9 * c.firstHalfEnergy) << "type " << c.type;
        EXPECT_NEAR (secondHalf, c.secondHalfEnergy, 1e-9 * c.secondHalfEnergy) << "type " << c.type;
    }
}

TEST (VaFourStageModels, ResonanceZeroFeedsNothingBack)
{
    // Without feedback the output cannot depend on the last output, the start of the outer iteration.
    for (const int type : fourStageTypes)
    {
        auto plain = makeType (type);
        auto started = makeType (type);
        for (int n = 0; n < 400; ++n)
        {
            started.ladderLastOutput = started.wideRailLastOutput = started.cascadeLastOutput = 3.0 * std::cos (n);
            const double x = 6.0 * std::sin (0.03 * n);
            ASSERT_EQ (started.processSample (x, 2500.0, 0.0, 96000.0, 0.001 * n),
                       plain.processSample (x, 2500.0, 0.0, 96000.0, 0.001 * n))
                << "type " << type << " sample " << n;
        }
    }
}

TEST (VaFourStageModels, SilenceSettlesToSilence)
{
    // The ladders' stage offsets cancel around the four stages and the output buffer; the cascade's
    // asymmetries only scale its currents.
    for (const int type : fourStageTypes)
    {
        auto filter = makeType (type, VaCoreFilter::rightChannelTolerance);
        double y = 1.0;
        for (int n = 0; n < 24000; ++n)
            y = filter.processSample (0.0, 2000.0, 0.5, 48000.0, 0.3);
        EXPECT_LT (std::abs (y), 1e-9) << "type " << type;
    }
}

TEST (VaFourStageModels, TanhLadderPassesLowFrequenciesAtOneOverOnePlusK)
{
    // Below the cutoff the loop closes around a gain of 1: the output is the input over 1 + k (up to the
    // resonance where the ladder starts to oscillate, k = 4).
    for (const double resonance : {0.0, 0.2, 0.5})
    {
        auto filter = makeFilter (VaModelType::tanhLadder);
        const double expectedDb = -20.0 * std::log10 (1.0 + resonanceLaw (0, resonance));
        EXPECT_NEAR (sineGainDb (filter, {1000.0, resonance, 48000.0}, 40.0), expectedDb, 0.05) << resonance;
    }
}

TEST (VaFourStageModels, SlopeAboveTheCutoffAndUnityPassband)
{
    // Four poles fall 24 dB per octave, the diode loop's two 12 dB; all pass well below the cutoff.
    struct Case
    {
        int type;
        double slopeDb;
    };
    const Case cases[] = {{0, 24.0}, {1, 24.0}, {2, 24.0}, {3, 12.0}, {4, 24.0}, {5, 24.0}, {15, 24.0}};
    const Settings s{500.0, 0.0, 96000.0};
    for (const auto& c : cases)
    {
        auto filter = makeType (c.type);
        EXPECT_NEAR (sineGainDb (filter, s, 50.0), 0.0, 0.6) << "type " << c.type;
        filter.reset();
        const double fourTimes = sineGainDb (filter, s, 2000.0);
        filter.reset();
        const double eightTimes = sineGainDb (filter, s, 4000.0);
        EXPECT_NEAR (fourTimes - eightTimes, c.slopeDb, 0.15 * c.slopeDb) << "type " << c.type;
    }
}

TEST (VaFourStageModels, DcBlockedTypesSettleToZeroForConstantInput)
{
    // 0.63 Hz DC blocker of the AC-coupled cascade, 14.87 Hz of the wide-rail ladder; inside the loop the
    // feedback slows them by 1 + k. 30 s at 2 kHz.
    for (const int type : {2, 4})
    {
        auto filter = makeType (type, VaCoreFilter::rightChannelTolerance);
        double y = 0.0, peak = 0.0;
        for (int n = 0; n < 60000; ++n)
        {
            y = filter.processSample (1.5, 300.0, 0.6, 2000.0, 0.0);
            peak = std::max (peak, std::abs (y));
        }
        EXPECT_GT (peak, 0.5) << type;
        EXPECT_LT (std::abs (y), 1e-6) << type;
    }
}

TEST (VaFourStageModels, HostileInputStaysFiniteWithinEachTypesLimits)
{
    // +-16 square with non-finite samples mixed in, at the extreme sample rates, across cutoffs and resonances.
    // The clipping types reach their limits and never pass them.
    struct Case
    {
        int type;
        double upper, lower;
        bool reachesLimits;
    };
    const Case cases[] = {
        {0, 2.7, -2.7, true},
        {1, 2.7, -2.5, true},
        {5, 2.7, -2.5, true},
        {15, 2.7, -2.5, true},
        {-3, 2.7, -2.5, true},
        {4, 13.5, -13.5, true},
        {3, diodeLoopLimit, -diodeLoopLimit, true},
        {2, 8.0, -8.0, false}, // DC-blocked, unclipped
    };
    for (const auto& c : cases)
    {
        double highest = 0.0, lowest = 0.0;
        for (const double sampleRate : {1000.0, 384000.0})
            for (const double resonance : {0.0, 0.7, 1.0})
            {
                auto filter = makeType (c.type, VaCoreFilter::rightChannelTolerance);
                const int halfPeriod = static_cast<int> (sampleRate / 400.0);
                for (int n = 0; n < 20000; ++n)
                {
                    double x = (n / halfPeriod) % 2 == 0 ? 16.0 : -16.0;
                    if (n % 997 == 0)
                        x = n % 2 == 0 ? notANumber : std::numeric_limits<double>::infinity();
                    const double cutoffHz = 200.0 + 50.0 * (n % 40);
                    const double y = filter.processSample (x, cutoffHz, resonance, sampleRate, n * 0.11 / sampleRate);
                    ASSERT_TRUE (std::isfinite (y)) << "type " << c.type << " sample " << n;
                    ASSERT_LE (y, c.upper) << "type " << c.type;
                    ASSERT_GE (y, c.lower) << "type " << c.type;
                    highest = std::max (highest, y);
                    lowest = std::min (lowest, y);
                }
                for (int i = 0; i < 4; ++i)
                    for (const double state :
                         {filter.ladderStates[i], filter.wideRailLadderStates[i], filter.cascadeStates[i]})
                        EXPECT_LE (std::abs (state), 12.0);
                EXPECT_LE (std::abs (filter.wideRailDcBlockState), 16.0);
                EXPECT_LE (std::abs (filter.diodeLoopStates[0]), 15.0);
                EXPECT_LE (std::abs (filter.diodeLoopStates[1]), 15.0);
            }
        if (c.reachesLimits)
        {
            EXPECT_GT (highest, 0.995 * c.upper) << "type " << c.type;
            EXPECT_LT (lowest, 0.995 * c.lower) << "type " << c.type;
        }
    }
}

TEST (VaFourStageModels, NonFiniteResultResetsTheFilter)
{
    for (const int type : loopTypes)
    {
        auto filter = makeType (type);
        runSine (filter, {1200.0, 0.9, 48000.0}, 300.0, 2.0, 300);
        vaTest::fillEveryState (filter);
        // A corrupted state of the running model makes its result non-finite.
        filter.ladderLastOutput = filter.wideRailLastOutput = filter.cascadeLastOutput = notANumber;
        filter.diodeLoopVoltages[1] = notANumber;
        EXPECT_EQ (filter.processSample (0.5, 1200.0, 0.9, 48000.0, 0.0), 0.0) << type;
        vaTest::expectAllStatesZero (filter);

        auto fresh = makeType (type);
        EXPECT_EQ (runSine (filter, {1200.0, 0.9, 48000.0}, 300.0, 2.0, 300),
                   runSine (fresh, {1200.0, 0.9, 48000.0}, 300.0, 2.0, 300))
            << type;
    }
}

TEST (VaFourStageModels, EachTypeKeepsItsOwnStatesAcrossSwitches)
{
    // Every type interleaved with all the others gives what it gives running alone: no type touches another's
    // states, and each resumes where it stopped.
    // The three OTA cascade types share one set of states.
    VaCoreFilter shared;
    std::vector<VaCoreFilter> alone;
    for (const int type : {0, 1, 3, 4})
        alone.push_back (makeType (type));
    for (int n = 0; n < 2000; ++n)
    {
        const size_t which = static_cast<size_t> ((n / 7) % static_cast<int> (alone.size()));
        shared.modelType = alone[which].modelType;
        const double x = 3.0 * std::sin (0.02 * n);
        ASSERT_EQ (shared.processSample (x, 1800.0, 0.9, 48000.0, 1e-4 * n),
                   alone[which].processSample (x, 1800.0, 0.9, 48000.0, 1e-4 * n))
            << "type " << static_cast<int> (shared.modelType) << " sample " << n;
    }
}
