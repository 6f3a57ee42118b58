// Loads the built VST3 bundle the way a host does and checks what the host sees.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "common/ExpectedParameterNames.h"
#include "common/LatencyChecks.h"

#include <gtest/gtest.h>

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

namespace
{
// Runs the message loop for 300 ms so that anything the plug-in or the hosting layer posts to the
// message thread, such as a latency report, is delivered before the test reads the result.
void pumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
}

// Linear search over the host-visible parameters, comparing names of up to 100 characters; returns
// the first match or nullptr, so callers check the result before dereferencing.
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

// Typed text as a host sends it (getParamValueByString); what the host shows once it has stored the
// value that the text gave.
juce::String typeInto (juce::AudioProcessorParameter& p, const juce::String& text)
{
    p.setValue (p.getValueForText (text));
    return p.getCurrentValueAsText();
}

// Each test gets a freshly loaded instance at 48 kHz with 512-sample blocks; tests that process
// audio call prepareToPlay again with their own settings.
struct Vst3Host : ::testing::Test
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    std::unique_ptr<juce::AudioPluginInstance> plugin;

    void SetUp() override
    {
        ASSERT_TRUE (juce::File (QRV7_VST3_BUNDLE).isDirectory()) << QRV7_VST3_BUNDLE;
        format.findAllTypesForFile (types, QRV7_VST3_BUNDLE);
        // Exactly one plug-in type is required, since every test reads types[0].
        ASSERT_EQ (types.size(), 1);

        juce::String error;
        plugin = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        ASSERT_NE (plugin, nullptr) << error;
    }

    void TearDown() override
    {
        // The instance is destroyed before messages are pumped, so any messages still queued are
        // handled here rather than leaking into the next test.
        plugin.reset();
        pumpMessages();
    }
};
} // namespace

TEST_F (Vst3Host, ListsOneEffectWithItsIdentity)
{
    const auto& d = *types[0];
    EXPECT_EQ (d.name, "Trevik Varnell QRV-7");
    EXPECT_EQ (d.manufacturerName, "Trevik Varnell");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_TRUE (d.category.contains ("Fx")) << d.category;
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);

    EXPECT_EQ (plugin->getName(), "Trevik Varnell QRV-7");
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_EQ (plugin->getTailLengthSeconds(), 2.0);
    EXPECT_EQ (plugin->getNumPrograms(), 24);
    EXPECT_TRUE (plugin->hasEditor());
}

TEST_F (Vst3Host, ShowsTheTwentyOneParametersAndTheClientsBypass)
{
    const auto& parameters = plugin->getParameters();
    // Twenty-one named parameters are checked in order, and the bypass is counted on top of them,
    // so at least 22 are needed.
    ASSERT_GE (parameters.size(), 22);

    for (int i = 0; i < 21; ++i)
        EXPECT_EQ (parameters[i]->getName (100), expectedParameterNames[i]) << i;

    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (bypass->getName (100), "Bypass");

    // The texts come from the processor's own text functions (JUCE's host shortens them itself).
    EXPECT_EQ (parameters[0]->getText (1.0f, 1024), "18.5 kHz");
    // Arguments are normalised values: 0.5 on this percentage parameter reads "50 %".
    EXPECT_EQ (parameters[11]->getText (0.5f, 1024), "50 %");
    EXPECT_EQ (parameters[19]->getText (1.0f, 1024), "4x");
}

TEST_F (Vst3Host, ProcessesAudioAndReportsItsLatency)
{
    // Sets a 2-in, 2-out layout before prepareToPlay, so the plug-in is prepared for stereo.
    plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    pumpMessages();
    EXPECT_EQ (plugin->getLatencySamples(), roundedLatency (2)); // "4x" by default

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    float peak = 0.0f;

    // The sine phase continues across blocks because the index is block * 512 + i; at 0.03 rad per
    // sample and 48 kHz, that is about 229 Hz at amplitude 0.3.
    for (int block = 0; block < 20; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                buffer.setSample (c, i, 0.3f * std::sin (0.03f * (float) (block * 512 + i)));
        plugin->processBlock (buffer, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (c, i)));
        // getMagnitude over all channels gives the largest absolute sample, so peak tracks the
        // loudest output across all 20 blocks.
        peak = std::max (peak, buffer.getMagnitude (0, 512));
    }
    EXPECT_GT (peak, 0.01f);

    // Switching to "2x" is reported from the audio callback; the host sees it once messages run.
    auto* oversampling = parameterNamed (*plugin, "Oversampling");
    ASSERT_NE (oversampling, nullptr);
    // The normalised value 0 selects "2x".
    oversampling->setValueNotifyingHost (0.0f);
    pumpMessages();
    // The new value is only acted on inside processBlock, and the report it causes arrives on the
    // message thread, so blocks are processed first and messages are pumped afterwards.
    plugin->processBlock (buffer, midi);
    plugin->processBlock (buffer, midi);
    pumpMessages();
    EXPECT_EQ (plugin->getLatencySamples(), roundedLatency (1));

    plugin->releaseResources();
}

// The plug-in reports a switch made on the host's audio thread from its message thread; the host hears
// of it once, when messages run.
TEST_F (Vst3Host, ASwitchOnTheAudioThreadReachesTheHostOnce)
{
    LatencyListener listener;

    plugin->setPlayConfigDetails (2, 2, 48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    pumpMessages();
    // The listener is attached only after preparation and a pump, so the count covers only the
    // switch below.
    plugin->addListener (&listener);

    parameterNamed (*plugin, "Oversampling")->setValueNotifyingHost (0.0f);
    pumpMessages();
    // A separate thread stands in for the host's audio thread; join makes sure all four blocks
    // have run before the latency is polled.
    std::thread audio (
        [this]
        {
            juce::AudioBuffer<float> buffer (2, 512);
            juce::MidiBuffer midi;
            for (int block = 0; block < 4; ++block)
            {
                buffer.clear();
                plugin->processBlock (buffer, midi);
            }
        });
    audio.join();

    // Polls for up to 20 rounds of 300 ms, about 6 s, and stops as soon as the new latency is
    // visible.
    for (int i = 0; i < 20 && plugin->getLatencySamples() != roundedLatency (1); ++i)
        pumpMessages();
    EXPECT_EQ (plugin->getLatencySamples(), roundedLatency (1));
    // Four blocks are processed after the switch, yet only one change may reach the listener.
    EXPECT_EQ (listener.changes.load(), 1);

    plugin->removeListener (&listener);
    plugin->releaseResources();
}

TEST_F (Vst3Host, TypingAShownTextSetsTheValueThatWasShown)
{
    for (int i = 0; i < 21; ++i)
    {
        ASSERT_NE (parameterNamed (*plugin, expectedParameterNames[i]), nullptr) << i;
        auto& p = *parameterNamed (*plugin, expectedParameterNames[i]);
        // The values cover both ends of the range and several points in between, including 0.5596.
        for (const float n : {0.0f, 0.1234f, 0.5f, 0.5596f, 0.87f, 1.0f})
        {
            p.setValue (n);
            const auto shown = p.getCurrentValueAsText();
            p.setValue (n < 0.5f ? 1.0f : 0.0f); // elsewhere, so that the typed text must move it back
            EXPECT_EQ (typeInto (p, shown), shown) << expectedParameterNames[i] << " at " << n;
        }
    }
}

TEST_F (Vst3Host, TypedTextsThatUsedToBeMisreadAndTextThatIsNoValue)
{
    // The typed text can differ from the shown text: "2k" shows as "2.00 kHz", and "EE", "saw" and
    // "off" select choices whose shown names are longer or use other capitals.
    struct Case
    {
        const char* name;
        const char* typed;
        const char* shown;
    };
    const Case cases[] = {
        {"Resonance L", "25 %", "25 %"},      {"Output", "0.0 dB", "0.0 dB"},
        {"Output", "-6.0 dB", "-6.0 dB"},     {"Input Drive", "+6.0 dB", "+6.0 dB"},
        {"Cutoff L", "1.00 kHz", "1.00 kHz"}, {"Cutoff L", "2k", "2.00 kHz"},
        {"Release", "1.00 s", "1.00 s"},      {"2045 Engine", "EE", "EE Physical (MNA)"},
        {"LFO Wave", "saw", "Saw (-)"},       {"Stereo Link L/R", "off", "Off"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (typeInto (*parameterNamed (*plugin, c.name), c.typed), c.shown)
            << c.name << " \"" << c.typed << "\"";

    // Text that is no value leaves the parameter where it is.
    auto& cutoff = *parameterNamed (*plugin, "Cutoff L");
    // Starts from a known normalised position so that the unchanged text can be compared.
    cutoff.setValue (0.3f);
    const auto before = cutoff.getCurrentValueAsText();
    EXPECT_EQ (typeInto (cutoff, "loud"), before);
    auto& engine = *parameterNamed (*plugin, "2045 Engine");
    // At the top of its range this choice reads "Delta (EE - VA)", and the unparseable "xyz" must
    // leave it there.
    engine.setValue (1.0f);
    EXPECT_EQ (typeInto (engine, "xyz"), "Delta (EE - VA)");
}

// A host that stops processing (without deactivating the plug-in) has it clear its tails: after a
// loud burst at resonance 0.97, the first silent block is silent.
TEST_F (Vst3Host, StoppingProcessingClearsTheTails)
{
    // The code treats the platform-specific data of a VST3 instance as the plug-in's IComponent,
    // in order to reach the VST3 audio-processor interface directly.
    auto* component = static_cast<Steinberg::Vst::IComponent*> (plugin->getPlatformSpecificData());
    ASSERT_NE (component, nullptr);
    Steinberg::Vst::IAudioProcessor* audioProcessor = nullptr;
    // A successful queryInterface adds a reference to the returned interface, which the release at
    // the end gives back.
    ASSERT_EQ (
        component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&audioProcessor)),
        Steinberg::kResultOk);
    ASSERT_NE (audioProcessor, nullptr);

    for (const auto* name : {"Resonance L", "Resonance R"})
    {
        auto* resonance = parameterNamed (*plugin, name);
        ASSERT_NE (resonance, nullptr) << name;
        // A normalised resonance of 0.97 on both channels keeps the filter ringing long after its
        // input stops.
        resonance->setValueNotifyingHost (0.97f);
    }

    plugin->setPlayConfigDetails (2, 2, 48000.0, 256);
    plugin->prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    // The fixed seed makes the noise bursts the same on every run.
    juce::Random random (5);

    // Both passes use the same instance. The first pass shows that the tail is still audible one
    // block after the burst, and the second shows that a stop and restart of processing removes
    // it.
    for (const bool stopBetween : {false, true})
    {
        for (int block = 0; block < 40; ++block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, random.nextFloat() * 1.8f - 0.9f);
            plugin->processBlock (buffer, midi);
        }

        if (stopBetween)
        {
            // Processing is switched off and on again without deactivating the plug-in, which is
            // the host behaviour under test.
            audioProcessor->setProcessing (false);
            audioProcessor->setProcessing (true);
        }

        buffer.clear();
        plugin->processBlock (buffer, midi);
        // The loudest absolute sample of either channel in the first silent block.
        const auto ring = std::max (buffer.getMagnitude (0, 0, 256), buffer.getMagnitude (1, 0, 256));
        if (stopBetween)
            EXPECT_EQ (ring, 0.0f);
        else
            EXPECT_GT (ring, 0.01f); // processing on, the filter rings
    }

    // Gives back the reference taken by queryInterface before the instance is released.
    audioProcessor->release();
    plugin->releaseResources();
}
