// What the window does: the program row, the segment selectors, the LED toggles and the timer's refresh.
#include "EditorTestHelpers.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
TEST_F (EditorFixture, ProgramBoxListsEveryProgramAndOpensWithoutSettingOne)
{
    auto& box = EditorAccess::presetBox (*editor);
    ASSERT_EQ (processor->getNumPrograms(), 24);
    ASSERT_EQ (box.getNumItems(), 24);
    for (int i = 0; i < 24; ++i)
    {
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemText (i), processor->getProgramName (i));
    }
    EXPECT_EQ (box.getSelectedItemIndex(), processor->getCurrentProgram());
    EXPECT_EQ (processor->programSets, 0);

    // Opened on another program: that one shows, still without a program change.
    processor->setCurrentProgram (6);
    editor.reset();
    processor->programSets = 0;
    editor.reset (dynamic_cast<Qrv7AudioProcessorEditor*> (processor->createEditorIfNeeded()));
    EXPECT_EQ (EditorAccess::presetBox (*editor).getSelectedItemIndex(), 6);
    editor->timerCallback();
    EXPECT_EQ (processor->programSets, 0);
}

TEST_F (EditorFixture, StepButtonsWrapAroundSettingTheProgramOnce)
{
    auto& box = EditorAccess::presetBox (*editor);
    const struct
    {
        int from;
        juce::TextButton* button;
        int to;
    } steps[] = {
        {23, &EditorAccess::nextPresetButton (*editor), 0},
        {0, &EditorAccess::prevPresetButton (*editor), 23},
        {10, &EditorAccess::nextPresetButton (*editor), 11},
        {10, &EditorAccess::prevPresetButton (*editor), 9},
    };

    for (const auto& step : steps)
    {
        processor->setCurrentProgram (step.from);
        editor->timerCallback();
        processor->programSets = 0;

        click (*step.button);

        EXPECT_EQ (processor->getCurrentProgram(), step.to) << step.from;
        EXPECT_EQ (box.getSelectedItemIndex(), step.to);
        EXPECT_EQ (processor->programSets, 1) << "the box follows without running its change action";
        EXPECT_FALSE (step.button->getToggleState());
        editor->timerCallback();
        EXPECT_EQ (processor->programSets, 1);
    }
}

TEST_F (EditorFixture, HostAndSelectorProgramChangesMeetWithinOneTick)
{
    auto& box = EditorAccess::presetBox (*editor);

    processor->setCurrentProgram (17); // from the host
    processor->programSets = 0;
    editor->timerCallback();
    EXPECT_EQ (box.getSelectedItemIndex(), 17);
    EXPECT_EQ (processor->programSets, 0);

    box.setSelectedItemIndex (4, juce::sendNotificationSync); // picked by the user
    EXPECT_EQ (processor->getCurrentProgram(), 4);
    EXPECT_EQ (processor->programSets, 1);
    editor->timerCallback();
    EXPECT_EQ (processor->programSets, 1);

    // Moving a fader keeps the program shown.
    EditorAccess::sliderCell (*editor, 0).slider.setValue (5000.0);
    editor->timerCallback();
    EXPECT_EQ (box.getSelectedItemIndex(), 4);
}

// A segment click writes its choice inside one gesture; the group lights at the next tick.
TEST_F (EditorFixture, SegmentClickWritesItsChoiceInOneGesture)
{
    const struct
    {
        const char* paramId;
        juce::TextButton& (*button) (Qrv7AudioProcessorEditor&, int);
        int groupSize, start, index;
        float normalised;
    } cases[] = {
        {ParameterIds::lfowave, EditorAccess::lfoWaveButton, 4, 0, 2, 2.0f / 3.0f}, // "SAW+"
        {ParameterIds::os, EditorAccess::oversamplingButton, 2, 0, 1, 1.0f},        // "4X"
        {ParameterIds::engine, EditorAccess::engineButton, 4, 1, 3, 1.0f},          // "DLT"
        {ParameterIds::engine, EditorAccess::engineButton, 4, 3, 3, 1.0f},          // already lit: written again
        {ParameterIds::lfowave, EditorAccess::lfoWaveButton, 4, 3, 0, 0.0f},        // "TRI"
    };

    editor->stopTimer(); // the ticks below are the test's own
    for (const auto& c : cases)
    {
        setRaw (c.paramId, (float) c.start);
        editor->timerCallback();
        ParameterRecorder recorder (parameter (c.paramId));

        auto& button = c.button (*editor, c.index);
        click (button);

        EXPECT_EQ (recorder.events, (std::vector<std::string>{"begin", "value", "end"})) << button.getButtonText();
        ASSERT_EQ (recorder.values.size(), 1u);
        EXPECT_FLOAT_EQ (recorder.values[0], c.normalised) << button.getButtonText();
        EXPECT_EQ ((int) rawValue (c.paramId), c.index);

        EXPECT_EQ (button.getToggleState(), c.start == c.index) << "lights at the tick, not on the click";
        editor->timerCallback();
        for (int i = 0; i < c.groupSize; ++i)
            EXPECT_EQ (c.button (*editor, i).getToggleState(), i == c.index) << button.getButtonText() << " " << i;
    }
}

TEST_F (EditorFixture, AutomatedChoicesMoveTheLitSegmentWithinOneTick)
{
    setRaw (ParameterIds::lfowave, 3.0f);
    setRaw (ParameterIds::os, 0.0f);
    setRaw (ParameterIds::engine, 2.0f);
    editor->timerCallback();
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (EditorAccess::lfoWaveButton (*editor, i).getToggleState(), i == 3);
        EXPECT_EQ (EditorAccess::engineButton (*editor, i).getToggleState(), i == 2);
    }
    EXPECT_TRUE (EditorAccess::oversamplingButton (*editor, 0).getToggleState());
    EXPECT_FALSE (EditorAccess::oversamplingButton (*editor, 1).getToggleState());
}

TEST_F (EditorFixture, LinkDimsTheRightFadersWithinOneTick)
{
    auto& cutoffR = EditorAccess::sliderCell (*editor, 2).slider;
    auto& resR = EditorAccess::sliderCell (*editor, 3).slider;

    for (const bool linked : {true, false, true})
    {
        setRaw (ParameterIds::link, linked ? 1.0f : 0.0f);
        editor->timerCallback();
        const auto expected = linked ? 0.42f : 1.0f;
        EXPECT_NEAR (cutoffR.getAlpha(), expected, 1.0f / 255.0f); // kept as a byte
        EXPECT_NEAR (resR.getAlpha(), expected, 1.0f / 255.0f);
        EXPECT_TRUE (cutoffR.isEnabled()) << "still operable while dimmed";
        for (int k = 0; k < 14; ++k)
            if (k != 2 && k != 3)
                EXPECT_FLOAT_EQ (EditorAccess::sliderCell (*editor, k).slider.getAlpha(), 1.0f) << k;
    }
}

// LED buttons flip and write their switch; segments and the step buttons keep no toggle state.
TEST_F (EditorFixture, OnlyTheLedButtonsToggle)
{
    const struct
    {
        juce::TextButton& (*button) (Qrv7AudioProcessorEditor&);
        const char* paramId;
    } leds[] = {{EditorAccess::linkButton, ParameterIds::link},
                {EditorAccess::linkInvertButton, ParameterIds::stereoinv},
                {EditorAccess::vcaInButton, ParameterIds::vcain},
                {EditorAccess::gateButton, ParameterIds::gatemode}};

    editor->stopTimer(); // a tick would light the clicked segment from its parameter
    for (const auto& led : leds)
    {
        auto& button = led.button (*editor);
        const auto before = rawValue (led.paramId) > 0.5f;
        EXPECT_EQ (button.getToggleState(), before) << led.paramId;

        ParameterRecorder recorder (parameter (led.paramId));
        click (button);
        EXPECT_EQ (button.getToggleState(), !before) << led.paramId;
        EXPECT_EQ (rawValue (led.paramId) > 0.5f, !before) << led.paramId;
        EXPECT_EQ (recorder.events, (std::vector<std::string>{"begin", "value", "end"})) << led.paramId;

        setRaw (led.paramId, before ? 1.0f : 0.0f); // from the host: the button follows
        EXPECT_EQ (button.getToggleState(), before) << led.paramId;
    }

    for (auto* plain : {&EditorAccess::prevPresetButton (*editor), &EditorAccess::nextPresetButton (*editor),
                        &EditorAccess::lfoWaveButton (*editor, 1), &EditorAccess::engineButton (*editor, 0)})
    {
        EXPECT_FALSE (plain->getClickingTogglesState()) << plain->getButtonText();
        const auto before = plain->getToggleState();
        click (*plain);
        EXPECT_EQ (plain->getToggleState(), before) << plain->getButtonText();
    }
}

// A choice action on an identifier the tree does not hold changes nothing.
TEST_F (EditorFixture, ChoiceActionOnAnUnknownParameterDoesNothing)
{
    ParameterRecorder recorder (parameter (ParameterIds::engine));
    editor->setChoiceIndex ("nosuchparameter", 1);
    EXPECT_TRUE (recorder.events.empty());
}

// The window, counting its timer's ticks in a counter that outlives it.
struct TickCountingEditor : Qrv7AudioProcessorEditor
{
    TickCountingEditor (Qrv7AudioProcessor& p, int& counter) : Qrv7AudioProcessorEditor (p), ticks (counter) {}
    void timerCallback() override
    {
        ++ticks;
        Qrv7AudioProcessorEditor::timerCallback();
    }
    int& ticks;
};

// The timer runs from construction on, and a destroyed editor receives no further tick.
TEST_F (EditorFixture, TimerTicksUntilTheEditorIsDestroyed)
{
    ASSERT_TRUE (editor->isTimerRunning());
    EXPECT_EQ (editor->getTimerInterval(), 16);
    editor.reset();

    int ticks = 0;
    auto counting = std::make_unique<TickCountingEditor> (*processor, ticks);

    // A host program change reaches the box through the running timer.
    processor->setCurrentProgram (9);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ticks >= 3; }, 5000)) << ticks << " ticks in 5 s";
    EXPECT_EQ (EditorAccess::presetBox (*counting).getSelectedItemIndex(), 9);

    // Destroyed while a tick is due: no tick follows.
    juce::Thread::sleep (40);
    const auto ticksBefore = ticks;
    counting.reset();
    pumpMessages (100);
    EXPECT_EQ (ticks, ticksBefore);
}
//==================================================================================================
// Value boxes

juce::Label& valueBox (Qrv7AudioProcessorEditor& e, int k)
{
    for (auto* child : EditorAccess::sliderCell (e, k).slider.getChildren())
        if (auto* box = dynamic_cast<juce::Label*> (child))
            return *box;
    throw std::logic_error ("fader without a value box");
}

// The text hosts show for the parameter's current value.
juce::String hostText (juce::RangedAudioParameter& p)
{
    return p.getText (p.getValue(), 0);
}

// Each box reads what hosts read for the parameter's current value, at the defaults and at every program's
// values, whether the editor opens on them or is open while they arrive; opening the editor changes no value.
// (At the defaults the value-tree state holds unity drive and the 1 kHz cutoffs one normalised round trip
// below the plain defaults, so they read "-0.0 dB" and "1000 Hz" everywhere.)
TEST_F (EditorFixture, ValueBoxesShowWhatHostsShow)
{
    const auto expectHostTexts = [this] (Qrv7AudioProcessorEditor& e, const std::string& when)
    {
        for (int k = 0; k < Qrv7AudioProcessorEditor::numSliderCells; ++k)
        {
            auto& p = parameter (EditorAccess::sliderCell (e, k).paramId);
            EXPECT_EQ (valueBox (e, k).getText(), hostText (p)) << when << ", " << p.paramID;
        }
    };

    expectHostTexts (*editor, "defaults");
    for (int program = 0; program < processor->getNumPrograms(); ++program)
    {
        processor->setCurrentProgram (program);
        expectHostTexts (*editor, "program " + std::to_string (program) + " arriving");

        std::vector<float> values;
        for (auto* p : processor->getParameters())
            values.push_back (p->getValue());
        Qrv7AudioProcessorEditor opened (*processor);
        expectHostTexts (opened, "program " + std::to_string (program) + " at opening");
        for (int i = 0; i < processor->getParameters().size(); ++i)
            EXPECT_EQ (processor->getParameters()[i]->getValue(), values[(size_t) i]) << "program " << program;
    }
}

// A typed entry sets what was typed and reads back as typed, on and off the text thresholds.
TEST_F (EditorFixture, TypingIntoAValueBoxSetsWhatWasTyped)
{
    const struct
    {
        int fader;
        const char* typed;
        float value;
    } entries[] = {
        {10, "-6.0 dB", 0.501187f}, {10, "0.0 dB", 1.0f},    {0, "2.50 kHz", 2500.0f},
        {2, "1.00 kHz", 1000.0f},   {2, "999 Hz", 999.0f},   {13, "+3.0 dB", 1.412538f},
        {5, "63.25 ms", 63.25f},    {7, "-12.0 st", -12.0f}, {1, "70 %", 0.7f},
    };
    for (const auto& entry : entries)
    {
        auto& cell = EditorAccess::sliderCell (*editor, entry.fader);
        valueBox (*editor, entry.fader).setText (entry.typed, juce::sendNotificationSync);
        EXPECT_NEAR (rawValue (cell.paramId), entry.value, 1e-5f * std::max (1.0f, entry.value)) << entry.typed;
        EXPECT_EQ (valueBox (*editor, entry.fader).getText(), entry.typed);
        EXPECT_EQ (hostText (parameter (cell.paramId)), entry.typed);
    }
}
} // namespace
