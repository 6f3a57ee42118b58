/*
 * Drives the per-sample EePhysicalFilter and checks its state, coefficients and output. Tests
 * compare it with the small-signal responseDb, with recorded large-signal values, and with itself
 * under edge inputs. Every call passes the same six arguments in the same order: input, cutoff,
 * resonance, sample rate, drift time and amplifier control. A filter caches coefficients per
 * sample rate and keeps capacitor, coupling, amplifier and Newton-guess state between calls.
 * Copying a filter copies all of that, so many tests copy or twin filters and require bit-equal
 * outputs. processPair solves two filters together and must match two single-channel runs exactly.
 */
#include "EePhysicalFilter.h"
#include "SolveMaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <iterator>
#include <limits>

namespace
{
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
// Written out in full rather than taken from a library constant, so every test computes the same
// phases.
constexpr double twoPi = 2.0 * 3.141592653589793;
// The output clamp that OutputStaysWithinItsLimitOnBothPaths expects to reach exactly.
constexpr double outputLimit = 13.55;

// Runs a sine through the filter and returns its gain in dB at the sine's frequency, from the
// single-bin correlation of input and output over whole periods after a settling time.
double measureGainDb (EePhysicalFilter& f, double frequencyHz, double sampleRate, double cutoffHz, double resonance,
                      double amplitude)
{
    // 0.3 s of settling lets the coupling stage and the filter transients die out before
    // measuring.
    const long settle = static_cast<long> (0.3 * sampleRate);
    // At least 10 whole periods, or a tenth of the frequency in hertz, whichever is larger. At
    // 1000 Hz that is 100 periods.
    const long periods = std::max (10L, static_cast<long> (std::ceil (0.1 * frequencyHz)));
    // Rounded to whole samples. For 100 periods at 1000 Hz and 192 kHz that is 19200 samples.
    // Leakage from a fractional last period stays small at these lengths.
    const long measure = static_cast<long> (std::lround (periods * sampleRate / frequencyHz));
    std::complex<double> in, out;
    for (long n = 0; n < settle + measure; ++n)
    {
        const double phase = twoPi * frequencyHz * static_cast<double> (n) / sampleRate;
        const double x = amplitude * std::sin (phase);
        const double y = f.processSample (x, cutoffHz, resonance, sampleRate, 0.0, 5.56);
        if (n >= settle)
        {
            // Multiplying by e^(-i·phase) and summing keeps only the component at the test
            // frequency. The ratio of the magnitudes for output and input is the gain at that
            // frequency, free of harmonics and DC.
            const std::complex<double> e = std::polar (1.0, -phase);
            in += x * e;
            out += y * e;
        }
    }
    // Phase cancels in the ratio of magnitudes, so only gain is reported.
    return 20.0 * std::log10 (std::abs (out) / std::abs (in));
}

void expectResetState (const EePhysicalFilter& f)
{
    // Every piece of per-sample state must be exactly zero after a reset. This includes the Newton
    // start guesses, so a reset filter repeats a fresh one bit for bit.
    for (const auto& c : f.capacitors)
    {
        EXPECT_EQ (c.voltage, 0.0);
        EXPECT_EQ (c.current, 0.0);
    }
    EXPECT_EQ (f.couplingState, 0.0);
    EXPECT_EQ (f.vcaFilterState, 0.0);
    EXPECT_EQ (f.summingNodeGuess, 0.0);
    EXPECT_EQ (f.section2NodeGuess, 0.0);
    // A zero cached rate with coeffsValid false forces the next sample to rebuild its
    // coefficients.
    EXPECT_EQ (f.cachedSampleRate, 0.0);
    EXPECT_FALSE (f.coeffsValid);
}

// A test signal with some bite: two partials and a slow swell, about 1 V.
double testSignal (long n, double sampleRate)
{
    const double t = static_cast<double> (n) / sampleRate;
    // An 0.8 V partial at 110 Hz plus a 0.3 V partial at 1370 Hz, amplitude-modulated at 3 Hz. The
    // peak stays near 1.1 V.
    return 0.8 * std::sin (twoPi * 110.0 * t) + 0.3 * std::sin (twoPi * 1370.0 * t) * std::sin (twoPi * 3.0 * t);
}
} // namespace

TEST (EePhysicalFilter, ConstructsBoundToTheSharedTableInResetState)
{
    const EePhysicalFilter left;
    // The two named tolerances give the two channels slightly different component spreads: 0.08
    // left and 0.16 right.
    const EePhysicalFilter right (EePhysicalFilter::rightTolerance);
    EXPECT_EQ (left.model, &getEeCircuitModel());
    EXPECT_EQ (left.tolerance, 0.08);
    EXPECT_EQ (right.tolerance, 0.16);
    EXPECT_FALSE (left.vcaIn);
    // Before the first sample the filter assumes 48 kHz. A coupling coefficient of 0 and an
    // amplifier coefficient of 1 hold until a rate is seen.
    EXPECT_EQ (left.invSampleRate, 1.0 / 48000.0);
    EXPECT_EQ (left.couplingCoeff, 0.0);
    EXPECT_EQ (left.vcaFilterCoeff, 1.0);
    expectResetState (left);
}

TEST (EePhysicalFilter, CoefficientsFollowTheSampleRate)
{
    struct Case
    {
        double sampleRate, couplingCoeff;
    };
    // Four times the rate gives a quarter of the coefficient: 0.00010415 / 4 is about 0.000026040.
    const Case cases[] = {{48000.0, 0.00010415}, {192000.0, 0.000026040}};
    for (const auto& c : cases)
    {
        EePhysicalFilter f;
        f.processSample (0.0, 1000.0, 0.0, c.sampleRate, 0.0, 5.56);
        EXPECT_NEAR (f.couplingCoeff, c.couplingCoeff, c.couplingCoeff * 1e-4) << c.sampleRate;
        // The amplifier coefficient is the same 0.81669 at both rates, so it does not follow the
        // rate.
        EXPECT_NEAR (f.vcaFilterCoeff, 0.81669, 1e-5) << c.sampleRate;
        EXPECT_EQ (f.invSampleRate, 1.0 / c.sampleRate);
        EXPECT_EQ (f.cachedSampleRate, c.sampleRate);
        EXPECT_TRUE (f.coeffsValid);
    }
    // The amplifier pole coefficient is capped at every usable rate.
    for (double sr : {1000.0, 44100.0, 768000.0})
    {
        EePhysicalFilter f;
        f.processSample (0.0, 1000.0, 0.0, sr, 0.0, 5.56);
        EXPECT_NEAR (f.vcaFilterCoeff, 0.81669, 1e-5) << sr;
    }
}

TEST (EePhysicalFilter, SmallRateMovesKeepCoefficientsLargerOnesRemakeThemWithoutClearingState)
{
    EePhysicalFilter a, b;
    for (long n = 0; n < 2000; ++n)
    {
        a.processSample (testSignal (n, 48000.0), 1000.0, 0.5, 48000.0, 0.0, 5.56);
        b.processSample (testSignal (n, 48000.0), 1000.0, 0.5, 48000.0, 0.0, 5.56);
    }
    const double x = testSignal (2000, 48000.0);
    const double reference = a.processSample (x, 1000.0, 0.5, 48000.0, 0.0, 5.56);

    // Copies carry all state, so each copy continues from exactly the same point as a.
    EePhysicalFilter within = b;
    // A 1 Hz move is within the cache tolerance: coefficients stay at 48000 and the output is
    // bit-identical.
    EXPECT_EQ (within.processSample (x, 1000.0, 0.5, 48001.0, 0.0, 5.56), reference);
    EXPECT_EQ (within.cachedSampleRate, 48000.0);

    EePhysicalFilter beyond = b;
    // A 1.5 Hz move rebuilds the coefficients for the new rate, but the capacitor and coupling
    // state is kept.
    const double moved = beyond.processSample (x, 1000.0, 0.5, 48001.5, 0.0, 5.56);
    EXPECT_EQ (beyond.cachedSampleRate, 48001.5);
    EXPECT_NE (moved, reference);
    // The output moves by at most 0.1 percent. A cleared state would land far from the reference
    // instead.
    EXPECT_NEAR (moved, reference, 1e-3 * std::fabs (reference) + 1e-9); // states carried on
}

// The per-sample filter, driven by a small sine, follows the small-signal model of the same circuit
// (the model leaves out the tolerance spread, the sampling and the slightly higher coupling corner).
TEST (EePhysicalFilter, MeasuredGainAgreesWithTheSmallSignalResponse)
{
    const double sampleRate = 192000.0;
    for (double resonance : {0.0, 0.5})
        for (double f : {50.0, 100.0, 200.0, 500.0, 800.0, 1000.0, 1250.0, 2000.0, 3000.0, 4000.0})
        {
            EePhysicalFilter filter (EePhysicalFilter::leftTolerance);
            const double measured = measureGainDb (filter, f, sampleRate, 1000.0, resonance, 1e-3);
            const double predicted = getEeCircuitModel().responseDb (f, 1000.0, resonance, false);
            EXPECT_NEAR (measured, predicted, 0.2) << f << " Hz, resonance " << resonance;
        }
}

TEST (EePhysicalFilter, ModerateResonanceRingsDownHighResonanceSelfOscillates)
{
    const double sampleRate = 192000.0;
    // Sends a 16-sample impulse and lets the filter run 1.5 s. It reports the peak and the
    // frequency from upward zero crossings over the last 0.2 s.
    const auto run = [&] (double resonance, double& lastPeak, double& frequencyHz)
    {
        EePhysicalFilter f (EePhysicalFilter::leftTolerance);
        const long total = static_cast<long> (1.5 * sampleRate);
        const long window = static_cast<long> (0.2 * sampleRate);
        lastPeak = 0.0;
        long crossings = 0;
        double previous = 0.0;
        for (long n = 0; n < total; ++n)
        {
            // Sixteen samples at 1 V give the loop enough energy to start ringing at 192 kHz.
            const double x = n < 16 ? 1.0 : 0.0; // short impulse, then silence
            const double y = f.processSample (x, 1000.0, resonance, sampleRate, 0.0, 5.56);
            ASSERT_TRUE (std::isfinite (y));
            if (n >= total - window)
            {
                lastPeak = std::max (lastPeak, std::fabs (y));
                // Counts only upward crossings, one per cycle, so crossings divided by 0.2 s gives
                // hertz.
                if (previous <= 0.0 && y > 0.0)
                    ++crossings;
            }
            previous = y;
        }
        // For example, 200 crossings in the 0.2 s window gives 1000 Hz.
        frequencyHz = crossings / 0.2;
    };

    double peak = 0.0, frequencyHz = 0.0;
    run (0.6, peak, frequencyHz);
    // At resonance 0.6 the ring has died below 1e-6 V after 1.3 s of silence.
    EXPECT_LT (peak, 1e-6);

    run (0.9, peak, frequencyHz);
    EXPECT_GT (peak, 0.1);
    // A self-oscillating filter sustains a tone near its cutoff: within 50 Hz of 1000 Hz here.
    EXPECT_NEAR (frequencyHz, 1000.0, 50.0);
}

TEST (EePhysicalFilter, OutputStaysWithinItsLimitOnBothPaths)
{
    // A +-1e6 square wave into both paths, with the amplifier at full and at far too much control.
    double loudest = 0.0;
    for (bool vcaIn : {false, true})
        for (double control : {5.56, 1000.0})
            for (double cutoffHz : {15.0, 1000.0, 84480.0})
                for (double resonance : {0.0, 1.0})
                {
                    EePhysicalFilter f (EePhysicalFilter::rightTolerance);
                    f.vcaIn = vcaIn;
                    double peak = 0.0;
                    for (long n = 0; n < 6000; ++n)
                    {
                        // The square wave flips every 997 samples, so each case sees about six
                        // edges at 1e6 V.
                        const double x = (n / 997) % 2 == 0 ? 1e6 : -1e6;
                        // The drift argument advances with the sample index, so the tolerance and
                        // drift spread move during the run.
                        const double y = f.processSample (x, cutoffHz, resonance, 192000.0, 0.001 * n, control);
                        ASSERT_TRUE (std::isfinite (y));
                        peak = std::max (peak, std::fabs (y));
                    }
                    EXPECT_LE (peak, outputLimit) << vcaIn << " " << control << " " << cutoffHz << " " << resonance;
                    loudest = std::max (loudest, peak);
                }
    // The loudest case must hit 13.55 exactly, which shows the output is clamped and not just
    // quiet.
    EXPECT_EQ (loudest, outputLimit); // the limit is reached, not just respected
}

TEST (EePhysicalFilter, NonFiniteInputIsTakenAsSilenceWithoutReset)
{
    for (double bad : {notANumber, infinity, -infinity})
    {
        EePhysicalFilter a, b;
        for (long n = 0; n < 500; ++n)
        {
            a.processSample (testSignal (n, 48000.0), 800.0, 0.7, 48000.0, 0.0, 5.56);
            b.processSample (testSignal (n, 48000.0), 800.0, 0.7, 48000.0, 0.0, 5.56);
        }
        // a gets the bad sample while b gets 0.0 at the same point. Equal outputs show the bad
        // value was replaced by silence.
        const double withBad = a.processSample (bad, 800.0, 0.7, 48000.0, 0.0, 5.56);
        const double withZero = b.processSample (0.0, 800.0, 0.7, 48000.0, 0.0, 5.56);
        EXPECT_EQ (withBad, withZero) << bad;
        // A nonzero output after 500 samples of ringing at resonance 0.7 shows the state was
        // carried on, not cleared.
        EXPECT_NE (withBad, 0.0); // still ringing: nothing was reset
        for (long n = 0; n < 100; ++n)
            ASSERT_EQ (a.processSample (0.1, 800.0, 0.7, 48000.0, 0.0, 5.56),
                       b.processSample (0.1, 800.0, 0.7, 48000.0, 0.0, 5.56));
    }
}

TEST (EePhysicalFilter, NonFiniteControlsResetTheFilterAndGiveSilence)
{
    struct Case
    {
        double cutoffHz, resonance;
    };
    // Runs a NaN cutoff and then a NaN resonance, each on both output paths.
    for (const Case c : {Case{notANumber, 0.5}, Case{1000.0, notANumber}})
        for (bool vcaIn : {false, true})
        {
            EePhysicalFilter f;
            f.vcaIn = vcaIn;
            for (long n = 0; n < 500; ++n)
                f.processSample (testSignal (n, 48000.0), 1000.0, 0.5, 48000.0, 0.0, 5.56);
            // A non-finite control gives an output of exactly 0 and clears all state, unlike a
            // non-finite input.
            EXPECT_EQ (f.processSample (0.3, c.cutoffHz, c.resonance, 48000.0, 0.0, 5.56), 0.0);
            expectResetState (f);
            EXPECT_EQ (f.vcaIn, vcaIn); // the switch and the tolerance stay

            // The next sample starts from rest.
            EePhysicalFilter fresh;
            fresh.vcaIn = vcaIn;
            EXPECT_EQ (f.processSample (0.3, 1000.0, 0.5, 48000.0, 0.0, 5.56),
                       fresh.processSample (0.3, 1000.0, 0.5, 48000.0, 0.0, 5.56));
        }
}

TEST (EePhysicalFilter, UnusableSampleRatesAreReplaced)
{
    struct Case
    {
        double given, used;
    };
    // Non-finite rates fall back to 48 kHz. Finite rates below 1000 Hz, including zero and
    // negatives, are raised to 1000 Hz.
    const Case cases[] = {{notANumber, 48000.0}, {infinity, 48000.0}, {-infinity, 48000.0},
                          {500.0, 1000.0},       {0.0, 1000.0},       {-44100.0, 1000.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.given);
        EePhysicalFilter a, b;
        for (long n = 0; n < 3000; ++n)
        {
            const double x = testSignal (n, 48000.0);
            const double ya = a.processSample (x, 400.0, 0.6, c.given, 0.0, 5.56);
            ASSERT_EQ (ya, b.processSample (x, 400.0, 0.6, c.used, 0.0, 5.56)) << n;
        }
        EXPECT_EQ (a.cachedSampleRate, c.used);
    }
}

// The 0.11 resonance is below the threshold of about 0.117, so the bias current is zero and the
// output matches resonance 0 sample for sample.
TEST (EePhysicalFilter, ResonanceBelowThresholdEqualsResonanceZero)
{
    EePhysicalFilter a, b;
    for (long n = 0; n < 3000; ++n)
    {
        const double x = testSignal (n, 96000.0);
        ASSERT_EQ (a.processSample (x, 1500.0, 0.11, 96000.0, 0.0, 5.56),
                   b.processSample (x, 1500.0, 0.0, 96000.0, 0.0, 5.56));
    }
}

TEST (EePhysicalFilter, AmplifierBelowItsThresholdDecaysToSilence)
{
    EePhysicalFilter f;
    f.vcaIn = true;
    double peak = 0.0;
    for (long n = 0; n < 2000; ++n)
        peak = std::max (peak, std::fabs (f.processSample (testSignal (n, 48000.0), 2000.0, 0.3, 48000.0, 0.0, 5.56)));
    EXPECT_GT (peak, 0.1);
    // A control of 0.615 or below, including zero and negative values, must silence the amplifier
    // path.
    for (double control : {0.615, 0.0, -5.0})
    {
        EePhysicalFilter g = f;
        double y = 1.0;
        for (long n = 2000; n < 2200; ++n)
            y = g.processSample (testSignal (n, 48000.0), 2000.0, 0.3, 48000.0, 0.0, control);
        // 200 samples at 48 kHz, about 4 ms, is enough for the output to fall below 1e-12.
        EXPECT_LT (std::fabs (y), 1e-12) << control;
    }
}

TEST (EePhysicalFilter, AmplifierStateHoldsWhileBypassed)
{
    EePhysicalFilter f;
    f.vcaIn = true;
    for (long n = 0; n < 300; ++n)
        f.processSample (testSignal (n, 48000.0), 2000.0, 0.3, 48000.0, 0.0, 5.56);
    // The amplifier's filter state after 300 samples on the amplifier path. It is nonzero, so a
    // later reset would show.
    const double held = f.vcaFilterState;
    ASSERT_NE (held, 0.0);
    f.vcaIn = false;
    for (long n = 300; n < 400; ++n)
        f.processSample (testSignal (n, 48000.0), 2000.0, 0.3, 48000.0, 0.0, 5.56);
    // While the direct path is selected the amplifier state is neither updated nor cleared.
    EXPECT_EQ (f.vcaFilterState, held);
}

TEST (EePhysicalFilter, ChannelsDifferSlightlyByTolerance)
{
    // Both channels get the same input and controls, so any difference comes from tolerance and
    // the drift argument.
    EePhysicalFilter left (EePhysicalFilter::leftTolerance), right (EePhysicalFilter::rightTolerance);
    double difference = 0.0, level = 0.0;
    for (long n = 0; n < 20000; ++n)
    {
        const double x = testSignal (n, 96000.0);
        const double yl = left.processSample (x, 1200.0, 0.4, 96000.0, 0.5, 5.56);
        const double yr = right.processSample (x, 1200.0, 0.4, 96000.0, 0.5, 5.56);
        difference = std::max (difference, std::fabs (yl - yr));
        level = std::max (level, std::fabs (yl));
    }
    EXPECT_GT (difference, 0.0);
    // The difference stays under 5 percent of the left channel's peak.
    EXPECT_LT (difference, 0.05 * level);
}

// Large signals, a cutoff swept up to 51 kHz, moving drift and both output paths. The values were recorded
// from this implementation; they guard the large-signal path (sinking correction, tolerance and drift
// spread, amplifier law) against unintended change, which small-signal checks do not see.
TEST (EePhysicalFilter, LargeSignalSweepMatchesRecordedOutput)
{
    struct Checkpoint
    {
        long sample;
        double direct, throughAmplifier;
    };
    // The checkpoints are 4000 samples apart, up to the end of the 0.25 s sweep at 96 kHz.
    const Checkpoint checkpoints[] = {
        {3999, 2.95583658196237, 1.4577639287393391},     {7999, -0.96530423576092095, -0.62714698094671018},
        {11999, 1.0489612357052582, 0.68669704431608258}, {15999, -0.6994824701532204, -0.47483398922991249},
        {19999, 1.0901753724736807, 0.69620532402821156}, {23999, 0.20796363155879152, 0.14928880964357905},
    };
    for (bool vcaIn : {false, true})
    {
        EePhysicalFilter f (EePhysicalFilter::rightTolerance);
        f.vcaIn = vcaIn;
        const double sr = 96000.0;
        std::size_t next = 0;
        for (long n = 0; n <= checkpoints[std::size (checkpoints) - 1].sample; ++n)
        {
            const double t = static_cast<double> (n) / sr;
            const double x = 5.0 * std::sin (twoPi * 180.0 * t) + 2.0 * std::sin (twoPi * 2310.0 * t);
            // 200 Hz doubling 32 times per second. At the last checkpoint, t is about 0.25 s, and
            // the cutoff is 200 * 2^8, about 51 kHz.
            const double cutoffHz = 200.0 * std::pow (2.0, 8.0 * t * 4.0);
            const double y = f.processSample (x, cutoffHz, 0.7, sr, 1000.0 * t, 4.0);
            if (n == checkpoints[next].sample)
            {
                const double expected = vcaIn ? checkpoints[next].throughAmplifier : checkpoints[next].direct;
                // The tolerance is relative, 1e-9, so it allows only rounding-level differences
                // from the recorded values.
                EXPECT_NEAR (y, expected, 1e-9 * std::fabs (expected)) << n << (vcaIn ? " amplifier" : " direct");
                ++next;
            }
        }
    }
}

// The paired solve with the exact maths against two one-channel filters: bit for bit, while the two
// channels take different inputs, cutoffs, resonances and amplifier settings, so their Newton loops stop
// at different iterations and one lane stays frozen while the other goes on; a non-finite burst on one
// channel resets that filter only. Filters on different circuit tables are solved one by one.
TEST (EePhysicalFilterPair, ExactPairMatchesTwoSingleChannelsBitForBit)
{
    // A second table that is equal in value but at a different address. A pair whose filters point
    // to different tables takes the one-by-one path, and this covers that case.
    static const EeCircuitModel separateTable{};
    for (const EeCircuitModel* rightModel : {&getEeCircuitModel(), &separateTable})
    {
        EePhysicalFilter pair[2] = {EePhysicalFilter (EePhysicalFilter::leftTolerance),
                                    EePhysicalFilter (EePhysicalFilter::rightTolerance)};
        pair[1].model = rightModel;
        // The single filters start as copies of the pair filters, so both sets begin from
        // identical state.
        EePhysicalFilter single[2] = {pair[0], pair[1]};
        for (bool vcaIn : {false, true})
        {
            for (int i = 0; i < 2; ++i)
                pair[i].vcaIn = single[i].vcaIn = vcaIn;
            for (int n = 0; n < 20000; ++n)
            {
                const double t = n / 96000.0;
                double input[2] = {8.0 * std::sin (twoPi * 70.0 * t) * std::exp (-std::fmod (t, 0.1) * 20.0),
                                   3.0 * std::sin (twoPi * 310.0 * t)};
                // A NaN on channel 1 every 5000 samples, starting at sample 1234, tests that one
                // lane's bad input leaves the other lane untouched.
                if (n % 5000 == 1234)
                    input[1] = notANumber;
                const double cutoff[2] = {200.0 + 9000.0 * (0.5 + 0.5 * std::sin (twoPi * 3.0 * t)), 1500.0};
                const double resonance[2] = {1.0, 0.4 + 0.6 * t};
                const double control[2] = {5.56, 0.615 + 3.0 * (0.5 + 0.5 * std::sin (twoPi * 9.0 * t))};
                double out[2];
                // Inputs, cutoffs, resonances and controls are per-channel arrays. Sample rate and
                // drift time are shared, and out receives both results.
                EePhysicalFilter::processPair<lanes::ExactMaths> (pair[0], pair[1], input, cutoff, resonance, 96000.0,
                                                                  t, control, out);
                for (int i = 0; i < 2; ++i)
                {
                    const double expected =
                        single[i].processSample (input[i], cutoff[i], resonance[i], 96000.0, t, control[i]);
                    // Exact equality. The paired solve must repeat each single-channel computation
                    // bit for bit, not just approximately.
                    ASSERT_EQ (out[i], expected) << "channel " << i << " sample " << n << " vcaIn " << vcaIn;
                    ASSERT_EQ (pair[i].summingNodeGuess, single[i].summingNodeGuess);
                    // Comparing the Newton guess and a capacitor current checks that the state
                    // handed to the next sample also matches, not only the output.
                    ASSERT_EQ (pair[i].capacitors[3].current, single[i].capacitors[3].current);
                }
            }
        }
    }
}
