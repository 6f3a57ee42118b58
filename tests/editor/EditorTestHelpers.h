#pragma once

#include "Qrv7AudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <memory>

// Reaches the editor's controls and displays, which the window keeps private.
struct Qrv7AudioProcessorEditorTestAccess
{
    using Editor = Qrv7AudioProcessorEditor;

    static Editor::Canvas& canvas (Editor& e) { return *e.canvas; }
    static Editor::RackPanel& rackPanel (Editor& e) { return *e.rackPanel; }
    static Editor::DualResponseCrt& responseCrt (Editor& e) { return *e.responseCrt; }
    static Editor::StereoScopeCrt& scopeCrt (Editor& e) { return *e.scopeCrt; }
    static Editor::StereoMeter& stereoMeter (Editor& e) { return *e.stereoMeter; }
    static Editor::RackLookAndFeel& lookAndFeel (Editor& e) { return *e.rackLookAndFeel; }
    static Editor::SliderCell& sliderCell (Editor& e, int k) { return e.sliderCells[(size_t) k]; }
    static juce::TextButton& prevPresetButton (Editor& e) { return e.prevPresetButton; }
    static juce::TextButton& nextPresetButton (Editor& e) { return e.nextPresetButton; }
    static juce::ComboBox& presetBox (Editor& e) { return e.presetBox; }
    static juce::TextButton& linkButton (Editor& e) { return e.linkButton; }
    static juce::TextButton& linkInvertButton (Editor& e) { return e.linkInvertButton; }
    static juce::TextButton& vcaInButton (Editor& e) { return e.vcaInButton; }
    static juce::TextButton& gateButton (Editor& e) { return e.gateButton; }
    static juce::TextButton& lfoWaveButton (Editor& e, int i) { return e.lfoWaveButtons[(size_t) i]; }
    static juce::TextButton& oversamplingButton (Editor& e, int i) { return e.oversamplingButtons[(size_t) i]; }
    static juce::TextButton& engineButton (Editor& e, int i) { return e.engineButtons[(size_t) i]; }
};

using EditorAccess = Qrv7AudioProcessorEditorTestAccess;

// A processor with its editor open, as a host makes them; the editor is destroyed first.
struct EditorFixture : ::testing::Test
{
    std::unique_ptr<Qrv7AudioProcessor> processor = std::make_unique<Qrv7AudioProcessor>();
    std::unique_ptr<Qrv7AudioProcessorEditor> editor{
        dynamic_cast<Qrv7AudioProcessorEditor*> (processor->createEditorIfNeeded())};
};

// The component rendered alone at canvas scale, as the framework would paint it.
inline juce::Image renderComponent (juce::Component& c, float scale = 1.0f)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, scale);
}
