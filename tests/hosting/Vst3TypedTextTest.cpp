// Typed text through the built VST3 bundle, as a host sends it (getParamValueByString).
#include <juce_audio_processors/juce_audio_processors.h>

#include "common/ExpectedParameterNames.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Each test gets its own instance at 48 kHz with 512-sample blocks, created from the bundle's
// single plug-in type, and works only on that instance's parameters.
struct Vst3TypedText : ::testing::Test
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginInstance> plugin;

    void SetUp() override
    {
        format.findAllTypesForFile (types, QRV7_VST3_BUNDLE);
        // The bundle must describe exactly one plug-in type; with none or several, SetUp stops
        // before any instance is made.
        ASSERT_EQ (types.size(), 1);
        juce::String error;
        plugin = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    void TearDown() override
    {
        // The instance is released first, and then the message loop runs for 100 ms so that
        // messages still queued are handled before the next test starts.
        plugin.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }

    juce::AudioProcessorParameter& parameter (const juce::String& name)
    {
        // Names are compared at up to 100 characters; a name that matches no parameter throws, and
        // the test that asked for it fails.
        for (auto* p : plugin->getParameters())
            if (p->getName (100) == name)
                return *p;
        throw std::runtime_error ("no parameter " + name.toStdString());
    }

    // What the host shows once it has stored the value that the typed text gave.
    juce::String typeInto (juce::AudioProcessorParameter& p, const juce::String& text)
    {
        // The typed text becomes a normalised value, that value is stored, and the text is read
        // back from the stored value, so any rounding on the way shows up in the result.
        p.setValue (p.getValueForText (text));
        return p.getCurrentValueAsText();
    }
};
} // namespace

TEST_F (Vst3TypedText, TypingAShownTextSetsTheValueThatWasShown)
{
    for (int i = 0; i < 21; ++i)
    {
        auto& p = parameter (expectedParameterNames[i]);
        for (const float n : {0.0f, 0.1234f, 0.5f, 0.5596f, 0.87f, 1.0f})
        {
            p.setValue (n);
            const auto shown = p.getCurrentValueAsText();
            // The parameter is moved to the opposite end (1 for n below 0.5, otherwise 0), so only
            // the typed text can bring it back to the value that was shown.
            p.setValue (n < 0.5f ? 1.0f : 0.0f); // elsewhere, so that the typed text must move it back
            EXPECT_EQ (typeInto (p, shown), shown) << expectedParameterNames[i] << " at " << n;
        }
    }
}

TEST_F (Vst3TypedText, TheTextsThatUsedToBeMisreadAndTextThatIsNoValue)
{
    struct Case
    {
        const char* name;
        const char* typed;
        const char* shown;
    };
    // Each case names a parameter, the text typed into it and the text it must show afterwards;
    // for example, "2k" on Cutoff L reads back as "2.00 kHz".
    const Case cases[] = {
        {"Resonance L", "25 %", "25 %"},      {"Output", "0.0 dB", "0.0 dB"},
        {"Output", "-6.0 dB", "-6.0 dB"},     {"Input Drive", "+6.0 dB", "+6.0 dB"},
        {"Cutoff L", "1.00 kHz", "1.00 kHz"}, {"Cutoff L", "2k", "2.00 kHz"},
        {"Release", "1.00 s", "1.00 s"},      {"2045 Engine", "EE", "EE Physical (MNA)"},
        {"LFO Wave", "saw", "Saw (-)"},       {"Stereo Link L/R", "off", "Off"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (typeInto (parameter (c.name), c.typed), c.shown) << c.name << " \"" << c.typed << "\"";

    // Text that is no value leaves the parameter where it is.
    auto& cutoff = parameter ("Cutoff L");
    cutoff.setValue (0.3f);
    const auto before = cutoff.getCurrentValueAsText();
    EXPECT_EQ (typeInto (cutoff, "loud"), before);
    auto& engine = parameter ("2045 Engine");
    engine.setValue (1.0f);
    // With the engine at the top of its range, "xyz" is no value, so the engine stays on the
    // choice that 1.0 shows.
    EXPECT_EQ (typeInto (engine, "xyz"), "Delta (EE - VA)");
}
