// Hostile calls of a processing VST3 host: the built plug-in, loaded as a host loads it, is set up, activated
// and given blocks, parameter changes and messages that break the VST3 contract or take it to its edges (bus
// arrangements it did not offer, blocks longer than the set-up, broken process data, values that are no
// number, counts that lie, addresses it never handed out). Each row is one test, so that CTest runs it in a
// process of its own: a call that crashes the client fails that row alone. A row passes when the client
// refuses the call or handles it as the row says, and (in the sanitised run) without undefined behaviour.

#include "Vst3SdkHost.h"

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/vst/ivstevents.h>
#include <pluginterfaces/vst/ivstmidicontrollers.h>
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Steinberg::Vst
{
DEF_CLASS_IID (IEventList)
DEF_CLASS_IID (IMidiMapping)
DEF_CLASS_IID (IUnitInfo)
} // namespace Steinberg::Vst

namespace
{
using namespace Steinberg;
using namespace vst3host;
namespace SpeakerArr = Vst::SpeakerArr;

using Bytes = std::vector<char>;
using Signal = std::vector<float>;
using Channels = std::vector<Signal>;

constexpr double sampleRate = 48000.0;
constexpr int32 maxBlock = 512;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

Signal sine (size_t length, double hz, float amplitude = 0.5f)
{
    Signal samples (length);
    for (size_t i = 0; i < length; ++i)
        samples[i] = amplitude * static_cast<float> (std::sin (2.0 * M_PI * hz * static_cast<double> (i) / sampleRate));
    return samples;
}

Signal silence (size_t length)
{
    return Signal (length, 0.0f);
}

// The signal later by this many samples, as long as before.
Signal delayed (const Signal& signal, size_t by)
{
    Signal later (signal.size(), 0.0f);
    std::copy (signal.begin(), signal.end() - static_cast<std::ptrdiff_t> (std::min (by, signal.size())),
               later.begin() + static_cast<std::ptrdiff_t> (std::min (by, signal.size())));
    return later;
}

float peak (const Signal& signal)
{
    float largest = 0.0f;
    for (auto sample : signal)
        largest = std::max (largest, std::abs (sample));
    return largest;
}

// Two signals sample for sample, bit for bit; a difference is told by its first sample and the count.
::testing::AssertionResult sameAudio (const Channels& actual, const Channels& expected)
{
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << actual.size() << " channels, expected " << expected.size();
    for (size_t c = 0; c < actual.size(); ++c)
    {
        if (actual[c].size() != expected[c].size())
            return ::testing::AssertionFailure() << "channel " << c << " of " << actual[c].size() << " samples";
        size_t differing = 0, first = 0;
        for (size_t i = actual[c].size(); i-- > 0;)
            if (std::memcmp (&actual[c][i], &expected[c][i], sizeof (float)) != 0)
                ++differing, first = i;
        if (differing > 0)
            return ::testing::AssertionFailure() << "channel " << c << ": " << differing << " of " << actual[c].size()
                                                 << " samples differ, the first at " << first << ": "
                                                 << actual[c][first] << " for " << expected[c][first];
    }
    return ::testing::AssertionSuccess();
}

bool allZero (const Channels& channels)
{
    for (const auto& channel : channels)
        for (auto sample : channel)
            if (sample != 0.0f)
                return false;
    return true;
}

void copyInto (HostBlock& block, const Channels& input)
{
    for (size_t c = 0; c < input.size(); ++c)
        std::copy (input[c].begin(), input[c].end(), block.in[c].begin());
}

// Feeds a signal (one vector per input channel) through in consecutive blocks of at most blockSize samples, each
// block with outputs filled with junk first; the outputs joined.
Channels run (Vst3Instance& vst3, const Channels& input, int32 numOutputs, size_t blockSize = maxBlock)
{
    const auto length = input.front().size();
    Channels output (static_cast<size_t> (numOutputs));
    for (size_t start = 0; start < length; start += blockSize)
    {
        const auto count = std::min (blockSize, length - start);
        HostBlock block (static_cast<int32> (count), static_cast<int32> (input.size()), numOutputs, 0.5f);
        for (size_t c = 0; c < input.size(); ++c)
            std::copy_n (input[c].begin() + static_cast<std::ptrdiff_t> (start), count, block.in[c].begin());
        EXPECT_EQ (vst3.process (block), kResultTrue);
        for (size_t c = 0; c < output.size(); ++c)
            output[c].insert (output[c].end(), block.out[c].begin(), block.out[c].end());
    }
    return output;
}

std::string toUtf8 (const Vst::TChar* text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)))
        .toStdString();
}

std::u16string toUtf16 (const std::string& text)
{
    return std::u16string (text.begin(), text.end()); // the program names are ASCII
}

std::vector<Vst::ParameterInfo> parameters (Vst::IEditController& controller)
{
    std::vector<Vst::ParameterInfo> infos (static_cast<size_t> (controller.getParameterCount()));
    for (size_t i = 0; i < infos.size(); ++i)
        EXPECT_EQ (controller.getParameterInfo (static_cast<int32> (i), infos[i]), kResultOk);
    return infos;
}

Vst::ParamID parameterWithFlag (Vst::IEditController& controller, int32 flag)
{
    for (const auto& info : parameters (controller))
        if ((info.flags & flag) != 0)
            return info.id;
    ADD_FAILURE() << "no parameter has flag " << flag;
    return Vst::kNoParamId;
}

Vst::ParamID parameterTitled (Vst::IEditController& controller, const std::string& title)
{
    for (const auto& info : parameters (controller))
        if (toUtf8 (info.title) == title)
            return info.id;
    ADD_FAILURE() << "no parameter is titled " << title;
    return Vst::kNoParamId;
}

bool isMidiControllerStandIn (const Vst::ParameterInfo& info)
{
    return toUtf8 (info.title).rfind ("MIDI CC ", 0) == 0;
}

// The plug-in's parameters proper, with the client's bypass and program parameters.
std::vector<Vst::ParamID> ownParameters (Vst::IEditController& controller)
{
    std::vector<Vst::ParamID> ids;
    for (const auto& info : parameters (controller))
        if (!isMidiControllerStandIn (info))
            ids.push_back (info.id);
    return ids;
}

// A few of the parameters that stand in for MIDI controllers: an ordinary controller, channel pressure and pitch
// bend, each converted to its message its own way.
std::vector<Vst::ParamID> midiControllerStandIns (Vst::IEditController& controller)
{
    return {parameterTitled (controller, "MIDI CC 0|1"), parameterTitled (controller, "MIDI CC 9|64"),
            parameterTitled (controller, "MIDI CC 0|128"), parameterTitled (controller, "MIDI CC 15|129")};
}

using Values = std::map<Vst::ParamID, double>;

Values valuesOf (Vst::IEditController& controller)
{
    Values values;
    for (const auto& info : parameters (controller))
        values[info.id] = controller.getParamNormalized (info.id);
    return values;
}

::testing::AssertionResult sameValues (const Values& actual, const Values& expected)
{
    std::ostringstream changes;
    size_t count = 0;
    for (const auto& [id, value] : expected)
    {
        const auto found = actual.find (id);
        const auto now = found != actual.end() ? found->second : std::nan ("");
        if (std::memcmp (&now, &value, sizeof (double)) != 0 && ++count <= 5)
            changes << " id " << id << ": " << value << " -> " << now << ";";
    }
    if (count == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " parameter values changed:" << changes.str();
}

// A host's stream in memory, for getState and setState.
struct MemoryStream : HostObject<IBStream>
{
    Bytes data;
    size_t position = 0;

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto count = std::min (static_cast<size_t> (std::max (numBytes, 0)), data.size() - position);
        std::memcpy (buffer, data.data() + position, count);
        position += count;
        if (numBytesRead != nullptr)
            *numBytesRead = static_cast<int32> (count);
        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const auto bytes = static_cast<const char*> (buffer);
        const auto count = static_cast<size_t> (std::max (numBytes, 0));
        data.resize (std::max (data.size(), position + count));
        std::copy (bytes, bytes + count, data.begin() + static_cast<std::ptrdiff_t> (position));
        position += count;
        if (numBytesWritten != nullptr)
            *numBytesWritten = static_cast<int32> (count);
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet ? 0 : mode == kIBSeekCur ? static_cast<int64> (position) : int64 (0);
        const auto target = mode == kIBSeekEnd ? static_cast<int64> (data.size()) + offset : base + offset;
        if (target < 0 || target > static_cast<int64> (data.size()))
            return kResultFalse;
        position = static_cast<size_t> (target);
        if (result != nullptr)
            *result = target;
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* result) override
    {
        *result = static_cast<int64> (position);
        return kResultOk;
    }
};

Bytes savedBy (Vst::IComponent& component)
{
    auto stream = make<MemoryStream>();
    EXPECT_EQ (component.getState (stream.get()), kResultOk);
    return stream->data;
}

// Two saved states byte for byte; a difference is shown as the text around it.
::testing::AssertionResult sameState (const Bytes& actual, const Bytes& expected)
{
    if (actual == expected)
        return ::testing::AssertionSuccess();
    // Past the block's header, whose stored length differs with the text's.
    const auto from = std::min ({size_t (8), actual.size(), expected.size()});
    const auto at =
        static_cast<size_t> (std::mismatch (actual.begin() + static_cast<std::ptrdiff_t> (from), actual.end(),
                                            expected.begin() + static_cast<std::ptrdiff_t> (from), expected.end())
                                 .first -
                             actual.begin());
    const auto around = [at] (const Bytes& block)
    {
        std::string text;
        for (auto i = at > 60 ? at - 60 : 0; i < std::min (at + 60, block.size()); ++i)
            text += std::isprint (static_cast<unsigned char> (block[i])) ? block[i] : '.';
        return text;
    };
    return ::testing::AssertionFailure() << "the states differ from byte " << at << ":\n  " << around (actual)
                                         << "\nwhere expected:\n  " << around (expected);
}

tresult load (Vst::IComponent& component, const Bytes& block)
{
    auto stream = make<MemoryStream>();
    stream->data = block;
    return component.setState (stream.get());
}

// The program a saved state holds: its root's presetIndex, or -1 without one.
int savedProgram (Vst::IComponent& component)
{
    const auto block = savedBy (component);
    const std::string text (block.begin(), block.end());
    const std::string attribute = "presetIndex=\"";
    const auto at = text.find (attribute);
    return at == std::string::npos ? -1 : std::atoi (text.c_str() + at + attribute.size());
}

// The program a normalised value of the program parameter selects, as VST3 maps a value to one of its steps.
int programFor (double normalised, int numPrograms)
{
    return std::min (numPrograms - 1, static_cast<int> (std::floor (normalised * numPrograms)));
}

class Vst3HostCalls : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
#if !defined(__SANITIZE_ADDRESS__)
        // A client that allocates without bound fails here instead of taking the machine's memory: the address
        // space is limited to 1 GiB beyond what the loaded plug-in uses. (The sanitised run has its allocator's
        // own limit.)
        ASSERT_NE (Vst3Library::get().factory, nullptr);
        {
            Vst3Instance warmUp (HostApplication::get());
        }
        ASSERT_TRUE (limitAddressSpaceToOneGiBMore());
#endif
    }

    // An instance as a host makes it, with the host's application object.
    struct Instance : Vst3Instance
    {
        Instance() : Vst3Instance (HostApplication::get()) {}
    };
};

// A mono input is the same sound on both channels: the right output is what a stereo instance makes of the mono
// input on both of its inputs, after the same history (a stereo arrangement and its audio before the switch) or
// none. With no input at all (an empty arrangement) the outputs are what silence makes. Neither the memory of the
// client's buffers nor audio of an earlier arrangement is heard.
TEST_F (Vst3HostCalls, MonoOrEmptyInputPlaysNoUnwrittenOrStaleAudio)
{
    const Channels history{sine (10 * maxBlock, 220.0), sine (10 * maxBlock, 330.0)};
    const auto quiet = silence (4 * maxBlock);

    Instance switched, reference;
    ASSERT_TRUE (switched.start (SpeakerArr::kStereo, SpeakerArr::kStereo));
    ASSERT_TRUE (reference.start (SpeakerArr::kStereo, SpeakerArr::kStereo));
    run (switched, history, 2);
    run (reference, history, 2);
    switched.stop();
    reference.stop();
    ASSERT_TRUE (switched.start (SpeakerArr::kMono, SpeakerArr::kStereo));
    ASSERT_TRUE (reference.start (SpeakerArr::kStereo, SpeakerArr::kStereo));
    EXPECT_TRUE (sameAudio (run (switched, {quiet}, 2), run (reference, {quiet, quiet}, 2)))
        << "after a stereo history";

    const auto tone = sine (4 * maxBlock, 440.0);
    Instance mono, stereo;
    ASSERT_TRUE (mono.start (SpeakerArr::kMono, SpeakerArr::kStereo));
    ASSERT_TRUE (stereo.start (SpeakerArr::kStereo, SpeakerArr::kStereo));
    EXPECT_TRUE (sameAudio (run (mono, {tone}, 2), run (stereo, {tone, tone}, 2))) << "a fresh instance";

    Instance none;
    if (none.start (SpeakerArr::kEmpty, SpeakerArr::kStereo))
    {
        for (int i = 0; i < 4; ++i)
        {
            HostBlock block (maxBlock, 0, 2, 0.5f);
            block.data.numInputs = 0;
            block.data.inputs = nullptr;
            EXPECT_EQ (none.process (block), kResultTrue);
            EXPECT_TRUE (allZero (block.out)) << "block " << i << " with no input";
        }
    }
}

// Bypassed, the plug-in still delays its input by the latency it reports, so that a host's delay compensation
// keeps the track in time: an impulse in a bypassed block comes out that many samples later, on both outputs
// for a mono input. Leaving bypass starts from silence: what sounded when bypass went on does not come back.
TEST_F (Vst3HostCalls, BypassDelaysByTheLatencyAndLeavesNothingOfTheOldSound)
{
    struct Case
    {
        const char* name;
        Vst::SpeakerArrangement input;
    };

    for (const auto& [name, input] : {Case{"stereo", SpeakerArr::kStereo}, Case{"mono", SpeakerArr::kMono}})
    {
        SCOPED_TRACE (name);
        Instance vst3;
        ASSERT_TRUE (vst3.start (input, SpeakerArr::kStereo));
        const auto bypass = parameterWithFlag (*vst3.controller, Vst::ParameterInfo::kIsBypass);
        const auto latency = static_cast<size_t> (vst3.processor->getLatencySamples());
        ASSERT_GT (latency, 0u);

        auto bypassOn = make<HostParameterChanges>();
        bypassOn->add (bypass, 1.0);
        const auto numInputs = SpeakerArr::getChannelCount (input);
        HostBlock first (maxBlock, numInputs, 2);
        ASSERT_EQ (vst3.process (first, bypassOn.get()), kResultTrue);

        HostBlock second (maxBlock, numInputs, 2, 0.5f);
        second.in[0][100] = 1.0f;
        if (numInputs == 2)
            second.in[1][200] = -0.5f;
        ASSERT_EQ (vst3.process (second), kResultTrue);
        const auto dry = delayed (second.in[0], latency);
        EXPECT_TRUE (sameAudio (second.out, {dry, numInputs == 2 ? delayed (second.in[1], latency) : dry}));
    }

    Instance vst3;
    ASSERT_TRUE (vst3.start (SpeakerArr::kStereo, SpeakerArr::kStereo));
    const auto bypass = parameterWithFlag (*vst3.controller, Vst::ParameterInfo::kIsBypass);
    auto impulse = silence (maxBlock);
    impulse.back() = 1.0f; // the filters ring loudest at the end of the block that takes it
    run (vst3, {impulse, impulse}, 2);

    auto bypassOn = make<HostParameterChanges>();
    bypassOn->add (bypass, 1.0);
    HostBlock on (maxBlock, 2, 2);
    ASSERT_EQ (vst3.process (on, bypassOn.get()), kResultTrue);
    run (vst3, {silence (48000), silence (48000)}, 2); // a second bypassed

    auto bypassOff = make<HostParameterChanges>();
    bypassOff->add (bypass, 0.0);
    HostBlock off (maxBlock, 2, 2);
    ASSERT_EQ (vst3.process (off, bypassOff.get()), kResultTrue);
    const auto after = run (vst3, {silence (4 * maxBlock), silence (4 * maxBlock)}, 2);
    for (size_t c = 0; c < 2; ++c)
    {
        EXPECT_LE (peak (off.out[c]), 1.0e-5f) << "channel " << c << ", the block leaving bypass";
        EXPECT_LE (peak (after[c]), 1.0e-5f) << "channel " << c << ", the blocks after it";
    }
}

// A normalised value that is no number changes nothing, whether the host sets it on the controller or automates
// it in a block; one beyond 0 or 1 is taken as the end of the range. The program parameter never holds a value
// outside [0, 1], and after all of it the plug-in saves a state that another instance takes and saves alike.
TEST_F (Vst3HostCalls, NonFiniteValuesChangeNothingAndValuesOutOfRangeAreLimited)
{
    Instance vst3;
    auto& controller = *vst3.controller;
    auto& component = *vst3.component;
    const auto own = ownParameters (controller);
    const auto program = parameterWithFlag (controller, Vst::ParameterInfo::kIsProgramChange);
    int32 lastProgram = 0;
    for (const auto& info : parameters (controller))
        if (info.id == program)
            lastProgram = info.stepCount;
    ASSERT_GT (lastProgram, 0);
    const auto standIns = midiControllerStandIns (controller);
    auto targets = own;
    targets.insert (targets.end(), standIns.begin(), standIns.end());

    struct Limit
    {
        double value, expected;
    };
    const Limit limits[] = {{1.0e300, 1.0}, {2.0, 1.0}, {-1.0e300, 0.0}, {-1.0, 0.0}};

    // Set on the controller, as a host's own editor or a generic parameter list does.
    for (const auto value : {nan, inf, -inf})
    {
        SCOPED_TRACE (testing::Message() << "setParamNormalized " << value);
        const auto values = valuesOf (controller);
        const auto state = savedBy (component);
        for (const auto id : targets)
            controller.setParamNormalized (id, value);
        EXPECT_TRUE (sameValues (valuesOf (controller), values));
        EXPECT_TRUE (sameState (savedBy (component), state));
    }

    for (const auto& [value, expected] : limits)
        for (const auto id : targets)
        {
            controller.setParamNormalized (id, value);
            EXPECT_EQ (controller.getParamNormalized (id), expected) << "setParamNormalized " << value << ", id " << id;
        }

    // Automated in blocks during playback, as a host reads its automation: each value goes to the processor in
    // the block's queues and to the controller, which shows it (and, while playing, leaves the processor to the
    // queues); what a block reports goes back to the controller. A block without changes follows, whose report
    // brings the controller the values a program selected on the way set.
    ASSERT_TRUE (vst3.start (SpeakerArr::kStereo, SpeakerArr::kStereo));
    Vst::ProcessContext playing{};
    playing.state = Vst::ProcessContext::kPlaying;
    playing.sampleRate = sampleRate;
    const auto playBlock = [&] (HostParameterChanges* changes)
    {
        auto reported = make<HostParameterChanges>();
        HostBlock block (maxBlock, 2, 2);
        block.data.processContext = &playing;
        EXPECT_EQ (vst3.process (block, changes, reported.get()), kResultTrue);
        return reported;
    };
    const auto automate = [&] (const std::vector<Vst::ParamID>& ids, double value)
    {
        auto changes = make<HostParameterChanges>();
        for (const auto id : ids)
            changes->add (id, value);
        const auto reported = playBlock (changes.get());
        for (const auto id : ids)
            controller.setParamNormalized (id, value);
        reported->sendTo (controller);
        playBlock (nullptr)->sendTo (controller);
        const auto held = controller.getParamNormalized (program);
        EXPECT_TRUE (held >= 0.0 && held <= 1.0) << "the program parameter holds " << held;
    };

    auto nonProgram = targets;
    nonProgram.erase (std::find (nonProgram.begin(), nonProgram.end(), program));

    // The program parameter alone first: a program it selects sets the others.
    for (const auto& [value, expected] : limits)
    {
        automate ({program}, value);
        EXPECT_EQ (controller.getParamNormalized (program), expected) << "program automated to " << value;
        EXPECT_EQ (savedProgram (component), expected == 1.0 ? lastProgram : 0) << "program automated to " << value;
    }

    for (const auto& ids : {std::vector<Vst::ParamID>{program}, nonProgram})
        for (const auto value : {inf, -inf, nan})
        {
            SCOPED_TRACE (testing::Message() << "automated to " << value << ", " << ids.size() << " parameters");
            const auto values = valuesOf (controller);
            const auto state = savedBy (component);
            automate (ids, value);
            EXPECT_TRUE (sameValues (valuesOf (controller), values));
            EXPECT_TRUE (sameState (savedBy (component), state));
        }

    // A value beyond the range leaves the processor as the end of the range does.
    for (const auto& [value, expected] : limits)
    {
        SCOPED_TRACE (testing::Message() << "automated to " << value);
        automate (nonProgram, value);
        const auto state = savedBy (component);
        for (const auto id : nonProgram)
            if (std::find (own.begin(), own.end(), id) != own.end())
                EXPECT_EQ (controller.getParamNormalized (id), expected) << "id " << id;
        automate (nonProgram, expected);
        EXPECT_TRUE (sameState (savedBy (component), state));
    }
    automate (nonProgram, nan);

    const auto state = savedBy (component);
    Instance fresh;
    EXPECT_EQ (load (*fresh.component, state), kResultTrue);
    EXPECT_TRUE (sameState (savedBy (*fresh.component), state));
}

// The program parameter's text names the program its value selects, for every value a host may show; a
// program's name reads back to a value that selects it; setting a value selects its program. A value that is
// no number has no text.
TEST_F (Vst3HostCalls, ProgramTextAgreesWithTheProgramItsValueSelects)
{
    Instance vst3;
    auto& controller = *vst3.controller;
    const auto program = parameterWithFlag (controller, Vst::ParameterInfo::kIsProgramChange);
    auto units = query<Vst::IUnitInfo> (&controller);
    ASSERT_NE (units, nullptr);
    Vst::ProgramListInfo list{};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    std::vector<std::string> names;
    for (int32 i = 0; i < list.programCount; ++i)
    {
        Vst::String128 name{};
        ASSERT_EQ (units->getProgramName (list.id, i, name), kResultOk);
        names.push_back (toUtf8 (name));
    }
    ASSERT_GT (names.size(), 1u);
    const auto numPrograms = static_cast<int> (names.size());

    std::vector<std::string> wrongTexts, wrongPrograms;
    for (int k = 0; k <= 480; ++k)
    {
        const auto value = k / 480.0;
        const auto expected = programFor (value, numPrograms);
        Vst::String128 text{};
        ASSERT_EQ (controller.getParamStringByValue (program, value, text), kResultOk) << value;
        if (toUtf8 (text) != names[static_cast<size_t> (expected)])
            wrongTexts.push_back (std::to_string (value) + " shows \"" + toUtf8 (text) + "\"");
        controller.setParamNormalized (program, value);
        if (const auto selected = savedProgram (*vst3.component); selected != expected)
            wrongPrograms.push_back (std::to_string (value) + " selects " + std::to_string (selected));
    }
    EXPECT_TRUE (wrongTexts.empty()) << wrongTexts.size() << " of 481 values name another program than they select, "
                                     << "the first: " << wrongTexts.front();
    EXPECT_TRUE (wrongPrograms.empty()) << wrongPrograms.size() << " values, the first: " << wrongPrograms.front();

    for (int i = 0; i < numPrograms; ++i)
    {
        auto name = toUtf16 (names[static_cast<size_t> (i)]);
        Vst::ParamValue value = -1.0;
        ASSERT_EQ (controller.getParamValueByString (program, name.data(), value), kResultOk) << names[i];
        EXPECT_EQ (programFor (value, numPrograms), i) << names[i] << " reads as " << value;
        controller.setParamNormalized (program, value);
        EXPECT_EQ (savedProgram (*vst3.component), i) << names[i] << " reads as " << value;
    }

    std::vector<std::string> shown;
    for (const auto& info : parameters (controller))
        for (const auto value : {nan, inf, -inf})
        {
            Vst::String128 text{};
            if (controller.getParamStringByValue (info.id, value, text) == kResultOk)
                shown.push_back (toUtf8 (info.title) + " at " + std::to_string (value) + " shows \"" + toUtf8 (text) +
                                 "\"");
        }
    EXPECT_TRUE (shown.empty()) << shown.size() << " texts of values that are no number, the first: " << shown.front()
                                << "; " << shown.back();
}

// A block longer than the set-up's largest is processed as the same audio in blocks of the set-up's size would
// be, and nothing is written past the client's buffers.
TEST_F (Vst3HostCalls, BlockLongerThanTheSetUpIsProcessedInPieces)
{
    const size_t lengths[] = {2048, 1553};
    Instance whole, pieces;
    ASSERT_TRUE (whole.start (SpeakerArr::kStereo, SpeakerArr::kStereo, maxBlock));
    ASSERT_TRUE (pieces.start (SpeakerArr::kStereo, SpeakerArr::kStereo, maxBlock));

    for (const auto length : lengths)
    {
        SCOPED_TRACE (length);
        const Channels input{sine (length, 220.0), sine (length, 330.0)};
        HostBlock block (static_cast<int32> (length), 2, 2, 0.5f);
        copyInto (block, input);
        EXPECT_EQ (whole.process (block), kResultTrue);
        EXPECT_TRUE (sameAudio (block.out, run (pieces, input, 2, maxBlock)));
    }
}

// Process data that no host should send: a negative number of samples is refused, inputs announced but missing
// are silence, a bus with a negative number of channels is survived. The outputs never keep the host's junk.
TEST_F (Vst3HostCalls, BrokenProcessDataIsRefusedOrSurvived)
{
    enum class Outcome
    {
        refused,
        silentOutputs, // the outputs of a silent input (a fresh instance's are zero), not necessarily an error
        survived
    };

    struct Case
    {
        const char* name;
        std::function<void (HostBlock&)> breakIt;
        Outcome outcome;
    };

    const Case cases[] = {
        {"numSamples -1", [] (HostBlock& b) { b.data.numSamples = -1; }, Outcome::refused},
        {"numSamples INT_MIN", [] (HostBlock& b) { b.data.numSamples = std::numeric_limits<int32>::min(); },
         Outcome::refused},
        {"one input bus at nullptr", [] (HostBlock& b) { b.data.inputs = nullptr; }, Outcome::silentOutputs},
        {"input bus of -1 channels", [] (HostBlock& b) { b.inputBus.numChannels = -1; }, Outcome::survived},
        {"output bus of -1 channels", [] (HostBlock& b) { b.outputBus.numChannels = -1; }, Outcome::survived},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instance vst3;
        ASSERT_TRUE (vst3.start (SpeakerArr::kStereo, SpeakerArr::kStereo));
        HostBlock block (64, 2, 2, 0.5f);
        copyInto (block, {sine (64, 220.0), sine (64, 330.0)});
        c.breakIt (block);
        const auto answer = vst3.process (block);

        if (c.outcome == Outcome::refused)
            EXPECT_NE (answer, kResultOk);
        if (c.outcome == Outcome::silentOutputs)
            EXPECT_TRUE (allZero (block.out));

        // The instance goes on as before.
        const auto tone = sine (maxBlock, 440.0);
        const auto output = run (vst3, {tone, tone}, 2);
        EXPECT_GT (peak (output[0]), 0.01f);
    }
}

// A set-up that cannot be had (a block of 2^31 - 1 samples, none, fewer than none; a sample rate that is no
// number, zero or negative) is refused or handled, and an ordinary set-up after it works as in a fresh instance.
TEST_F (Vst3HostCalls, ExtremeSetUpIsRefusedOrHandledAndAnOrdinaryOneWorksAfterIt)
{
    struct Case
    {
        const char* name;
        int32 maxSamplesPerBlock;
        double rate;
    };

    const Case cases[] = {
        {"2^31 - 1 samples", std::numeric_limits<int32>::max(), sampleRate},
        {"0 samples", 0, sampleRate},
        {"-1 samples", -1, sampleRate},
        {"INT_MIN samples", std::numeric_limits<int32>::min(), sampleRate},
        {"NaN Hz", maxBlock, nan},
        {"0 Hz", maxBlock, 0.0},
        {"-48000 Hz", maxBlock, -sampleRate},
    };

    const Channels tones{sine (4 * maxBlock, 220.0), sine (4 * maxBlock, 330.0)};
    Instance reference;
    ASSERT_TRUE (reference.start (SpeakerArr::kStereo, SpeakerArr::kStereo));
    const auto expected = run (reference, tones, 2);

    // An exception through the interface ends a host; here it fails the case and the next one runs.
    const auto withoutException = [] (const std::function<tresult()>& call)
    {
        try
        {
            return call();
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << "an exception through the interface: " << e.what();
            return tresult (kInternalError);
        }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instance vst3;
        Vst::SpeakerArrangement stereo = SpeakerArr::kStereo;
        ASSERT_EQ (vst3.processor->setBusArrangements (&stereo, 1, &stereo, 1), kResultTrue);
        for (auto direction : {Vst::kInput, Vst::kOutput})
            ASSERT_EQ (vst3.component->activateBus (Vst::kAudio, direction, 0, true), kResultTrue);

        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, c.maxSamplesPerBlock, c.rate};
        if (withoutException ([&] { return vst3.processor->setupProcessing (setup); }) == kResultTrue)
        {
            EXPECT_EQ (withoutException ([&] { return vst3.component->setActive (true); }), kResultOk);
            if (c.maxSamplesPerBlock == maxBlock) // a rate that is taken must give sound that is a number
            {
                HostBlock block (64, 2, 2);
                copyInto (block, {sine (64, 220.0), sine (64, 330.0)});
                vst3.process (block);
                for (const auto& channel : block.out)
                    EXPECT_TRUE (
                        std::all_of (channel.begin(), channel.end(), [] (float x) { return std::isfinite (x); }));
            }
            vst3.component->setActive (false);
        }

        Vst::ProcessSetup ordinary{Vst::kRealtime, Vst::kSample32, maxBlock, sampleRate};
        ASSERT_EQ (vst3.processor->setupProcessing (ordinary), kResultTrue);
        ASSERT_EQ (vst3.component->setActive (true), kResultOk);
        EXPECT_TRUE (sameAudio (run (vst3, tones, 2), expected));
        vst3.component->setActive (false);
    }
}

// The plug-in has no double precision: a set-up asking for it is refused, and a block of doubles is refused with
// its outputs silenced, never read or written as floats.
TEST_F (Vst3HostCalls, DoublePrecisionIsRefusedAndItsOutputsSilenced)
{
    Instance vst3;
    Vst::SpeakerArrangement stereo = SpeakerArr::kStereo;
    ASSERT_EQ (vst3.processor->setBusArrangements (&stereo, 1, &stereo, 1), kResultTrue);
    for (auto direction : {Vst::kInput, Vst::kOutput})
        ASSERT_EQ (vst3.component->activateBus (Vst::kAudio, direction, 0, true), kResultTrue);
    EXPECT_EQ (vst3.processor->canProcessSampleSize (Vst::kSample64), kResultFalse);
    Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample64, maxBlock, sampleRate};
    EXPECT_EQ (vst3.processor->setupProcessing (setup), kResultFalse);
    ASSERT_EQ (vst3.component->setActive (true), kResultOk); // a host that goes on as if it had been taken

    constexpr int32 length = 64;
    std::vector<std::vector<double>> in (2, std::vector<double> (length)), out (2, std::vector<double> (length, 0.25));
    for (int32 i = 0; i < length; ++i)
        in[0][static_cast<size_t> (i)] = in[1][static_cast<size_t> (i)] = std::sin (0.1 * i);
    double* inPointers[] = {in[0].data(), in[1].data()};
    double* outPointers[] = {out[0].data(), out[1].data()};
    Vst::AudioBusBuffers inputBus{}, outputBus{};
    inputBus.numChannels = outputBus.numChannels = 2;
    inputBus.channelBuffers64 = inPointers;
    outputBus.channelBuffers64 = outPointers;
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample64;
    data.numSamples = length;
    data.numInputs = data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;

    EXPECT_NE (vst3.processor->process (data), kResultOk);
    for (const auto& channel : out)
    {
        const auto written = std::count_if (channel.begin(), channel.end(), [] (double x) { return x != 0.0; });
        EXPECT_EQ (written, 0) << "samples not zero, the second is " << channel[1];
    }
    vst3.component->setActive (false);
}

// MIDI mapping answers only for the one event bus, the 16 channels and the controllers VST3 counts, each with a
// parameter the controller lists; unit info only for the units there are.
TEST_F (Vst3HostCalls, MidiMappingAndUnitInfoRefuseIndicesOutOfRange)
{
    Instance vst3;
    auto mapping = query<Vst::IMidiMapping> (vst3.controller.get());
    auto units = query<Vst::IUnitInfo> (vst3.controller.get());
    ASSERT_NE (mapping, nullptr);
    ASSERT_NE (units, nullptr);

    std::set<Vst::ParamID> listed;
    for (const auto& info : parameters (*vst3.controller))
        listed.insert (info.id);

    struct Query
    {
        int32 bus;
        int16 channel;
        Vst::CtrlNumber controller;
    };
    const Query outOfRange[] = {
        {0, 16, 7},         {0, -1, 7},    {0, 32767, 7},  {0, -32768, 7}, {0, 0, Vst::kCountCtrlNumber},
        {0, 0, -1},         {0, 0, 32767}, {0, 0, -32768}, {1, 0, 7},      {-1, 0, 7},
        {0x7fffffff, 0, 7},
    };
    for (const auto& q : outOfRange)
    {
        Vst::ParamID id = 12345;
        EXPECT_EQ (mapping->getMidiControllerAssignment (q.bus, q.channel, q.controller, id), kResultFalse)
            << "bus " << q.bus << ", channel " << q.channel << ", controller " << q.controller << " answers " << id;
    }

    for (int16 channel = 0; channel < 16; ++channel)
        for (Vst::CtrlNumber number = 0; number < Vst::kCountCtrlNumber; ++number)
        {
            Vst::ParamID id = Vst::kNoParamId;
            ASSERT_EQ (mapping->getMidiControllerAssignment (0, channel, number, id), kResultTrue);
            ASSERT_EQ (listed.count (id), 1u) << "channel " << channel << ", controller " << number;
        }

    for (const auto index : {std::numeric_limits<int32>::min(), -1, std::numeric_limits<int32>::max()})
    {
        Vst::UnitInfo info{};
        EXPECT_EQ (units->getUnitInfo (index, info), kResultFalse) << index;
    }
    Vst::UnitInfo root{};
    EXPECT_EQ (units->getUnitInfo (0, root), kResultTrue);
}

// An arrangement is taken and then reported as taken, or refused and nothing changes: an empty input (whose
// processing hears silence), a speaker mask with its top bit set, more input buses than the plug-in has,
// negative counts, an array the count says is there and is not.
TEST_F (Vst3HostCalls, BusArrangementsAreTakenAsReportedOrRefusedUnchanged)
{
    {
        SCOPED_TRACE ("empty input");
        Instance vst3;
        Vst::SpeakerArrangement empty = SpeakerArr::kEmpty, stereo = SpeakerArr::kStereo;
        if (vst3.processor->setBusArrangements (&empty, 1, &stereo, 1) == kResultTrue)
        {
            Vst::SpeakerArrangement input = 1, output = 0;
            ASSERT_EQ (vst3.processor->getBusArrangement (Vst::kInput, 0, input), kResultTrue);
            ASSERT_EQ (vst3.processor->getBusArrangement (Vst::kOutput, 0, output), kResultTrue);
            EXPECT_EQ (input, SpeakerArr::kEmpty);
            EXPECT_EQ (output, SpeakerArr::kStereo);

            ASSERT_TRUE (vst3.start (SpeakerArr::kEmpty, SpeakerArr::kStereo));
            for (const int32 numInputChannels : {0, 2}) // a host may pass its buffers all the same
            {
                HostBlock block (maxBlock, numInputChannels, 2, 0.5f);
                copyInto (block, Channels (static_cast<size_t> (numInputChannels), sine (maxBlock, 220.0)));
                vst3.process (block);
                EXPECT_TRUE (allZero (block.out)) << "an input bus of " << numInputChannels << " channels";
            }
        }
    }

    struct Case
    {
        const char* name;
        std::function<tresult (Vst::IAudioProcessor&)> call;
        bool answersFalse; // else: any answer but kResultOk
    };
    const auto arrange = [] (std::vector<Vst::SpeakerArrangement> ins, std::vector<Vst::SpeakerArrangement> outs)
    {
        return [=] (Vst::IAudioProcessor& p) mutable
        { return p.setBusArrangements (ins.data(), int32 (ins.size()), outs.data(), int32 (outs.size())); };
    };
    constexpr auto topBit = Vst::SpeakerArrangement (1) << 63;
    Vst::SpeakerArrangement stereo = SpeakerArr::kStereo;

    const Case cases[] = {
        {"input with bit 63", arrange ({SpeakerArr::kStereo | topBit}, {SpeakerArr::kStereo}), true},
        {"output with bit 63", arrange ({SpeakerArr::kMono}, {SpeakerArr::kStereo | topBit}), true},
        {"a lone centre speaker, which converts to mono", arrange ({Vst::kSpeakerC}, {SpeakerArr::kStereo}), true},
        {"two input buses", arrange ({SpeakerArr::kStereo, SpeakerArr::kStereo}, {SpeakerArr::kStereo}), true},
        {"two output buses", arrange ({SpeakerArr::kStereo}, {SpeakerArr::kStereo, SpeakerArr::kStereo}), true},
        {"numIns -1", [&] (Vst::IAudioProcessor& p) { return p.setBusArrangements (&stereo, -1, &stereo, 1); }, false},
        {"numOuts -1", [&] (Vst::IAudioProcessor& p) { return p.setBusArrangements (&stereo, 1, &stereo, -1); }, false},
        {"null inputs, numIns 1",
         [&] (Vst::IAudioProcessor& p) { return p.setBusArrangements (nullptr, 1, &stereo, 1); }, false},
        {"null outputs, numOuts 1",
         [&] (Vst::IAudioProcessor& p) { return p.setBusArrangements (&stereo, 1, nullptr, 1); }, false},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instance vst3;
        // A layout unlike the default, so that a change shows.
        Vst::SpeakerArrangement mono = SpeakerArr::kMono;
        ASSERT_EQ (vst3.processor->setBusArrangements (&mono, 1, &stereo, 1), kResultTrue);

        const auto answer = c.call (*vst3.processor);
        if (c.answersFalse)
            EXPECT_EQ (answer, kResultFalse);
        else
            EXPECT_NE (answer, kResultOk);

        Vst::SpeakerArrangement input = 0, output = 0;
        ASSERT_EQ (vst3.processor->getBusArrangement (Vst::kInput, 0, input), kResultTrue);
        ASSERT_EQ (vst3.processor->getBusArrangement (Vst::kOutput, 0, output), kResultTrue);
        EXPECT_EQ (input, SpeakerArr::kMono);
        EXPECT_EQ (output, SpeakerArr::kStereo);
    }
}

// The message a JUCE controller sends its component carries the controller's address. A component takes only an
// address a controller of this plug-in sent it: numbers, junk and a controller that is gone are ignored, and the
// component goes on processing and saving. The real message, forwarded by a host between the two, is taken.
TEST_F (Vst3HostCalls, NotifyTakesOnlyTheAddressOfALiveController)
{
    constexpr auto tag = "JuceVST3EditController";
    const auto messageWith = [&] (int64 address)
    {
        auto message = make<HostMessage>();
        message->setMessageID (tag);
        message->attributes->setInt (tag, address);
        return Ptr<Vst::IMessage> (message.release());
    };

    const auto tones = Channels{sine (2 * maxBlock, 220.0), sine (2 * maxBlock, 330.0)};
    Instance untouched;
    ASSERT_TRUE (untouched.start (SpeakerArr::kStereo, SpeakerArr::kStereo));
    const auto expectedOutput = run (untouched, tones, 2);
    const auto expectedState = savedBy (*untouched.component);

    const auto goneController = []
    {
        void* object = nullptr;
        EXPECT_EQ (Vst3Library::get().factory->createInstance (controllerId, Vst::IEditController::iid, &object),
                   kResultOk);
        auto* controller = static_cast<Vst::IEditController*> (object);
        controller->initialize (HostApplication::get());
        const auto address = static_cast<int64> (reinterpret_cast<std::intptr_t> (controller));
        controller->terminate();
        controller->release();
        return address;
    };
    std::vector<unsigned char> junk (4096, 0x5a);

    struct Case
    {
        const char* name;
        std::function<Ptr<Vst::IMessage>()> message;
    };
    struct WithoutAttributes : HostMessage
    {
        Vst::IAttributeList* PLUGIN_API getAttributes() override { return nullptr; }
    };
    const Case cases[] = {
        {"address 1", [&] { return messageWith (1); }},
        {"address 0x10", [&] { return messageWith (0x10); }},
        {"address 0x1000", [&] { return messageWith (0x1000); }},
        {"address of junk",
         [&] { return messageWith (static_cast<int64> (reinterpret_cast<std::intptr_t> (junk.data()))); }},
        {"address of a released controller", [&] { return messageWith (goneController()); }},
        {"no attributes",
         [&]
         {
             auto message = make<WithoutAttributes>();
             message->setMessageID (tag);
             return Ptr<Vst::IMessage> (message.release());
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Vst3Instance vst3 (HostApplication::get(), false);
        auto point = query<Vst::IConnectionPoint> (vst3.component.get());
        ASSERT_NE (point, nullptr);
        auto message = c.message();
        point->notify (message.get());

        ASSERT_TRUE (vst3.start (SpeakerArr::kStereo, SpeakerArr::kStereo));
        EXPECT_TRUE (sameAudio (run (vst3, tones, 2), expectedOutput));
        EXPECT_TRUE (sameState (savedBy (*vst3.component), expectedState));
    }

    // A host that puts its own connection point between the two: the controller introduces itself to it, and
    // the host forwards the message to the component.
    struct CapturingPoint : HostObject<Vst::IConnectionPoint>
    {
        Ptr<Vst::IMessage> message;
        tresult PLUGIN_API connect (IConnectionPoint*) override { return kResultOk; }
        tresult PLUGIN_API disconnect (IConnectionPoint*) override { return kResultOk; }
        tresult PLUGIN_API notify (Vst::IMessage* received) override
        {
            received->addRef();
            message.reset (received);
            return kResultOk;
        }
    };

    Vst3Instance vst3 (HostApplication::get(), false);
    auto hostPoint = make<CapturingPoint>();
    auto controllerPoint = query<Vst::IConnectionPoint> (vst3.controller.get());
    auto componentPoint = query<Vst::IConnectionPoint> (vst3.component.get());
    ASSERT_EQ (vst3.controller->getParameterCount(), 0);
    controllerPoint->connect (hostPoint.get());
    ASSERT_NE (hostPoint->message, nullptr);
    EXPECT_STREQ (hostPoint->message->getMessageID(), tag);
    componentPoint->notify (hostPoint->message.get());
    EXPECT_EQ (vst3.controller->getParameterCount(), untouched.controller->getParameterCount());

    // A host that forwards the message to a second component as well: the controller keeps serving the first
    // one, whose processor its parameters belong to, also once that component is gone.
    {
        Vst3Instance other (HostApplication::get(), false);
        query<Vst::IConnectionPoint> (other.component.get())->notify (hostPoint->message.get());

        componentPoint->disconnect (nullptr);
        componentPoint.reset();
        vst3.processor.reset();
        vst3.component->terminate();
        vst3.component.reset();

        const auto cutoff = parameterTitled (*vst3.controller, "Cutoff L");
        EXPECT_EQ (vst3.controller->setParamNormalized (cutoff, 0.2), kResultOk);
        EXPECT_EQ (vst3.controller->getParamNormalized (cutoff), 0.2);
    }
    controllerPoint->disconnect (hostPoint.get());
}

// Parameter changes whose counts promise more than the host gives: reading stops at the first queue or point
// the host cannot give, so that the block is not held up by two billion questions.
TEST_F (Vst3HostCalls, ParameterChangesAreReadOnlyAsFarAsTheHostGivesThem)
{
    struct EndlessQueue : HostObject<Vst::IParamValueQueue>
    {
        Vst::ParamID id;
        int64 asked = 0;
        explicit EndlessQueue (Vst::ParamID parameter) : id (parameter) {}
        Vst::ParamID PLUGIN_API getParameterId() override { return id; }
        int32 PLUGIN_API getPointCount() override { return 0x7fffffff; }
        tresult PLUGIN_API getPoint (int32, int32&, Vst::ParamValue&) override
        {
            ++asked;
            return kResultFalse;
        }
        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }
    };

    struct EndlessChanges : HostObject<Vst::IParameterChanges>
    {
        Ptr<EndlessQueue> queue; // the one queue it gives, or none
        int64 asked = 0;
        int32 PLUGIN_API getParameterCount() override { return queue != nullptr ? 1 : 0x7fffffff; }
        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32) override
        {
            ++asked;
            return queue.get();
        }
        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }
    };

    Instance vst3;
    ASSERT_TRUE (vst3.start (SpeakerArr::kStereo, SpeakerArr::kStereo));
    const auto cutoff = parameterTitled (*vst3.controller, "Cutoff L");
    const auto standIn = parameterTitled (*vst3.controller, "MIDI CC 0|1");

    {
        SCOPED_TRACE ("2^31 - 1 queues, none given");
        auto changes = make<EndlessChanges>();
        HostBlock block (64, 2, 2);
        vst3.process (block, changes.get());
        EXPECT_LE (changes->asked, 1);
    }

    for (const auto id : {cutoff, standIn})
    {
        SCOPED_TRACE (testing::Message() << "2^31 - 1 points, none given, parameter " << id);
        auto changes = make<EndlessChanges>();
        changes->queue = make<EndlessQueue> (id);
        HostBlock block (64, 2, 2);
        vst3.process (block, changes.get());
        EXPECT_LE (changes->queue->asked, 1);
    }
}

// Input events whose count promises more than the host gives, or far more than a block can use, and data
// events whose bytes are missing or whose size is no int: reading stops at the first event the host cannot
// give and at a bound of its own, and the block is processed.
TEST_F (Vst3HostCalls, InputEventsAreReadOnlyAsFarAsTheHostGivesThem)
{
    struct HostEvents : HostObject<Vst::IEventList>
    {
        int32 claimed = 0x7fffffff;
        int32 given = 0; // events the host can give, each a note or the data event below
        std::optional<Vst::DataEvent> data;
        int64 asked = 0;

        int32 PLUGIN_API getEventCount() override { return claimed; }
        tresult PLUGIN_API getEvent (int32 index, Vst::Event& e) override
        {
            ++asked;
            if (index < 0 || index >= given)
                return kResultFalse;
            e = {};
            e.sampleOffset = index % 64;
            if (data)
            {
                e.type = Vst::Event::kDataEvent;
                e.data = *data;
            }
            else
            {
                e.type = Vst::Event::kNoteOnEvent;
                e.noteOn.pitch = static_cast<int16> (index % 128);
                e.noteOn.velocity = 0.5f;
            }
            return kResultOk;
        }
        tresult PLUGIN_API addEvent (Vst::Event&) override { return kResultFalse; }
    };

    Instance vst3;
    ASSERT_TRUE (vst3.start (SpeakerArr::kStereo, SpeakerArr::kStereo));
    const uint8 bytes[] = {0xf0, 0x7e, 0x7f, 0x06, 0x01, 0xf7};

    const auto run = [&vst3] (HostEvents& events)
    {
        HostBlock block (64, 2, 2, 0.5f);
        block.data.inputEvents = &events;
        EXPECT_EQ (vst3.process (block), kResultOk);
        for (const auto& channel : block.out)
            for (const auto sample : channel)
                ASSERT_TRUE (std::isfinite (sample) && sample != 0.5f);
    };

    {
        SCOPED_TRACE ("2^31 - 1 events, none given");
        auto events = make<HostEvents>();
        run (*events);
        EXPECT_LE (events->asked, 1);
    }
    {
        SCOPED_TRACE ("a million notes in one block");
        auto events = make<HostEvents>();
        events->claimed = events->given = 1000000;
        run (*events);
        EXPECT_LE (events->asked, 4096);
    }
    for (const auto& [name, data] : {std::pair{"bytes missing", Vst::DataEvent{6, Vst::DataEvent::kMidiSysEx, nullptr}},
                                     std::pair{"a size of 2^32 - 1", Vst::DataEvent{0xffffffff, 0, bytes}},
                                     std::pair{"a size of 2^31", Vst::DataEvent{0x80000000, 0, bytes}},
                                     std::pair{"an ordinary message", Vst::DataEvent{6, 0, bytes}}})
    {
        SCOPED_TRACE (name);
        auto events = make<HostEvents>();
        events->claimed = events->given = 1;
        events->data = data;
        run (*events);
    }
}

// The controller's parameters by index: one outside the list is refused, not looked up (the SDK's list throws
// std::out_of_range through the interface).
TEST_F (Vst3HostCalls, ParameterInfoOutsideTheListIsRefused)
{
    Instance vst3;
    ASSERT_NE (vst3.controller, nullptr);
    const auto count = vst3.controller->getParameterCount();
    ASSERT_GT (count, 0);

    for (const auto index :
         {-1, count, count + 1, std::numeric_limits<int32>::max(), std::numeric_limits<int32>::min()})
    {
        SCOPED_TRACE (index);
        Vst::ParameterInfo info{};
        EXPECT_EQ (vst3.controller->getParameterInfo (index, info), kResultFalse);
    }

    Vst::ParameterInfo last{};
    EXPECT_EQ (vst3.controller->getParameterInfo (count - 1, last), kResultOk);
}

// A wider arrangement taken while the plug-in is not active needs more channels than the buffers held, and a
// host may process at once: the block is processed within the buffers, whatever was prepared before.
TEST_F (Vst3HostCalls, ArrangementTakenWithoutActivationIsProcessedWithinTheBuffers)
{
    struct Case
    {
        const char* name;
        std::function<void (Vst3Instance&)> before;
        Vst::SpeakerArrangement input, output;
    };
    const auto setUpAndCycle = [] (Vst3Instance& vst3)
    {
        Vst::SpeakerArrangement mono = SpeakerArr::kMono;
        ASSERT_EQ (vst3.processor->setBusArrangements (&mono, 1, &mono, 1), kResultTrue);
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, maxBlock, sampleRate};
        ASSERT_EQ (vst3.processor->setupProcessing (setup), kResultTrue);
        ASSERT_EQ (vst3.component->setActive (true), kResultOk);
        ASSERT_EQ (vst3.component->setActive (false), kResultOk);
    };
    const Case cases[] = {
        {"5.1 input right after initialising", [] (Vst3Instance&) {}, SpeakerArr::k51, SpeakerArr::kStereo},
        {"stereo after a mono set-up and activation", setUpAndCycle, SpeakerArr::kStereo, SpeakerArr::kStereo},
        {"5.1 input after a mono set-up and activation", setUpAndCycle, SpeakerArr::k51, SpeakerArr::kStereo},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instance vst3;
        c.before (vst3);
        auto input = c.input, output = c.output;
        ASSERT_EQ (vst3.processor->setBusArrangements (&input, 1, &output, 1), kResultTrue);
        for (auto direction : {Vst::kInput, Vst::kOutput})
            ASSERT_EQ (vst3.component->activateBus (Vst::kAudio, direction, 0, true), kResultTrue);

        const auto inputChannels = Vst::SpeakerArr::getChannelCount (c.input);
        HostBlock block (256, inputChannels, 2, 0.5f);
        copyInto (block, Channels (static_cast<size_t> (inputChannels), sine (256, 220.0)));
        EXPECT_EQ (vst3.process (block), kResultOk);
        for (const auto& channel : block.out)
            for (const auto sample : channel)
                ASSERT_TRUE (std::isfinite (sample) && sample != 0.5f);
    }
}

// A text read as a value gives a normalised value a host can hand back, or nothing: the MIDI controllers'
// stand-ins read any number. No text at all is refused.
TEST_F (Vst3HostCalls, TextReadAsAValueIsANormalisedValueOrNothing)
{
    Instance vst3;
    const std::u16string texts[] = {u"",   u"nan",  u"inf", u"-inf", u"1e400", u"-1e400", u"abc", u"100 Hz",
                                    u"4x", u"-100", u"100", u"1e30", u"0.25",  u"On",     u"-0",  u"20 kHz"};
    const auto count = vst3.controller->getParameterCount();

    for (int32 index = 0; index < count; ++index)
    {
        Vst::ParameterInfo info{};
        ASSERT_EQ (vst3.controller->getParameterInfo (index, info), kResultOk);
        for (auto text : texts)
        {
            Vst::ParamValue value = -7.0;
            if (vst3.controller->getParamValueByString (info.id, reinterpret_cast<Vst::TChar*> (text.data()), value) ==
                kResultOk)
                ASSERT_TRUE (std::isfinite (value) && value >= 0.0 && value <= 1.0)
                    << "parameter " << info.id << ": " << value;
        }
        Vst::ParamValue value = 0.0;
        Vst::String128 string{};
        EXPECT_NE (vst3.controller->getParamValueByString (info.id, nullptr, value), kResultOk);
        EXPECT_NE (vst3.controller->getParamStringByValue (info.id, 0.5, nullptr), kResultOk);
        EXPECT_EQ (vst3.controller->getParamStringByValue (info.id, 0.5, string), kResultOk);
    }
}

// A state is written whole to a stream that takes little at a time, and reads back to the same state.
TEST_F (Vst3HostCalls, StateIsWrittenWholeToAStreamThatTakesLittleAtATime)
{
    struct SippingStream : MemoryStream
    {
        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
        {
            return MemoryStream::write (buffer, std::min (numBytes, 100), numBytesWritten);
        }
    };

    Instance vst3;
    vst3.controller->setParamNormalized (parameterTitled (*vst3.controller, "Cutoff L"), 0.3);
    const auto expected = savedBy (*vst3.component);

    auto sipping = make<SippingStream>();
    EXPECT_EQ (vst3.component->getState (sipping.get()), kResultOk);
    EXPECT_TRUE (sameState (sipping->data, expected));

    Instance fresh;
    auto back = make<MemoryStream>();
    back->data = sipping->data;
    EXPECT_EQ (fresh.component->setState (back.get()), kResultOk);
    EXPECT_TRUE (sameState (savedBy (*fresh.component), expected));
}

// The tail in samples at any rate the set-up takes: two seconds of samples, kept below the infinite tail.
TEST_F (Vst3HostCalls, TailInSamplesDoesNotWrapAtHighRates)
{
    const struct
    {
        double rate;
        uint32 tail;
    } cases[] = {{48000.0, 96000u}, {1.5e9, 3000000000u}, {2.6e10, Vst::kInfiniteTail - 1}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        Instance vst3;
        Vst::ProcessSetup setup{Vst::kRealtime, Vst::kSample32, maxBlock, c.rate};
        ASSERT_EQ (vst3.processor->setupProcessing (setup), kResultTrue);
        EXPECT_EQ (vst3.processor->getTailSamples(), c.tail);
    }
}
} // namespace
