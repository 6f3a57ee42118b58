#pragma once

#include "Qrv7AudioProcessorEditor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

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

// The processor, counting the program changes that reach it.
struct CountingProcessor : Qrv7AudioProcessor
{
    void setCurrentProgram (int index) override
    {
        ++programSets;
        Qrv7AudioProcessor::setCurrentProgram (index);
    }

    int programSets = 0;
};

// A processor with its editor open, as a host makes them; the editor is destroyed first.
struct EditorFixture : ::testing::Test
{
    std::unique_ptr<CountingProcessor> processor = std::make_unique<CountingProcessor>();
    std::unique_ptr<Qrv7AudioProcessorEditor> editor{
        dynamic_cast<Qrv7AudioProcessorEditor*> (processor->createEditorIfNeeded())};

    juce::RangedAudioParameter& parameter (const char* id) { return *processor->apvts.getParameter (id); }
    float rawValue (const char* id) { return processor->apvts.getRawParameterValue (id)->load(); }
    void setRaw (const char* id, float value)
    {
        parameter (id).setValueNotifyingHost (parameter (id).convertTo0to1 (value));
    }
};

namespace juce
{
// The framework's own message dispatch (what its run loops call). The plug-in code is built without
// modal loops, so the tests drive the queue with this directly.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

// Delivers posted messages and timer callbacks for about `milliseconds`, or until `done` holds. What was
// posted before the call is always delivered, however late the test gets the processor back.
inline bool pumpMessagesUntil (const std::function<bool()>& done, int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    for (;;)
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        if (done())
            return true;
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        juce::Thread::sleep (1);
    }
}

inline void pumpMessages (int milliseconds)
{
    pumpMessagesUntil ([] { return false; }, milliseconds);
}

// A click as the framework delivers one (posted, then handled on the message thread).
inline void click (juce::Button& button)
{
    button.triggerClick();
    pumpMessages (20);
}

// Records a parameter's gestures and value changes in the order they reach the host.
struct ParameterRecorder : juce::AudioProcessorParameter::Listener
{
    explicit ParameterRecorder (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~ParameterRecorder() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float value) override
    {
        events.push_back ("value");
        values.push_back (value);
    }
    void parameterGestureChanged (int, bool starting) override { events.push_back (starting ? "begin" : "end"); }

    juce::AudioProcessorParameter& parameter;
    std::vector<std::string> events;
    std::vector<float> values; // normalised, in order
};

// The component rendered alone at canvas scale, as the framework would paint it.
inline juce::Image renderComponent (juce::Component& c, float scale = 1.0f)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, scale);
}
