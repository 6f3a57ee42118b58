#include "FactoryPresets.h"
#include "ProcessorTestHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
juce::MemoryBlock save (Qrv7AudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// Restores a block; answers whether the processor took it.
bool load (Qrv7AudioProcessor& p, const juce::MemoryBlock& block)
{
    return p.restoreState (block.getData(), static_cast<int> (block.getSize()));
}

std::unique_ptr<juce::XmlElement> xmlOf (const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), static_cast<int> (block.getSize()));
}

juce::MemoryBlock blockOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

// A block built byte by byte: magic, stored length, text, then a zero byte.
juce::MemoryBlock rawBlock (const char* magic, std::uint32_t storedLength, const std::string& text)
{
    juce::MemoryBlock block;
    block.append (magic, 4);
    const unsigned char length[4] = {
        static_cast<unsigned char> (storedLength), static_cast<unsigned char> (storedLength >> 8),
        static_cast<unsigned char> (storedLength >> 16), static_cast<unsigned char> (storedLength >> 24)};
    block.append (length, 4);
    block.append (text.data(), text.size());
    block.append ("", 1);
    return block;
}

std::uint32_t storedLength (const juce::MemoryBlock& block)
{
    const auto* b = static_cast<const unsigned char*> (block.getData());
    return static_cast<std::uint32_t> (b[4]) | static_cast<std::uint32_t> (b[5]) << 8 |
           static_cast<std::uint32_t> (b[6]) << 16 | static_cast<std::uint32_t> (b[7]) << 24;
}

std::vector<float> allValues (const Qrv7AudioProcessor& p)
{
    std::vector<float> values;
    for (auto* id : ParameterIds::hostOrder)
        values.push_back (parameterValue (p, id));
    return values;
}

juce::XmlElement* paramChild (juce::XmlElement& root, const char* id)
{
    for (auto* child : root.getChildIterator())
        if (child->getStringAttribute ("id") == id)
            return child;
    return nullptr;
}

// Every value away from its default, program 8 current.
void customise (Qrv7AudioProcessor& p)
{
    p.setCurrentProgram (8);
    setParameter (p, ParameterIds::test, 0.3f);
    setParameter (p, ParameterIds::os, 0.0f);
    setParameter (p, ParameterIds::cutL, 3333.0f);
    setParameter (p, ParameterIds::lfowave, 2.0f);
    setParameter (p, ParameterIds::engine, 0.0f);
}

// Counts what the processor sends its host, per parameter index.
struct HostCounter : juce::AudioProcessorListener
{
    explicit HostCounter (Qrv7AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostCounter() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        ++calls[static_cast<size_t> (index)];
        allFinite = allFinite && std::isfinite (value);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    Qrv7AudioProcessor& processor;
    std::vector<int> calls = std::vector<int> (ParameterIds::hostOrder.size(), 0);
    bool allFinite = true;
};
} // namespace

TEST (SavedState, FreshBlockLayout)
{
    Qrv7AudioProcessor p;
    const auto block = save (p);
    const auto* bytes = static_cast<const char*> (block.getData());

    ASSERT_GT (block.getSize(), 9u);
    EXPECT_EQ (std::string (bytes, 4), "VC2!");
    EXPECT_EQ (storedLength (block), block.getSize() - 9);
    EXPECT_EQ (bytes[block.getSize() - 1], 0);

    const std::string text (bytes + 8, block.getSize() - 9);
    EXPECT_EQ (text.find ('\n'), std::string::npos);
    EXPECT_EQ (text.rfind ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TVQRV7 presetIndex=\"0\">", 0), 0u) << text;

    const auto xml = xmlOf (block);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TVQRV7");

    std::vector<std::string> sortedIds (ParameterIds::hostOrder.begin(), ParameterIds::hostOrder.end());
    std::sort (sortedIds.begin(), sortedIds.end()); // character-code order

    std::vector<std::string> childIds;
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getNumAttributes(), 2);
        const auto id = child->getStringAttribute ("id");
        EXPECT_EQ (static_cast<float> (child->getDoubleAttribute ("value")), parameterValue (p, id.toRawUTF8())) << id;
        childIds.push_back (id.toStdString());
    }
    EXPECT_EQ (childIds, sortedIds);
}

TEST (SavedState, RoundTripIntoFreshProcessor)
{
    Qrv7AudioProcessor source;
    customise (source);
    const auto block = save (source);

    Qrv7AudioProcessor target;
    EXPECT_TRUE (load (target, block));

    EXPECT_EQ (allValues (target), allValues (source));
    EXPECT_EQ (target.getCurrentProgram(), 8);
    EXPECT_EQ (save (target), block);

    // A fresh processor's block restores into another fresh one as the defaults and program 0.
    Qrv7AudioProcessor freshSource, freshTarget;
    customise (freshTarget);
    load (freshTarget, save (freshSource));
    EXPECT_EQ (allValues (freshTarget), allValues (freshSource));
    EXPECT_EQ (freshTarget.getCurrentProgram(), 0);
}

TEST (SavedState, UnreadableBlocksChangeNothing)
{
    Qrv7AudioProcessor reference;
    customise (reference);
    const auto good = save (reference);
    const std::string goodText (static_cast<const char*> (good.getData()) + 8, good.getSize() - 9);

    std::string otherRoot = goodText;
    otherRoot.replace (otherRoot.find ("<TVQRV7"), 7, "<QRV7X");
    otherRoot.replace (otherRoot.rfind ("</TVQRV7>"), 9, "</QRV7X>");

    // Text that is not UTF-8 is refused, even where the byte would only sit in an attribute.
    std::string badUtf8 = goodText;
    badUtf8.insert (badUtf8.find ("presetIndex"), "x=\"\xff\xff\" ");
    const std::string cutUtf8 = goodText + "\xe2\x82";

    // Constructs the framework's XML reader cannot take safely, which no save writes: a document type
    // whose entity names itself (the reader would expand it until memory runs out), and a processing
    // instruction followed by text inside the root (the reader would loop for ever on it).
    std::string doctype = goodText;
    doctype.insert (doctype.find ("<TVQRV7"), "<!DOCTYPE TVQRV7 [<!ENTITY a \"&lt;x&gt;&a;\">]> ");
    doctype.insert (doctype.find ("</TVQRV7>"), "&a;");
    std::string instruction = goodText;
    instruction.insert (instruction.find ("</TVQRV7>"), "<?pi?>text");

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    const std::vector<Case> cases{
        {"empty", {}},
        {"header only", juce::MemoryBlock (good.getData(), 8)},
        {"wrong magic", rawBlock ("VC3!", static_cast<std::uint32_t> (goodText.size()), goodText)},
        {"zero length", rawBlock ("VC2!", 0, goodText)},
        {"negative length", rawBlock ("VC2!", 0x80000000u, goodText)},
        {"length -1", rawBlock ("VC2!", 0xffffffffu, goodText)},
        {"not XML", rawBlock ("VC2!", 20, "this is not XML at all")},
        {"other root tag", rawBlock ("VC2!", static_cast<std::uint32_t> (otherRoot.size()), otherRoot)},
        {"invalid UTF-8", rawBlock ("VC2!", static_cast<std::uint32_t> (badUtf8.size()), badUtf8)},
        {"cut UTF-8 sequence", rawBlock ("VC2!", static_cast<std::uint32_t> (cutUtf8.size()), cutUtf8)},
        {"document type", rawBlock ("VC2!", static_cast<std::uint32_t> (doctype.size()), doctype)},
        {"instruction inside", rawBlock ("VC2!", static_cast<std::uint32_t> (instruction.size()), instruction)},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Qrv7AudioProcessor p;
        customise (p);
        setParameter (p, ParameterIds::drive, 3.0f);
        const auto values = allValues (p);
        const auto before = save (p);
        const auto treeBefore = p.apvts.state.toXmlString();

        HostCounter host (p);
        EXPECT_FALSE (load (p, c.block));

        EXPECT_EQ (allValues (p), values);
        EXPECT_EQ (p.getCurrentProgram(), 8);
        EXPECT_EQ (p.apvts.state.toXmlString(), treeBefore);
        EXPECT_EQ (save (p), before);
        EXPECT_EQ (host.calls, std::vector<int> (host.calls.size(), 0));
    }

    // Eight bytes of a good block are too few, even with a plausible length.
    Qrv7AudioProcessor p;
    customise (p);
    const auto before = save (p);
    p.setStateInformation (good.getData(), 8);
    EXPECT_EQ (save (p), before);
}

TEST (SavedState, TextNestedTooDeepIsRefusedAndManyChildrenAreNot)
{
    Qrv7AudioProcessor reference;
    customise (reference);
    const auto good = save (reference);
    const std::string goodText (static_cast<const char*> (good.getData()) + 8, good.getSize() - 9);
    const auto rootEnd = goodText.find ("</TVQRV7>");

    // Hundreds of thousands of levels would overflow the stack of the framework's recursive reader.
    std::string deep = goodText;
    deep.insert (rootEnd,
                 []
                 {
                     std::string nest;
                     for (int i = 0; i < 200000; ++i)
                         nest += "<a>";
                     for (int i = 0; i < 200000; ++i)
                         nest += "</a>";
                     return nest;
                 }());

    Qrv7AudioProcessor p;
    const auto before = save (p);
    EXPECT_FALSE (load (p, rawBlock ("VC2!", static_cast<std::uint32_t> (deep.size()), deep)));
    EXPECT_EQ (save (p), before);

    // A state may carry a few hundred elements of other versions; they are restored and written again.
    std::string wide = goodText;
    std::string children;
    for (int i = 0; i < 400; ++i)
        children += "<PARAM id=\"other" + std::to_string (i) + "\" value=\"1\"/>";
    wide.insert (rootEnd, children);

    EXPECT_TRUE (load (p, rawBlock ("VC2!", static_cast<std::uint32_t> (wide.size()), wide)));
    EXPECT_EQ (allValues (p), allValues (reference));
    EXPECT_EQ (xmlOf (save (p))->getNumChildElements(), 421);
}

// A restore adds a child for every parameter the text does not list. A text that passes the element
// limit only because it lists few parameters would grow past it, and its next save would be refused:
// such a state is refused at once, and whatever is taken saves as a block that is taken again.
TEST (SavedState, WhatARestoreTakesItTakesAgainAfterASave)
{
    const auto stateWithOtherElements = [] (int count)
    {
        std::string text = R"(<?xml version="1.0" encoding="UTF-8"?> <TVQRV7 presetIndex="2">)"
                           R"(<PARAM id="cutL" value="300"/>)";
        for (int i = 0; i < count; ++i)
            text += "<a/>";
        text += "</TVQRV7>";
        return rawBlock ("VC2!", static_cast<std::uint32_t> (text.size()), text);
    };

    // Root, one listed parameter and 490 others: 492 elements read, 512 once the 20 unlisted parameters
    // are added.
    Qrv7AudioProcessor p;
    ASSERT_TRUE (load (p, stateWithOtherElements (490)));
    const auto taken = save (p);
    Qrv7AudioProcessor q;
    EXPECT_TRUE (load (q, taken));
    EXPECT_EQ (save (q), taken);

    // One element more would be saved as 513: refused, and nothing changes.
    customise (p);
    const auto before = save (p);
    const auto programBefore = p.getCurrentProgram();
    EXPECT_FALSE (load (p, stateWithOtherElements (491)));
    EXPECT_EQ (save (p), before);
    EXPECT_EQ (p.getCurrentProgram(), programBefore);
}

TEST (SavedState, StoredLengthBeyondTheDataIsRead)
{
    Qrv7AudioProcessor source;
    customise (source);
    auto block = save (source);
    block.removeSection (block.getSize() - 1, 1); // no trailing zero either
    const auto longer = storedLength (block) + 1000;
    for (int i = 0; i < 4; ++i)
        block[4 + i] = static_cast<char> (longer >> (8 * i));

    Qrv7AudioProcessor target;
    EXPECT_TRUE (load (target, block));
    EXPECT_EQ (allValues (target), allValues (source));
    EXPECT_EQ (target.getCurrentProgram(), 8);
}

TEST (SavedState, RootTagInOtherCaseIsAcceptedAndKept)
{
    Qrv7AudioProcessor source;
    customise (source);
    auto xml = xmlOf (save (source));
    xml->setTagName ("tvqrv7");

    Qrv7AudioProcessor target;
    load (target, blockOf (*xml));
    EXPECT_EQ (allValues (target), allValues (source));
    EXPECT_EQ (xmlOf (save (target))->getTagName(), "tvqrv7");

    // Later blocks are compared with the new type, still ignoring case.
    setParameter (source, ParameterIds::cutL, 99.0f);
    load (target, save (source));
    EXPECT_EQ (allValues (target), allValues (source));
}

TEST (SavedState, PresetIndexIsReadAsAnInteger)
{
    struct Case
    {
        const char* text; // nullptr: no attribute
        int expected;
    };
    const Case cases[] = {
        {"7", 7},
        {"0", 0},
        {"23", 23},
        {"12abc", 12},
        {"  5", 5},
        {"x", 0},
        {"", 0},
        {nullptr, 0},
        {"-0", 0},
        {"7.9", 7},
        // Indices that name no program are replaced by the first one.
        {"24", 0},
        {"-1", 0},
        {"99999999", 0},
        {"-2147483648", 0},
        {"4294967303", 7}, // wraps to 7, as the framework's integer reader does
    };

    Qrv7AudioProcessor source;
    customise (source);
    const auto stored = allValues (source);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text != nullptr ? c.text : "(missing)");
        auto xml = xmlOf (save (source));
        if (c.text != nullptr)
            xml->setAttribute ("presetIndex", c.text);
        else
            xml->removeAttribute ("presetIndex");

        Qrv7AudioProcessor target;
        target.setCurrentProgram (3);
        load (target, blockOf (*xml));

        EXPECT_EQ (target.getCurrentProgram(), c.expected);
        EXPECT_EQ (allValues (target), stored); // the values come from the children, never from the program
        EXPECT_EQ (xmlOf (save (target))->getIntAttribute ("presetIndex", -100), c.expected);
    }
}

TEST (SavedState, MissingChildKeepsItsValueAndIsWrittenLast)
{
    Qrv7AudioProcessor source;
    customise (source);
    auto xml = xmlOf (save (source));
    xml->removeChildElement (paramChild (*xml, "drive"), true);

    Qrv7AudioProcessor target;
    setParameter (target, ParameterIds::drive, 2.5f);
    load (target, blockOf (*xml));

    for (auto* id : ParameterIds::hostOrder)
        if (std::string (id) != "drive")
            EXPECT_EQ (parameterValue (target, id), parameterValue (source, id)) << id;
    EXPECT_NEAR (parameterValue (target, ParameterIds::drive), 2.5f, 1.0e-5f);

    const auto next = xmlOf (save (target));
    ASSERT_EQ (next->getNumChildElements(), 21);
    const auto* last = next->getChildElement (20);
    EXPECT_EQ (last->getStringAttribute ("id"), "drive");
    EXPECT_EQ (static_cast<float> (last->getDoubleAttribute ("value")), parameterValue (target, ParameterIds::drive));
}

TEST (SavedState, ChildWithoutValueGivesTheDefault)
{
    Qrv7AudioProcessor source;
    customise (source);
    auto xml = xmlOf (save (source));
    paramChild (*xml, "drive")->removeAttribute ("value");
    paramChild (*xml, "engine")->removeAttribute ("value");

    Qrv7AudioProcessor target;
    setParameter (target, ParameterIds::drive, 2.5f);
    load (target, blockOf (*xml));
    EXPECT_NEAR (parameterValue (target, ParameterIds::drive), 1.0f, 1.0e-6f);
    EXPECT_EQ (parameterValue (target, ParameterIds::engine), 1.0f);
    EXPECT_EQ (parameterValue (target, ParameterIds::cutL), parameterValue (source, ParameterIds::cutL));
}

TEST (SavedState, UnknownChildIsKeptAndWrittenAgain)
{
    Qrv7AudioProcessor source;
    auto xml = xmlOf (save (source));
    auto* extra = xml->createNewChildElement ("PARAM");
    extra->setAttribute ("id", "fromTheFuture");
    extra->setAttribute ("value", "42");

    Qrv7AudioProcessor target;
    load (target, blockOf (*xml));
    const auto next = xmlOf (save (target));
    ASSERT_NE (paramChild (*next, "fromTheFuture"), nullptr);
    EXPECT_EQ (paramChild (*next, "fromTheFuture")->getStringAttribute ("value"), "42");
    EXPECT_EQ (next->getNumChildElements(), 22);
}

TEST (SavedState, RepeatedAttributeRestoresWhatTheNextSaveWrites)
{
    Qrv7AudioProcessor source;
    const auto fresh = save (source);
    std::string text (static_cast<const char*> (fresh.getData()) + 8, fresh.getSize() - 9);
    const auto cutR = text.find ("<PARAM id=\"cutR\"");
    ASSERT_NE (cutR, std::string::npos) << text;
    text.replace (cutR, text.find ("/>", cutR) + 2 - cutR, "<PARAM id=\"cutR\" value=\"500\" value=\"700\"/>");

    Qrv7AudioProcessor target;
    load (target, rawBlock ("VC2!", static_cast<std::uint32_t> (text.size()), text));
    const auto restored = allValues (target);
    EXPECT_NEAR (parameterValue (target, ParameterIds::cutR), 700.0f, 0.001f);

    Qrv7AudioProcessor again;
    load (again, save (target));
    EXPECT_EQ (allValues (again), restored);
}

TEST (SavedState, StoredValuesAreLimitedToTheRangeAndFinite)
{
    struct Case
    {
        const char* id;
        const char* text;
        float expected;
    };
    const auto minimum = [] (const char* id) { return findParameterRow (id)->minimum; };
    const auto maximum = [] (const char* id) { return findParameterRow (id)->maximum; };
    const auto defaultOf = [] (const char* id) { return findParameterRow (id)->defaultValue; };
    const Case cases[] = {
        {"cutL", "100000", maximum ("cutL")},
        {"cutL", "-5", minimum ("cutL")},
        {"resL", "2", maximum ("resL")},
        {"envdepth", "-100", minimum ("envdepth")},
        {"engine", "7", maximum ("engine")},
        {"engine", "1.6", 2.0f},
        {"lfowave", "-3", minimum ("lfowave")},
        {"link", "5", maximum ("link")},
        {"cutL", "abc", minimum ("cutL")}, // text that is no number reads as 0
        // Not a number gives the default, infinities the range's ends.
        {"cutL", "nan", defaultOf ("cutL")},
        {"drive", "-nan", defaultOf ("drive")},
        {"stereoinv", "nan", defaultOf ("stereoinv")},
        {"engine", "NaN", defaultOf ("engine")},
        {"os", "nan", defaultOf ("os")},
        {"level", "inf", maximum ("level")},
        {"level", "-inf", minimum ("level")},
        {"envrel", "1e999", maximum ("envrel")},
        {"lfowave", "inf", maximum ("lfowave")},
        {"vcain", "-inf", minimum ("vcain")},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " = " + c.text);
        Qrv7AudioProcessor source;
        auto xml = xmlOf (save (source));
        paramChild (*xml, c.id)->setAttribute ("value", c.text);

        Qrv7AudioProcessor target;
        customise (target);
        HostCounter host (target);
        load (target, blockOf (*xml));

        EXPECT_NEAR (parameterValue (target, c.id), c.expected, 1.0e-5f * std::max (1.0f, c.expected));
        for (auto* parameter : target.getParameters())
        {
            EXPECT_TRUE (std::isfinite (parameter->getValue()));
            EXPECT_GE (parameter->getValue(), 0.0f);
            EXPECT_LE (parameter->getValue(), 1.0f);
        }
        EXPECT_TRUE (host.allFinite);

        // The next save holds numbers only.
        const auto next = xmlOf (save (target));
        for (auto* child : next->getChildIterator())
            EXPECT_TRUE (std::isfinite (child->getDoubleAttribute ("value"))) << child->getStringAttribute ("id");
    }
}

// The framework's number reader keeps an exponent in an int; a number whose exponent is past that range
// reads as the same number with an exponent in range does.
TEST (SavedState, NumberWithAnExponentPastTheIntRangeReadsAsItsValue)
{
    struct Case
    {
        const char* id;
        const char* text;
        const char* equivalent; // the same number with an exponent the reader can hold
    };
    const Case cases[] = {
        {"cutL", "1e9999999999", "1e400"},
        {"cutL", "-1e9999999999", "-1e400"},
        {"cutL", "1e4294967296", "1e400"}, // an int would wrap to 1e0
        {"resL", "1e-9999999999", "1e-400"},
        {"resL", "1e-4294967296", "1e-400"},
        {"envdepth", "-1e-9999999999", "-1e-400"},
        {"level", " \t+2.5E+00000000000000000004294967296", "1e400"},
        {"resR", "0000.5e-2147483648", "1e-400"},
        // The digits past the eighteenth significant one add to the exponent: here past the int range.
        {"envdepth", "12345678901234567890123e2147483647", "1e400"},
        {"envdepth", "-12345678901234567890123.5e2147483643", "-1e400"},
        {"drive", "0e2147483648", "0e400"}, // the reader takes a zero with a large exponent as infinite
        {"engine", "1e9999999999", "1e400"},
        {"link", "1e-9999999999", "1e-400"},
    };

    const auto restoredWith = [] (Qrv7AudioProcessor& target, const char* id, const char* text)
    {
        Qrv7AudioProcessor source;
        auto xml = xmlOf (save (source));
        paramChild (*xml, id)->setAttribute ("value", text);
        customise (target);
        return load (target, blockOf (*xml));
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " = " + c.text);
        Qrv7AudioProcessor target, reference;
        ASSERT_TRUE (restoredWith (target, c.id, c.text));
        ASSERT_TRUE (restoredWith (reference, c.id, c.equivalent));

        EXPECT_EQ (allValues (target), allValues (reference));

        const auto next = xmlOf (save (target));
        for (auto* child : next->getChildIterator())
            EXPECT_TRUE (std::isfinite (child->getDoubleAttribute ("value"))) << child->getStringAttribute ("id");
    }

    // Every other text reads as the framework reads it, and stays as it was stored: a value of "resL" that
    // needs no snapping is written out again as its own text.
    const char* otherTexts[] = {"0.5",
                                " 0.25",
                                "+.75",
                                "-0",
                                "1e308",
                                "1e309",
                                "-1e-400",
                                "1e2147483647",
                                "1e-2147483647",
                                "-1e-00000000000000000002147483647",
                                "99999999999999999999e2147483645", // the largest sum an int holds
                                "99999999999999999999e-2147483647",
                                "0.99999999999999999999999e-2147483647",
                                "1e",
                                "1e-",
                                "2.5E+",
                                "0x10",
                                "1.2.3",
                                "12abc",
                                "e9999999999",
                                ".e9999999999",
                                "-.e-9999999999",
                                "inf9999999999",
                                "-infinity",
                                "123456789012345678901234567890",
                                "0.000000000000000000000000000001234"};

    for (const auto* text : otherTexts)
    {
        SCOPED_TRACE (text);
        Qrv7AudioProcessor target;
        ASSERT_TRUE (restoredWith (target, "resL", text));

        const auto read = juce::String (text).getFloatValue();
        EXPECT_EQ (parameterValue (target, ParameterIds::resL), juce::jlimit (0.0f, 1.0f, read));
        if (read >= 0.0f && read <= 1.0f)
            EXPECT_EQ (paramChild (*xmlOf (save (target)), "resL")->getStringAttribute ("value"), text);
    }
}

TEST (SavedState, EveryParameterIsSentToTheHostAgain)
{
    Qrv7AudioProcessor p;
    customise (p);
    const auto block = save (p);

    // Nothing changes, yet the host hears of every parameter once.
    HostCounter host (p);
    load (p, block);
    EXPECT_EQ (host.calls, std::vector<int> (ParameterIds::hostOrder.size(), 1));
}

TEST (SavedState, BlockOfAFixedSettingIsTheRecordedOne)
{
    // Program 8 with values typed over it; the block was recorded from this setting and must not change,
    // byte for byte, so that projects saved by earlier builds keep their settings.
    Qrv7AudioProcessor p;
    customise (p);
    setParameter (p, ParameterIds::resR, 0.61f);
    setParameter (p, ParameterIds::envrel, 777.0f);
    setParameter (p, ParameterIds::gatemode, 1.0f);

    // clang-format off
    const std::string recorded =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TVQRV7 presetIndex=\"8\">"
        "<PARAM id=\"cutL\" value=\"3332.999755859375\"/>"
        "<PARAM id=\"cutR\" value=\"1480.000122070312\"/>"
        "<PARAM id=\"drive\" value=\"1.50000011920929\"/>"
        "<PARAM id=\"engine\" value=\"0.0\"/>"
        "<PARAM id=\"envatt\" value=\"5.999999046325684\"/>"
        "<PARAM id=\"envdepth\" value=\"16.0\"/>"
        "<PARAM id=\"envrel\" value=\"777.0000610351562\"/>"
        "<PARAM id=\"envsens\" value=\"1.950000047683716\"/>"
        "<PARAM id=\"gatemode\" value=\"1.0\"/>"
        "<PARAM id=\"level\" value=\"0.9200000166893005\"/>"
        "<PARAM id=\"lfodepth\" value=\"6.0\"/>"
        "<PARAM id=\"lforate\" value=\"0.3300000429153442\"/>"
        "<PARAM id=\"lfowave\" value=\"2.0\"/>"
        "<PARAM id=\"link\" value=\"0.0\"/>"
        "<PARAM id=\"mix\" value=\"1.0\"/>"
        "<PARAM id=\"os\" value=\"0.0\"/>"
        "<PARAM id=\"resL\" value=\"0.7400000095367432\"/>"
        "<PARAM id=\"resR\" value=\"0.6100000143051147\"/>"
        "<PARAM id=\"stereoinv\" value=\"1.0\"/>"
        "<PARAM id=\"test\" value=\"0.300000011920929\"/>"
        "<PARAM id=\"vcain\" value=\"0.0\"/>"
        "</TVQRV7>";
    // clang-format on
    const auto block = save (p);
    EXPECT_EQ (block, rawBlock ("VC2!", static_cast<std::uint32_t> (recorded.size()), recorded))
        << std::string (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
}
