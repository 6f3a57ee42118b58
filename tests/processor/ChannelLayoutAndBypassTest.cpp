#include "ProcessorTestHelpers.h"
#include "common/LatencyChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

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

//==================================================================================================
// Switches heard as a host makes them: every output compared with an instance that never switched.

namespace
{
// One block of a schedule: its length, whether the host bypasses it, and the "os" choice it runs at.
struct ScheduledBlock
{
    int size;
    bool bypassed;
    float os;
};

std::vector<ScheduledBlock> schedule (std::initializer_list<std::pair<int, ScheduledBlock>> runs)
{
    std::vector<ScheduledBlock> blocks;
    for (const auto& [count, block] : runs)
        blocks.insert (blocks.end(), static_cast<size_t> (count), block);
    return blocks;
}

// Plays the blocks through a host in that layout and gives what the path's channels put out, one vector
// per channel.
template <typename Input>
std::vector<std::vector<float>> play (HostedProcessor& host, const std::vector<ScheduledBlock>& blocks, Input&& input)
{
    const int channels = std::min (host.layout.bufferChannels(), 2);
    std::vector<std::vector<float>> out (static_cast<size_t> (channels));
    for (const auto& b : blocks)
    {
        setParameter (host.processor, ParameterIds::os, b.os);
        host.block (b.size, b.bypassed, input);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < b.size; ++i)
                out[static_cast<size_t> (c)].push_back (host.buffer.getSample (c, i));
    }
    return out;
}

float largestStep (const std::vector<float>& x, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t n = std::max<size_t> (from, 1); n < to; ++n)
        largest = std::max (largest, std::abs (x[n] - x[n - 1]));
    return largest;
}

float peak (const std::vector<float>& x, size_t from, size_t to)
{
    float largest = 0.0f;
    for (size_t n = from; n < to; ++n)
        largest = std::max (largest, std::abs (x[n]));
    return largest;
}

// The setting the switch tests start from: cutoff at its top, no resonance unless a test asks for some.
void openFilter (Qrv7AudioProcessor& p, float resonance = 0.0f)
{
    setParameter (p, ParameterIds::cutL, 18500.0f);
    setParameter (p, ParameterIds::cutR, 18500.0f);
    setParameter (p, ParameterIds::resL, resonance);
    setParameter (p, ParameterIds::resR, resonance);
}

float sine60Hz (int, int n)
{
    return 0.5f * std::sin (2.0f * juce::MathConstants<float>::pi * 60.0f * (float) n / 48000.0f);
}

// The step the output takes where a switch happens, against what switching between the two signals
// implies: within 64 samples of sample `at`, no step exceeds four times the larger of the step from the
// last sample before it to what the never-switched reference puts out there, and the reference's own
// largest step around it.
void expectNoStepBeyondAPlainSwitch (const std::vector<float>& out, const std::vector<float>& reference, size_t at)
{
    const float plainSwitch = std::abs (reference[at] - out[at - 1]);
    const float ownStep = largestStep (reference, at - 1024, at + 64);
    const float bound = 4.0f * std::max (plainSwitch, ownStep);
    for (size_t n = at; n < at + 64; ++n)
        ASSERT_LE (std::abs (out[n] - out[n - 1]), bound)
            << "sample " << n - at << " after the switch: " << out[n - 1] << " to " << out[n]
            << " (a plain switch steps " << plainSwitch << ", the signal itself " << ownStep << ")";
}
} // namespace

// A 60 Hz sine through the open filter, the host bypassing for a tenth of a second: leaving bypass moves
// from the delayed input to the processed sound with no step larger than switching between them implies,
// at 2x and 4x, with a mono input, in blocks of several sizes, and with "os" switched while bypassed.
TEST (Bypass, LeavingMakesNoStepBeyondWhatAPlainSwitchImplies)
{
    struct Case
    {
        const char* name;
        const LayoutCase& layout;
        int blockSize;
        float osBefore, osWhileBypassed;
    };
    const Case cases[] = {
        {"2x, stereo", layoutCases[0], 512, 0.0f, 0.0f},
        {"4x, stereo", layoutCases[0], 512, 1.0f, 1.0f},
        {"2x, mono in", layoutCases[1], 512, 0.0f, 0.0f},
        {"4x, mono in", layoutCases[1], 512, 1.0f, 1.0f},
        {"4x, mono in and out", layoutCases[4], 100, 1.0f, 1.0f},
        {"4x, blocks of 7", layoutCases[0], 7, 1.0f, 1.0f},
        {"4x, blocks of 1", layoutCases[0], 1, 1.0f, 1.0f},
        {"4x to 2x while bypassed", layoutCases[0], 256, 1.0f, 0.0f},
        {"2x to 4x while bypassed, blocks of 33", layoutCases[0], 33, 0.0f, 1.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const int before = 9700 / c.blockSize, bypassed = 4850 / c.blockSize, after = 2400 / c.blockSize;
        HostedProcessor subject (c.layout), reference (c.layout);
        for (auto* host : {&subject, &reference})
        {
            openFilter (host->processor);
            setParameter (host->processor, ParameterIds::os, c.osBefore);
            host->processor.prepareToPlay (48000.0, c.blockSize);
        }

        const auto out = play (subject,
                               schedule ({{before, {c.blockSize, false, c.osBefore}},
                                          {bypassed, {c.blockSize, true, c.osWhileBypassed}},
                                          {after, {c.blockSize, false, c.osWhileBypassed}}}),
                               sine60Hz);
        const auto expected = play (reference,
                                    schedule ({{before, {c.blockSize, false, c.osBefore}},
                                               {bypassed + after, {c.blockSize, false, c.osWhileBypassed}}}),
                                    sine60Hz);

        const auto leaving = static_cast<size_t> ((before + bypassed) * c.blockSize);
        for (size_t channel = 0; channel < out.size(); ++channel)
        {
            SCOPED_TRACE (testing::Message() << "channel " << channel);
            expectNoStepBeyondAPlainSwitch (out[channel], expected[channel], leaving);
        }
    }
}

// An impulse rings at resonance 0.97 when the bypass goes on; a sine comes in when it goes off. Within
// 20 ms of leaving, the output is bit for bit that of the same processor reset at that moment: a path that
// started from silence, with nothing of the impulse.
TEST (Bypass, AfterTwentyMillisecondsTheOutputIsAPathStartedFromSilence)
{
    for (const float os : {0.0f, 1.0f})
        for (const auto* layout : {&layoutCases[0], &layoutCases[1]})
        {
            SCOPED_TRACE (testing::Message() << layout->name << ", os " << os);
            HostedProcessor subject (*layout), reference (*layout);
            for (auto* host : {&subject, &reference})
            {
                openFilter (host->processor, 0.97f);
                setParameter (host->processor, ParameterIds::cutL, 2000.0f);
                setParameter (host->processor, ParameterIds::os, os);
                host->processor.prepareToPlay (48000.0, 256);
                host->block (256 * 8, false, [] (int, int n) { return n == 256 * 8 - 1 ? 1.0f : 0.0f; });
            }

            subject.block (256, true, [] (int, int) { return 0.0f; });
            subject.position = reference.position;
            reference.processor.reset();

            for (int b = 0; b < 16; ++b)
            {
                subject.block (256, false, sine60Hz);
                reference.block (256, false, sine60Hz);
                for (int c = 0; c < std::min (subject.buffer.getNumChannels(), 2); ++c)
                    for (int i = 0; i < 256; ++i)
                        if (b * 256 + i >= 960)
                            ASSERT_EQ (subject.buffer.getSample (c, i), reference.buffer.getSample (c, i))
                                << "sample " << b * 256 + i << " after leaving, channel " << c;
            }
        }
}

// An impulse rings at resonance 0.97 a little before a bypass of a few samples; silence follows, and "os"
// is switched a few samples into the fade after it. The oversampler coming into use takes up the recent
// sound, but nothing from before the path started again: the output after leaving is silence throughout,
// where input from before the bypass would set the restarted filter ringing for seconds.
TEST (Bypass, ASwitchInTheFadeBringsBackNothingFromBeforeTheBypass)
{
    struct Case
    {
        float os;
        int impulseBeforeBypass, bypassLength, switchAfterLeaving;
    };
    for (const auto& c : {Case{1.0f, 20, 1, 2}, Case{0.0f, 20, 1, 2}, Case{1.0f, 40, 4, 10}, Case{0.0f, 60, 3, 30}})
    {
        SCOPED_TRACE (testing::Message() << "os " << c.os << ", impulse " << c.impulseBeforeBypass
                                         << " before a bypass of " << c.bypassLength << ", switch "
                                         << c.switchAfterLeaving << " after it");
        HostedProcessor host (layoutCases[0]);
        openFilter (host.processor, 0.97f);
        setParameter (host.processor, ParameterIds::cutL, 1000.0f);
        setParameter (host.processor, ParameterIds::os, c.os);
        host.processor.prepareToPlay (48000.0, 1);

        const int bypassStart = 2048;
        const auto impulse = [&] (int, int n) { return n == bypassStart - c.impulseBeforeBypass ? 1.0f : 0.0f; };
        const auto out = play (host,
                               schedule ({{bypassStart, {1, false, c.os}},
                                          {c.bypassLength, {1, true, c.os}},
                                          {c.switchAfterLeaving, {1, false, c.os}},
                                          {12000, {1, false, 1.0f - c.os}}}),
                               impulse);

        ASSERT_GT (peak (out[0], 0, (size_t) bypassStart), 0.01f); // it sounded before the bypass
        const auto leaving = static_cast<size_t> (bypassStart + c.bypassLength);
        for (size_t channel = 0; channel < 2; ++channel)
            EXPECT_EQ (peak (out[channel], leaving, out[channel].size()), 0.0f) << "channel " << channel;
    }
}

// Samples that are no number in the input while the output fades from the delayed input to the path: the
// path hears them as silence, and so does the fade, whose output stays finite.
TEST (Bypass, NonFiniteInputDuringTheFadeGivesFiniteOutput)
{
    for (const float os : {0.0f, 1.0f})
    {
        SCOPED_TRACE (testing::Message() << "os " << os);
        HostedProcessor host (layoutCases[0]);
        setParameter (host.processor, ParameterIds::os, os);
        host.processor.prepareToPlay (48000.0, 256);

        const auto poisoned = [] (int channel, int n)
        {
            if (n % 256 == 100)
                return channel == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
            return sine60Hz (channel, n);
        };
        const auto out =
            play (host, schedule ({{8, {256, false, os}}, {2, {256, true, os}}, {8, {256, false, os}}}), poisoned);

        const auto leaving = static_cast<size_t> (10 * 256);
        for (size_t channel = 0; channel < 2; ++channel)
            for (size_t n = leaving; n < out[channel].size(); ++n)
                ASSERT_TRUE (std::isfinite (out[channel][n]))
                    << "sample " << n - leaving << " after leaving, channel " << channel;
    }
}

// Loud noise at one oversampling, then silence with switches of "os": the oversampler coming into use plays
// nothing of what it held when it was last used, a second ago, in both directions and bypassed or not, and
// the output falls as that of an instance that never switched, straight after a switch too.
TEST (OversamplingSwitch, SilenceAfterASwitchFallsAsWithoutTheSwitch)
{
    struct Case
    {
        const char* name;
        int noiseBlocks;
        std::function<std::vector<ScheduledBlock> (float first, float second)> blocks;
        int compareFromBlock;
    };
    const Case cases[] = {
        {"back after a second of silence", 50,
         [] (float first, float second) {
             return schedule ({{50, {512, false, first}}, {100, {512, false, second}}, {20, {512, false, first}}});
         },
         150},
        {"back after a second of silence bypassed", 50,
         [] (float first, float second) {
             return schedule ({{50, {512, false, first}}, {100, {512, true, second}}, {20, {512, false, first}}});
         },
         150},
        {"silence straight after the switch", 20,
         [] (float first, float second) {
             return schedule ({{20, {512, false, first}}, {20, {512, false, second}}});
         },
         22},
    };

    for (const auto& c : cases)
        for (const float first : {1.0f, 0.0f})
        {
            SCOPED_TRACE (testing::Message() << c.name << ", first os " << first);
            HostedProcessor subject (layoutCases[0]), reference (layoutCases[0]);
            for (auto* host : {&subject, &reference})
            {
                setParameter (host->processor, ParameterIds::os, first);
                host->processor.prepareToPlay (48000.0, 512);
            }

            const auto blocks = c.blocks (first, 1.0f - first);
            juce::Random random (11);
            const auto noiseThenSilence = [&] (int, int n)
            { return n < c.noiseBlocks * 512 ? random.nextFloat() * 1.8f - 0.9f : 0.0f; };
            const auto out = play (subject, blocks, noiseThenSilence);
            random.setSeed (11);
            const auto expected =
                play (reference, schedule ({{(int) blocks.size(), {512, false, first}}}), noiseThenSilence);

            const auto from = static_cast<size_t> (c.compareFromBlock * 512);
            for (size_t channel = 0; channel < 2; ++channel)
                EXPECT_LE (peak (out[channel], from, out[channel].size()),
                           std::max (1.0e-6f, 4.0f * peak (expected[channel], from, out[channel].size())))
                    << "channel " << channel;
        }
}

// A switch with the 60 Hz sine playing: the oversampler coming into use takes up the sound of the moment,
// so the output neither drops out for its latency nor steps further than switching between the two
// settings' outputs implies.
TEST (OversamplingSwitch, SwitchWhilePlayingDoesNotDropOut)
{
    for (const float first : {1.0f, 0.0f})
        for (const int blockSize : {512, 5})
        {
            SCOPED_TRACE (testing::Message() << "first os " << first << ", blocks of " << blockSize);
            const float second = 1.0f - first;
            HostedProcessor subject (layoutCases[0]), reference (layoutCases[0]);
            for (auto* host : {&subject, &reference})
            {
                openFilter (host->processor);
                host->processor.prepareToPlay (48000.0, blockSize);
            }
            setParameter (subject.processor, ParameterIds::os, first);
            setParameter (reference.processor, ParameterIds::os, second);

            const int before = 9700 / blockSize;
            const auto out =
                play (subject, schedule ({{before, {blockSize, false, first}}, {before, {blockSize, false, second}}}),
                      sine60Hz);
            const auto expected = play (reference, schedule ({{2 * before, {blockSize, false, second}}}), sine60Hz);

            for (size_t c = 0; c < 2; ++c)
                expectNoStepBeyondAPlainSwitch (out[c], expected[c], static_cast<size_t> (before * blockSize));
        }
}
