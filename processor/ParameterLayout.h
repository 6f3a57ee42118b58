#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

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

// Host order: the order the layout adds them, which is the processor's parameter index.
inline constexpr std::array<const char*, 21> hostOrder{cutL,     resL,      cutR,    resR,     envsens, envatt, envrel,
                                                       envdepth, lfodepth,  lforate, drive,    mix,     test,   level,
                                                       link,     stereoinv, vcain,   gatemode, lfowave, os,     engine};
} // namespace ParameterIds

// Every parameter carries this version hint.
inline constexpr int parameterVersionHint = 1;

// Value-to-text functions of the float parameters (plain value in, text out).
juce::String formatFrequency (float value);
juce::String formatPercent (float value);
juce::String formatTime (float value);
juce::String formatDecibels (float value);

// Range whose geometric mean sqrt (min * max) sits at normalised 0.5.
juce::NormalisableRange<float> makeSkewedRange (float minimum, float maximum);

// A float parameter with version hint 1 whose texts come from textFunction (the host's maximum
// length is ignored) and whose typed text is read by plainValueForText.
std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& id, const juce::String& name,
                                                               const juce::NormalisableRange<float>& range,
                                                               float defaultValue,
                                                               std::function<juce::String (float)> textFunction);

// Typed text read as the value it stands for: the plain value of a float parameter (snapped to its
// range; a text the parameter shows reads back to a value that shows it again), the item index of a
// choice, 0 or 1 for a switch. Nothing when the text is not a value of this parameter. A float
// parameter of another layout gets the framework's own reading.
std::optional<float> plainValueForText (const juce::RangedAudioParameter& parameter, const juce::String& text);
