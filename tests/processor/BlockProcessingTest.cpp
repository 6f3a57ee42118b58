#include "ProcessorTestHelpers.h"

#include <cmath>
#include <limits>

namespace
{
using Access = Qrv7AudioProcessorTestAccess;

float sine (int channel, int i)
{
    return 0.4f * std::sin (0.031f * (float) i + 0.7f * (float) channel);
}

float maxAbs (const juce::AudioBuffer<float>& b, int channel)
{
    return b.getMagnitude (channel, 0, b.getNumSamples());
}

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
    while (Access::riffTime (p) < timeSeconds)
        Access::nextRiffSample (p, 1.0f, dt);
    const double before = Access::riffSawPhase (p);
    Access::nextRiffSample (p, 1.0f, dt);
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
        if (Access::riffTime (p) >= from && Access::riffTime (p) < to)
            peak = std::max (peak, std::abs (r));
    }
    return peak;
}
} // namespace

TEST_F (ProcessorFixture, TestRiffPlaysItsEightStepLoop)
{
    prepare();
    const double dt = 1.0 / 192000.0;

    Access::nextRiffSample (*processor, 1.0f, dt);
    EXPECT_DOUBLE_EQ (Access::riffSawPhase (*processor), 55.0 * dt); // starts on 55 Hz

    struct Step
    {
        double time, hz;
    };
    for (auto s :
         {Step{0.01, 55.0}, Step{0.2, 55.0}, Step{0.3, 110.0}, Step{0.45, 82.41}, Step{0.6, 55.0}, Step{0.7, 98.0},
          Step{0.85, 110.0}, Step{1.0, 146.83}, Step{1.09, 55.0}, Step{1.08 + 0.3, 110.0}, Step{1.08 + 1.0, 146.83}})
        EXPECT_NEAR (riffFrequencyAt (*processor, s.time, dt), s.hz, 1.0e-6) << s.time;

    // The 110 Hz steps 2 and 6 ring on; the others have died away by the step's end.
    Qrv7AudioProcessor fresh;
    EXPECT_LT (maxRiffBetween (fresh, 0.125, 0.135, dt), 0.07);
    EXPECT_GT (maxRiffBetween (fresh, 0.395, 0.405, dt), 0.3);
    EXPECT_LT (maxRiffBetween (fresh, 0.665, 0.675, dt), 0.07);
}

TEST_F (ProcessorFixture, TestRiffIsSilentAndFrozenAtOrBelowTheThreshold)
{
    setParameter (*processor, ParameterIds::engine, 0.0f);
    prepare();

    setParameter (*processor, ParameterIds::test, 0.001f);
    ASSERT_LE (parameterValue (*processor, ParameterIds::test), 0.001f);
    runSilence (2, 512, 4);
    EXPECT_EQ (Access::riffTime (*processor), 0.0);
    EXPECT_LT (maxAbs (buffer, 0), 1.0e-9f);

    setParameter (*processor, ParameterIds::test, 1.0f);
    runSilence (2, 512, 4);
    EXPECT_NEAR (Access::riffTime (*processor), 4 * 512 / 48000.0, 1.0e-9);
    EXPECT_GT (maxAbs (buffer, 0), 0.01f);

    const double stopped = Access::riffTime (*processor);
    setParameter (*processor, ParameterIds::test, 0.0f);
    runSilence (2, 512, 2);
    EXPECT_EQ (Access::riffTime (*processor), stopped);
}

TEST_F (ProcessorFixture, NonFiniteInputIsTreatedAsSilenceWithoutPoisoningLaterAudio)
{
    for (float engine : {0.0f, 1.0f, 2.0f, 3.0f})
    {
        processor = std::make_unique<Qrv7AudioProcessor>();
        setParameter (*processor, ParameterIds::engine, engine);
        prepare();
        run (2, 256, 3,
             [] (int c, int i)
             {
                 if (i % 7 == 0)
                     return std::numeric_limits<float>::quiet_NaN();
                 if (i % 11 == 0)
                     return c == 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
                 return sine (c, i);
             });
        EXPECT_TRUE (allFinite (buffer)) << engine;
        EXPECT_TRUE (std::isfinite (processor->peakL.load()));
        EXPECT_TRUE (std::isfinite (processor->residualDb.load()));

        // Finite audio afterwards still comes through.
        run (2, 512, 4, sine);
        EXPECT_TRUE (allFinite (buffer)) << engine;
        EXPECT_GT (maxAbs (buffer, 0), 1.0e-5f) << engine; // the delta mode is quiet but not silent
        EXPECT_GT (maxAbs (buffer, 1), 1.0e-5f) << engine;
    }
}

TEST_F (ProcessorFixture, OneChannelBlockMirrorsTheLeftOutputToTheRightDisplays)
{
    prepare();
    run (1, 512, 3, sine);

    EXPECT_GT (maxAbs (buffer, 0), 0.01f);
    EXPECT_EQ (processor->peakR.load(), processor->peakL.load());
    EXPECT_GT (processor->peakL.load(), 0.0f);
    for (int i = 0; i < Qrv7AudioProcessor::scopeSize; ++i)
        ASSERT_EQ (processor->scopeBufferR[(size_t) i].load(), processor->scopeBufferL[(size_t) i].load()) << i;
}

TEST_F (ProcessorFixture, ZeroChannelBlockStillRunsTheCoreForTheDisplays)
{
    prepare();
    setParameter (*processor, ParameterIds::test, 1.0f);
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

    setParameter (*processor, ParameterIds::link, 0.0f);
    setParameter (*processor, ParameterIds::cutL, 2000.0f);
    setParameter (*processor, ParameterIds::cutR, 300.0f);
    setParameter (*processor, ParameterIds::resR, 0.75f);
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
    EXPECT_EQ (twin.displayResonanceR.load(), 1.0f);
    EXPECT_LT (twin.displayCutoffR.load(), 100.0f);
}

TEST_F (ProcessorFixture, UnpreparedProcessorLeavesAudioUntouched)
{
    setParameter (*processor, ParameterIds::cutL, 2500.0f);
    run (2, 300, 2, sine);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 300; ++i)
            ASSERT_EQ (buffer.getSample (c, i), sine (c, 300 + i));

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

    setParameter (*processor, ParameterIds::os, 0.0f);
    runSilence (2, 64);
    EXPECT_EQ (Access::oversamplingFactor (*processor), 2);
    EXPECT_EQ (cutoff.getCurrentValue(), parameterValue (*processor, ParameterIds::cutL));
    EXPECT_EQ (Access::rampSteps (cutoff), 1920);

    setParameter (*processor, ParameterIds::cutL, 2000.0f);
    runSilence (2, 64); // 128 of 1920 steps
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
        runSilence (2, 2048);

        float expected = processor->peakL.load();
        ASSERT_GT (expected, 0.0f);
        const int factor = os > 0.5f ? 4 : 2;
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

TEST_F (ProcessorFixture, MidiIsAcceptedAndLeftAlone)
{
    prepare();
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.8f), 10);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 74, 100), 20);
    run (2, 256, 2, sine);

    ASSERT_EQ (midi.getNumEvents(), 2);
    auto it = midi.begin();
    EXPECT_TRUE ((*it).getMessage().isNoteOn());
    EXPECT_EQ ((*it).samplePosition, 10);
    EXPECT_TRUE ((*++it).getMessage().isController());
}
