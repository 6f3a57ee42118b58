// The factory programs and the saved state as a VST3 host sees them through the built bundle.
#include "../../processor/FactoryPresets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace
{
void runMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
}

// Parameter and program changes reach the plug-in with the next block, as in a host; what the plug-in
// reports back arrives on the message thread.
void settle (juce::AudioPluginInstance& plugin)
{
    juce::AudioBuffer<float> buffer (2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
    runMessages();
}

struct HostedPrograms : ::testing::Test
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        if (types.isEmpty())
            format.findAllTypesForFile (types, QRV7_VST3_BUNDLE);
        if (types.size() != 1)
            return {};

        juce::String error;
        auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        if (instance != nullptr)
        {
            instance->setPlayConfigDetails (2, 2, 48000.0, 512);
            instance->prepareToPlay (48000.0, 512);
            runMessages();
        }
        return instance;
    }

    // The normalised values of the processor's 21 parameters (the host lists them first).
    static std::vector<float> values (juce::AudioPluginInstance& plugin)
    {
        std::vector<float> v;
        for (size_t i = 0; i < ParameterIds::hostOrder.size(); ++i)
            v.push_back (plugin.getParameters()[static_cast<int> (i)]->getValue());
        return v;
    }

    static juce::AudioProcessorParameter& parameter (juce::AudioPluginInstance& plugin, const char* id)
    {
        const auto it = std::find_if (ParameterIds::hostOrder.begin(), ParameterIds::hostOrder.end(),
                                      [id] (const char* other) { return juce::String (other) == id; });
        return *plugin.getParameters()[static_cast<int> (it - ParameterIds::hostOrder.begin())];
    }

    // The state stores plain values: near the foot of a skewed range a normalised value comes back
    // within a few millionths.
    static void expectSameValues (const std::vector<float>& actual, const std::vector<float>& expected)
    {
        ASSERT_EQ (actual.size(), expected.size());
        for (size_t i = 0; i < actual.size(); ++i)
            EXPECT_NEAR (actual[i], expected[i], 1.0e-5f) << ParameterIds::hostOrder[i];
    }

    // Program 8, then every parameter set by the host: floats off their defaults, switches and choices
    // on a step of their own.
    static void customise (juce::AudioPluginInstance& plugin)
    {
        plugin.setCurrentProgram (8);
        settle (plugin);

        for (size_t i = 0; i < ParameterIds::hostOrder.size(); ++i)
            plugin.getParameters()[static_cast<int> (i)]->setValueNotifyingHost (static_cast<float> (i + 1) / 23.0f);

        parameter (plugin, ParameterIds::link).setValueNotifyingHost (0.0f);
        parameter (plugin, ParameterIds::stereoinv).setValueNotifyingHost (1.0f);
        parameter (plugin, ParameterIds::vcain).setValueNotifyingHost (1.0f);
        parameter (plugin, ParameterIds::gatemode).setValueNotifyingHost (1.0f);
        parameter (plugin, ParameterIds::lfowave).setValueNotifyingHost (2.0f / 3.0f);
        parameter (plugin, ParameterIds::os).setValueNotifyingHost (0.0f);
        parameter (plugin, ParameterIds::engine).setValueNotifyingHost (0.0f);
        settle (plugin);
    }

    // The processor's own block inside a state saved by the host.
    static std::unique_ptr<juce::XmlElement> processorState (const juce::MemoryBlock& hostState)
    {
        auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* component = outer != nullptr ? outer->getChildByName ("IComponent") : nullptr;
        if (component == nullptr)
            return {};

        juce::MemoryBlock processorBlock;
        processorBlock.fromBase64Encoding (component->getAllSubText());
        return juce::AudioProcessor::getXmlFromBinary (processorBlock.getData(), (int) processorBlock.getSize());
    }

    // A host state whose processor block is edited.
    static juce::MemoryBlock withProcessorBlock (const juce::MemoryBlock& hostState,
                                                 const std::function<void (juce::XmlElement&)>& edit)
    {
        auto outer = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto inner = processorState (hostState);
        if (outer == nullptr || inner == nullptr)
            return {};

        edit (*inner);
        juce::MemoryBlock processorBlock;
        juce::AudioProcessor::copyXmlToBinary (*inner, processorBlock);

        auto* component = outer->getChildByName ("IComponent");
        component->deleteAllTextElements();
        component->addTextElement (processorBlock.toBase64Encoding());

        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*outer, result);
        return result;
    }

    // The plain values the processor itself saves, by identifier.
    static std::map<juce::String, float> savedValues (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock hostState;
        plugin.getStateInformation (hostState);
        std::map<juce::String, float> result;
        if (auto inner = processorState (hostState))
            for (auto* child : inner->getChildIterator())
                result[child->getStringAttribute ("id")] = (float) child->getDoubleAttribute ("value");
        return result;
    }
};
} // namespace

TEST_F (HostedPrograms, HostListsTheTwentyFourPrograms)
{
    auto plugin = load();
    ASSERT_NE (plugin, nullptr);

    ASSERT_EQ (plugin->getNumPrograms(), numFactoryPresets);
    for (int i = 0; i < numFactoryPresets; ++i)
        EXPECT_EQ (plugin->getProgramName (i), factoryPresets[static_cast<size_t> (i)].name) << i;
}

TEST_F (HostedPrograms, ProgramChosenByTheHostIsSavedWithItsValues)
{
    auto source = load();
    ASSERT_NE (source, nullptr);
    source->setCurrentProgram (6);
    settle (*source);

    juce::MemoryBlock state;
    source->getStateInformation (state);

    // A fresh instance shows what the host stored.
    auto target = load();
    ASSERT_NE (target, nullptr);
    target->setStateInformation (state.getData(), (int) state.getSize());
    settle (*target);

    EXPECT_EQ (target->getCurrentProgram(), 6);
    EXPECT_EQ (parameter (*target, ParameterIds::cutR).getCurrentValueAsText(), "815 Hz");
    EXPECT_EQ (parameter (*target, ParameterIds::cutL).getCurrentValueAsText(), "780 Hz");
    EXPECT_EQ (parameter (*target, ParameterIds::link).getValue(), 0.0f);
}

TEST_F (HostedPrograms, StateSavedByTheHostRestoresIntoAFreshInstance)
{
    auto source = load();
    ASSERT_NE (source, nullptr);
    customise (*source);
    const auto expected = values (*source);

    juce::MemoryBlock state;
    source->getStateInformation (state);
    source.reset();
    runMessages();

    auto target = load();
    ASSERT_NE (target, nullptr);
    target->setStateInformation (state.getData(), (int) state.getSize());
    settle (*target);

    expectSameValues (values (*target), expected);
    EXPECT_EQ (target->getCurrentProgram(), 8);
}

TEST_F (HostedPrograms, StoredProgramIndexNeverOverridesTheStoredValues)
{
    auto source = load();
    ASSERT_NE (source, nullptr);
    customise (*source);
    const auto expected = values (*source);

    juce::MemoryBlock hostState;
    source->getStateInformation (hostState);
    const auto sourceValues = savedValues (*source);

    struct Case
    {
        const char* presetIndex;
        int expectedProgram;
    };
    // An index that names no program reads as the first: the host's program parameter could not
    // hold it and would select the last program over the restored values.
    for (const auto& c : {Case{"7", 7}, Case{"57", 0}, Case{"24", 0}, Case{"-3", 0}})
    {
        SCOPED_TRACE (c.presetIndex);
        const auto state = withProcessorBlock (hostState, [&c] (juce::XmlElement& xml)
                                               { xml.setAttribute ("presetIndex", c.presetIndex); });
        ASSERT_GT (state.getSize(), 0u);

        auto target = load();
        ASSERT_NE (target, nullptr);
        target->setStateInformation (state.getData(), (int) state.getSize());
        settle (*target);

        expectSameValues (values (*target), expected);
        EXPECT_EQ (target->getCurrentProgram(), c.expectedProgram);

        // What the host shows is what the processor holds.
        const auto stored = savedValues (*target);
        ASSERT_EQ (stored.size(), sourceValues.size());
        for (const auto& [id, value] : sourceValues)
            EXPECT_NEAR (stored.at (id), value, 1.0e-6f * std::max (1.0f, std::abs (value))) << id;
    }
}
