#include "FactoryPresets.h"
#include "Qrv7AudioProcessor.h"

#include <expat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace
{
constexpr const char* presetIndexAttribute = "presetIndex";

// What a restore keeps of a state: the root and one level of children, at most this many elements in
// all (root included, and counting the children a restore adds for parameters the text does not list,
// so that whatever a restore takes saves as a block it takes again), and of their attributes only the
// root's program index and each child's id and value, each of bounded length. A save writes 21
// children, each with an id of a few letters and a number. The bounds leave room for other versions'
// states, and keep the longest block a restore reads short enough to be read at once.
constexpr int maxStateElements = 512;
constexpr std::size_t maxIdBytes = 128;    // a child's id in UTF-8, once its references are resolved
constexpr std::size_t maxValueBytes = 256; // a child's value or the root's program index, likewise

// What a save writes at those bounds: the block's framing (magic, length, final zero), the declaration,
// the root with the longest program index, and every child with an id and a value of the longest
// length, each byte written as the writer's longest escape ("&quot;" for a quote).
constexpr std::size_t longestEscapeBytes = 6;
constexpr std::size_t savedBytesAtBounds =
    9 + sizeof (R"(<?xml version="1.0" encoding="UTF-8"?> <TVQRV7 presetIndex="-2147483648"></TVQRV7>)") - 1 +
    (maxStateElements - 1) *
        (sizeof (R"(<PARAM id="" value=""/>)") - 1 + longestEscapeBytes * (maxIdBytes + maxValueBytes));

std::string_view skipBlanks (std::string_view text) noexcept
{
    return text.substr (std::min (text.find_first_not_of (" \t\n\r"), text.size()));
}

// The stored program index: leading blanks, an optional minus sign, then the digits up to the first
// other character; text without a number, or no attribute, gives 0. An index that names no program
// (negative, past the programs, or past any integer) is replaced by 0, as if nothing had been stored:
// kept, it would reach hosts as a program outside the program list, and the VST3 client would select
// the last program over the restored values.
int readPresetIndex (std::string_view text) noexcept
{
    text = skipBlanks (text);
    long long index = 0;
    const auto error = std::from_chars (text.data(), text.data() + text.size(), index).ec;
    return error == std::errc() && index >= 0 && index < numFactoryPresets ? static_cast<int> (index) : 0;
}

// Whether a number that the standard reader found outside the double's range is too large rather than
// too small: whether its first non-zero digit (there is one, as a zero is never out of range) stands at
// a positive power of ten. The text is the reader's match, of at most a value's length.
bool isTooLarge (std::string_view number) noexcept
{
    const auto exponentAt = std::min (number.find_first_of ("eE"), number.size());
    const auto digits = number.substr (0, exponentAt);
    const auto point = std::min (digits.find ('.'), digits.size());
    const auto first = digits.find_first_of ("123456789");
    const auto power =
        first < point ? static_cast<long long> (point - first - 1) : -static_cast<long long> (first - point);

    auto exponentText = number.substr (std::min (exponentAt + 1, number.size()));
    if (!exponentText.empty() && exponentText.front() == '+')
        exponentText.remove_prefix (1);

    long long exponent = 0;
    const auto error = std::from_chars (exponentText.data(), exponentText.data() + exponentText.size(), exponent).ec;

    if (error == std::errc::result_out_of_range) // past any power the digits could make up for
        return exponentText.front() != '-';

    return exponent > -power;
}

// A stored value: leading blanks and an optional sign, then the longest decimal number the standard
// library's reader (locale-independent, correctly rounded) takes from there, "inf" and "infinity"
// included; what follows it is ignored. A magnitude past the double's range reads as an infinity, one
// below it as a zero. Text that starts with no number, and "nan", are no number.
std::optional<double> readNumber (std::string_view text) noexcept
{
    text = skipBlanks (text);
    const bool negative = !text.empty() && text.front() == '-';

    if (!text.empty() && (negative || text.front() == '+'))
        text.remove_prefix (1);

    if (!text.empty() && text.front() == '-') // a second sign (the reader refuses a "+" itself)
        return std::nullopt;

    double magnitude = 0.0;
    const auto [end, error] = std::from_chars (text.data(), text.data() + text.size(), magnitude);

    if (error == std::errc::result_out_of_range)
        magnitude = isTooLarge (text.substr (0, static_cast<std::size_t> (end - text.data())))
                        ? std::numeric_limits<double>::infinity()
                        : 0.0;
    else if (error != std::errc() || std::isnan (magnitude))
        return std::nullopt;

    return negative ? -magnitude : magnitude;
}

// The names a restore keeps; every other name in a state's text is skipped and never interned, so what
// one state holds costs nothing to the loads after it.
struct StateNames
{
    juce::Identifier param{"PARAM"}, id{"id"}, value{"value"}, presetIndex{presetIndexAttribute};
};

const StateNames& stateNames()
{
    static const StateNames names;
    return names;
}

// Reads a state's XML text with expat, a streaming parser that refuses any text that is not well-formed
// XML 1.0 (repeated or unquoted attributes, unterminated references, comments or sections, invalid
// UTF-8, a missing end tag), in time linear in its length. From its callbacks it keeps only what a
// state means, checking every bound before anything is kept: a root of the given type (in any letter
// case) with its program index, and one level of children with their ids and values, each child a
// "PARAM" whatever its tag, as the framework matches a parameter's child by its id alone. Other
// attributes, and children without an id, are skipped, so that a state from a later version that adds
// something still loads. The whole text is refused, and the parse stops there, by a deeper element, a
// child past the count, a kept value past its length, a document type (it may declare entities) or a
// processing instruction. Text between the elements is ignored; kept values stay text.
juce::ValueTree readStateText (std::string_view text, const juce::Identifier& rootType)
{
    struct Reader
    {
        XML_Parser parser;
        const juce::Identifier& rootType;
        juce::ValueTree root;
        int depth = 0, elements = 0;
        bool refused = false;

        void refuse()
        {
            refused = true;
            XML_StopParser (parser, XML_FALSE);
        }

        static const XML_Char* find (const XML_Char** attributes, const juce::Identifier& name)
        {
            for (; *attributes != nullptr; attributes += 2)
                if (std::strcmp (attributes[0], name.getCharPointer().getAddress()) == 0)
                    return attributes[1];

            return nullptr;
        }

        // Keeps the named attribute, when the element has it, unless it is past its length.
        static bool keep (juce::ValueTree& element, const XML_Char** attributes, const juce::Identifier& name,
                          std::size_t maxBytes)
        {
            const auto* value = find (attributes, name);

            if (value != nullptr && ::strnlen (value, maxBytes + 1) > maxBytes)
                return false;
            if (value != nullptr)
                element.setProperty (name, juce::String::fromUTF8 (value), nullptr);

            return true;
        }

        void start (const XML_Char* tag, const XML_Char** attributes)
        {
            const auto& names = stateNames();

            if (refused || depth > 1)
                return refuse();

            if (depth++ == 0)
            {
                const auto type = juce::String::fromUTF8 (tag);

                if (!type.equalsIgnoreCase (rootType.toString()))
                    return refuse();

                root = juce::ValueTree (juce::Identifier (type)); // one of the type's few letter cases
                ++elements;

                if (!keep (root, attributes, names.presetIndex, maxValueBytes))
                    refuse();
            }
            else if (find (attributes, names.id) != nullptr)
            {
                juce::ValueTree child (names.param);

                if (++elements > maxStateElements || !keep (child, attributes, names.id, maxIdBytes) ||
                    !keep (child, attributes, names.value, maxValueBytes))
                    return refuse();

                root.appendChild (child, nullptr);
            }
        }
    };

    const std::unique_ptr<XML_ParserStruct, decltype (&XML_ParserFree)> parser (XML_ParserCreate ("UTF-8"),
                                                                                &XML_ParserFree);
    if (parser == nullptr || text.size() > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return {};

    Reader reader{parser.get(), rootType, {}};
    XML_SetUserData (parser.get(), &reader);
    XML_SetElementHandler (
        parser.get(),
        [] (void* r, const XML_Char* tag, const XML_Char** attributes)
        { static_cast<Reader*> (r)->start (tag, attributes); },
        [] (void* r, const XML_Char*) { --static_cast<Reader*> (r)->depth; });
    XML_SetStartDoctypeDeclHandler (parser.get(), [] (void* r, const XML_Char*, const XML_Char*, const XML_Char*, int)
                                    { static_cast<Reader*> (r)->refuse(); });
    XML_SetProcessingInstructionHandler (parser.get(), [] (void* r, const XML_Char*, const XML_Char*)
                                         { static_cast<Reader*> (r)->refuse(); });

    // One call with the whole text: the parser reads it where it lies.
    if (XML_Parse (parser.get(), text.data(), static_cast<int> (text.size()), XML_TRUE) != XML_STATUS_OK ||
        reader.refused)
        return {};

    return reader.root;
}

std::string_view viewOf (const juce::String& text)
{
    return {text.toRawUTF8(), text.getNumBytesAsUTF8()};
}

// The plain value a parameter holds once it is set to the given one: the framework takes a value to
// normalised and back (snapping it to a legal value), once when a tree is attached and once more when the
// restore re-announces it, and in float arithmetic that may move it by a rounding step each time. The
// value is taken there and back until it moves no more (a few times at most), so that a restore of the
// result sets exactly it, however often the block is restored.
float heldValue (const juce::RangedAudioParameter& parameter, float value)
{
    for (int pass = 0; pass < 32; ++pass)
    {
        const auto next = parameter.convertFrom0to1 (parameter.convertTo0to1 (value));

        if (next == value)
            break;

        value = next;
    }

    return value;
}

// Makes a read tree attach the way a restore must, whatever the framework's own attach does:
// - the children whose "id" names a parameter (of any type, as the framework matches them) get as their
//   "value" the value the parameter will hold (heldValue) for the stored number limited to the range, or
//   for the default where there is no number (or "nan", or no "value"). The tree so says what the
//   parameter holds, whatever it held before: otherwise a number the attach turns into the value the
//   parameter has already (a switch's 0.4 where it is off) would stay in the tree and be saved as read,
//   a number between two floats could be saved as a text that reads back to the other one, and a value
//   that moves by a rounding step at each restore would be saved as another block each time;
// - a parameter that the tree does not list keeps its current value (as it will hold it): it gets a
//   child holding that value, appended after the stored ones in the framework's order (this framework
//   version would otherwise append an empty child and so reset the parameter to its default);
// - the root's "presetIndex" becomes the index the restore takes.
// Answers the program index.
int prepareRestoredState (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters,
                          const juce::Array<juce::AudioProcessorParameter*>& processorParameters)
{
    const auto& idProperty = stateNames().id;
    const auto& valueProperty = stateNames().value;
    const auto& presetIndexProperty = stateNames().presetIndex;

    juce::StringArray listedIds;

    for (auto child : state)
    {
        const auto id = child.getProperty (idProperty).toString();
        listedIds.add (id);

        auto* parameter = parameters.getParameter (id);

        if (parameter == nullptr)
            continue;

        const auto stored = child.getProperty (valueProperty).toString();
        const auto& range = parameter->getNormalisableRange();
        const auto number = readNumber (viewOf (stored));
        const auto value = number ? static_cast<float> (juce::jlimit (static_cast<double> (range.start),
                                                                      static_cast<double> (range.end), *number))
                                  : parameter->convertFrom0to1 (parameter->getDefaultValue());
        child.setProperty (valueProperty, heldValue (*parameter, value), nullptr);
    }

    juce::StringArray missingIds;

    for (auto* parameter : processorParameters)
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter))
            if (parameters.getParameter (withId->paramID) != nullptr && !listedIds.contains (withId->paramID))
                missingIds.add (withId->paramID);
    }

    missingIds.sort (false); // character-code order, as the framework lists its parameters

    for (const auto& id : missingIds)
    {
        juce::ValueTree child (stateNames().param);
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty,
                           heldValue (*parameters.getParameter (id), parameters.getRawParameterValue (id)->load()),
                           nullptr);
        state.appendChild (child, nullptr);
    }

    const auto storedIndex = state.getProperty (presetIndexProperty).toString();
    const auto index = readPresetIndex (viewOf (storedIndex));

    if (state.hasProperty (presetIndexProperty))
        state.setProperty (presetIndexProperty, index, nullptr);

    return index;
}

// The text of the framework's binary XML block, as AudioProcessor::getXmlFromBinary frames it: more
// than 8 bytes, the magic "VC2!", a stored text length above 0 read as a signed number, and the text
// made of the first min (length, size - 8) bytes after the header. Nothing when the framing is wrong
// or the text is longer than a restore reads.
std::optional<std::string_view> stateText (const void* data, int sizeInBytes)
{
    constexpr std::uint32_t blockMagic = 0x21324356; // "VC2!" read little-endian

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != blockMagic)
        return std::nullopt;

    const auto storedLength = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

    if (storedLength <= 0)
        return std::nullopt;

    // The text ends early at a zero byte (a block ends with one); one longer than a restore reads is
    // refused unread.
    const auto* text = static_cast<const char*> (data) + 8;
    const auto maxTextBytes = Qrv7AudioProcessor::maxStateBlockBytes() - 9;
    const auto textBytes = static_cast<std::size_t> (juce::jmin (sizeInBytes - 8, storedLength));
    const auto* zero = static_cast<const char*> (std::memchr (text, 0, std::min (textBytes, maxTextBytes + 1)));
    const auto length = zero != nullptr ? static_cast<std::size_t> (zero - text) : textBytes;

    if (length > maxTextBytes)
        return std::nullopt;

    return std::string_view (text, length);
}
} // namespace

std::size_t Qrv7AudioProcessor::maxStateBlockBytes() noexcept
{
    // A quarter more than a save can write, for what a later version may add and this one skips.
    return savedBytesAtBounds + savedBytesAtBounds / 4;
}

void Qrv7AudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();

    // A value set from a normalised one (a host's automation) may not be one a restore can hold: restored,
    // it would come back a rounding step away, and the next save would differ. Each value is saved as the
    // value a restore of it holds, which is the value itself for every value a restore has set.
    for (auto child : state)
        if (auto* parameter = apvts.getParameter (child.getProperty (stateNames().id).toString()))
            if (child.hasProperty (stateNames().value))
                child.setProperty (stateNames().value,
                                   heldValue (*parameter, static_cast<float> (child.getProperty (stateNames().value))),
                                   nullptr);

    const auto xml = state.createXml();

    xml->setAttribute (presetIndexAttribute, currentProgram);
    copyXmlToBinary (*xml, destData);
}

void Qrv7AudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool Qrv7AudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    // Everything is read and checked before anything changes: an unreadable block, the state of another
    // processor (the root tag is compared ignoring case, and a tag in another case becomes the state's
    // type) or a failed allocation leaves everything as it is.
    try
    {
        const auto text = stateText (data, sizeInBytes);

        if (!text)
            return false;

        auto newState = readStateText (*text, apvts.state.getType());

        if (!newState.isValid())
            return false;

        const auto program = prepareRestoredState (newState, apvts, getParameters());

        // The children added for parameters that the text did not list may take the state past what a
        // restore reads; such a state would be saved as a block that no restore takes, so it is refused.
        if (1 + newState.getNumChildren() > maxStateElements)
            return false;

        commitRestoredState (newState, program);
        return true;
    }
    catch (const std::exception&)
    {
        return false;
    }
}

void Qrv7AudioProcessor::commitRestoredState (const juce::ValueTree& newState, int program)
{
    // Only the index is restored; the parameters come from the stored values, not from the program. An
    // allocation that fails while the tree is attached or announced puts the previous state back.
    const auto previousState = apvts.copyState();
    const auto previousProgram = currentProgram;

    try
    {
        currentProgram = program;
        apvts.replaceState (newState);

        // Attaching the tree tells the host only about values that changed: send every one once more, so
        // a host and the listeners are in step whatever they held before.
        for (auto* parameter : getParameters())
        {
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                ranged->setValueNotifyingHost (ranged->convertTo0to1 (ranged->convertFrom0to1 (ranged->getValue())));
        }
    }
    catch (...)
    {
        currentProgram = previousProgram;
        apvts.replaceState (previousState);
        throw;
    }
}
