// The plug-in's own editor in a VST3 host: it opens at its size inside the host's window, and opening
// and closing it many times leaks nothing and leaves the audio as it was.
#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include "common/TestXDisplay.h"

#include <malloc.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadPlugin()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, QRV7_VST3_BUNDLE);
    if (types.size() != 1)
        return {};
    juce::String error;
    return format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
}

int entriesIn (const char* folder)
{
    return juce::File (folder).getNumberOfChildFiles (juce::File::findFilesAndDirectories);
}

// Prepares the plug-in afresh and runs a few blocks of a swept tone with the test riff on.
std::vector<float> render (juce::AudioPluginInstance& plugin)
{
    plugin.releaseResources();
    plugin.setPlayConfigDetails (2, 2, 48000.0, 256);
    plugin.prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    std::vector<float> out;
    for (int block = 0; block < 12; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (c, i, 0.4f * std::sin (0.002f * (float) std::pow (block * 256 + i, 1.3)));
        plugin.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            out.insert (out.end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + 256);
    }
    return out;
}

// Opens the editor in a window of the host's, lets it run a few timer ticks, and closes it.
void openAndClose (juce::AudioPluginInstance& plugin, int& width, int& height)
{
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    editor->addToDesktop (0);
    editor->setVisible (true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
    width = editor->getWidth();
    height = editor->getHeight();
    editor.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
}

TEST (Vst3Editor, OpensAHundredTimesWithoutLeaksOrAudioChange)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "no X display";

    // The host's window asks for window-manager properties that a bare X server has no atom for.
    XSetErrorHandler (ignoreXError);

    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());

    std::vector<float> parameters;
    for (auto* p : plugin->getParameters())
        parameters.push_back (p->getValue());
    const auto audioBefore = render (*plugin);

    // The first openings fill the caches of fonts, glyphs and X resources.
    int width = 0, height = 0;
    for (int i = 0; i < 5; ++i)
        openAndClose (*plugin, width, height);
    EXPECT_EQ (width, 1091);
    EXPECT_EQ (height, 651);

    const auto heapBefore = mallinfo2().uordblks;
    const auto threadsBefore = entriesIn ("/proc/self/task");
    const auto descriptorsBefore = entriesIn ("/proc/self/fd");

    for (int i = 0; i < 100; ++i)
    {
        openAndClose (*plugin, width, height);
        ASSERT_EQ (width, 1091) << "opening " << i;
    }

    // An editor left behind per opening would hold far more than this (its components, look-and-feel
    // and value boxes).
    const auto heapGrowth = (long long) mallinfo2().uordblks - (long long) heapBefore;
    EXPECT_LT (heapGrowth, 512 * 1024) << "bytes still allocated after 100 openings";
    EXPECT_EQ (entriesIn ("/proc/self/task"), threadsBefore);
    EXPECT_EQ (entriesIn ("/proc/self/fd"), descriptorsBefore);

    for (int i = 0; i < plugin->getParameters().size(); ++i)
        EXPECT_EQ (plugin->getParameters()[i]->getValue(), parameters[(size_t) i]) << i;
    EXPECT_EQ (render (*plugin), audioBefore) << "the audio is sample for sample the same";
    plugin->releaseResources();
}
} // namespace
