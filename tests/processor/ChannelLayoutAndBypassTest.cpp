#include "ProcessorTestHelpers.h"

#include <algorithm>
#include <cmath>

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
