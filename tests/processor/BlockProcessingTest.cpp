/*
 * Tests the processor's block processing and its test riff, mostly through ProcessorFixture's
 * prepare, run and runSilence and the test-access class that reaches the riff clock, phases and
 * smoothers. Many tests give a twin processor the same audio in a different form (bad samples
 * zeroed, a long block cut into slices, single samples, only two channels) and require
 * bit-identical output. The riff tests step nextRiffSample by hand and check its notes, decay and
 * a reference copy. In most tests parameters are set before prepare, because prepare starts the
 * smoothers from the values stored then. The last test builds the whole block again from
 * StereoFilterCore between a JUCE oversampler.
 */
#include "ProcessorTestHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace
{
using Access = Qrv7AudioProcessorTestAccess;

// Left and right are offset in phase by 0.7 rad so that they differ; callers pass a running index
// such as b * blockSize + i so that the wave continues across blocks.
float sine (int channel, int i)
{
    return 0.4f * std::sin (0.031f * (float) i + 0.7f * (float) channel);
}

// The largest absolute sample of one channel over the whole buffer.
float maxAbs (const juce::AudioBuffer<float>& b, int channel)
{
    return b.getMagnitude (channel, 0, b.getNumSamples());
}

// Returns false at the first NaN or infinity in any channel.
bool allFinite (const juce::AudioBuffer<float>& b)
{
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = 0; i < b.getNumSamples(); ++i)
            if (!std::isfinite (b.getSample (c, i)))
                return false;
    return true;
}

// Frequency the riff plays once its clock has passed timeSeconds, from one saw-phase increment.
double riffFrequencyAt (Qrv7AudioProcessor& p, double timeSeconds, double dt)
{
    // The riff clock only moves forward, so on one processor the times asked for must rise; here
    // the step list does.
    while (Access::riffTime (p) < timeSeconds)
        Access::nextRiffSample (p, 1.0f, dt);
    const double before = Access::riffSawPhase (p);
    Access::nextRiffSample (p, 1.0f, dt);
    // The saw phase wraps from near 1 to near 0, so a negative difference gets 1 added back;
    // dividing by dt gives Hz, e.g. 55 Hz at dt = 1/192000 moves the phase by about 0.000286 per
    // sample.
    double increment = Access::riffSawPhase (p) - before;
    if (increment < 0.0)
        increment += 1.0;
    return increment / dt;
}

double maxRiffBetween (Qrv7AudioProcessor& p, double from, double to, double dt)
{
    double peak = 0.0;
    while (Access::riffTime (p) < to)
    {
        const double r = Access::nextRiffSample (p, 1.0f, dt);
        // Samples before from only advance the clock; only those whose clock after the step lies
        // in [from, to) count toward the peak.
        if (Access::riffTime (p) >= from && Access::riffTime (p) < to)
            peak = std::max (peak, std::abs (r));
    }
    return peak;
}

// The riff as first written: the expected sample, clock and phases at ordinary rates, bit for bit.
struct ReferenceRiff
{
    double time = 0.0, saw = 0.0, square = 0.0;

    double next (float gain, double dt)
    {
        static constexpr double notesHz[8] = {55.0, 55.0, 110.0, 82.41, 55.0, 98.0, 110.0, 146.83};
        time += dt;
        // The clock divided by a 0.135 s step, truncated and masked to 0..7, loops the eight notes
        // every 1.08 s; time 0.3 gives 2.22, so step 2 at 110 Hz.
        const auto step = static_cast<int> (static_cast<std::int64_t> (time / 0.135) & 7);
        saw += notesHz[step] * dt;
        if (saw >= 1.0)
            saw -= 1.0;
        // The square voice runs at 1.501 times the step's note.
        square += (notesHz[step] * 1.501) * dt;
        if (square >= 1.0)
            square -= 1.0;
        // The envelope restarts at each step boundary, because fmod resets there; at a step's end
        // it has fallen to exp(-0.135 × 22) ≈ 0.051, or exp(-0.135 × 3.5) ≈ 0.62 on steps 2 and 6.
        const double decay = (step == 2 || step == 6) ? 3.5 : 22.0;
        const double envelope = std::exp (-(std::fmod (time, 0.135)) * decay);
        // The saw is mapped to -1..1 and weighted 0.6, plus ±0.35 from the square, so the sample
        // is at most 0.95 times envelope and gain.
        return ((2.0 * saw - 1.0) * 0.6 + (square < 0.5 ? 0.35 : -0.35)) * envelope * static_cast<double> (gain);
    }
};
} // namespace

TEST_F (ProcessorFixture, TestRiffPlaysItsEightStepLoop)
{
    prepare();
    const double dt = 1.0 / 192000.0;

    // After one sample the saw phase equals exactly 55 × dt, so the loop starts from zero phase on
    // the 55 Hz note.
    Access::nextRiffSample (*processor, 1.0f, dt);
    EXPECT_DOUBLE_EQ (Access::riffSawPhase (*processor), 55.0 * dt); // starts on 55 Hz

    struct Step
    {
        double time, hz;
    };
    // Each time falls inside a step: 0.3 is step 2 at 110 Hz, 1.09 is step 0 again in the second
    // loop, and 1.08 + 0.3 = 1.38 gives 10.2 steps, masked to step 2.
    for (auto s :
         {Step{0.01, 55.0}, Step{0.2, 55.0}, Step{0.3, 110.0}, Step{0.45, 82.41}, Step{0.6, 55.0}, Step{0.7, 98.0},
          Step{0.85, 110.0}, Step{1.0, 146.83}, Step{1.09, 55.0}, Step{1.08 + 0.3, 110.0}, Step{1.08 + 1.0, 146.83}})
        EXPECT_NEAR (riffFrequencyAt (*processor, s.time, dt), s.hz, 1.0e-6) << s.time;

    // The 110 Hz steps 2 and 6 ring on; the others have died away by the step's end.
    Qrv7AudioProcessor fresh;
    // The windows are the last 10 ms of steps 0, 2 and 4; peaks there stay under 0.95 × 0.051 ≈
    // 0.049 on the fast steps and reach about 0.95 × 0.62 on step 2.
    EXPECT_LT (maxRiffBetween (fresh, 0.125, 0.135, dt), 0.07);
    EXPECT_GT (maxRiffBetween (fresh, 0.395, 0.405, dt), 0.3);
    EXPECT_LT (maxRiffBetween (fresh, 0.665, 0.675, dt), 0.07);
}

TEST (TestRiff, SampleIsSawPlusDetunedSquareUnderEachStepsDecay)
{
    Qrv7AudioProcessor p;
    const double dt = 1.0 / 96000.0;
    const float gain = 0.7f;
    // Both start at zero, as a new processor's phases do.
    double previousSaw = 0.0, previousSquare = 0.0;

    // Two loops, probed every 397th sample so that every step is visited at many points of its decay.
    for (int n = 1; Access::riffTime (p) < 2.2; ++n)
    {
        const double r = Access::nextRiffSample (p, gain, dt);
        const double saw = Access::riffSawPhase (p), square = Access::riffSquarePhase (p);

        if (n % 397 == 0)
        {
            const double t = Access::riffTime (p);
            // The step is recomputed here with % 8 rather than the mask; for non-negative times
            // the two agree.
            const int step = static_cast<int> (t / 0.135) % 8;
            const double decay = (step == 2 || step == 6) ? 3.5 : 22.0;
            const double expected = ((2.0 * saw - 1.0) * 0.6 + (square < 0.5 ? 0.35 : -0.35)) *
                                    std::exp (-std::fmod (t, 0.135) * decay) * static_cast<double> (gain);
            ASSERT_NEAR (r, expected, 1.0e-12) << "t = " << t;

            // The square voice runs 1.501 times the saw's frequency.
            const double sawStep = saw - previousSaw, squareStep = square - previousSquare;
            // Where either phase wrapped, its difference is negative, and that sample is left out
            // so that the ratio compares plain increments.
            if (sawStep > 0.0 && squareStep > 0.0)
                ASSERT_NEAR (squareStep / sawStep, 1.501, 1.0e-6) << "t = " << t;
        }
        previousSaw = saw;
        previousSquare = square;
    }
}

TEST (TestRiff, OrdinaryRatesPlayTheReferenceRiffBitForBit)
{
    // The oversampled rates of 8 kHz at 2x, 44.1 kHz at 4x and 768 kHz at 4x, over three loops.
    for (const double oversampledRate : {2 * 8000.0, 4 * 44100.0, 4 * 768000.0})
    {
        SCOPED_TRACE (oversampledRate);
        Qrv7AudioProcessor p;
        ReferenceRiff reference;
        const double dt = 1.0 / oversampledRate;

        // 3.3 s covers three 1.08 s loops with a little to spare; ASSERT_EQ on doubles requires
        // the same arithmetic in the same order.
        while (reference.time < 3.3)
        {
            const double expected = reference.next (0.8f, dt);
            ASSERT_EQ (Access::nextRiffSample (p, 0.8f, dt), expected) << reference.time;
            ASSERT_EQ (Access::riffTime (p), reference.time);
            ASSERT_EQ (Access::riffSawPhase (p), reference.saw);
            ASSERT_EQ (Access::riffSquarePhase (p), reference.square);
        }
    }
}

TEST (TestRiff, RatesBelowOneHertzKeepItsClockAndPhasesFinite)
{
    // The riff counts as sound when its clock is finite and past zero and both phases stay in [0,
    // 1).
    const auto riffIsSound = [] (const Qrv7AudioProcessor& p)
    {
        const double phases[] = {Access::riffSawPhase (p), Access::riffSquarePhase (p)};
        return std::isfinite (Access::riffTime (p)) && Access::riffTime (p) > 0.0 &&
               std::all_of (std::begin (phases), std::end (phases), [] (double x) { return x >= 0.0 && x < 1.0; });
    };

    // Whole blocks at rates the host may prepare, at both oversamplings; at 1 Hz a sample still falls
    // short of the loop.
    for (const double rate : {std::numeric_limits<double>::denorm_min(), 1.0e-300, 1.0e-3, 0.5, 1.0})
        for (const float os : {0.0f, 1.0f})
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, os " << os);
            Qrv7AudioProcessor p;
            // With the test level at 1 the riff plays, so its clock runs through these blocks even
            // at these rates.
            setParameter (p, ParameterIds::test, 1.0f);
            setParameter (p, ParameterIds::os, os);
            // prepare must report success even at a denormal rate.
            ASSERT_TRUE (p.prepare (rate, 64));

            juce::AudioBuffer<float> b (2, 64);
            juce::MidiBuffer midi;
            for (int n = 0; n < 8; ++n)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 64; ++i)
                        b.setSample (c, i, sine (c, n * 64 + i));
                p.processBlock (b, midi);
                ASSERT_TRUE (allFinite (b)) << n;
            }
            EXPECT_TRUE (riffIsSound (p));
        }

    // A sample of any length, up to an infinite one, gives a finite sample.
    for (const double dt : {std::numeric_limits<double>::infinity(), 1.0e300, 1.0e20, 7.3})
    {
        SCOPED_TRACE (dt);
        Qrv7AudioProcessor p;
        for (int n = 0; n < 100; ++n)
        {
            // Even with dt infinite, every sample and the clock and phases stay usable for 100
            // steps.
            ASSERT_TRUE (std::isfinite (Access::nextRiffSample (p, 1.0f, dt))) << n;
            ASSERT_TRUE (riffIsSound (p)) << n;
        }
    }
}

TEST_F (ProcessorFixture, TestRiffIsSilentAndFrozenAtOrBelowTheThreshold)
{
    // The engine is set before prepare.
    setParameter (*processor, ParameterIds::engine, 0.0f);
    prepare();

    setParameter (*processor, ParameterIds::test, 0.001f);
    // Checks that the value actually stored is at most 0.001, the case this part covers.
    ASSERT_LE (parameterValue (*processor, ParameterIds::test), 0.001f);
    runSilence (2, 512, 4);
    EXPECT_EQ (Access::riffTime (*processor), 0.0);
    EXPECT_LT (maxAbs (buffer, 0), 1.0e-9f);

    setParameter (*processor, ParameterIds::test, 1.0f);
    runSilence (2, 512, 4);
    // At full level the clock advances by the base-rate time of the four blocks, 2048 / 48000 ≈
    // 0.0427 s.
    EXPECT_NEAR (Access::riffTime (*processor), 4 * 512 / 48000.0, 1.0e-9);
    EXPECT_GT (maxAbs (buffer, 0), 0.01f);

    const double stopped = Access::riffTime (*processor);
    setParameter (*processor, ParameterIds::test, 0.0f);
    runSilence (2, 512, 2);
    // Turning the riff off freezes its clock where it stopped rather than resetting it.
    EXPECT_EQ (Access::riffTime (*processor), stopped);
}

TEST_F (ProcessorFixture, NonFiniteInputIsTreatedAsSilenceWithoutPoisoningLaterAudio)
{
    // Every 7th sample is NaN (index 0 included) and every other 11th is infinite, positive on the
    // left and negative on the right.
    const auto poisoned = [] (int c, int i)
    {
        if (i % 7 == 0)
            return std::numeric_limits<float>::quiet_NaN();
        if (i % 11 == 0)
            return c == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
        return sine (c, i);
    };
    // The twin's input: the same samples, with each non-finite one replaced by 0.
    const auto zeroed = [&poisoned] (int c, int i) { return std::isfinite (poisoned (c, i)) ? sine (c, i) : 0.0f; };

    for (float engine : {0.0f, 1.0f, 2.0f, 3.0f})
    {
        // Both processors are new for each engine, so nothing carries over from the previous
        // engine's run.
        processor = std::make_unique<Qrv7AudioProcessor>();
        Qrv7AudioProcessor twin; // hears 0 wherever the other hears NaN or infinity
        for (auto* p : {processor.get(), &twin})
            setParameter (*p, ParameterIds::engine, engine);
        prepare();
        twin.prepareToPlay (48000.0, 512);

        juce::AudioBuffer<float> twinBuffer (2, 256);
        for (int b = 0; b < 3; ++b)
        {
            // The running index b * 256 + i keeps both the poison pattern and the sine continuous
            // across the three blocks.
            run (2, 256, 1, [b, &poisoned] (int c, int i) { return poisoned (c, b * 256 + i); });
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    twinBuffer.setSample (c, i, zeroed (c, b * 256 + i));
            twin.processBlock (twinBuffer, midi);

            // Each bad sample counts as 0 on its own; the samples around it keep their audio.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    ASSERT_EQ (buffer.getSample (c, i), twinBuffer.getSample (c, i)) << engine << " " << c << " " << i;
        }
        EXPECT_TRUE (allFinite (buffer)) << engine;
        // The meters must stay finite as well as the audio.
        EXPECT_TRUE (std::isfinite (processor->peakL.load()));
        EXPECT_TRUE (std::isfinite (processor->residualDb.load()));

        // Finite audio afterwards still comes through.
        run (2, 512, 4, sine);
        EXPECT_TRUE (allFinite (buffer)) << engine;
        EXPECT_GT (maxAbs (buffer, 0), 1.0e-5f) << engine; // the delta mode is quiet but not silent
        EXPECT_GT (maxAbs (buffer, 1), 1.0e-5f) << engine;
    }
}

TEST (HugeInput, BlockAtTheFloatLimitIsForgottenWithinHalfASecond)
{
    // A finite block as large as a float can be, then an ordinary sine: by half a second later the
    // output sounds as it does after an ordinary block, and no sample on the way is anything but finite.
    constexpr float huge = std::numeric_limits<float>::max();
    struct Block
    {
        const char* what;
        float (*sample) (int channel, int i);
    };
    // Four shapes of the one huge block, all finite.
    const Block blocks[] = {
        {"+max", [] (int, int) { return huge; }},
        {"-max", [] (int, int) { return -huge; }},
        {"alternating", [] (int c, int i) { return (i + c) % 2 == 0 ? huge : -huge; }},
        {"one sample", [] (int c, int i) { return i == 100 && c == 0 ? huge : 0.0f; }},
    };

    constexpr int blockSize = 480;
    constexpr int blocksInHalfASecond = 50; // at 48 kHz
    // The RMS of the last 4800 recorded samples, the last tenth of a second at 48 kHz, with the
    // squares summed in double.
    const auto rmsOfLastTenth = [] (std::vector<float>& out)
    {
        double sum = 0.0;
        for (auto it = out.end() - 4800; it != out.end(); ++it)
            sum += (double) *it * (double) *it;
        return std::sqrt (sum / 4800.0);
    };

    for (const auto& block : blocks)
        for (float engine : {0.0f, 1.0f})
            for (float os : {0.0f, 1.0f})
            {
                SCOPED_TRACE (testing::Message() << block.what << ", engine " << engine << ", os " << os);
                Qrv7AudioProcessor hit, reference;
                std::vector<float> outputs[2];
                int index = 0;
                for (auto* p : {&hit, &reference})
                {
                    setParameter (*p, ParameterIds::engine, engine);
                    setParameter (*p, ParameterIds::os, os);
                    p->prepareToPlay (48000.0, blockSize);

                    juce::AudioBuffer<float> b (2, blockSize);
                    juce::MidiBuffer midi;
                    bool finite = true;
                    // Block 0 is sine, block 1 holds the huge block (the reference gets zeros
                    // there), and blocks 2 to 51 are sine again; only blocks 2 on, left channel,
                    // are recorded.
                    for (int n = 0; n < 2 + blocksInHalfASecond; ++n)
                    {
                        for (int c = 0; c < 2; ++c)
                            for (int i = 0; i < blockSize; ++i)
                                b.setSample (c, i,
                                             n != 1 ? sine (c, n * blockSize + i)
                                                    : (p == &hit ? block.sample (c, i) : 0.0f));
                        p->processBlock (b, midi);
                        finite = finite && allFinite (b);
                        if (n >= 2)
                            outputs[index].insert (outputs[index].end(), b.getReadPointer (0),
                                                   b.getReadPointer (0) + blockSize);
                    }
                    EXPECT_TRUE (finite);
                    ++index;
                }

                const double expected = rmsOfLastTenth (outputs[1]);
                ASSERT_GT (expected, 0.01);
                // The hit processor must come within 1% of the reference's RMS.
                EXPECT_NEAR (rmsOfLastTenth (outputs[0]), expected, 0.01 * expected);
            }
}

TEST_F (ProcessorFixture, OneChannelBlockMirrorsTheLeftOutputToTheRightDisplays)
{
    prepare();
    // A one-channel buffer, so there is no right output to meter.
    run (1, 512, 3, sine);

    EXPECT_GT (maxAbs (buffer, 0), 0.01f);
    // The right meter and scope copy the left rather than staying at zero.
    EXPECT_EQ (processor->peakR.load(), processor->peakL.load());
    EXPECT_GT (processor->peakL.load(), 0.0f);
    for (int i = 0; i < Qrv7AudioProcessor::scopeSize; ++i)
        ASSERT_EQ (processor->scopeBufferR[(size_t) i].load(), processor->scopeBufferL[(size_t) i].load()) << i;
}

TEST_F (ProcessorFixture, ZeroChannelBlockStillRunsTheCoreForTheDisplays)
{
    prepare();
    setParameter (*processor, ParameterIds::test, 1.0f);
    // No channels at all, two blocks of 256: the scope position still advances by 512, and the
    // riff (test at 1) gives the core something to meter.
    run (0, 256, 2, sine);

    EXPECT_EQ (processor->scopeWritePos.load(), 512);
    EXPECT_GT (processor->peakL.load(), 0.0f);
    EXPECT_EQ (processor->peakR.load(), processor->peakL.load());
    EXPECT_GT (Access::riffTime (*processor), 0.0);
    EXPECT_EQ (processor->scopeBufferR[300].load(), processor->scopeBufferL[300].load());
}

TEST_F (ProcessorFixture, EmptyBlockPublishesRawCutoffsAndKeepsTheRest)
{
    prepare();
    run (2, 512, 2, sine);
    const float residual = processor->residualDb.load();
    const int writePos = processor->scopeWritePos.load();

    // Unlinked, so the right-channel values count on their own.
    setParameter (*processor, ParameterIds::link, 0.0f);
    setParameter (*processor, ParameterIds::cutL, 2000.0f);
    setParameter (*processor, ParameterIds::cutR, 300.0f);
    setParameter (*processor, ParameterIds::resR, 0.75f);
    // A block of zero samples: the cutoff and resonance displays take the raw parameter values,
    // while the residual and the scope position keep what the last real block left.
    runSilence (2, 0);

    EXPECT_EQ (processor->displayCutoffL.load(), parameterValue (*processor, ParameterIds::cutL));
    EXPECT_EQ (processor->displayCutoffR.load(), parameterValue (*processor, ParameterIds::cutR));
    EXPECT_EQ (processor->displayResonanceR.load(), 0.75f);
    EXPECT_EQ (processor->residualDb.load(), residual);
    EXPECT_EQ (processor->scopeWritePos.load(), writePos);
}

TEST_F (ProcessorFixture, ScopeRingsTakeOneValuePerBaseRateSampleAndWrap)
{
    for (float os : {0.0f, 1.0f})
    {
        processor = std::make_unique<Qrv7AudioProcessor>();
        setParameter (*processor, ParameterIds::os, os);
        prepare();
        run (2, 100, 3, sine);
        // Three blocks of 100 base-rate samples give 300 at either oversampling; two more of 550
        // wrap the 1024-entry ring to (300 + 1100) % 1024 = 376, passing slot 1023 on the way.
        EXPECT_EQ (processor->scopeWritePos.load(), 300) << os;
        run (2, 550, 2, sine);
        EXPECT_EQ (processor->scopeWritePos.load(), (300 + 1100) % 1024) << os;
        EXPECT_NE (processor->scopeBufferL[1023].load(), 0.0f) << os;
    }
}

TEST_F (ProcessorFixture, ResidualReadsTheFloorOnlyInTheVirtualAnalogueMode)
{
    struct Case
    {
        float engine;
        bool floor;
    };
    for (auto c : {Case{0.0f, true}, Case{1.0f, false}, Case{2.0f, false}, Case{3.0f, false}})
    {
        processor = std::make_unique<Qrv7AudioProcessor>();
        setParameter (*processor, ParameterIds::engine, c.engine);
        prepare();
        run (2, 512, 3, sine);
        // Only engine 0 stays on the -120 dB floor; every other engine must read above -100 dB.
        if (c.floor)
            EXPECT_EQ (processor->residualDb.load(), -120.0f);
        else
            EXPECT_GT (processor->residualDb.load(), -100.0f) << c.engine;
    }
}

TEST_F (ProcessorFixture, LinkMakesTheRightControlsInert)
{
    Qrv7AudioProcessor twin;
    for (auto* p : {processor.get(), &twin})
    {
        setParameter (*p, ParameterIds::cutL, 700.0f);
        setParameter (*p, ParameterIds::resL, 0.6f);
    }
    // Only the twin gets right-channel settings, and they are extreme ones; with link left at its
    // default, its output must still match the processor's bit for bit.
    setParameter (twin, ParameterIds::cutR, 40.0f);
    setParameter (twin, ParameterIds::resR, 1.0f);

    prepare();
    twin.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> twinBuffer;

    for (int b = 0; b < 4; ++b)
    {
        run (2, 512, 1, [b] (int c, int i) { return sine (c, b * 512 + i); });
        twinBuffer.setSize (2, 512);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                twinBuffer.setSample (c, i, sine (c, b * 512 + i));
        twin.processBlock (twinBuffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_EQ (buffer.getSample (c, i), twinBuffer.getSample (c, i));
    }
    // While linked, the right resonance display shows the left resonance.
    EXPECT_EQ (twin.displayResonanceR.load(), parameterValue (twin, ParameterIds::resL));
    EXPECT_EQ (twin.displayCutoffR.load(), processor->displayCutoffR.load());

    // Unlinked, the same settings do reach the right channel.
    setParameter (twin, ParameterIds::link, 0.0f);
    for (int b = 0; b < 3; ++b)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                twinBuffer.setSample (c, i, sine (c, i));
        twin.processBlock (twinBuffer, midi);
    }
    // Once unlinked, the right display shows the twin's own resonance of 1 and a cutoff near its
    // 40 Hz setting.
    EXPECT_EQ (twin.displayResonanceR.load(), 1.0f);
    EXPECT_LT (twin.displayCutoffR.load(), 100.0f);
}

TEST_F (ProcessorFixture, UnpreparedProcessorLeavesAudioUntouched)
{
    setParameter (*processor, ParameterIds::cutL, 2500.0f);
    // The buffer ends up holding the second block's input unchanged.
    run (2, 300, 2, sine);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (buffer.getSample (c, i), sine (c, 300 + i));

    // Even unprepared, the cutoff display takes the raw value, while the scope position and
    // residual keep their initial values.
    EXPECT_EQ (processor->displayCutoffL.load(), parameterValue (*processor, ParameterIds::cutL));
    EXPECT_EQ (processor->scopeWritePos.load(), 0);
    EXPECT_EQ (processor->residualDb.load(), -120.0f);
}

TEST_F (ProcessorFixture, BlockWiderThanStereoIsNarrowedToItsFirstTwoChannels)
{
    Qrv7AudioProcessor twin;
    prepare();
    twin.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> stereo (2, 512);

    for (int b = 0; b < 3; ++b)
    {
        // Channels 2 and 3 get a half-level sine; the twin only ever sees channels 0 and 1.
        auto fill = [b] (int c, int i) { return sine (c, b * 512 + i) * (c < 2 ? 1.0f : 0.5f); };
        run (4, 512, 1, fill);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                stereo.setSample (c, i, fill (c, i));
        twin.processBlock (stereo, midi);

        for (int i = 0; i < 512; ++i)
        {
            ASSERT_EQ (buffer.getSample (0, i), stereo.getSample (0, i));
            ASSERT_EQ (buffer.getSample (1, i), stereo.getSample (1, i));
            // Channels beyond the second leave exactly as they came in.
            ASSERT_EQ (buffer.getSample (2, i), fill (2, i));
            ASSERT_EQ (buffer.getSample (3, i), fill (3, i));
        }
    }
}

TEST_F (ProcessorFixture, OversamplingSwitchJumpsTheSmoothersAndRampsAtTheNewRate)
{
    prepare();
    setParameter (*processor, ParameterIds::cutL, 5000.0f);
    runSilence (2, 64); // 256 of 3840 steps into the ramp
    const auto& cutoff = *Access::smoothers (*processor)[0];
    ASSERT_TRUE (cutoff.isSmoothing());

    // Switching os to 0 gives a factor of 2: the smoother jumps to its target, and its ramp
    // becomes 96000 × 0.02 = 1920 steps.
    setParameter (*processor, ParameterIds::os, 0.0f);
    runSilence (2, 64);
    EXPECT_EQ (Access::oversamplingFactor (*processor), 2);
    EXPECT_EQ (cutoff.getCurrentValue(), parameterValue (*processor, ParameterIds::cutL));
    EXPECT_EQ (Access::rampSteps (cutoff), 1920);

    setParameter (*processor, ParameterIds::cutL, 2000.0f);
    runSilence (2, 64); // 128 of 1920 steps
    // 64 samples at 2× are 128 steps of a linear ramp from 5000 toward 2000: 5000 − 3000 × 128 /
    // 1920 = 4800.
    EXPECT_NEAR (cutoff.getCurrentValue(), 5000.0f - 3000.0f * 128.0f / 1920.0f, 0.1f);
}

TEST_F (ProcessorFixture, PeaksDecayPerOversampledSample)
{
    for (float os : {0.0f, 1.0f})
    {
        processor = std::make_unique<Qrv7AudioProcessor>();
        setParameter (*processor, ParameterIds::os, os);
        prepare();
        run (2, 512, 2, sine);
        setParameter (*processor, ParameterIds::level, 0.0f); // output exactly 0 once the ramp ends
        // 2048 silent samples let the level ramp finish, so the peak then only decays.
        runSilence (2, 2048);

        float expected = processor->peakL.load();
        ASSERT_GT (expected, 0.0f);
        const int factor = os > 0.5f ? 4 : 2;
        // The peak decays by 0.9995 once per oversampled sample: 512 × 2 = 1024 times at 2×, 2048
        // at 4×.
        for (int i = 0; i < 512 * factor; ++i)
            expected *= 0.9995f;

        runSilence (2, 512);
        EXPECT_FLOAT_EQ (processor->peakL.load(), expected) << os;
    }
}

TEST_F (ProcessorFixture, BlockLongerThanPreparedGoesThroughInSlices)
{
    Qrv7AudioProcessor twin;
    setParameter (*processor, ParameterIds::test, 0.5f);
    setParameter (twin, ParameterIds::test, 0.5f);
    prepare (48000.0, 256);
    twin.prepareToPlay (48000.0, 256);

    run (2, 1000, 1, sine); // some hosts exceed the announced size
    juce::AudioBuffer<float> slices (2, 1000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            slices.setSample (c, i, sine (c, i));
    // The twin gets the same audio as four 250-sample blocks, each within its prepared 256; the
    // long block must come out identical.
    for (int start = 0; start < 1000; start += 250)
    {
        juce::AudioBuffer<float> view (slices.getArrayOfWritePointers(), 2, start, 250);
        twin.processBlock (view, midi);
    }

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (buffer.getSample (c, i), slices.getSample (c, i)) << c << " " << i;
    EXPECT_EQ (processor->scopeWritePos.load(), 1000);
    EXPECT_EQ (processor->peakL.load(), twin.peakL.load());
}

TEST_F (ProcessorFixture, PreparationWithoutABlockSizeStillProcessesEveryBlock)
{
    // A host that announces no block size (0 or less) is served one sample at a time: its blocks come
    // out as they would from a host that sends one-sample blocks.
    for (int announced : {0, -1})
    {
        processor = std::make_unique<Qrv7AudioProcessor>();
        Qrv7AudioProcessor twin;
        prepare (48000.0, announced);
        // The twin is prepared normally but fed one-sample views.
        twin.prepareToPlay (48000.0, 100);

        juce::AudioBuffer<float> twinBuffer (2, 100);
        for (int b = 0; b < 3; ++b)
        {
            const auto fill = [b] (int c, int i) { return sine (c, b * 100 + i); };
            run (2, 100, 1, fill);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 100; ++i)
                    twinBuffer.setSample (c, i, fill (c, i));
            for (int i = 0; i < 100; ++i)
            {
                // A view of sample i in both channels, processed in place inside twinBuffer.
                juce::AudioBuffer<float> oneSample (twinBuffer.getArrayOfWritePointers(), 2, i, 1);
                twin.processBlock (oneSample, midi);
            }

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 100; ++i)
                    ASSERT_EQ (buffer.getSample (c, i), twinBuffer.getSample (c, i)) << announced << " " << i;
        }
        EXPECT_NE (buffer.getSample (0, 99), sine (0, 299)) << announced; // filtered, not passed through
    }
}

TEST_F (ProcessorFixture, MidiIsAcceptedAndLeftAlone)
{
    prepare();
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 10);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 100), 20);
    run (2, 256, 2, sine);

    // Both events stay, in order and at their sample positions.
    ASSERT_EQ (midi.getNumEvents(), 2);
    auto it = midi.begin();
    EXPECT_TRUE ((*it).getMessage().isNoteOn());
    EXPECT_EQ ((*it).samplePosition, 10);
    EXPECT_TRUE ((*++it).getMessage().isController());
}

// The processor's whole block against the core run by hand between an oversampler of the same kind:
// every control reaches its own argument, the level scales the output, the riff feeds both inputs,
// and the displays publish the block's last values.
TEST_F (ProcessorFixture, BlockIsTheCoreBetweenTheOversamplersWithEveryControlInItsPlace)
{
    namespace ids = ParameterIds;
    using Smoother = Access::Smoother;
    // Three blocks of 256, so the scope ring (1024) never wraps and scope entry k lines up with
    // the k-th recorded value.
    constexpr int blockSize = 256, blocks = 3;

    for (float os : {0.0f, 1.0f})
    {
        SCOPED_TRACE (os);
        processor = std::make_unique<Qrv7AudioProcessor>();
        auto& p = *processor;

        // Distinct, non-default values, so that any two controls passed in each other's place differ (the
        // switches between the two passes).
        const std::pair<const char*, float> settings[] = {
            {ids::cutL, 2500.0f},  {ids::resL, 0.7f},     {ids::cutR, 400.0f},   {ids::resR, 0.35f},
            {ids::envsens, 2.5f},  {ids::envatt, 4.0f},   {ids::envrel, 300.0f}, {ids::envdepth, 12.0f},
            {ids::lfodepth, 5.0f}, {ids::lforate, 3.0f},  {ids::drive, 1.8f},    {ids::mix, 0.8f},
            {ids::test, 0.3f},     {ids::level, 0.6f},    {ids::link, 0.0f},     {ids::stereoinv, 1.0f - os},
            {ids::vcain, os},      {ids::gatemode, 1.0f}, {ids::lfowave, 3.0f},  {ids::engine, 2.0f},
            {ids::os, os}};
        for (const auto& [id, value] : settings)
            setParameter (p, id, value);
        prepare (48000.0, blockSize);

        const auto value = [&p] (const char* id) { return parameterValue (p, id); };
        const auto on = [&p] (const char* id) { return parameterValue (p, id) > 0.5f; };
        const int factor = os > 0.5f ? 4 : 2;
        const double rate = factor * 48000.0, dt = 1.0 / rate;

        // Two channels, 2^1 or 2^2 oversampling, half-band polyphase IIR filters, maximum quality
        // and no integer latency.
        juce::dsp::Oversampling<float> oversampler (
            2, os > 0.5f ? 2 : 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
        oversampler.initProcessing (blockSize);
        StereoFilterCore core;
        Qrv7AudioProcessor riffSource; // only its riff clock is used

        const char* smoothedIds[] = {ids::cutL, ids::cutR, ids::resL, ids::resR, ids::drive, ids::mix, ids::level};
        Smoother smoothers[7];
        for (int k = 0; k < 7; ++k)
        {
            // Each ramp lasts floor(rate × 0.02) steps (1920 at 2×, 3840 at 4×) and runs from the
            // parameter's default to the value set before prepare.
            smoothers[k].reset (static_cast<int> (std::floor (rate * 0.02)));
            smoothers[k].setCurrentAndTargetValue (findParameterRow (smoothedIds[k])->defaultValue);
            smoothers[k].setTargetValue (value (smoothedIds[k]));
        }

        juce::AudioBuffer<float> expected (2, blockSize);
        std::vector<float> scopeL, scopeR;
        float peakL = 0.0f, peakR = 0.0f;
        double cutoffOutL = 0.0, cutoffOutR = 0.0, residualSum = 0.0;

        for (int b = 0; b < blocks; ++b)
        {
            const auto fill = [b] (int c, int i) { return sine (c, b * blockSize + i); };
            run (2, blockSize, 1, fill);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    expected.setSample (c, i, fill (c, i));
            juce::dsp::AudioBlock<float> hostBlock (expected);
            auto work = oversampler.processSamplesUp (hostBlock);
            residualSum = 0.0;

            for (size_t i = 0; i < work.getNumSamples(); ++i)
            {
                float v[7];
                for (int k = 0; k < 7; ++k)
                    v[k] = smoothers[k].getNextValue();
                // One riff step per oversampled sample at the test level of 0.3, added to both
                // inputs.
                const double riff = Access::nextRiffSample (riffSource, value (ids::test), dt);

                double outL = 0.0, outR = 0.0, residual = 0.0;
                // smoothedIds lists cutL, cutR, resL, resR, so v[0] and v[2] are the left cutoff
                // and resonance and v[1] and v[3] the right; the constants 3 and 2 match the
                // lfowave and engine settings above.
                core.processSample (
                    work.getSample (0, (int) i) + riff, work.getSample (1, (int) i) + riff, v[0], v[2], v[1], v[3],
                    on (ids::link), on (ids::stereoinv), on (ids::vcain), on (ids::gatemode), value (ids::envdepth),
                    value (ids::envsens), value (ids::envatt), value (ids::envrel), value (ids::lfodepth),
                    value (ids::lforate), 3, v[4], v[5], 2, rate, &outL, &outR, &cutoffOutL, &cutoffOutR, &residual);

                // v[6] is the smoothed level, applied after the core.
                const auto yL = static_cast<float> (outL * v[6]), yR = static_cast<float> (outR * v[6]);
                work.setSample (0, (int) i, yL);
                work.setSample (1, (int) i, yR);
                residualSum += residual * residual;
                peakL = std::max (peakL * 0.9995f, std::abs (yL));
                peakR = std::max (peakR * 0.9995f, std::abs (yR));
                if ((i + 1) % (size_t) factor == 0) // the last oversampled sample of each base-rate sample
                {
                    scopeL.push_back (yL);
                    scopeR.push_back (yR);
                }
            }
            // Downsampling writes the block's result back into expected through hostBlock.
            oversampler.processSamplesDown (hostBlock);

            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_EQ (buffer.getSample (c, i), expected.getSample (c, i)) << b << " " << c << " " << i;
        }

        // The cutoff displays must equal the core's last cutoff outputs, narrowed to float.
        EXPECT_EQ (p.displayCutoffL.load(), static_cast<float> (cutoffOutL));
        EXPECT_EQ (p.displayCutoffR.load(), static_cast<float> (cutoffOutR));
        EXPECT_NE (p.displayCutoffL.load(), value (ids::cutL)); // modulated, not the raw control
        EXPECT_EQ (p.displayResonanceL.load(), value (ids::resL));
        EXPECT_EQ (p.displayResonanceR.load(), value (ids::resR));
        EXPECT_EQ (p.vcaInActive.load(), on (ids::vcain));
        EXPECT_EQ (p.envelopeLevel.load(), static_cast<float> (core.envelopeFollowers[0].envelope));
        EXPECT_EQ (p.detectorLevel.load(), static_cast<float> (core.envelopeFollowers[0].detectorLevel));
        EXPECT_EQ (p.gateOpen.load(), core.envelopeFollowers[0].gateOpen);
        EXPECT_EQ (p.peakL.load(), peakL);
        EXPECT_EQ (p.peakR.load(), peakR);
        EXPECT_NE (peakL, peakR);

        // RMS over the last block's oversampled samples.
        const auto rms = static_cast<float> (std::sqrt (residualSum / (blockSize * factor)));
        // The residual in dB, floored at -120.
        EXPECT_EQ (p.residualDb.load(), std::max (20.0f * std::log10 (rms), -120.0f));

        // 3 × 256 = 768 base-rate samples, one scope entry each.
        ASSERT_EQ (p.scopeWritePos.load(), blockSize * blocks);
        for (size_t k = 0; k < scopeL.size(); ++k)
        {
            ASSERT_EQ (p.scopeBufferL[k].load(), scopeL[k]) << k;
            ASSERT_EQ (p.scopeBufferR[k].load(), scopeR[k]) << k;
        }
    }
}
