// What the open editor costs to draw, rendered with the framework's software renderer into an image at
// the window's initial 1091 x 651: one paint of the whole window, and one frame of what the 16 ms timer
// repaints (the three displays, with the rack panel behind them clipped to their areas). The test riff
// has played for a second first, so the scope, meter and curves show live values.
#include "Qrv7AudioProcessor.h"
#include "Qrv7AudioProcessorEditor.h"
#include "common/TestRiffPlayback.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
struct OpenEditor
{
    std::unique_ptr<Qrv7AudioProcessor> processor = std::make_unique<Qrv7AudioProcessor>();
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Image image;

    OpenEditor()
    {
        startTestRiff (*processor);
        runSilentBlocks (*processor, 94);

        editor.reset (processor->createEditorIfNeeded());
        image =
            juce::Image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
    }

    // The editor-space area the timer repaints: the three displays on the scaled canvas.
    juce::RectangleList<int> displayArea() const
    {
        juce::RectangleList<int> area;
        for (auto* display : editor->getChildComponent (0)->getChildren())
            if (dynamic_cast<Qrv7AudioProcessorEditor::DualResponseCrt*> (display) != nullptr ||
                dynamic_cast<Qrv7AudioProcessorEditor::StereoScopeCrt*> (display) != nullptr ||
                dynamic_cast<Qrv7AudioProcessorEditor::StereoMeter*> (display) != nullptr)
                area.add (editor->getLocalArea (display, display->getLocalBounds()));
        return area;
    }
};

void fullEditorPaint (benchmark::State& state)
{
    OpenEditor open;
    for (auto _ : state)
    {
        juce::Graphics g (open.image);
        open.editor->paintEntireComponent (g, true);
    }
    state.SetLabel ("1091 x 651, panel, controls and displays");
}

void displaysFrame (benchmark::State& state)
{
    OpenEditor open;
    const auto area = open.displayArea();
    for (auto _ : state)
    {
        juce::Graphics g (open.image);
        g.reduceClipRegion (area);
        open.editor->paintEntireComponent (g, true);
    }
    state.SetLabel ("response display, scope and meter with the panel behind them");
}
} // namespace

BENCHMARK (fullEditorPaint)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (displaysFrame)->Unit (benchmark::kMillisecond)->MinTime (2.0);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
