/*
 * Google Test cases for the processor's lifecycle: fixed identity answers, bus layout acceptance,
 * smoother ramp lengths, latency reporting, and what preparation and reset keep or restart. Most
 * tests drive a processor through setParameter, prepare or prepareToPlay, then processBlock
 * (directly or via the fixture's run and runSilence), and inspect private state through
 * Qrv7AudioProcessorTestAccess. A parameter must be set before the preparation or block that
 * should see it, because smoothers and the oversampling factor are only reconfigured there.
 */
#include "ProcessorTestHelpers.h"
#include "common/LatencyChecks.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
using Access = Qrv7AudioProcessorTestAccess;
using Set = juce::AudioChannelSet;
} // namespace

// A default-constructed, unprepared processor must already give these answers, so they cannot
// depend on prepareToPlay.
TEST (ProcessorLifecycle, IdentityAndFixedAnswers)
{
    Qrv7AudioProcessor p;
    EXPECT_EQ (p.getName(), "Trevik Varnell QRV-7");
    EXPECT_EQ (p.getTailLengthSeconds(), 2.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_FALSE (p.supportsDoublePrecisionProcessing());
    EXPECT_EQ (p.getBypassParameter(), nullptr);

    // Exactly one input and one output bus, both stereo and enabled by default; getBus is only
    // dereferenced after the counts are asserted.
    ASSERT_EQ (p.getBusCount (true), 1);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (true, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), Set::stereo());
    EXPECT_TRUE (p.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabledByDefault());
}

// Acceptance depends only on the output bus: any input, even disabled or four discrete channels,
// passes, while only mono or stereo output is allowed.
TEST (ProcessorLifecycle, LayoutIsJudgedByTheMainOutputAlone)
{
    Qrv7AudioProcessor p;

    struct Case
    {
        Set input, output;
        bool accepted;
    };
    // Discrete two-channel output is rejected although it has two channels, so the check compares
    // the set itself, not its channel count.
    const Case cases[] = {
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::mono(), true},
        {Set::mono(), Set::stereo(), true},
        {Set::disabled(), Set::stereo(), true},
        {Set::discreteChannels (4), Set::stereo(), true}, // narrowed to two channels when processing
        {Set::stereo(), Set::disabled(), false},
        {Set::stereo(), Set::createLCR(), false},
        {Set::stereo(), Set::quadraphonic(), false},
        {Set::stereo(), Set::discreteChannels (2), false},
    };

    // The streamed descriptions name the failing case, since one loop checks all ten.
    for (const auto& c : cases)
        EXPECT_EQ (p.checkBusesLayoutSupported (busesLayout (c.input, c.output)), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
}

// Each smoother ramps over 20 ms of the oversampled rate, i.e. sampleRate times factor times 0.02.
TEST (ProcessorLifecycle, SmootherRampsLastTwentyMillisecondsAtTheOversampledRate)
{
    struct Case
    {
        double sampleRate;
        float osChoice;
        int steps;
    };

    // 48000 at 4x gives 192000 * 0.02 = 3840 steps, 48000 at 2x gives 1920, and 44100 at 4x gives
    // 3528.
    for (auto c : {Case{48000.0, 1.0f, 3840}, Case{48000.0, 0.0f, 1920}, Case{44100.0, 1.0f, 3528}})
    {
        Qrv7AudioProcessor p;
        setParameter (p, ParameterIds::os, c.osChoice);
        p.prepareToPlay (c.sampleRate, 256);
        // An "os" value above one half selects 4x and anything else 2x, read at preparation time.
        EXPECT_EQ (Access::oversamplingFactor (p), c.osChoice > 0.5f ? 4 : 2);
        for (auto* smoother : Access::smoothers (p))
            EXPECT_EQ (Access::rampSteps (*smoother), c.steps) << c.sampleRate << " " << c.osChoice;
    }
}

// Preparation puts every smoother back on its parameter's default with no ramp pending, whatever
// the live parameter values are.
TEST_F (ProcessorFixture, SmoothersStartFromTheDefaultsAfterPreparation)
{
    setParameter (*processor, ParameterIds::cutL, 5000.0f);
    setParameter (*processor, ParameterIds::resL, 0.9f);
    setParameter (*processor, ParameterIds::drive, 3.0f);
    setParameter (*processor, ParameterIds::mix, 0.1f);
    setParameter (*processor, ParameterIds::level, 0.5f);
    setParameter (*processor, ParameterIds::link, 0.0f);
    setParameter (*processor, ParameterIds::cutR, 40.0f);
    setParameter (*processor, ParameterIds::resR, 0.0f);

    // The order here must match the order Access::smoothers returns, since index i pairs each
    // smoother with an ID.
    const char* smoothedIds[] = {ParameterIds::cutL,  ParameterIds::cutR, ParameterIds::resL, ParameterIds::resR,
                                 ParameterIds::drive, ParameterIds::mix,  ParameterIds::level};

    // The second round prepares again after the first round's blocks have moved the smoothers, so
    // preparation must really reset them and not merely start them once.
    for (int round = 0; round < 2; ++round) // also after blocks have moved the smoothers
    {
        prepare();
        const auto smoothers = Access::smoothers (*processor);
        for (size_t i = 0; i < smoothers.size(); ++i)
        {
            // Compared with the default from the parameter table, not the value just set, so the
            // live values must not leak in at preparation.
            EXPECT_EQ (smoothers[i]->getCurrentValue(), findParameterRow (smoothedIds[i])->defaultValue) << i;
            EXPECT_FALSE (smoothers[i]->isSmoothing()) << i;
        }
        runSilence (2, 512, 10);
        // The live values are reached 20 ms (960 samples) later, each smoother on its own parameter.
        for (size_t i = 0; i < smoothers.size(); ++i)
            EXPECT_EQ (smoothers[i]->getCurrentValue(), parameterValue (*processor, smoothedIds[i])) << i;
    }
}

// The listener counts audioProcessorChanged calls; repeated preparations with unchanged latency
// must not add any.
TEST_F (ProcessorFixture, LatencyIsReportedOnlyWhenItChanges)
{
    LatencyListener listener;
    processor->addListener (&listener);

    prepare();
    const int latency4x = processor->getLatencySamples();
    EXPECT_EQ (latency4x, roundedLatency (2));
    // At most one notification is allowed for the first preparation, since the constructor may
    // already have set the same latency.
    EXPECT_LE (listener.changes.load(), 1);
    const int afterFirst = listener.changes.load();

    // Same rate, then a different block size: neither changes the 4x latency, so the count stays
    // put.
    prepare();
    prepare (48000.0, 128);
    EXPECT_EQ (listener.changes.load(), afterFirst);

    // Switching "os" between blocks reports the 2x oversampler's latency once.
    setParameter (*processor, ParameterIds::os, 0.0f);
    runSilence (2, 64, 3);
    const int latency2x = processor->getLatencySamples();
    EXPECT_EQ (latency2x, roundedLatency (1));
    EXPECT_NE (latency2x, latency4x);
    EXPECT_EQ (listener.changes.load(), afterFirst + 1);

    // A preparation at 2x keeps the same latency and says nothing.
    prepare();
    EXPECT_EQ (processor->getLatencySamples(), latency2x);
    EXPECT_EQ (listener.changes.load(), afterFirst + 1);

    processor->removeListener (&listener);
}

// Preparation must not clear the scope ring, its write position, display values, peaks or the
// current program; only the riff clock restarts.
TEST_F (ProcessorFixture, PreparationKeepsDisplaysRingsPeaksAndProgram)
{
    prepare();
    setParameter (*processor, ParameterIds::test, 1.0f);
    setParameter (*processor, ParameterIds::cutL, 3000.0f);
    processor->setCurrentProgram (5);
    // Four blocks of 512 samples write 2048 samples into the scope ring, which is what the
    // write-position check below relies on.
    run (2, 512, 4, [] (int, int i) { return 0.3f * std::sin (0.05f * (float) i); });

    const int writePos = processor->scopeWritePos.load();
    const float scope[] = {processor->scopeBufferL[10].load(), processor->scopeBufferR[700].load()};
    const float values[] = {
        processor->displayCutoffL.load(), processor->displayCutoffR.load(), processor->displayResonanceL.load(),
        processor->envelopeLevel.load(),  processor->detectorLevel.load(),  processor->residualDb.load(),
        processor->peakL.load(),          processor->peakR.load()};
    EXPECT_GT (processor->peakL.load(), 0.0f);
    // The write position wraps modulo scopeSize, so 2048 samples leave it at 2048 % scopeSize.
    EXPECT_EQ (writePos, 2048 % Qrv7AudioProcessor::scopeSize);

    // A different rate and block size are used so preparation cannot skip work as a no-op.
    prepare (44100.0, 256);

    EXPECT_EQ (processor->scopeWritePos.load(), writePos);
    EXPECT_EQ (processor->scopeBufferL[10].load(), scope[0]);
    EXPECT_EQ (processor->scopeBufferR[700].load(), scope[1]);
    const float after[] = {
        processor->displayCutoffL.load(), processor->displayCutoffR.load(), processor->displayResonanceL.load(),
        processor->envelopeLevel.load(),  processor->detectorLevel.load(),  processor->residualDb.load(),
        processor->peakL.load(),          processor->peakR.load()};
    for (size_t i = 0; i < std::size (values); ++i)
        EXPECT_EQ (after[i], values[i]) << i;
    EXPECT_EQ (processor->getCurrentProgram(), 5);
    EXPECT_EQ (Access::riffTime (*processor), 0.0); // the riff restarts
}

// Both processors get identical parameters before either is prepared, so any difference in output
// comes from state left over in the reused one.
TEST_F (ProcessorFixture, RepreparedProcessorSoundsExactlyLikeAFreshOne)
{
    // Oversamplers, core, riff and smoothers all start again; only the displays carry over.
    Qrv7AudioProcessor fresh;
    for (auto* p : {processor.get(), &fresh})
    {
        setParameter (*p, ParameterIds::test, 0.5f);
        setParameter (*p, ParameterIds::cutL, 3000.0f);
        setParameter (*p, ParameterIds::resL, 0.8f);
        setParameter (*p, ParameterIds::lfodepth, 6.0f);
        setParameter (*p, ParameterIds::engine, 2.0f);
    }
    const auto input = [] (int c, int i) { return 0.3f * std::sin (0.05f * (float) i + (float) c); };

    // These five blocks at 48 kHz exist only to dirty the reused processor's filter, oversampler,
    // riff and smoother state.
    prepare (48000.0, 512);
    run (2, 512, 5, input);

    // Both are now prepared identically at 44100 Hz and 256 samples and fed the same three blocks,
    // with sample indices continuing across blocks via b * 256 + i.
    prepare (44100.0, 256);
    fresh.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> freshBuffer (2, 256);
    for (int b = 0; b < 3; ++b)
    {
        // run writes the fixture's buffer and processes it; the same input is then written into
        // freshBuffer by hand.
        run (2, 256, 1, [b, &input] (int c, int i) { return input (c, b * 256 + i); });
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                freshBuffer.setSample (c, i, input (c, b * 256 + i));
        // Output must match sample for sample, so ASSERT_EQ stops at the first mismatch.
        fresh.processBlock (freshBuffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (buffer.getSample (c, i), freshBuffer.getSample (c, i)) << b << " " << c << " " << i;
    }
}

// A loud burst at resonance 0.97, then one silent block: with a reset in between the block is
// silent, and the reset leaves the parameters, the program, the smoothers' targets and the display
// values as they were.
TEST (ProcessorLifecycle, ResetSilencesTheTailAndKeepsParametersProgramSmoothersAndDisplays)
{
    // The snapshot mixes program, some display atoms, every parameter's normalised value and every
    // smoother's target, so one vector comparison covers all of them.
    const auto snapshot = [] (Qrv7AudioProcessor& p)
    {
        std::vector<float> values{static_cast<float> (p.getCurrentProgram()), p.displayCutoffL.load(),
                                  p.displayResonanceR.load(), p.peakL.load(), p.envelopeLevel.load()};
        for (auto* parameter : p.getParameters())
            values.push_back (parameter->getValue());
        for (const auto* smoother : Access::smoothers (p))
            values.push_back (smoother->getTargetValue());
        return values;
    };

    // The same setup is run without and with a reset, so the silent-block result can be blamed on
    // reset alone.
    for (const bool resetBetween : {false, true})
    {
        SCOPED_TRACE (resetBetween ? "reset" : "no reset");
        Qrv7AudioProcessor p;
        p.setCurrentProgram (5);
        setParameter (p, ParameterIds::resL, 0.97f);
        setParameter (p, ParameterIds::resR, 0.97f);
        p.prepareToPlay (48000.0, 256);

        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random random (3);
        // Forty blocks of noise in [-0.9, 0.9) from a fixed seed, at resonance 0.97, leave the
        // filter strongly excited.
        for (int b = 0; b < 40; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 1.8f - 0.9f);
            p.processBlock (buffer, midi);
        }

        if (resetBetween)
        {
            const auto before = snapshot (p);
            // reset is called between blocks without a new preparation.
            p.reset();
            EXPECT_EQ (snapshot (p), before);
        }

        buffer.clear();
        p.processBlock (buffer, midi);
        // The louder of the two channels over the silent block measures the ring left over.
        const auto ring = std::max (buffer.getMagnitude (0, 0, 256), buffer.getMagnitude (1, 0, 256));
        if (resetBetween)
            EXPECT_EQ (ring, 0.0f);
        else
            EXPECT_GT (ring, 0.01f); // the filter rings on without a reset
    }
}

// A preparation that cannot be honoured must fail softly: prepare reports false, prepareToPlay
// does not throw, and blocks then pass through unchanged.
TEST_F (ProcessorFixture, PreparationForABlockItCannotHoldLeavesTheAudioUntouched)
{
    prepare (48000.0, 512);

    // A block size of INT_MAX cannot be held, so prepare returns false instead of preparing.
    EXPECT_FALSE (processor->prepare (48000.0, std::numeric_limits<int>::max()));
    // prepareToPlay with the same impossible size must not throw.
    EXPECT_NO_THROW (processor->prepareToPlay (48000.0, std::numeric_limits<int>::max()));

    const auto input = [] (int channel, int i) { return 0.25f * std::sin (0.01f * (float) (i + 50 * channel)); };
    // While unprepared, processBlock must leave every input sample exactly as written.
    run (2, 512, 1, input);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (c, i), input (c, i)) << c << ", " << i;

    // A block size it can hold prepares it again.
    ASSERT_TRUE (processor->prepare (48000.0, 512));
    run (2, 512, 4, input);
    // run numbers samples across its four blocks, so sample 300 of the last block is input index 3
    // * 512 + 300; a difference shows processing is active again.
    EXPECT_NE (buffer.getSample (0, 300), input (0, 3 * 512 + 300));
}

// Program names are fixed: renaming program 3 leaves its name as before.
TEST (ProcessorLifecycle, ChangeProgramNameChangesNothing)
{
    Qrv7AudioProcessor p;
    const auto before = p.getProgramName (3);
    p.changeProgramName (3, "Renamed");
    EXPECT_EQ (p.getProgramName (3), before);
}
