// The window: where every control sits on the canvas, how the canvas follows the window's size, and the
// roles the controls are given.
#include "EditorTestHelpers.h"

namespace
{
using Bounds = juce::Rectangle<int>;

// One row of the layout table: a caption streamed into failure messages, the control, and the
// bounds it must have in canvas coordinates (x, y, width, height at scale 1).
struct Placed
{
    const char* what;
    juce::Component* component;
    Bounds expected;
};

// Builds 35 rows: 11 fixed controls, 14 faders and 10 segment buttons, with the repeated rows
// derived from a start and a pitch. For example, the last lower fader (k = 13) lands at x = 46 +
// 71 × 6 = 472 and ends at 543, just left of the segment column at 554.
std::vector<Placed> expectedLayout (Qrv7AudioProcessorEditor& e)
{
    std::vector<Placed> table = {
        {"rack panel", &EditorAccess::rackPanel (e), {0, 0, 1240, 740}},
        {"<", &EditorAccess::prevPresetButton (e), {734, 38, 28, 28}},
        {"program box", &EditorAccess::presetBox (e), {764, 38, 396, 28}},
        {">", &EditorAccess::nextPresetButton (e), {1162, 38, 28, 28}},
        {"LINK L/R", &EditorAccess::linkButton (e), {734, 86, 88, 28}},
        {"LINK INV", &EditorAccess::linkInvertButton (e), {828, 86, 88, 28}},
        {"VCA IN", &EditorAccess::vcaInButton (e), {922, 86, 78, 28}},
        {"GATE", &EditorAccess::gateButton (e), {1006, 86, 68, 28}},
        {"response", &EditorAccess::responseCrt (e), {780, 146, 408, 256}},
        {"scope", &EditorAccess::scopeCrt (e), {780, 452, 304, 230}},
        {"meter", &EditorAccess::stereoMeter (e), {1092, 452, 96, 230}},
    };
    // Upper row: seven 98-wide faders edge to edge, so k = 6 sits at x = 638 and ends at 736.
    for (int k = 0; k < 7; ++k)
        table.push_back ({"upper fader", &EditorAccess::sliderCell (e, k).slider, {50 + 98 * k, 144, 98, 258}});
    // Lower row: indices 7 to 13 are rebased to 0, so the first lower fader starts at x = 46.
    for (int k = 7; k < 14; ++k)
        table.push_back ({"lower fader", &EditorAccess::sliderCell (e, k).slider, {46 + 71 * (k - 7), 450, 71, 232}});
    for (int i = 0; i < 4; ++i)
    {
        // LFO and engine segments share columns on a 46 pitch with 44-wide buttons, leaving
        // 2-pixel gaps; the fourth ends at 554 + 138 + 44 = 736.
        table.push_back ({"lfo segment", &EditorAccess::lfoWaveButton (e, i), {554 + 46 * i, 468, 44, 28}});
        table.push_back ({"engine segment", &EditorAccess::engineButton (e, i), {554 + 46 * i, 612, 44, 28}});
    }
    // The two oversampling segments are twice as wide on a 92 pitch, so the pair spans 554 to 734.
    for (int i = 0; i < 2; ++i)
        table.push_back ({"os segment", &EditorAccess::oversamplingButton (e, i), {554 + 92 * i, 540, 88, 28}});
    return table;
}

TEST_F (EditorFixture, EveryControlSitsAtItsCanvasBounds)
{
    // ASSERT rather than EXPECT, because every later line dereferences the editor.
    ASSERT_NE (editor, nullptr);
    auto& canvas = EditorAccess::canvas (*editor);
    EXPECT_EQ (canvas.getBounds(), Bounds (0, 0, 1240, 740));
    // The canvas must be a direct child of the editor, so that its transform alone scales every
    // control.
    EXPECT_EQ (canvas.getParentComponent(), editor.get());

    for (const auto& placed : expectedLayout (*editor))
    {
        EXPECT_EQ (placed.component->getBounds(), placed.expected) << placed.what;
        // The expected bounds are in canvas space, so they only mean something when the canvas is
        // the parent.
        EXPECT_EQ (placed.component->getParentComponent(), &canvas) << placed.what;
        EXPECT_TRUE (placed.component->isVisible()) << placed.what;
    }
}

// Index k of sliderCell maps to one row of the table below: 0 to 6 are the upper faders, 7 to 13
// the lower ones.
TEST_F (EditorFixture, FadersCarryTheirParameterAndCaption)
{
    const struct
    {
        const char* paramId;
        const char* label;
    } faders[] = {{ParameterIds::cutL, "CUTOFF L"},       {ParameterIds::resL, "RES L"},
                  {ParameterIds::cutR, "CUTOFF R"},       {ParameterIds::resR, "RES R"},
                  {ParameterIds::envsens, "SENSITIVITY"}, {ParameterIds::envatt, "ATTACK"},
                  {ParameterIds::envrel, "RELEASE"},      {ParameterIds::envdepth, "ENV SWEEP"},
                  {ParameterIds::lfodepth, "LFO DEPTH"},  {ParameterIds::lforate, "LFO RATE"},
                  {ParameterIds::drive, "DRIVE"},         {ParameterIds::mix, "DRY / WET"},
                  {ParameterIds::test, "TEST RIFF"},      {ParameterIds::level, "OUTPUT"}};

    for (int k = 0; k < 14; ++k)
    {
        auto& cell = EditorAccess::sliderCell (*editor, k);
        // STREQ compares the text, not the pointers.
        EXPECT_STREQ (cell.paramId, faders[k].paramId);
        EXPECT_STREQ (cell.label, faders[k].label);
        // The slider's name is its caption; the rack look-and-feel picks the fader accent from
        // that name.
        EXPECT_EQ (cell.slider.getName(), faders[k].label);
        EXPECT_EQ (cell.slider.getSliderStyle(), juce::Slider::LinearVertical);
        EXPECT_EQ (cell.slider.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (cell.slider.isTextBoxEditable());

        // The attachment binds the fader: a parameter change moves it.
        auto& p = parameter (faders[k].paramId);
        // 0.75 is normalised; convertFrom0to1 maps it into the parameter's own range, which is the
        // value the slider shows.
        p.setValueNotifyingHost (0.75f);
        // The tolerance grows with the value: a value of 1000 allows about 1.0, and a value of 0
        // allows 0.001.
        EXPECT_NEAR (cell.slider.getValue(), p.convertFrom0to1 (0.75f),
                     1e-3 * (1.0 + std::abs (cell.slider.getValue())))
            << faders[k].paramId;
    }
}

// Each button's caption, its "kind" property, its colour flags and its radio group. Group 0 means
// no group; the three segment rows use separate groups 10, 11 and 12, so a choice in one row
// leaves the others alone.
TEST_F (EditorFixture, ButtonsCarryTheirTextsAndRoles)
{
    const struct
    {
        juce::TextButton* button;
        const char* text;
        const char* kind;
        bool magenta, amber;
        int radioGroup;
    } buttons[] = {
        {&EditorAccess::prevPresetButton (*editor), "<", "", false, false, 0},
        {&EditorAccess::nextPresetButton (*editor), ">", "", false, false, 0},
        {&EditorAccess::linkButton (*editor), "LINK L/R", "led", false, false, 0},
        {&EditorAccess::linkInvertButton (*editor), "LINK INV", "led", true, false, 0},
        {&EditorAccess::vcaInButton (*editor), "VCA IN", "led", false, true, 0},
        {&EditorAccess::gateButton (*editor), "GATE", "led", false, true, 0},
        {&EditorAccess::lfoWaveButton (*editor, 0), "TRI", "seg", false, false, 10},
        {&EditorAccess::lfoWaveButton (*editor, 1), "SQR", "seg", false, false, 10},
        {&EditorAccess::lfoWaveButton (*editor, 2), "SAW+", "seg", false, false, 10},
        {&EditorAccess::lfoWaveButton (*editor, 3), "SAW-", "seg", false, false, 10},
        {&EditorAccess::oversamplingButton (*editor, 0), "2X", "seg", false, false, 11},
        {&EditorAccess::oversamplingButton (*editor, 1), "4X", "seg", false, false, 11},
        {&EditorAccess::engineButton (*editor, 0), "VA", "seg", false, false, 12},
        {&EditorAccess::engineButton (*editor, 1), "EE", "seg", false, false, 12},
        {&EditorAccess::engineButton (*editor, 2), "L/R", "seg", false, false, 12},
        {&EditorAccess::engineButton (*editor, 3), "DLT", "seg", false, false, 12},
    };

    for (const auto& b : buttons)
    {
        const auto& properties = b.button->getProperties();
        EXPECT_EQ (b.button->getButtonText(), b.text);
        // A property that was never set reads as an empty var, so "" and false cover the arrows
        // and the unflagged buttons.
        EXPECT_EQ (properties["kind"].toString(), b.kind) << b.text;
        EXPECT_EQ ((bool) properties["magenta"], b.magenta) << b.text;
        EXPECT_EQ ((bool) properties["amber"], b.amber) << b.text;
        EXPECT_EQ (b.button->getRadioGroupId(), b.radioGroup) << b.text;
    }
}

// Canvas children are listed back to front. The panel comes first so every control paints over it,
// and the displays come last. That makes 35 in all: 1 + 14 + 7 + 4 + 2 + 4 + 3.
TEST_F (EditorFixture, ChildrenStackFromPanelToDisplays)
{
    std::vector<juce::Component*> expected{&EditorAccess::rackPanel (*editor)};
    for (int k = 0; k < 14; ++k)
        expected.push_back (&EditorAccess::sliderCell (*editor, k).slider);
    for (auto* c : std::initializer_list<juce::Component*>{
             &EditorAccess::presetBox (*editor), &EditorAccess::prevPresetButton (*editor),
             &EditorAccess::nextPresetButton (*editor), &EditorAccess::linkButton (*editor),
             &EditorAccess::linkInvertButton (*editor), &EditorAccess::vcaInButton (*editor),
             &EditorAccess::gateButton (*editor)})
        expected.push_back (c);
    for (int i = 0; i < 4; ++i)
        expected.push_back (&EditorAccess::lfoWaveButton (*editor, i));
    for (int i = 0; i < 2; ++i)
        expected.push_back (&EditorAccess::oversamplingButton (*editor, i));
    for (int i = 0; i < 4; ++i)
        expected.push_back (&EditorAccess::engineButton (*editor, i));
    expected.push_back (&EditorAccess::responseCrt (*editor));
    expected.push_back (&EditorAccess::scopeCrt (*editor));
    expected.push_back (&EditorAccess::stereoMeter (*editor));

    const auto& children = EditorAccess::canvas (*editor).getChildren();
    // ASSERT, because the loop below indexes expected by the children's count.
    ASSERT_EQ (children.size(), (int) expected.size());
    for (int i = 0; i < children.size(); ++i)
        EXPECT_EQ (children[i], expected[(size_t) i]) << "canvas child " << i;

    EXPECT_EQ (editor->getChildren().getFirst(), &EditorAccess::canvas (*editor));
    // Index 0 is the bottom of the editor's stacking order, beneath the corner resizer.
    EXPECT_EQ (editor->getIndexOfChildComponent (&EditorAccess::canvas (*editor)), 0);
}

// The window holds the canvas and, above it, the framework's corner resizer: nothing else draws in it, from
// the opening on and while the timer runs (a framework logo would join them at the opening and stay for
// seconds).
TEST_F (EditorFixture, WindowHoldsOnlyTheCanvasAndTheCornerResizer)
{
    editor->setVisible (true);
    // Each check wants exactly two children: the canvas at index 0 and a ResizableCornerComponent
    // at index 1.
    const auto expectCanvasAndResizer = [this] (int milliseconds)
    {
        const auto& children = editor->getChildren();
        ASSERT_EQ (children.size(), 2) << "after " << milliseconds << " ms";
        EXPECT_EQ (children[0], &EditorAccess::canvas (*editor));
        EXPECT_NE (dynamic_cast<juce::ResizableCornerComponent*> (children[1]), nullptr);
    };

    expectCanvasAndResizer (0);
    // Twenty checks, one every 250 ms over five seconds of pumped messages and timer callbacks.
    for (int elapsed = 250; elapsed <= 5000; elapsed += 250)
    {
        pumpMessages (250);
        expectCanvasAndResizer (elapsed);
    }
}

// The canvas keeps its 1240 x 740 bounds; only its uniform scale, width / 1240, follows the window.
TEST_F (EditorFixture, CanvasScalesByTheWindowsWidth)
{
    auto& canvas = EditorAccess::canvas (*editor);
    // The expected scale is width / 1240 in every row. Height never enters: the 1240 x 1000 and
    // 1240 x 500 rows both stay at 1.0.
    const struct
    {
        int width, height;
        float scale;
    } sizes[] = {
        {1091, 651, 1091.0f / 1240.0f}, // as it opens
        {620, 370, 0.5f},
        {2480, 1480, 2.0f},
        {1240, 1000, 1.0f}, // a host-imposed taller window: a strip below the canvas
        {1240, 500, 1.0f},  // a lower one cuts the canvas off at the bottom
        {800, 740, 800.0f / 1240.0f},
    };

    EXPECT_EQ (editor->getWidth(), 1091);
    EXPECT_EQ (editor->getHeight(), 651);
    for (const auto& size : sizes)
    {
        // Resizing reruns the editor's layout, which must change only the canvas transform.
        editor->setSize (size.width, size.height);
        const auto t = canvas.getTransform();
        EXPECT_FLOAT_EQ (t.mat00, size.scale) << size.width << " x " << size.height;
        EXPECT_FLOAT_EQ (t.mat11, size.scale) << size.width << " x " << size.height;
        // No shear and no offset, so the canvas stays pinned to the window's top-left corner.
        EXPECT_FLOAT_EQ (t.mat01, 0.0f);
        EXPECT_FLOAT_EQ (t.mat10, 0.0f);
        EXPECT_FLOAT_EQ (t.mat02, 0.0f);
        EXPECT_FLOAT_EQ (t.mat12, 0.0f);
        EXPECT_EQ (canvas.getBounds(), Bounds (0, 0, 1240, 740));
        // The last lower fader keeps its canvas bounds at every size. This shows the scaling lives
        // in the transform, not in a new layout of the children.
        EXPECT_EQ (EditorAccess::sliderCell (*editor, 13).slider.getBounds(), Bounds (472, 450, 71, 232));
    }

    // The canvas's bottom-right corner lands on the window's at the limits.
    editor->setSize (620, 370);
    // At scale 0.5 the 1240 x 740 canvas maps to 620 x 370, which is exactly the minimum window.
    EXPECT_EQ (editor->getLocalArea (&canvas, canvas.getLocalBounds()), Bounds (0, 0, 620, 370));
    editor->setSize (2480, 1480);
    EXPECT_EQ (editor->getLocalArea (&canvas, canvas.getLocalBounds()), Bounds (0, 0, 2480, 1480));
}

// What the corner resizer and a host asking through the constrainer get.
TEST_F (EditorFixture, ConstrainerKeepsTheCanvasRatioWithinTheLimits)
{
    // ASSERT, because the constrainer is dereferenced below.
    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_TRUE (editor->isResizable());
    EXPECT_EQ (constrainer->getMinimumWidth(), 620);
    EXPECT_EQ (constrainer->getMinimumHeight(), 370);
    EXPECT_EQ (constrainer->getMaximumWidth(), 2480);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1480);
    // About 1.676, the canvas width over its height; both 620 x 370 and 2480 x 1480 keep this
    // ratio.
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1240.0 / 740.0);

    // Requests that are too wide, too tall, too small on both axes, too large on both axes, and
    // one inside the limits.
    const Bounds asked[] = {
        {0, 0, 2000, 600}, {0, 0, 700, 1400}, {0, 0, 100, 100}, {0, 0, 5000, 5000}, {0, 0, 1500, 900}};
    for (const auto& request : asked)
    {
        auto bounds = request;
        // The four flags say the bottom and right edges are being dragged, as the corner resizer
        // does, with a 10000-square screen as the limit. A 100 x 100 request must come back at
        // least 620 x 370.
        constrainer->checkBounds (bounds, editor->getBounds(), {0, 0, 10000, 10000}, false, false, true, true);
        EXPECT_GE (bounds.getWidth(), 620) << request.toString();
        EXPECT_LE (bounds.getWidth(), 2480) << request.toString();
        EXPECT_GE (bounds.getHeight(), 370) << request.toString();
        EXPECT_LE (bounds.getHeight(), 1480) << request.toString();
        // 0.01 allows for whole-pixel rounding when one side is derived from the other.
        EXPECT_NEAR ((double) bounds.getWidth() / bounds.getHeight(), 1240.0 / 740.0, 0.01) << request.toString();
    }
}

// Mouse clicks on the panel and the displays reach nothing of theirs.
TEST_F (EditorFixture, PanelAndDisplaysLetClicksThrough)
{
    editor->setVisible (true); // as a host shows it: hit tests need a visible window
    // At 1240 x 740 the scale is 1, so canvas-space spots are also editor coordinates for
    // getComponentAt.
    editor->setSize (1240, 740);
    // A bare spot of the panel, and the middle of each display.
    const std::pair<const juce::Component*, juce::Point<int>> passive[] = {
        {&EditorAccess::rackPanel (*editor), {30, 300}},
        {&EditorAccess::responseCrt (*editor), EditorAccess::responseCrt (*editor).getBounds().getCentre()},
        {&EditorAccess::scopeCrt (*editor), EditorAccess::scopeCrt (*editor).getBounds().getCentre()},
        {&EditorAccess::stereoMeter (*editor), EditorAccess::stereoMeter (*editor).getBounds().getCentre()}};
    // x = 30 lies left of both fader rows (which start at 50 and 46), so the panel spot touches no
    // control.
    for (const auto& [component, spot] : passive)
    {
        // Both flags start true, so the test fails unless getInterceptsMouseClicks clears them.
        bool self = true, children = true;
        component->getInterceptsMouseClicks (self, children);
        EXPECT_FALSE (self);
        EXPECT_FALSE (children);
        // Since the passive component refuses the click, the hit test falls through to the canvas
        // beneath it.
        EXPECT_EQ (editor->getComponentAt (spot), &EditorAccess::canvas (*editor))
            << "the bare canvas, which does nothing with a click";
    }

    // A fader does take them.
    auto& fader = EditorAccess::sliderCell (*editor, 0).slider;
    // A fader's centre hits the fader itself, so pass-through is limited to the panel and the
    // displays.
    EXPECT_EQ (editor->getComponentAt (fader.getBounds().getCentre()), &fader);
}
} // namespace
