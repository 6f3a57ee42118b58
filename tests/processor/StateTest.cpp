#include "FactoryPresets.h"
#include "ProcessorTestHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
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

// A block of the given text with the length it has.
juce::MemoryBlock textBlock (const std::string& text)
{
    return rawBlock ("VC2!", static_cast<std::uint32_t> (text.size()), text);
}

std::string textOf (const juce::MemoryBlock& block)
{
    return {static_cast<const char*> (block.getData()) + 8, block.getSize() - 9};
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

// Loads a block into a processor set away from its defaults and answers whether it was taken; a refusal
// must leave everything as it was and tell the host nothing.
bool loadChecked (Qrv7AudioProcessor& p, const juce::MemoryBlock& block)
{
    customise (p);
    setParameter (p, ParameterIds::drive, 3.0f);
    const auto values = allValues (p);
    const auto before = save (p);
    const auto treeBefore = p.apvts.state.toXmlString();
    HostCounter host (p);

    if (load (p, block))
        return true;

    EXPECT_EQ (allValues (p), values);
    EXPECT_EQ (p.getCurrentProgram(), 8);
    EXPECT_EQ (p.apvts.state.toXmlString(), treeBefore);
    EXPECT_EQ (save (p), before);
    EXPECT_EQ (host.calls, std::vector<int> (host.calls.size(), 0));
    return false;
}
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

    // What no save writes: a document type whose entity names itself (it could expand without bound), and
    // a processing instruction followed by text inside the root.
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
        EXPECT_FALSE (loadChecked (p, c.block));
    }

    // Eight bytes of a good block are too few, even with a plausible length.
    Qrv7AudioProcessor p;
    customise (p);
    const auto before = save (p);
    p.setStateInformation (good.getData(), 8);
    EXPECT_EQ (save (p), before);
}

// Texts a hostile preset file may hold. Each is either refused, changing nothing and telling the host
// nothing, or taken whole, and then saved as a block that a fresh processor takes, with the same values,
// and saves again to the same bytes. A restore keeps only the root's program index and its children's
// ids and values: no other name of a text reaches the next save.
TEST (SavedState, HostileTextsAreRefusedOrTakenWhole)
{
    Qrv7AudioProcessor reference;
    customise (reference);
    const auto goodText = textOf (save (reference));
    const std::string declaration = R"(<?xml version="1.0" encoding="UTF-8"?> )";
    const auto longestText = Qrv7AudioProcessor::maxStateBlockBytes() - 9;

    const auto withRootAttributes = [&] (const std::string& attributes, std::string text)
    { return text.insert (text.find ("<TVQRV7") + 7, " " + attributes); };
    const auto beforeRootEnd = [] (std::string text, const std::string& piece)
    { return text.insert (text.find ("</TVQRV7>"), piece); };
    const auto withChild = [&] (const std::string& child) { return beforeRootEnd (goodText, child); };
    const auto replacingChild = [&] (const std::string& id, const std::string& child)
    {
        auto text = goodText;
        const auto at = text.find ("<PARAM id=\"" + id + "\"");
        return text.replace (at, text.find ("/>", at) + 2 - at, child);
    };
    const auto repeated = [] (int count, const std::function<std::string (int)>& piece)
    {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += piece (i);
        return text;
    };
    const auto attributes = [&] (int count, const std::string& prefix = "a")
    { return repeated (count, [&] (int i) { return " " + prefix + std::to_string (i) + "=\"1\""; }); };
    const auto references = [&] (int count) { return repeated (count, [] (int) { return std::string ("&lt;"); }); };
    const auto rootAttributes = [&] (const std::string& text) { return withRootAttributes (text, goodText); };
    const auto padded = [&] (std::size_t length)
    { return withChild ("<!--" + std::string (length - goodText.size() - 7, ' ') + "-->"); };

    std::string withoutProgram = goodText;
    withoutProgram.erase (withoutProgram.find (" presetIndex=\"8\""), 16);

    // Foreign names everywhere, as many as an element of a save could carry beside its own: on the root,
    // on a parameter's child, as tags with and without an id.
    const auto foreign = withRootAttributes (
        attributes (15, "foreignRoot"),
        beforeRootEnd (
            replacingChild ("cutL", "<PARAM id=\"cutL\" value=\"300\"" + attributes (14, "foreignParam") + "/>"),
            repeated (200, [] (int i) { return "<foreignTag" + std::to_string (i) + " foreignAttribute=\"1\"/>"; }) +
                "<foreignChild id=\"other\" value=\"1\" foreignAttribute=\"2\"/>"));

    // The fullest state a restore keeps: the 21 parameters and 490 children whose ids and values are at
    // their length, every byte of them one that a save writes as its longest escape.
    const auto quotes = [&] (int count) { return repeated (count, [] (int) { return std::string ("&quot;"); }); };
    const auto fullest = withChild (
        repeated (490, [&] (int) { return "<PARAM id=\"" + quotes (128) + "\" value=\"" + quotes (256) + "\"/>"; }));

    std::string cutRTwice = goodText;
    const auto cutR = cutRTwice.find ("<PARAM id=\"cutR\"");
    cutRTwice.replace (cutR, cutRTwice.find ("/>", cutR) + 2 - cutR, R"(<PARAM id="cutR" value="500" value="700"/>)");

    struct Row
    {
        const char* what;
        std::string text;
        bool taken;
        bool zeroByte = true;           // the block ends with a zero byte, as a save's does
        const char* notSaved = nullptr; // text that the next save must not hold
    };
    const std::vector<Row> rows{
        // Each of these once made the framework's reader fail: an overflowing read, an allocation of the
        // size an attribute states, times that grow with the square of the length, a document dropped.
        {"a text that ends inside a character reference", declaration + R"(<TVQRV7 presetIndex="0">&#x)", false, false},
        {"a value that ends inside a character reference", declaration + R"(<TVQRV7 presetIndex="&#x)", false, false},
        {"a binary root attribute of size -1", rootAttributes (R"(base64:a="-1.")"), true, true, "base64"},
        {"a binary parameter value of size -1", withChild (R"(<PARAM id="cutL" base64:value="-1."/>)"), true, true,
         "base64"},
        {"a binary root attribute of 210,000,000 bytes", rootAttributes (R"(base64:a="210000000.")"), true, true,
         "base64"},
        {"ten megabytes of character references in one value", rootAttributes ("a=\"" + references (2500000) + "\""),
         false},
        {"100,000 distinct attributes on the root", rootAttributes (attributes (100000)), true, true, "a99999"},
        {"one attribute 100,000 times on a child",
         withChild ("<PARAM id=\"x\"" + repeated (100000, [] (int) { return std::string (" v=\"1\""); }) + "/>"),
         false},
        {"an unquoted attribute in the root's start tag", rootAttributes ("junk=1"), false},

        // Each of these was taken, and its next save refused: what a restore adds (a program index, a
        // parameter's value) took an element past the attributes it might hold.
        {"a root with 16 attributes and no program index", withRootAttributes (attributes (16), withoutProgram), true},
        {"a parameter with 15 attributes beside its id and no value",
         replacingChild ("drive", "<PARAM id=\"drive\"" + attributes (15) + "/>"), true},
        // Each of these names was interned for good, and so made every later load slower.
        {"a state full of foreign names", foreign, true, true, "foreign"},

        // What no state holds, and text that is not well-formed XML.
        {"an attribute given twice", cutRTwice, false},
        {"an element below a child", withChild (R"(<PARAM id="other"><a/></PARAM>)"), false},
        {"a value past its length", withChild ("<PARAM id=\"other\" value=\"" + std::string (257, 'v') + "\"/>"),
         false},
        {"an id past its length", withChild ("<PARAM id=\"" + std::string (129, 'i') + "\"/>"), false},
        {"a program index past its length",
         withRootAttributes ("presetIndex=\"" + std::string (257, '0') + "\"", withoutProgram), false},
        {"references that resolve past a value's length",
         withChild ("<PARAM id=\"other\" value=\"" + references (257) + "\"/>"), false},
        {"an unterminated comment", withChild ("<!-- no end"), false},
        {"an unterminated character section", withChild ("<![CDATA[ no end"), false},
        {"an unterminated reference", rootAttributes (R"(a="&lt")"), false},
        {"an undefined entity", rootAttributes (R"(a="&nbsp;")"), false},
        {"a reference to a character XML forbids", rootAttributes (R"(a="&#1;")"), false},
        {"a surrogate written in UTF-8", rootAttributes ("a=\"\xed\xa0\x80\""), false},
        {"an overlong UTF-8 sequence", rootAttributes ("a=\"\xc0\xaf\""), false},
        {"a missing end tag", goodText.substr (0, goodText.find ("</TVQRV7>")), false},
        {"text after the root", goodText + "x", false},
        {"a second root", goodText + "<TVQRV7/>", false},
        {"a document type without entities", declaration + "<!DOCTYPE TVQRV7>" + goodText.substr (declaration.size()),
         false},
        {"a processing instruction", withChild ("<?pi x?>"), false},
        {"a text one byte longer than a restore reads", padded (longestText + 1), false},

        // What a state may hold beside what a save writes.
        {"a value at its length", withChild ("<PARAM id=\"other\" value=\"" + std::string (256, 'v') + "\"/>"), true},
        {"an id at its length", withChild ("<PARAM id=\"" + std::string (128, 'i') + "\"/>"), true},
        {"a program index at its length",
         withRootAttributes ("presetIndex=\"" + std::string (255, '0') + "7\"", withoutProgram), true},
        {"references that resolve to a value at its length",
         withChild ("<PARAM id=\"other\" value=\"" + references (256) + "\"/>"), true},
        {"long names, tags and values of what a restore skips",
         withChild ("<" + std::string (5000, 't') + " " + std::string (5000, 'n') + "=\"" + std::string (100000, 'v') +
                    "\"/>"),
         true, true, "ttt"},
        {"every kind of reference in a child's values",
         withChild (R"(<PARAM id="other" value="&lt;&amp;&quot;&apos;&gt;&#x263A;&#x1F600;&#9;&#10;" b="caf&#233;"/>)"),
         true},
        {"comments, character sections and text between the elements",
         withChild ("<!-- a comment --><![CDATA[<TVQRV7>]]> text "), true},
        {"no declaration", goodText.substr (declaration.size()), true},
        {"a declaration of another encoding (the text is UTF-8 whatever it says)",
         R"(<?xml version="1.0" encoding="ISO-8859-1"?> )" + goodText.substr (declaration.size()), true},
        {"a parameter listed twice", withChild (R"(<PARAM id="cutL" value="20"/>)"), true},
        {"a zero byte, then anything", goodText + std::string (1, '\0') + "<<&&", true},
        {"a text as long as a restore reads", padded (longestText), true},
        {"the fullest state a restore keeps", fullest, true},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        auto block = textBlock (row.text);
        if (!row.zeroByte)
            block.setSize (block.getSize() - 1);

        Qrv7AudioProcessor p;
        ASSERT_EQ (loadChecked (p, block), row.taken);
        if (!row.taken)
            continue;

        const auto next = save (p);
        EXPECT_LE (next.getSize(), Qrv7AudioProcessor::maxStateBlockBytes());
        if (row.notSaved != nullptr)
            EXPECT_EQ (textOf (next).find (row.notSaved), std::string::npos);

        Qrv7AudioProcessor again;
        ASSERT_TRUE (load (again, next));
        EXPECT_EQ (save (again), next);
        EXPECT_EQ (allValues (again), allValues (p));
        EXPECT_EQ (again.getCurrentProgram(), p.getCurrentProgram());
    }
}

// Every block a save writes reads back to the same values, bit for bit, and to the same program, and
// saves again byte for byte: the factory programs and random settings. The values are also those the
// framework's own reader finds in the text.
TEST (SavedState, EveryProgramAndRandomSettingsReadBackBitForBit)
{
    const auto bitsOf = [] (const std::vector<float>& values)
    {
        std::vector<std::uint32_t> bits (values.size());
        std::memcpy (bits.data(), values.data(), values.size() * sizeof (float));
        return bits;
    };

    std::mt19937 random (2026);
    std::uniform_real_distribution<float> normalised (0.0f, 1.0f);

    for (int round = 0; round < numFactoryPresets + 40; ++round)
    {
        SCOPED_TRACE (round);
        Qrv7AudioProcessor source;
        source.setCurrentProgram (round % numFactoryPresets);

        if (round >= numFactoryPresets)
            for (auto* parameter : source.getParameters())
                parameter->setValueNotifyingHost (normalised (random));

        const auto block = save (source);
        Qrv7AudioProcessor target;
        customise (target);
        ASSERT_TRUE (load (target, block));

        EXPECT_EQ (bitsOf (allValues (target)), bitsOf (allValues (source)));
        EXPECT_EQ (target.getCurrentProgram(), source.getCurrentProgram());
        EXPECT_EQ (save (target), block);

        const auto xml = xmlOf (block);
        for (auto* child : xml->getChildIterator())
            EXPECT_EQ (static_cast<float> (child->getDoubleAttribute ("value")),
                       parameterValue (target, child->getStringAttribute ("id").toRawUTF8()));
    }
}

// Any number a state stores, in any parameter's range, is saved as a block that reads back to itself, and
// what a restore saves does not depend on what the processor held before. The numbers: random ones, the
// floats themselves, the numbers halfway between two floats (a double that the attach rounds to one
// float, and whose shortest text might round to the other), and floats that the framework's round trip
// through the normalised value moves more than twice (a restore makes two); each restored where the
// parameter was at either end of its range (a switch's 0.4 where it is off is the value it has already).
TEST (SavedState, AnyStoredNumberSavesAsABlockThatSavesAgainToItself)
{
    std::mt19937_64 random (7);
    Qrv7AudioProcessor conversions;

    for (auto* id : ParameterIds::hostOrder)
    {
        const auto* row = findParameterRow (id);
        const auto& parameter = *conversions.apvts.getParameter (id);
        const auto roundTrip = [&parameter] (float v)
        { return parameter.convertFrom0to1 (parameter.convertTo0to1 (v)); };
        std::uniform_real_distribution<double> inRange (row->minimum, row->maximum);

        std::vector<double> numbers;
        for (int i = 0; i < 45; ++i)
        {
            const auto number = inRange (random);
            const auto below = static_cast<float> (number);
            numbers.push_back (i % 3 == 0   ? number
                               : i % 3 == 1 ? 0.5 * (static_cast<double> (below) +
                                                     static_cast<double> (std::nextafter (below, 1.0e9f)))
                                            : below);
        }
        for (int tries = 0, found = 0; tries < 100000 && found < 5; ++tries)
        {
            const auto v = static_cast<float> (inRange (random));
            if (roundTrip (roundTrip (v)) != roundTrip (roundTrip (roundTrip (v))))
                numbers.push_back (v), ++found;
        }

        for (const auto number : numbers)
        {
            char text[32];
            std::snprintf (text, sizeof (text), "%.17g", number);
            SCOPED_TRACE (std::string (id) + " = " + text);

            Qrv7AudioProcessor source;
            auto xml = xmlOf (save (source));
            paramChild (*xml, id)->setAttribute ("value", text);

            Qrv7AudioProcessor atMinimum, atMaximum, again;
            setParameter (atMinimum, id, row->minimum);
            setParameter (atMaximum, id, row->maximum);
            ASSERT_TRUE (load (atMinimum, blockOf (*xml)));
            ASSERT_TRUE (load (atMaximum, blockOf (*xml)));
            const auto next = save (atMinimum);
            EXPECT_EQ (save (atMaximum), next);

            ASSERT_TRUE (load (again, next));
            EXPECT_EQ (save (again), next);
            EXPECT_EQ (allValues (again), allValues (atMinimum));
        }
    }
}

// A host automates with normalised values, and the value a parameter then holds need not be one a restore
// can hold. Whatever normalised value set each parameter, the block saved then is restored by a fresh
// processor and by the one that saved it to a processor that saves the same block.
TEST (SavedState, BlockSavedAfterAnyNormalisedValueReloadsToItself)
{
    std::mt19937_64 random (33);
    std::uniform_real_distribution<double> normalised (0.0, 1.0);
    Qrv7AudioProcessor automated;

    for (auto* id : ParameterIds::hostOrder)
    {
        auto* parameter = automated.apvts.getParameter (id);
        int moved = 0;

        for (int i = 0; i < 600; ++i)
        {
            parameter->setValueNotifyingHost (static_cast<float> (normalised (random)));
            const auto block = save (automated);

            Qrv7AudioProcessor fresh;
            ASSERT_TRUE (load (fresh, block));
            ASSERT_TRUE (load (automated, block));
            moved += (save (fresh) != block) + (save (automated) != block);
        }

        EXPECT_EQ (moved, 0) << id;
    }
}

TEST (SavedState, TextNestedTooDeepIsRefusedAndManyChildrenAreNot)
{
    Qrv7AudioProcessor reference;
    customise (reference);
    const auto good = save (reference);
    const std::string goodText (static_cast<const char*> (good.getData()) + 8, good.getSize() - 9);
    const auto rootEnd = goodText.find ("</TVQRV7>");

    // A state holds one level of children: text nested deeper is refused at once, however deep it goes.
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
            text += "<a id=\"other\"/>";
        text += "</TVQRV7>";
        return rawBlock ("VC2!", static_cast<std::uint32_t> (text.size()), text);
    };

    // Root, one listed parameter and 490 other children: 492 elements kept, 512 once the 20 unlisted
    // parameters are added.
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
        {"4294967303", 0}, // past any integer: no program, not a wrapped one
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

// The framework matches a parameter's child by its id alone: a child of another tag still gives its
// parameter the value, and is saved as the parameter's child.
TEST (SavedState, ChildOfAnyTagGivesItsParameterItsValue)
{
    Qrv7AudioProcessor source;
    customise (source);
    auto xml = xmlOf (save (source));
    paramChild (*xml, "cutL")->setTagName ("SETTING");
    paramChild (*xml, "cutL")->setAttribute ("value", "300");

    Qrv7AudioProcessor target;
    ASSERT_TRUE (load (target, blockOf (*xml)));
    EXPECT_NEAR (parameterValue (target, ParameterIds::cutL), 300.0f, 1.0e-3f);

    const auto next = xmlOf (save (target));
    EXPECT_EQ (paramChild (*next, "cutL")->getTagName(), "PARAM");
    EXPECT_EQ (next->getNumChildElements(), 21);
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
        // Text that is no number, and not a number, give the default; infinities the range's ends.
        {"cutL", "abc", defaultOf ("cutL")},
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

// A stored number's exponent may be of any size: one past the int range reads as the same number with an
// exponent in range does.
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
        {"drive", "0e2147483648", "0e400"}, // a zero, whatever its exponent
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

    // Every other text: blanks and a sign, then the longest decimal number the standard reader takes;
    // text that starts with no number gives the default. What the restore sets the next save writes.
    const auto defaultResonance = findParameterRow (ParameterIds::resL)->defaultValue;
    const struct
    {
        const char* text;
        float expected;
    } otherTexts[] = {{"0.5", 0.5f},
                      {" 0.25", 0.25f},
                      {"0.25 ", 0.25f},
                      {"+.75", 0.75f},
                      {"-0", 0.0f},
                      {"1e308", 1.0f},
                      {"1e309", 1.0f},
                      {"-1e-400", 0.0f},
                      {"1e2147483647", 1.0f},
                      {"1e-2147483647", 0.0f},
                      {"-1e-00000000000000000002147483647", 0.0f},
                      {"99999999999999999999e2147483645", 1.0f},
                      {"99999999999999999999e-2147483647", 0.0f},
                      {"0.99999999999999999999999e-2147483647", 0.0f},
                      {"1e", 1.0f},
                      {"1e-", 1.0f},
                      {"2.5E+", 1.0f},
                      {"0x10", 0.0f},
                      {"1.2.3", 1.0f},
                      {"12abc", 1.0f},
                      {"inf9999999999", 1.0f},
                      {"-infinity", 0.0f},
                      {"123456789012345678901234567890", 1.0f},
                      {"0.000000000000000000000000000001234", 1.234e-30f},
                      {"0.30000000000000001665", 0.3f},
                      {"e9999999999", defaultResonance},
                      {".e9999999999", defaultResonance},
                      {"-.e-9999999999", defaultResonance},
                      {"+-0.5", defaultResonance},
                      {"- 0.5", defaultResonance},
                      {"nan(123)", defaultResonance},
                      {"", defaultResonance}};

    for (const auto& c : otherTexts)
    {
        SCOPED_TRACE (c.text);
        Qrv7AudioProcessor target;
        ASSERT_TRUE (restoredWith (target, "resL", c.text));
        EXPECT_EQ (parameterValue (target, ParameterIds::resL), c.expected);

        const auto next = save (target);
        Qrv7AudioProcessor again;
        ASSERT_TRUE (load (again, next));
        EXPECT_EQ (allValues (again), allValues (target));
        EXPECT_EQ (save (again), next);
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
