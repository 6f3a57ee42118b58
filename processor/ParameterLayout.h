#pragma once

#include "../engine/StereoFilterCore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <iterator>
#include <optional>
#include <string_view>

// The one home of the parameter identifiers: every other file (processor, programs, state, editor,
// tests) names a parameter through these constants.
namespace ParameterIds
{
inline constexpr const char* cutL = "cutL";
inline constexpr const char* resL = "resL";
inline constexpr const char* cutR = "cutR";
inline constexpr const char* resR = "resR";
inline constexpr const char* envsens = "envsens";
inline constexpr const char* envatt = "envatt";
inline constexpr const char* envrel = "envrel";
inline constexpr const char* envdepth = "envdepth";
inline constexpr const char* lfodepth = "lfodepth";
inline constexpr const char* lforate = "lforate";
inline constexpr const char* drive = "drive";
inline constexpr const char* mix = "mix";
inline constexpr const char* test = "test";
inline constexpr const char* level = "level";
inline constexpr const char* link = "link";
inline constexpr const char* stereoinv = "stereoinv";
inline constexpr const char* vcain = "vcain";
inline constexpr const char* gatemode = "gatemode";
inline constexpr const char* lfowave = "lfowave";
inline constexpr const char* os = "os";
inline constexpr const char* engine = "engine";

} // namespace ParameterIds

// Every parameter carries this version hint.
inline constexpr int parameterVersionHint = 1;

// Value-to-text functions of the float parameters (plain value in, text out).
juce::String formatFrequency (float value);
juce::String formatPercent (float value);
juce::String formatTime (float value);
juce::String formatDecibels (float value);
juce::String formatMultiplier (float value);
juce::String formatSignedSemitones (float value);
juce::String formatSemitones (float value);
juce::String formatRate (float value);

// Typed-text readers of the float parameters, the inverses of their text functions: the plain value a
// typed text stands for (not yet limited to the range), or nothing when it is no value in these units.
std::optional<double> readHertz (const juce::String& text);
std::optional<double> readPercent (const juce::String& text);
std::optional<double> readMultiplier (const juce::String& text);
std::optional<double> readMilliseconds (const juce::String& text);
std::optional<double> readSemitones (const juce::String& text);
std::optional<double> readDecibels (const juce::String& text); // decibels to a linear gain; "-inf" is 0

inline constexpr const char* oversamplingLabels[] = {"2x", "4x"};

enum class ParameterKind
{
    continuous, // a float parameter in plain units
    toggle,     // a switch: 0 off, 1 on
    choice      // an item index
};

// One parameter: everything the layout, the typed-text reading and the smoothers take from it.
struct ParameterRow
{
    const char* id;
    const char* name;
    ParameterKind kind;
    float minimum; // plain units; a switch 0 to 1, a choice 0 to its last index
    float maximum;
    bool skewed;                            // the range's geometric mean sits at normalised 0.5; otherwise linear
    float defaultValue;                     // plain units; a switch 0 or 1, a choice its index
    juce::String (*text) (float) = nullptr; // a float parameter's text function
    std::optional<double> (*reader) (const juce::String&) = nullptr; // its typed-text reader
    const char* const* items = nullptr;                              // a choice's item texts
    std::size_t numItems = 0;
};

// The parameter table, in host order: the position in it is the processor's parameter index. Adding a
// parameter is adding its row here (and its identifier above).
// clang-format off
inline constexpr std::array<ParameterRow, 21> parameterTable{{
    // id, name, kind, minimum, maximum, skewed, default, text function, typed-text reader (or choice items)
    {ParameterIds::cutL,      "Cutoff L",                   ParameterKind::continuous, 18.0f,  18500.0f, true,  1000.0f, formatFrequency,       readHertz},
    {ParameterIds::resL,      "Resonance L",                ParameterKind::continuous, 0.0f,   1.0f,     false, 0.25f,   formatPercent,         readPercent},
    {ParameterIds::cutR,      "Cutoff R",                   ParameterKind::continuous, 18.0f,  18500.0f, true,  1000.0f, formatFrequency,       readHertz},
    {ParameterIds::resR,      "Resonance R",                ParameterKind::continuous, 0.0f,   1.0f,     false, 0.25f,   formatPercent,         readPercent},
    {ParameterIds::envsens,   "Sensitivity",                ParameterKind::continuous, 0.0f,   6.0f,     false, 1.5f,    formatMultiplier,      readMultiplier},
    {ParameterIds::envatt,    "Attack",                     ParameterKind::continuous, 2.0f,   2000.0f,  true,  6.5f,    formatTime,            readMilliseconds},
    {ParameterIds::envrel,    "Release",                    ParameterKind::continuous, 5.0f,   5000.0f,  true,  140.0f,  formatTime,            readMilliseconds},
    {ParameterIds::envdepth,  "Env Sweep",                  ParameterKind::continuous, -48.0f, 48.0f,    false, 0.0f,    formatSignedSemitones, readSemitones},
    {ParameterIds::lfodepth,  "LFO Depth",                  ParameterKind::continuous, 0.0f,   36.0f,    false, 0.0f,    formatSemitones,       readSemitones},
    {ParameterIds::lforate,   "LFO Rate",                   ParameterKind::continuous, 0.05f,  20.0f,    true,  0.6f,    formatRate,            readHertz},
    {ParameterIds::drive,     "Input Drive",                ParameterKind::continuous, 0.25f,  4.0f,     true,  1.0f,    formatDecibels,        readDecibels},
    {ParameterIds::mix,       "Dry / Wet",                  ParameterKind::continuous, 0.0f,   1.0f,     false, 1.0f,    formatPercent,         readPercent},
    {ParameterIds::test,      "Test Riff",                  ParameterKind::continuous, 0.0f,   1.0f,     false, 0.0f,    formatDecibels,        readDecibels},
    {ParameterIds::level,     "Output",                     ParameterKind::continuous, 0.0f,   2.0f,     false, 1.0f,    formatDecibels,        readDecibels},
    {ParameterIds::link,      "Stereo Link L/R",            ParameterKind::toggle,     0.0f,   1.0f,     false, 1.0f},
    {ParameterIds::stereoinv, "Link Invert (Anti-Phase R)", ParameterKind::toggle,     0.0f,   1.0f,     false, 0.0f},
    {ParameterIds::vcain,     "VCA IN (SSM2024 Class-A)",   ParameterKind::toggle,     0.0f,   1.0f,     false, 0.0f},
    {ParameterIds::gatemode,  "Schmitt Gate Mode",          ParameterKind::toggle,     0.0f,   1.0f,     false, 0.0f},
    {ParameterIds::lfowave,   "LFO Wave",                   ParameterKind::choice,     0.0f,   3.0f,     false, 0.0f,    nullptr, nullptr, lfoWaveLabels,      std::size (lfoWaveLabels)},
    {ParameterIds::os,        "Oversampling",               ParameterKind::choice,     0.0f,   1.0f,     false, 1.0f,    nullptr, nullptr, oversamplingLabels, std::size (oversamplingLabels)},
    {ParameterIds::engine,    "2045 Engine",                ParameterKind::choice,     0.0f,   3.0f,     false, 1.0f,    nullptr, nullptr, engineModeLabels,   std::size (engineModeLabels)},
}};
// clang-format on

// A choice spans its items; a switch spans 0 to 1.
static_assert (
    []
    {
        for (const auto& row : parameterTable)
            if ((row.kind == ParameterKind::choice &&
                 (row.minimum != 0.0f || row.maximum + 1.0f != static_cast<float> (row.numItems))) ||
                (row.kind == ParameterKind::toggle && (row.minimum != 0.0f || row.maximum != 1.0f)))
                return false;
        return true;
    }(),
    "a choice's range must span its items, a switch's 0 to 1");

// A parameter's position in the table (its parameter index), or the table's size for an unknown id.
constexpr std::size_t parameterIndex (std::string_view id) noexcept
{
    for (std::size_t i = 0; i < parameterTable.size(); ++i)
        if (id == parameterTable[i].id)
            return i;
    return parameterTable.size();
}

// The row of a parameter of this layout; nullptr for any other id.
constexpr const ParameterRow* findParameterRow (std::string_view id) noexcept
{
    const auto index = parameterIndex (id);
    return index < parameterTable.size() ? &parameterTable[index] : nullptr;
}

namespace ParameterIds
{
// Host order: the table's order.
inline constexpr auto hostOrder = []
{
    std::array<const char*, parameterTable.size()> ids{};
    for (std::size_t i = 0; i < ids.size(); ++i)
        ids[i] = parameterTable[i].id;
    return ids;
}();
} // namespace ParameterIds

// A row's range: skewed rows centre on the geometric mean of their ends.
juce::NormalisableRange<float> rangeOf (const ParameterRow& row);

// Range whose geometric mean sqrt (min * max) sits at normalised 0.5.
juce::NormalisableRange<float> makeSkewedRange (float minimum, float maximum);

// Typed text read as the value it stands for: the plain value of a float parameter (snapped to its
// range; a text the parameter shows reads back to a value that shows it again), the item index of a
// choice, 0 or 1 for a switch. Nothing when the text is not a value of this parameter. A float
// parameter of another layout gets the framework's own reading.
std::optional<float> plainValueForText (const juce::RangedAudioParameter& parameter, const juce::String& text);
