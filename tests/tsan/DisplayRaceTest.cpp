// The audio thread runs the processor with the test riff, the envelope and the LFO sweeping, while the
// message thread runs the editor's timer and paints the whole window, some fifty times. Built with
// ThreadSanitizer: the displays read only the processor's published values, each safe on its own, so
// nothing may be reported.
#include "Qrv7AudioProcessor.h"
#include "Qrv7AudioProcessorEditor.h"
#include "common/TestRiffPlayback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>

namespace
{
void setParameter (Qrv7AudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

TEST (DisplayRace, AudioThreadAndEditorPaintShareOnlyPublishedValues)
{
    auto processor = std::make_unique<Qrv7AudioProcessor>();
    setParameter (*processor, ParameterIds::envdepth, 24.0f);
    setParameter (*processor, ParameterIds::lfodepth, 12.0f);
    setParameter (*processor, ParameterIds::lforate, 8.0f);
    setParameter (*processor, ParameterIds::os, 0.0f);
    setParameter (*processor, ParameterIds::engine, 2.0f);
    startTestRiff (*processor);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    SilentAudioThread audio (*processor);

    // The timer ticks in the dispatch loop; each pass then paints the window as the framework would.
    // Every engine's scope branch and both VCA states get painted while audio runs. The run ends after
    // enough frames and blocks, not after a fixed time (a sanitizer build on a busy machine is slow);
    // the time limit only stops a run that hangs.
    juce::Image window (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    const auto start = juce::Time::getMillisecondCounter();
    int frames = 0;
    while ((frames < 48 || audio.blocks.load() < 200) && juce::Time::getMillisecondCounter() - start < 120000)
    {
        setParameter (*processor, ParameterIds::engine, (float) ((frames / 4) % 4));
        setParameter (*processor, ParameterIds::vcain, (float) ((frames / 16) % 2));
        juce::MessageManager::getInstance()->runDispatchLoopUntil (16);
        juce::Graphics g (window);
        editor->paintEntireComponent (g, true);
        ++frames;
    }

    audio.stop();
    editor.reset();

    EXPECT_GE (frames, 48);
    EXPECT_GE (audio.blocks.load(), 200);
    std::printf ("%d frames painted while %ld blocks ran\n", frames, audio.blocks.load());
}
} // namespace
