#include "FactoryPresets.h"
#include "Qrv7AudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
constexpr const char* presetIndexAttribute = "presetIndex";

// Reads the stored program index the way the framework reads an integer attribute: leading blanks,
// an optional minus sign, then the digits up to the first other character, wrapping on overflow; text
// without a number, or no attribute, gives 0. Done here in unsigned arithmetic, so that the most
// negative number does not overflow.
//
// An index that names no program is replaced by 0, as if nothing had been stored. Kept, it would reach
// hosts as a program value outside the program list, the VST3 client would map an index above the list
// onto the last program and select that program over the restored values, and every later save would
// carry it on.
int readPresetIndex (const juce::XmlElement& root)
{
    const auto text = root.getStringAttribute (presetIndexAttribute);
    auto p = text.getCharPointer().findEndOfWhitespace();

    const bool negative = *p == '-';

    if (negative)
        ++p;

    std::uint32_t magnitude = 0;

    for (auto c = *p; c >= '0' && c <= '9'; c = *++p)
        magnitude = magnitude * 10u + static_cast<std::uint32_t> (c - '0');

    const auto bits = negative ? 0u - magnitude : magnitude;

    if (bits >= static_cast<std::uint32_t> (numFactoryPresets))
        return 0;

    return static_cast<int> (bits);
}

// A stored element may repeat an attribute. The framework attaches the first occurrence, but writing
// the tree out keeps the last, so a save would not give back what the restore set. Only the last
// occurrence is kept: the value that is set is the value the next save writes.
void keepLastOfRepeatedProperties (juce::ValueTree& node)
{
    const auto numProperties = node.getNumProperties();

    if (numProperties < 2)
        return;

    // Identifiers are pooled: one address per distinct name.
    std::unordered_map<const void*, int> occurrences;
    std::vector<juce::Identifier> repeatedNames;

    for (int i = 0; i < numProperties; ++i)
    {
        const auto name = node.getPropertyName (i);

        if (++occurrences[name.getCharPointer().getAddress()] == 2)
            repeatedNames.push_back (name);
    }

    for (const auto& name : repeatedNames)
        for (auto n = occurrences[name.getCharPointer().getAddress()]; n > 1; --n)
            node.removeProperty (name, nullptr); // removes the first occurrence
}

// The framework reads a stored number (whenever it takes a child's "value" as a float) by gathering the
// digits of its exponent in an int without a bound, then adding the count of integer digits past the
// eighteenth significant one; an exponent beyond the int range, as in "1e9999999999", overflows it.
// This follows that reader's rules (leading blanks, a sign, digits with at most one point, the exponent's
// leading zeros skipped; the words "nan" and "inf" start with no digit and so end it early) and, only
// where it would overflow, gives a text of the value it would read with an exponent of any size: an
// infinity above the double's exponent range, a zero below it. Any other text gives nothing.
std::optional<juce::String> safeTextOfOverflowingNumber (const juce::String& text)
{
    constexpr int maxSignificantDigits = 18;
    constexpr std::int64_t intMax = std::numeric_limits<int>::max();
    constexpr std::int64_t exponentCap = intMax * 1000; // far beyond any sum with the extra digits below

    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';

    if (*p == '-' || *p == '+')
        ++p;

    std::string significand; // the digits and the point the reader keeps
    int significantDigits = 0;
    std::int64_t extraExponent = 0;
    bool pointFound = false, leadingZeros = false;

    for (;;)
    {
        if (p.isDigit())
        {
            const auto digit = static_cast<char> (p.getAndAdvance());

            if (significantDigits >= maxSignificantDigits)
            {
                if (!pointFound)
                    ++extraExponent;
                continue;
            }

            if (!pointFound && significantDigits == 0 && digit == '0')
            {
                leadingZeros = true;
                continue;
            }

            significand += digit;
            ++significantDigits;
        }
        else if (!pointFound && *p == '.')
        {
            ++p;
            significand += '.';
            pointFound = true;
        }
        else
        {
            break;
        }
    }

    if ((!leadingZeros && significantDigits == 0) || (*p != 'e' && *p != 'E'))
        return std::nullopt;

    const bool positiveExponent = *++p != '-';

    if (*p == '-' || *p == '+')
        ++p;

    std::int64_t exponent = 0;

    while (p.isDigit())
        exponent = std::min (exponent * 10 + static_cast<int> (p.getAndAdvance() - '0'), exponentCap);

    const auto sum = extraExponent + (positiveExponent ? exponent : -exponent);

    if (exponent <= intMax && sum <= intMax)
        return std::nullopt;

    const juce::String sign (negative ? "-" : "");

    if (sum > std::numeric_limits<double>::max_exponent10 + 1)
        return sign + "inf";

    if (sum < std::numeric_limits<double>::min_exponent10 - 1)
        return sign + "0.0"; // the reader keeps the sign of a zero written with a point

    // An exponent past the int range that the extra digits bring back into the double's range (a text
    // of some two thousand million digits).
    return sign + juce::String (significand) + "e" + juce::String (sum);
}

// Makes a restored tree attach the way a restore must, whatever the framework's own attach does:
// - a parameter that the tree does not list keeps its current value: it gets a child holding that
//   value, appended after the stored ones in the framework's order (this framework version would
//   otherwise append an empty child and so reset the parameter to its default);
// - a stored value that is not a number is treated like a missing "value", giving the default: the
//   framework converts a child's "value" to a float and snaps it to the range, which lets "nan"
//   through as it stands. Infinities need nothing: they snap to the range's ends;
// - a stored number whose exponent the framework's reader would overflow is replaced by the text of its
//   value (safeTextOfOverflowingNumber), before anything reads it; every other text stays as it is.
// A child of any type with a known "id" attaches to that parameter, as the framework matches them;
// repeated attributes are reduced to their last occurrence first.
void prepareRestoredState (juce::ValueTree& state, juce::AudioProcessorValueTreeState& parameters,
                           const juce::Array<juce::AudioProcessorParameter*>& processorParameters)
{
    static const juce::Identifier idProperty ("id");
    static const juce::Identifier valueProperty ("value");

    juce::StringArray listedIds;

    for (auto child : state)
    {
        keepLastOfRepeatedProperties (child);

        const auto id = child.getProperty (idProperty).toString();
        listedIds.add (id);

        auto* parameter = parameters.getParameter (id);

        if (parameter == nullptr || !child.hasProperty (valueProperty))
            continue;

        if (const auto stored = child.getProperty (valueProperty); stored.isString())
            if (const auto safeText = safeTextOfOverflowingNumber (stored.toString()))
                child.setProperty (valueProperty, *safeText, nullptr);

        if (std::isnan (static_cast<float> (child.getProperty (valueProperty))))
            child.setProperty (valueProperty, parameter->convertFrom0to1 (parameter->getDefaultValue()), nullptr);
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
        juce::ValueTree child ("PARAM");
        child.setProperty (idProperty, id, nullptr);
        child.setProperty (valueProperty, parameters.getRawParameterValue (id)->load(), nullptr);
        state.appendChild (child, nullptr);
    }
}

// The framework's XML reader is safe only on text without these, none of which a save writes:
// - a document type declaration ("<!" other than a comment or a CDATA section): the reader expands the
//   entities it declares without limit, and one that names itself until memory runs out;
// - a processing instruction ("<?") after the leading XML declaration: inside an element and followed
//   by text, it makes the reader go round the same characters for ever;
// - more element starts than a state can hold: the reader (and the value tree after it) recurses once
//   per nesting level on the caller's stack, and a text nested a few thousand deep would overflow it.
//   Every level starts at a '<' followed by neither '/' nor '!' nor '?', so counting those bounds the
//   depth. A saved state holds one element per parameter under its root.
// The bytes are scanned as they stand, comments included, so the test can only be stricter than the
// reader.
// The most elements, root included, that a state may hold: the saved text of a state that the restore
// takes must be one that it takes again.
constexpr int maxStateElements = 512;

bool isSafeToParse (const char* text, int size)
{
    const auto startsWith = [text, size] (int at, const char* prefix)
    {
        for (int i = 0; prefix[i] != 0; ++i)
            if (at + i >= size || text[at + i] != prefix[i])
                return false;
        return true;
    };

    int firstNonBlank = 0;

    while (firstNonBlank < size && juce::CharacterFunctions::isWhitespace (text[firstNonBlank]))
        ++firstNonBlank;

    int elementStarts = 0;

    for (int i = 0; i < size; ++i)
    {
        if (text[i] != '<' || startsWith (i, "</"))
            continue;

        if (startsWith (i, "<?"))
        {
            if (i != firstNonBlank)
                return false;
        }
        else if (startsWith (i, "<!"))
        {
            if (!startsWith (i, "<!--") && !startsWith (i, "<![CDATA["))
                return false;
        }
        else if (++elementStarts > maxStateElements)
        {
            return false;
        }
    }

    return true;
}

// Reads the framework's binary XML block as AudioProcessor::getXmlFromBinary does: more than 8 bytes,
// the magic "VC2!", a stored text length above 0 read as a signed number, and the text made of the
// first min (length, size - 8) bytes after the header. Text that no save writes and that the framework's
// reader cannot take safely is refused like text that is not XML: text that is not valid UTF-8 (the
// reader steps over a malformed sequence by its lead byte alone and would read past the end of the
// text), and text that isSafeToParse turns down.
int elementCount (const juce::ValueTree& tree)
{
    int count = 1;
    for (const auto& child : tree)
        count += elementCount (child);
    return count;
}

std::unique_ptr<juce::XmlElement> readStateXml (const void* data, int sizeInBytes)
{
    constexpr std::uint32_t blockMagic = 0x21324356; // "VC2!" read little-endian

    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != blockMagic)
        return {};

    const auto storedLength = static_cast<int> (juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4)));

    if (storedLength <= 0)
        return {};

    const auto* text = static_cast<const char*> (data) + 8;
    const auto textBytes = juce::jmin (sizeInBytes - 8, storedLength);

    if (!juce::CharPointer_UTF8::isValidString (text, textBytes))
        return {};

    if (!isSafeToParse (text, textBytes))
        return {};

    return juce::parseXML (juce::String::fromUTF8 (text, textBytes));
}
} // namespace

void Qrv7AudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = apvts.copyState();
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
    const auto xml = readStateXml (data, sizeInBytes);

    // Anything unreadable, or the state of another processor, leaves everything as it is. The root tag
    // is compared ignoring case, and a tag in another case becomes the state's type.
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (apvts.state.getType().toString()))
        return false;

    auto newState = juce::ValueTree::fromXml (*xml);
    prepareRestoredState (newState, apvts, getParameters());

    // The children added for parameters that the text did not list may take the state past what a
    // restore reads; such a state would be saved as a block that no restore takes, so it is refused.
    if (elementCount (newState) > maxStateElements)
        return false;

    // Only the index is restored; the parameters come from the stored values, not from the program.
    currentProgram = readPresetIndex (*xml);
    apvts.replaceState (newState);

    // Attaching the tree tells the host only about values that changed: send every one once more, so
    // a host and the listeners are in step whatever they held before.
    for (auto* parameter : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (ranged->convertFrom0to1 (ranged->getValue())));
    }

    return true;
}
