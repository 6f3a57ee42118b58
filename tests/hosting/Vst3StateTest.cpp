// Hostile VST3 states: the built plug-in, loaded as a host loads it, is handed crafted blocks and streams
// through IComponent::setState, as a .vstpreset or a project file reaches it. A block is either taken whole
// (kResultTrue, and the plug-in then saves what it was given) or refused (kResultFalse, and the plug-in saves
// what it saved before); nothing crashes, hangs, overflows or allocates without bound on the way.

#include "Qrv7AudioProcessor.h"
#include "Vst3SdkHost.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ibstream.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

juce::AudioProcessor* createPluginFilter();

namespace
{
using namespace Steinberg;
using namespace vst3host;
using Bytes = std::vector<char>;

Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

Bytes raw (const std::string& text)
{
    return Bytes (text.begin(), text.end());
}

// Text as the framework's binary streams write it: the bytes and a closing zero.
Bytes zeroEnded (const std::string& text)
{
    return raw (text) + Bytes (1, 0);
}

Bytes byte (int value)
{
    return Bytes (1, static_cast<char> (value));
}

Bytes littleEndian64 (std::uint64_t value)
{
    Bytes bytes (8);
    for (size_t i = 0; i < 8; ++i)
        bytes[i] = static_cast<char> (value >> (8 * i));
    return bytes;
}

// The framework's compressed integer: the count of the bytes that follow, then those bytes little-endian.
Bytes compressedInt (std::uint32_t value)
{
    Bytes bytes (1, 0);
    for (; value > 0; value >>= 8)
        bytes.push_back (static_cast<char> (value & 0xff));
    bytes[0] = static_cast<char> (bytes.size() - 1);
    return bytes;
}

// The client's private section after the plug-in's part: eight zero bytes, the private data (a tree as
// ValueTree::writeToStream writes it), its size and the identifier.
const std::string identifier = "JUCEPrivateData";

Bytes section (const Bytes& privateData, std::optional<std::uint64_t> statedSize = {})
{
    return littleEndian64 (0) + privateData + littleEndian64 (statedSize.value_or (privateData.size())) +
           raw (identifier);
}

Bytes treeOf (const juce::NamedValueSet& properties)
{
    juce::ValueTree tree (identifier.c_str());
    for (const auto& property : properties)
        tree.setProperty (property.name, property.value, nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);
    return Bytes (static_cast<const char*> (out.getData()),
                  static_cast<const char*> (out.getData()) + out.getDataSize());
}

Bytes bypassTree (bool bypassed)
{
    return treeOf ({{"Bypass", bypassed}});
}

// A tree of this many children, each the only child of the one before.
Bytes nestedTree (int depth)
{
    const auto level = compressedInt (1) + zeroEnded ("c") + compressedInt (0);
    Bytes tree = zeroEnded (identifier) + compressedInt (0);
    for (int i = 0; i < depth; ++i)
        tree.insert (tree.end(), level.begin(), level.end());
    return tree + compressedInt (0);
}

// The processor's own part of a state: what it saves with a factory program, or that block padded with
// zero bytes (after the text's closing zero, where a restore stops reading) to a length.
Bytes pluginPart (int program, size_t paddedTo = 0)
{
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    processor->setCurrentProgram (program);
    juce::MemoryBlock block;
    processor->getStateInformation (block);
    Bytes part (static_cast<const char*> (block.getData()),
                static_cast<const char*> (block.getData()) + block.getSize());
    part.resize (std::max (part.size(), paddedTo), 0);
    return part;
}

// What the VST3 plug-in saves with a factory program and the bypass on or off.
Bytes saved (int program, bool bypassed)
{
    return pluginPart (program) + section (bypassTree (bypassed));
}

size_t largestSection()
{
    return section (bypassTree (true)).size();
}

// A host's stream over a block, with the behaviours the VST3 interfaces allow a host (or a broken one).
struct HostStream final : IBStream, ISizeableStream
{
    Bytes data;
    size_t position = 0;

    int32 mostPerRead = std::numeric_limits<int32>::max();
    bool sizeable = true;
    std::optional<int64> statedSize;  // what getStreamSize answers instead of the true size
    std::optional<size_t> failsFrom;  // reads from this position on fail and read nothing
    tresult answerAtEnd = kResultOk;  // a read at the end reads nothing and answers this
    bool failsShortReads = false;     // a read that gives fewer bytes than asked for answers failure
    bool claimsMoreThanAsked = false; // a read reports one byte more than it was asked for
    bool seekFails = false;
    bool endless = false; // every read gives all it is asked for
    size_t bytesGiven = 0;

    explicit HostStream (Bytes initial = {}) : data (std::move (initial)) {}

    tresult PLUGIN_API queryInterface (const TUID iid, void** object) override
    {
        if (FUnknownPrivate::iidEqual (iid, IBStream::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid))
            *object = static_cast<IBStream*> (this);
        else if (sizeable && FUnknownPrivate::iidEqual (iid, ISizeableStream::iid))
            *object = static_cast<ISizeableStream*> (this);
        else
            return (*object = nullptr, kNoInterface);
        addRef();
        return kResultOk;
    }

    // The stream lives on the test's stack: the count is kept, never acted on.
    uint32 PLUGIN_API addRef() override { return ++references; }
    uint32 PLUGIN_API release() override { return --references; }

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        if (numBytesRead != nullptr)
            *numBytesRead = 0;
        if (numBytes < 0 || (failsFrom && position >= *failsFrom))
            return kResultFalse;

        auto available = endless ? static_cast<size_t> (numBytes) : data.size() - position;
        if (failsFrom)
            available = std::min (available, *failsFrom - position);
        const auto count = std::min ({static_cast<size_t> (numBytes), static_cast<size_t> (mostPerRead), available});

        if (count == 0)
            return answerAtEnd;

        if (endless)
            std::memset (buffer, 'A', count);
        else
            std::memcpy (buffer, data.data() + position, count);

        position += count;
        bytesGiven += count;
        if (numBytesRead != nullptr)
            *numBytesRead = claimsMoreThanAsked && numBytes < std::numeric_limits<int32>::max()
                                ? numBytes + 1
                                : static_cast<int32> (count);
        return failsShortReads && count < static_cast<size_t> (numBytes) ? kResultFalse : kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        const auto bytes = static_cast<const char*> (buffer);
        data.resize (std::max (data.size(), position + static_cast<size_t> (numBytes)));
        std::copy (bytes, bytes + numBytes, data.begin() + static_cast<std::ptrdiff_t> (position));
        position += static_cast<size_t> (numBytes);
        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;
        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 offset, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekSet   ? 0
                          : mode == kIBSeekCur ? static_cast<int64> (position)
                                               : static_cast<int64> (data.size());
        if (seekFails || base + offset < 0)
            return kResultFalse;
        position = static_cast<size_t> (base + offset);
        if (result != nullptr)
            *result = static_cast<int64> (position);
        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* result) override
    {
        *result = static_cast<int64> (position);
        return kResultOk;
    }

    tresult PLUGIN_API getStreamSize (int64& size) override
    {
        size = statedSize.value_or (static_cast<int64> (data.size()));
        return kResultOk;
    }

    tresult PLUGIN_API setStreamSize (int64 size) override
    {
        data.resize (static_cast<size_t> (size));
        return kResultOk;
    }

private:
    uint32 references = 1;
};

Bytes savedBy (Vst::IComponent& component)
{
    HostStream out;
    EXPECT_EQ (component.getState (&out), kResultOk);
    return out.data;
}

// One hostile block or stream behaviour. A row whose expected state is empty must be refused.
struct Row
{
    const char* name;
    std::function<Bytes()> block;
    std::function<void (HostStream&)> behaviour;
    std::function<Bytes()> savedAfter;
};

// Rows print as their names.
void PrintTo (const Row& row, std::ostream* out)
{
    *out << row.name;
}

const auto plainStream = [] (HostStream&) {};
const auto refused = [] { return Bytes(); };
const auto program5BypassOn = [] { return saved (5, true); };
const auto program5BypassOff = [] { return saved (5, false); };
const auto program5KeepingBypass = program5BypassOn; // every row starts with the bypass on

template <typename Behaviour>
Row streamRow (const char* name, Behaviour behaviour, bool taken)
{
    return {name, program5BypassOff, behaviour, taken ? std::function<Bytes()> (program5BypassOff) : refused};
}

const Row rows[] = {
    // Blocks ending with the identifier whose stated section size does not fit inside them.
    {"EightBytesAndTheIdentifier", [] { return raw ("AAAAAAAA") + raw (identifier); }, plainStream, refused},
    {"StateThenSizeOfAMillion", [] { return pluginPart (5) + littleEndian64 (1000000) + raw (identifier); },
     plainStream, refused},
    {"SizePointing72BytesPastTheBlock",
     [] { return pluginPart (5) + section (bypassTree (false), std::uint64_t (0) - (72 + 23)); }, plainStream, refused},
    {"SizeOneByteMoreThanTheBlockHolds",
     []
     {
         const auto part = pluginPart (5);
         return part + section (bypassTree (false), part.size() + bypassTree (false).size() + 1);
     },
     plainStream, refused},

    // Well-framed private data whose nesting, counts and lengths claim far more than the block holds.
    {"TwoHundredThousandNestedChildren", [] { return pluginPart (5) + section (nestedTree (200000)); }, plainStream,
     refused},
    {"PropertyCountOf2To31AndNothingAfter",
     [] { return pluginPart (5) + section (zeroEnded (identifier) + compressedInt (0x7fffffff)); }, plainStream,
     refused},
    {"ArrayOf2To31Elements",
     []
     {
         return pluginPart (5) + section (zeroEnded (identifier) + compressedInt (1) + zeroEnded ("Bypass") +
                                          compressedInt (6) + byte (7) + compressedInt (0x7fffffff));
     },
     plainStream, refused},
    {"ChildCountOf0x5555554f",
     [] { return pluginPart (5) + section (zeroEnded (identifier) + compressedInt (0) + compressedInt (0x5555554f)); },
     plainStream, refused},
    {"BinaryValueOf2GiB",
     []
     {
         return pluginPart (5) + section (zeroEnded (identifier) + compressedInt (1) + zeroEnded ("Bypass") +
                                          compressedInt (0x7fffffff) + byte (8));
     },
     plainStream, refused},

    // Private data that is not what the client writes, and sections around no state of the plug-in.
    {"BypassAsANumber",
     [] {
         return pluginPart (5) + section (treeOf ({{"Bypass", 1}}));
     },
     plainStream, refused},
    {"BypassAndAnotherProperty",
     [] {
         return pluginPart (5) + section (treeOf ({{"Bypass", true}, {"Gain", 0.5}}));
     },
     plainStream, refused},
    {"BypassTreeAndATrailingByte", [] { return pluginPart (5) + section (bypassTree (true) + byte (0)); }, plainStream,
     refused},
    {"NonZeroBytesBeforeTheSection",
     []
     {
         auto block = saved (5, true);
         block[pluginPart (5).size()] = 1;
         return block;
     },
     plainStream, refused},
    {"IdentifierAlone", [] { return raw (identifier); }, plainStream, refused},
    {"SectionWithoutPluginPart", [] { return section (bypassTree (false)); }, plainStream, refused},
    {"SectionAfterNoState", [] { return raw ("not a state of this plug-in") + section (bypassTree (false)); },
     plainStream, refused},
    {"PluginPartOneByteOverTheLimit",
     [] { return pluginPart (5, Qrv7AudioProcessor::maxStateBlockBytes() + 1) + section (bypassTree (false)); },
     plainStream, refused},
    {"PluginPartOneByteOverTheLimitWithoutSection",
     [] { return pluginPart (5, Qrv7AudioProcessor::maxStateBlockBytes() + 1); }, plainStream, refused},

    // Blocks the client writes, or wrote before it had private data: taken whole.
    {"WellFormedSectionBypassOff", program5BypassOff, plainStream, program5BypassOff},
    {"StateWithoutSection", [] { return pluginPart (5); }, plainStream, program5KeepingBypass},
    {"EmptySection", [] { return pluginPart (5) + section ({}); }, plainStream, program5KeepingBypass},
    {"PluginPartAtTheLimit",
     [] { return pluginPart (5, Qrv7AudioProcessor::maxStateBlockBytes()) + section (bypassTree (false)); },
     plainStream, program5BypassOff},

    // How a host's stream gives a well-formed block.
    streamRow (
        "ReadsOf256Bytes", [] (HostStream& s) { s.mostPerRead = 256; }, true),
    streamRow (
        "ReadsOfOneByte", [] (HostStream& s) { s.mostPerRead = 1; }, true),
    streamRow (
        "StreamWithoutSize", [] (HostStream& s) { s.sizeable = false; }, true),
    streamRow (
        "StatedSizeZero", [] (HostStream& s) { s.statedSize = 0; }, true),
    streamRow (
        "StatedSizeNegative", [] (HostStream& s) { s.statedSize = -1; }, true),
    streamRow (
        "StatedSizeOf2To62", [] (HostStream& s) { s.statedSize = int64 (1) << 62; }, true),
    streamRow (
        "StatedSizeTooSmall", [] (HostStream& s) { s.statedSize = 10; }, true),
    streamRow (
        "StatedSizeTooLarge", [] (HostStream& s) { s.statedSize = int64 (s.data.size()) + 1000; }, true),
    streamRow (
        "EndAnsweredWithFailure", [] (HostStream& s) { s.answerAtEnd = kResultFalse; }, true),
    streamRow (
        "ShortReadsAnsweredWithFailure",
        [] (HostStream& s)
        {
            s.failsShortReads = true;
            s.answerAtEnd = kResultFalse;
        },
        true),
    streamRow (
        "ShortReadsAnsweredWithFailureWithoutSize",
        [] (HostStream& s)
        {
            s.failsShortReads = true;
            s.answerAtEnd = kResultFalse;
            s.sizeable = false;
        },
        true),
    streamRow (
        "ReadsFailMidway", [] (HostStream& s) { s.failsFrom = 100; }, false),
    streamRow (
        "ReadsFailMidwayWithoutSize",
        [] (HostStream& s)
        {
            s.failsFrom = 100;
            s.sizeable = false;
        },
        false),
    streamRow (
        "ReadClaimsMoreThanAsked", [] (HostStream& s) { s.claimsMoreThanAsked = true; }, false),
    streamRow (
        "SeekFails", [] (HostStream& s) { s.seekFails = true; }, false),
    streamRow (
        "Empty", [] (HostStream& s) { s.data.clear(); }, false),
    streamRow (
        "EndlessWithoutSize",
        [] (HostStream& s)
        {
            s.endless = true;
            s.sizeable = false;
        },
        false),
};

class Vst3HostileState : public ::testing::TestWithParam<Row>
{
public:
    static void SetUpTestSuite()
    {
#if !defined(__SANITIZE_ADDRESS__)
        // A client that allocates without bound fails here instead of taking the machine's memory: the
        // address space is limited to 1 GiB beyond what the loaded plug-in uses. (The sanitised run has
        // its allocator's own limit.)
        ASSERT_NE (Vst3Library::get().factory, nullptr);
        {
            Vst3Instance warmUp;
        }
        ASSERT_TRUE (limitAddressSpaceToOneGiBMore());
#endif
    }
};

TEST_P (Vst3HostileState, IsTakenWholeOrRefusedWithoutChange)
{
    const auto& row = GetParam();
    Vst3Instance vst3;
    ASSERT_NE (vst3.component, nullptr);

    // A state unlike the default, so that a restore of anything else shows.
    HostStream start (saved (3, true));
    ASSERT_EQ (vst3.component->setState (&start), kResultTrue);
    const auto before = savedBy (*vst3.component);
    ASSERT_EQ (before, saved (3, true));

    HostStream stream (row.block());
    row.behaviour (stream);
    const auto expected = row.savedAfter();
    const auto answer = vst3.component->setState (&stream);

    if (expected.empty())
    {
        EXPECT_EQ (answer, kResultFalse);
        EXPECT_EQ (savedBy (*vst3.component), before);
    }
    else
    {
        EXPECT_EQ (answer, kResultTrue);
        EXPECT_EQ (savedBy (*vst3.component), expected);
    }

    // However long a stream is, reading stops once it has passed the longest state the client takes.
    EXPECT_LE (stream.bytesGiven, Qrv7AudioProcessor::maxStateBlockBytes() + largestSection() + 1);
}

INSTANTIATE_TEST_SUITE_P (Rows, Vst3HostileState, ::testing::ValuesIn (rows),
                          [] (const auto& info) { return std::string (info.param.name); });

// Saved blocks damaged at random where the client reads them (the private section's framing, its data, the
// end of the plug-in's part), cut short or lengthened, read by streams that give random amounts: each is
// refused without change, or taken, and then saved as a block that another instance (holding whatever the
// rounds before left it) takes to the same save.
TEST (Vst3State, RandomDamageIsTakenWholeOrRefusedWithoutChange)
{
    Vst3Instance vst3, other;
    ASSERT_NE (vst3.component, nullptr);
    ASSERT_NE (other.component, nullptr);

    std::mt19937 random (30);
    const auto pick = [&random] (size_t count)
    { return std::uniform_int_distribution<size_t> (0, count - 1) (random); };
    const Bytes sources[] = {saved (5, false), saved (3, true), pluginPart (7)};
    int taken = 0;

    for (int round = 0; round < 2000; ++round)
    {
        SCOPED_TRACE (round);
        auto block = sources[pick (3)];
        const auto tail = std::min<size_t> (block.size(), 80);

        for (auto damages = 1 + pick (4); damages > 0; --damages)
        {
            switch (pick (5))
            {
                case 0:
                    block[block.size() - 1 - pick (tail)] = static_cast<char> (pick (256));
                    break;
                case 1:
                    block[block.size() - 1 - pick (tail)] ^= static_cast<char> (1 << pick (8));
                    break;
                case 2:
                    block.resize (block.size() - pick (tail));
                    break;
                case 3:
                    block.insert (block.end() - static_cast<std::ptrdiff_t> (pick (tail)), 1 + pick (16), 0);
                    break;
                default:
                    if (block.size() >= 23)
                    {
                        const auto size = littleEndian64 (pick (2) == 0 ? pick (block.size() + 16) : random());
                        std::copy (size.begin(), size.end(), block.end() - 23);
                    }
            }
        }

        HostStream start (saved (3, true));
        ASSERT_EQ (vst3.component->setState (&start), kResultTrue);
        const auto before = savedBy (*vst3.component);

        HostStream stream (block);
        stream.mostPerRead = static_cast<int32> (1 + pick (512));
        stream.sizeable = pick (4) != 0;

        if (vst3.component->setState (&stream) != kResultTrue)
        {
            EXPECT_EQ (savedBy (*vst3.component), before);
            continue;
        }

        ++taken;
        const auto after = savedBy (*vst3.component);
        HostStream again (after);
        EXPECT_EQ (other.component->setState (&again), kResultTrue);
        EXPECT_EQ (savedBy (*other.component), after);
    }

    EXPECT_GT (taken, 0); // some damage leaves a block the client takes (a lengthened plug-in part)
}

TEST (Vst3State, NoStreamIsAnInvalidArgument)
{
    Vst3Instance vst3;
    ASSERT_NE (vst3.component, nullptr);
    EXPECT_EQ (vst3.component->setState (nullptr), kInvalidArgument);
}
} // namespace
