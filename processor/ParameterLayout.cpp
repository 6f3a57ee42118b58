#include "Qrv7AudioProcessor.h"

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

juce::String formatFrequency (float value)
{
    if (value >= 1000.0f)
        return juce::String (value / 1000.0f, value >= 10000.0f ? 1 : 2) + " kHz";

    return juce::String (juce::roundToInt (value)) + " Hz";
}

juce::String formatPercent (float value)
{
    return juce::String (juce::roundToInt (value * 100.0f)) + " %";
}

juce::String formatTime (float value)
{
    if (value >= 1000.0f)
        return juce::String (value / 1000.0f, 2) + " s";

    // A count of 0 decimals gives the stream's default output (up to six significant digits).
    return juce::String (value, value < 10.0f ? 1 : 0) + " ms";
}

juce::String formatDecibels (float value)
{
    if (value < 0.001f)
        return "-inf dB";

    const float db = 20.0f * std::log10 (value);
    return juce::String (db > 0.05f ? "+" : "") + juce::String (db, 1) + " dB";
}

juce::String formatMultiplier (float value)
{
    return juce::String (value, 2) + " x";
}

juce::String formatSignedSemitones (float value)
{
    if (std::abs (value) < 0.05f)
        return "0.0 st";

    return juce::String (value > 0.0f ? "+" : "") + juce::String (value, 1) + " st";
}

juce::String formatSemitones (float value)
{
    return juce::String (value, 1) + " st";
}

juce::String formatRate (float value)
{
    return juce::String (value, value < 1.0f ? 2 : 1) + " Hz";
}

juce::NormalisableRange<float> makeSkewedRange (float minimum, float maximum)
{
    const float centre = std::sqrt (minimum * maximum);
    const float skew = std::log (0.5f) / std::log ((centre - minimum) / (maximum - minimum));
    return {minimum, maximum, 0.0f, skew, false};
}

namespace
{
// Typed text: a number (optional sign, digits, optional decimal point) and then, after optional
// blanks, one of the unit words; letter case is ignored. The word "" stands for the number alone.
struct UnitWord
{
    const char* word; // in lower case
    double scale;     // to the parameter's plain units
};

std::optional<double> readNumberInUnits (const juce::String& text, std::initializer_list<UnitWord> units)
{
    const auto s = text.trim().toLowerCase();

    // One pass of a character pointer: indexing the string would count from its start every time.
    const auto start = s.getCharPointer();
    const auto isDigit = [] (juce::juce_wchar c) { return c >= '0' && c <= '9'; };

    auto end = start;
    bool anyDigit = false;
    if (*end == '+' || *end == '-')
        ++end;
    for (; isDigit (*end); ++end)
        anyDigit = true;
    if (*end == '.')
        for (++end; isDigit (*end); ++end)
            anyDigit = true;
    if (!anyDigit)
        return std::nullopt;

    const auto unit = juce::String (end).trim();
    for (const auto& u : units)
        if (unit == u.word)
            return juce::String (start, end).getDoubleValue() * u.scale;

    return std::nullopt;
}

} // namespace

std::optional<double> readHertz (const juce::String& text)
{
    return readNumberInUnits (text, {{"", 1.0}, {"hz", 1.0}, {"k", 1000.0}, {"khz", 1000.0}});
}

std::optional<double> readPercent (const juce::String& text)
{
    return readNumberInUnits (text, {{"", 0.01}, {"%", 0.01}});
}

std::optional<double> readMultiplier (const juce::String& text)
{
    return readNumberInUnits (text, {{"", 1.0}, {"x", 1.0}});
}

std::optional<double> readMilliseconds (const juce::String& text)
{
    return readNumberInUnits (text, {{"", 1.0}, {"ms", 1.0}, {"s", 1000.0}});
}

std::optional<double> readSemitones (const juce::String& text)
{
    return readNumberInUnits (text, {{"", 1.0}, {"st", 1.0}});
}

std::optional<double> readDecibels (const juce::String& text)
{
    auto number = text.trim().toLowerCase();
    if (number.endsWith ("db"))
        number = number.dropLastCharacters (2).trimEnd();
    if (number == "-inf")
        return 0.0;

    if (const auto db = readNumberInUnits (number, {{"", 1.0}}))
        return std::pow (10.0, *db / 20.0);

    return std::nullopt;
}

namespace
{
// The plain value for a reading, snapped to the range. Where the typed text is one the parameter
// shows, the value must show it again once the host has stored it as a normalised value: at a
// text's threshold the reading itself shows as the neighbouring text (1000 for "1000 Hz" shows
// "1.00 kHz", unity gain for "-0.0 dB" shows "0.0 dB"), so the normalised values next to it are
// tried.
float shownValueNear (const juce::RangedAudioParameter& parameter, const juce::String& typed, double reading)
{
    const auto& range = parameter.getNormalisableRange();
    const auto plain =
        static_cast<float> (juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), reading));
    const auto wanted = typed.trim();
    const auto shows = [&] (float value) { return parameter.getText (parameter.convertTo0to1 (value), 0) == wanted; };

    if (shows (plain))
        return plain;

    constexpr int neighbours = 32;
    auto below = parameter.convertTo0to1 (plain), above = below;
    for (int i = 0; i < neighbours; ++i)
    {
        below = std::nextafter (below, 0.0f);
        above = std::nextafter (above, 1.0f);
        for (const auto normalised : {below, above})
            if (const auto candidate = parameter.convertFrom0to1 (normalised); shows (candidate))
                return candidate;
    }

    return plain;
}

// A choice or switch: its words, each with the index it stands for.
using Words = std::vector<std::pair<juce::String, int>>;

// An item's word in any letter case, the index itself, or the start of words of one index only.
std::optional<float> indexForText (const Words& words, int itemCount, const juce::String& text)
{
    const auto typed = text.trim();
    if (typed.isEmpty())
        return std::nullopt;

    for (const auto& [word, index] : words)
        if (word.equalsIgnoreCase (typed))
            return static_cast<float> (index);

    if (typed.length() <= 3 && typed.containsOnly ("0123456789") && typed.getIntValue() < itemCount)
        return static_cast<float> (typed.getIntValue());

    std::optional<int> started;
    for (const auto& [word, index] : words)
    {
        if (!word.startsWithIgnoreCase (typed))
            continue;
        if (started.has_value() && *started != index)
            return std::nullopt;
        started = index;
    }

    return started.has_value() ? std::optional<float> (static_cast<float> (*started)) : std::nullopt;
}

float currentValue (const juce::AudioParameterFloat& parameter)
{
    return parameter.get();
}

int currentValue (const juce::AudioParameterChoice& parameter)
{
    return parameter.getIndex();
}

bool currentValue (const juce::AudioParameterBool& parameter)
{
    return parameter.get();
}

// A parameter whose typed text the framework reads with plainValueForText. Its interface cannot say
// "not a value": such text gives back the current value. The reader goes to the parameter's
// constructor, so it learns its parameter once that exists.
template <typename Parameter, typename Attributes, typename... Arguments>
std::unique_ptr<Parameter> makeReadingTypedText (const juce::String& id, const Attributes& attributes,
                                                 const Arguments&... arguments)
{
    auto owner = std::make_shared<Parameter*>();
    const auto reader = [owner] (const juce::String& text)
    {
        const auto& parameter = **owner;
        using Value = decltype (currentValue (parameter));
        if (const auto value = plainValueForText (parameter, text))
            return static_cast<Value> (*value);
        return currentValue (parameter);
    };

    auto parameter = std::make_unique<Parameter> (juce::ParameterID{id, parameterVersionHint}, arguments...,
                                                  attributes.withValueFromStringFunction (reader));
    *owner = parameter.get();
    return parameter;
}

std::unique_ptr<juce::AudioParameterBool> makeSwitch (const char* id, const juce::String& name, bool defaultOn)
{
    return makeReadingTypedText<juce::AudioParameterBool> (id, juce::AudioParameterBoolAttributes(), name, defaultOn);
}

std::unique_ptr<juce::AudioParameterChoice> makeChoice (const char* id, const juce::String& name,
                                                        const juce::StringArray& items, int defaultIndex)
{
    return makeReadingTypedText<juce::AudioParameterChoice> (id, juce::AudioParameterChoiceAttributes(), name, items,
                                                             defaultIndex);
}

// A float parameter whose texts come from the row's text function (the host's maximum length is
// ignored) and whose typed text is read by plainValueForText; a row without a reader keeps the
// framework's reading.
std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const ParameterRow& row)
{
    const auto textFunction = row.text;
    auto attributes = juce::AudioParameterFloatAttributes().withStringFromValueFunction (
        [textFunction] (float value, int /*maximumStringLength*/) { return textFunction (value); });

    if (row.reader == nullptr)
        return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{row.id, parameterVersionHint}, row.name,
                                                            rangeOf (row), row.defaultValue, attributes);

    return makeReadingTypedText<juce::AudioParameterFloat> (row.id, attributes, row.name, rangeOf (row),
                                                            row.defaultValue);
}
} // namespace

std::optional<float> plainValueForText (const juce::RangedAudioParameter& parameter, const juce::String& text)
{
    if (const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (&parameter))
    {
        Words words;
        for (int i = 0; i < choice->choices.size(); ++i)
            words.emplace_back (choice->choices[i], i);
        return indexForText (words, choice->choices.size(), text);
    }

    if (dynamic_cast<const juce::AudioParameterBool*> (&parameter) != nullptr)
    {
        // Its shown texts and the framework's other on and off words.
        const Words words{{parameter.getText (0.0f, 0), 0}, {"no", 0},  {"false", 0},
                          {parameter.getText (1.0f, 0), 1}, {"yes", 1}, {"true", 1}};
        return indexForText (words, 2, text);
    }

    const auto* row = findParameterRow (parameter.paramID.toRawUTF8());
    if (row != nullptr && row->reader != nullptr)
    {
        if (const auto reading = row->reader (text))
            return shownValueNear (parameter, text, *reading);
        return std::nullopt;
    }

    return parameter.convertFrom0to1 (parameter.getValueForText (text));
}

juce::NormalisableRange<float> rangeOf (const ParameterRow& row)
{
    if (row.skewed)
        return makeSkewedRange (row.minimum, row.maximum);

    return {row.minimum, row.maximum, 0.0f, 1.0f};
}

juce::AudioProcessorValueTreeState::ParameterLayout Qrv7AudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& row : parameterTable)
    {
        switch (row.kind)
        {
            case ParameterKind::continuous:
                layout.add (makeFloatParameter (row));
                break;
            case ParameterKind::toggle:
                layout.add (makeSwitch (row.id, row.name, row.defaultValue > 0.5f));
                break;
            case ParameterKind::choice:
                layout.add (makeChoice (row.id, row.name,
                                        juce::StringArray (row.items, static_cast<int> (row.numItems)),
                                        static_cast<int> (row.defaultValue)));
                break;
        }
    }

    return layout;
}
