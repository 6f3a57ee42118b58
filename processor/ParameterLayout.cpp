#include "Qrv7AudioProcessor.h"

#include <cmath>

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

juce::NormalisableRange<float> makeSkewedRange (float minimum, float maximum)
{
    const float centre = std::sqrt (minimum * maximum);
    const float skew = std::log (0.5f) / std::log ((centre - minimum) / (maximum - minimum));
    return {minimum, maximum, 0.0f, skew, false};
}

std::unique_ptr<juce::AudioParameterFloat> makeFloatParameter (const juce::String& id, const juce::String& name,
                                                               const juce::NormalisableRange<float>& range,
                                                               float defaultValue,
                                                               std::function<juce::String (float)> textFunction)
{
    auto attributes = juce::AudioParameterFloatAttributes().withStringFromValueFunction (
        [textFunction] (float value, int /*maximumStringLength*/) { return textFunction (value); });

    return std::make_unique<juce::AudioParameterFloat> (juce::ParameterID{id, parameterVersionHint}, name, range,
                                                        defaultValue, attributes);
}

juce::AudioProcessorValueTreeState::ParameterLayout Qrv7AudioProcessor::createParameterLayout()
{
    namespace id = ParameterIds;

    auto formatMultiplier = [] (float value) { return juce::String (value, 2) + " x"; };

    auto formatSignedSemitones = [] (float value)
    {
        if (std::abs (value) < 0.05f)
            return juce::String ("0.0 st");

        return juce::String (value > 0.0f ? "+" : "") + juce::String (value, 1) + " st";
    };

    auto formatSemitones = [] (float value) { return juce::String (value, 1) + " st"; };

    auto formatRate = [] (float value) { return juce::String (value, value < 1.0f ? 2 : 1) + " Hz"; };

    const juce::NormalisableRange<float> unitRange{0.0f, 1.0f, 0.0f, 1.0f};
    const auto cutoffRange = makeSkewedRange (18.0f, 18500.0f);

    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (makeFloatParameter (id::cutL, "Cutoff L", cutoffRange, 1000.0f, formatFrequency));
    layout.add (makeFloatParameter (id::resL, "Resonance L", unitRange, 0.25f, formatPercent));
    layout.add (makeFloatParameter (id::cutR, "Cutoff R", cutoffRange, 1000.0f, formatFrequency));
    layout.add (makeFloatParameter (id::resR, "Resonance R", unitRange, 0.25f, formatPercent));
    layout.add (makeFloatParameter (id::envsens, "Sensitivity", {0.0f, 6.0f, 0.0f, 1.0f}, 1.5f, formatMultiplier));
    layout.add (makeFloatParameter (id::envatt, "Attack", makeSkewedRange (2.0f, 2000.0f), 6.5f, formatTime));
    layout.add (makeFloatParameter (id::envrel, "Release", makeSkewedRange (5.0f, 5000.0f), 140.0f, formatTime));
    layout.add (
        makeFloatParameter (id::envdepth, "Env Sweep", {-48.0f, 48.0f, 0.0f, 1.0f}, 0.0f, formatSignedSemitones));
    layout.add (makeFloatParameter (id::lfodepth, "LFO Depth", {0.0f, 36.0f, 0.0f, 1.0f}, 0.0f, formatSemitones));
    layout.add (makeFloatParameter (id::lforate, "LFO Rate", makeSkewedRange (0.05f, 20.0f), 0.6f, formatRate));
    layout.add (makeFloatParameter (id::drive, "Input Drive", makeSkewedRange (0.25f, 4.0f), 1.0f, formatDecibels));
    layout.add (makeFloatParameter (id::mix, "Dry / Wet", unitRange, 1.0f, formatPercent));
    layout.add (makeFloatParameter (id::test, "Test Riff", unitRange, 0.0f, formatDecibels));
    layout.add (makeFloatParameter (id::level, "Output", {0.0f, 2.0f, 0.0f, 1.0f}, 1.0f, formatDecibels));

    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{id::link, parameterVersionHint},
                                                            "Stereo Link L/R", true));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{id::stereoinv, parameterVersionHint},
                                                            "Link Invert (Anti-Phase R)", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{id::vcain, parameterVersionHint},
                                                            "VCA IN (SSM2024 Class-A)", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{id::gatemode, parameterVersionHint},
                                                            "Schmitt Gate Mode", false));

    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{id::lfowave, parameterVersionHint},
                                                              "LFO Wave", juce::StringArray (lfoWaveLabels, 4), 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{id::os, parameterVersionHint},
                                                              "Oversampling", juce::StringArray{"2x", "4x"}, 1));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{id::engine, parameterVersionHint},
                                                              "2045 Engine", juce::StringArray (engineModeLabels, 4),
                                                              1));

    return layout;
}
