#include "ProcessorTestHelpers.h"
#include "common/LatencyChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace
{
using Access = Qrv7AudioProcessorTestAccess;
using Set = juce::AudioChannelSet;

// The layouts a host may choose; its buffer has as many channels as the wider bus.
struct LayoutCase
{
    const char* name;
    Set input, output;

    int inputChannels() const { return input.size(); }
    int bufferChannels() const { return std::max (input.size(), output.size()); }
};

const LayoutCase layoutCases[] = {
    {"stereo in, stereo out", Set::stereo(), Set::stereo()},
    {"mono in, stereo out", Set::mono(), Set::stereo()},
    {"no input, stereo out", Set::disabled(), Set::stereo()},
    {"stereo in, mono out", Set::stereo(), Set::mono()},
    {"mono in, mono out", Set::mono(), Set::mono()},
    {"four in, stereo out", Set::discreteChannels (4), Set::stereo()},
};

float sine (int channel, int i)
{
    return 0.4f * std::sin (0.031f * (float) i + 0.7f * (float) channel);
}

// The same input with a NaN and an infinity in it.
float sineWithNonFinite (int channel, int i)
{
    if (i == 180)
        return std::numeric_limits<float>::quiet_NaN();
    if (i == 181)
        return -std::numeric_limits<float>::infinity();
    return sine (channel, i);
}

// What a host leaves in a channel it does not write: loud, and unlike any input.
float garbage (int channel, int i)
{
    return 1000.0f + 10.0f * (float) channel + (float) (i % 13);
}

// What the two-channel path is to hear of the host's input at stream index n: its own channel, the left
// one where it has none, silence where there is no input.
template <typename Input>
float heard (const LayoutCase& layout, int channel, int n, Input&& input)
{
    if (n < 0 || layout.inputChannels() == 0)
        return 0.0f;
    return input (channel < layout.inputChannels() ? channel : 0, n);
}

std::uint32_t bitsOf (float x)
{
    std::uint32_t bits;
    std::memcpy (&bits, &x, sizeof bits);
    return bits;
}

float maxAbs (const juce::AudioBuffer<float>& b, int channel)
{
    return b.getMagnitude (channel, 0, b.getNumSamples());
}

// A processor in a host's layout, fed consecutive blocks of one input stream as that host fills its
// buffer: the input channels from the stream, the others with garbage.
struct HostedProcessor
{
    Qrv7AudioProcessor processor;
    const LayoutCase& layout;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    int position = 0; // stream index of the next block's first sample

    explicit HostedProcessor (const LayoutCase& l) : layout (l)
    {
        EXPECT_TRUE (processor.setBusesLayout (busesLayout (l.input, l.output)));
    }

    template <typename Input>
    void block (int size, bool bypassed, Input&& input)
    {
        buffer.setSize (layout.bufferChannels(), size, false, false, true);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < size; ++i)
                buffer.setSample (c, i, c < layout.inputChannels() ? input (c, position + i) : garbage (c, i));

        if (bypassed)
            processor.processBlockBypassed (buffer, midi);
        else
            processor.processBlock (buffer, midi);
        position += size;
    }
};
} // namespace

// Each layout against a stereo processor fed what the two-channel path is to hear, with the test riff
// up, prepared and not: channels beyond the first two are left as they came.
TEST (ChannelLayout, ChannelWithoutInputHearsTheLeftInputOrSilence)
{
    for (const bool prepared : {false, true})
        for (const auto& layout : layoutCases)
        {
            SCOPED_TRACE (testing::Message() << layout.name << (prepared ? ", prepared" : ", unprepared"));
            HostedProcessor host (layout);
            Qrv7AudioProcessor reference;
            for (auto* p : {&host.processor, &reference})
            {
                setParameter (*p, ParameterIds::test, 0.5f);
                if (prepared)
                    p->prepareToPlay (48000.0, 256);
            }

            juce::AudioBuffer<float> expected (2, 256);
            juce::MidiBuffer midi;
            for (int b = 0; b < 4; ++b)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < 256; ++i)
                        expected.setSample (c, i, heard (layout, c, b * 256 + i, sine));
                reference.processBlock (expected, midi);
                host.block (256, false, sine);

                for (int c = 0; c < host.buffer.getNumChannels(); ++c)
                    for (int i = 0; i < 256; ++i)
                        ASSERT_EQ (host.buffer.getSample (c, i),
                                   c < 2 ? expected.getSample (c, i) : sine (c, b * 256 + i))
                            << b << " " << c << " " << i;
            }
        }
}

// The host switches a stereo instance to one input channel and feeds silence, leaving in the buffer's
// second channel whatever the last block put there.
TEST_F (ProcessorFixture, SilentMonoInputStaysSilentAfterAStereoSine)
{
    prepare();
    run (2, 512, 10, sine);

    processor->releaseResources();
    ASSERT_TRUE (processor->setBusesLayout (busesLayout (Set::mono(), Set::stereo())));
    prepare();

    for (int b = 0; b < 50; ++b)
    {
        buffer.clear (0, 0, 512);
        processor->processBlock (buffer, midi);
        ASSERT_EQ (maxAbs (buffer, 0), 0.0f) << b;
        ASSERT_EQ (maxAbs (buffer, 1), 0.0f) << b;
    }
}

// Processed blocks, then bypassed ones (some shorter than the latency) in each layout: from the first
// bypassed sample on, each channel is what the path hears, delayed by the published latency, bit for bit,
// non-finite samples included; channels beyond the first two pass as they came.
TEST (Bypass, OutputIsTheInputDelayedByThePublishedLatencyInEveryLayout)
{
    struct Setting
    {
        const char* name;
        bool prepared;
        float os;
        int stages; // of the oversampler whose latency is reported; 0 for none
    };
    const Setting settings[] = {{"unprepared", false, 1.0f, 0}, {"2x", true, 0.0f, 1}, {"4x", true, 1.0f, 2}};

    for (const auto& setting : settings)
        for (const auto& layout : layoutCases)
        {
            SCOPED_TRACE (testing::Message() << layout.name << ", " << setting.name);
            HostedProcessor host (layout);
            setParameter (host.processor, ParameterIds::os, setting.os);
            if (setting.prepared)
                host.processor.prepareToPlay (48000.0, 64);

            const int latency = setting.stages == 0 ? 0 : roundedLatency (setting.stages);
            ASSERT_EQ (host.processor.publishedLatencySamples(), latency);

            for (const int size : {64, 64, 2})
                host.block (size, false, sineWithNonFinite);

            for (const int size : {1, 3, 64, 2, 50})
            {
                const int start = host.position;
                host.block (size, true, sineWithNonFinite);

                for (int c = 0; c < host.buffer.getNumChannels(); ++c)
                    for (int i = 0; i < size; ++i)
                    {
                        const float expected = c < 2 ? heard (layout, c, start + i - latency, sineWithNonFinite)
                                                     : sineWithNonFinite (c, start + i);
                        ASSERT_EQ (bitsOf (host.buffer.getSample (c, i)), bitsOf (expected))
                            << "sample " << start + i << ", channel " << c;
                    }
            }
        }
}

TEST_F (ProcessorFixture, OversamplingSwitchWhileBypassedMovesTheLatencyAndTheDelay)
{
    prepare (48000.0, 64);
    runSilence (2, 64, 2);

    struct Step
    {
        float os;
        int stages;
    };
    for (const auto step : {Step{0.0f, 1}, Step{1.0f, 2}})
    {
        SCOPED_TRACE (step.os);
        setParameter (*processor, ParameterIds::os, step.os);
        buffer.clear();
        buffer.setSample (0, 10, 1.0f);
        buffer.setSample (1, 20, -1.0f);
        processor->processBlockBypassed (buffer, midi);

        const int latency = roundedLatency (step.stages);
        EXPECT_EQ (processor->publishedLatencySamples(), latency);
        EXPECT_EQ (processor->getLatencySamples(), latency); // at once: this thread prepared
        for (int i = 0; i < 64; ++i)
        {
            ASSERT_EQ (buffer.getSample (0, i), i == 10 + latency ? 1.0f : 0.0f) << i;
            ASSERT_EQ (buffer.getSample (1, i), i == 20 + latency ? -1.0f : 0.0f) << i;
        }
    }
}

// A loud burst at resonance 0.97, then bypassed blocks shorter than the ring, then silence processed
// again: nothing of the burst comes back, the smoothers start at the controls moved while bypassed, and
// the riff's clock goes on from where it stood.
TEST_F (ProcessorFixture, LeavingBypassResumesFromSilenceWithTheSmoothersAtTheirTargets)
{
    setParameter (*processor, ParameterIds::resL, 0.97f);
    setParameter (*processor, ParameterIds::resR, 0.97f);
    setParameter (*processor, ParameterIds::test, 0.5f);
    prepare (48000.0, 256);

    juce::Random random (3);
    run (2, 256, 40, [&random] (int, int) { return random.nextFloat() * 1.8f - 0.9f; });
    setParameter (*processor, ParameterIds::test, 0.0f);
    const double riffTime = Access::riffTime (*processor);
    ASSERT_GT (riffTime, 0.0);

    setParameter (*processor, ParameterIds::cutL, 3000.0f);
    for (int b = 0; b < 4; ++b)
    {
        buffer.clear();
        processor->processBlockBypassed (buffer, midi);
    }

    for (int b = 0; b < 5; ++b)
    {
        runSilence (2, 256);
        ASSERT_EQ (maxAbs (buffer, 0), 0.0f) << b;
        ASSERT_EQ (maxAbs (buffer, 1), 0.0f) << b;
        if (b == 0)
            for (const auto* smoother : Access::smoothers (*processor))
                EXPECT_FALSE (smoother->isSmoothing());
    }
    EXPECT_EQ (Access::smoothers (*processor)[0]->getCurrentValue(), parameterValue (*processor, ParameterIds::cutL));
    EXPECT_EQ (Access::riffTime (*processor), riffTime);
}

// The editor's response display follows the controls while bypassed; the meters, rings and follower
// displays keep what the last processed block left.
TEST_F (ProcessorFixture, BypassedBlockPublishesTheControlsAndRawCutoffsAndKeepsTheRest)
{
    prepare();
    run (2, 512, 2, sine);
    const float kept[] = {processor->residualDb.load(), processor->peakL.load(), processor->peakR.load(),
                          processor->envelopeLevel.load(), processor->detectorLevel.load()};
    const int writePos = processor->scopeWritePos.load();

    setParameter (*processor, ParameterIds::link, 0.0f);
    setParameter (*processor, ParameterIds::cutL, 2000.0f);
    setParameter (*processor, ParameterIds::cutR, 300.0f);
    setParameter (*processor, ParameterIds::resR, 0.75f);
    setParameter (*processor, ParameterIds::vcain, 1.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            buffer.setSample (c, i, sine (c, 1024 + i));
    processor->processBlockBypassed (buffer, midi);

    EXPECT_EQ (processor->displayCutoffL.load(), parameterValue (*processor, ParameterIds::cutL));
    EXPECT_EQ (processor->displayCutoffR.load(), parameterValue (*processor, ParameterIds::cutR));
    EXPECT_EQ (processor->displayResonanceR.load(), 0.75f);
    EXPECT_TRUE (processor->vcaInActive.load());

    const float after[] = {processor->residualDb.load(), processor->peakL.load(), processor->peakR.load(),
                           processor->envelopeLevel.load(), processor->detectorLevel.load()};
    for (size_t i = 0; i < std::size (kept); ++i)
        EXPECT_EQ (after[i], kept[i]) << i;
    EXPECT_EQ (processor->scopeWritePos.load(), writePos);
}
