/*
 * Builds the rack editor on a fixed 1240×740 canvas that is laid out once and then scaled to the
 * window's width. Sliders and LED toggles are bound to the parameter tree through attachments.
 * Segment buttons and the preset controls write to the processor directly. A 16 ms timer then
 * pulls state back: it updates the current program, the lit segments and the dimming of the right
 * channel's faders when linked, and repaints the three displays. Destruction stops the timer and
 * detaches the look-and-feel before any member goes.
 */
#include "Qrv7AudioProcessorEditor.h"

namespace
{
// The canvas size also fixes the window's aspect ratio and its resize limits.
constexpr int canvasWidth = 1240;
constexpr int canvasHeight = 740;

// One row per slider cell; a row's index in faderTable is the cell's index in sliderCells.
struct FaderSpec
{
    const char* paramId;
    const char* label;
    juce::Rectangle<int> bounds; // on the canvas
};

// Upper row: filter and envelope follower, x = 50 + 98k; lower row: sweep, LFO, drive and output,
// x = 46 + 71(k - 7).
const FaderSpec faderTable[Qrv7AudioProcessorEditor::numSliderCells] = {
    {ParameterIds::cutL, "CUTOFF L", {50, 144, 98, 258}},
    {ParameterIds::resL, "RES L", {148, 144, 98, 258}},
    {ParameterIds::cutR, "CUTOFF R", {246, 144, 98, 258}},
    {ParameterIds::resR, "RES R", {344, 144, 98, 258}},
    {ParameterIds::envsens, "SENSITIVITY", {442, 144, 98, 258}},
    {ParameterIds::envatt, "ATTACK", {540, 144, 98, 258}},
    {ParameterIds::envrel, "RELEASE", {638, 144, 98, 258}},
    {ParameterIds::envdepth, "ENV SWEEP", {46, 450, 71, 232}},
    {ParameterIds::lfodepth, "LFO DEPTH", {117, 450, 71, 232}},
    {ParameterIds::lforate, "LFO RATE", {188, 450, 71, 232}},
    {ParameterIds::drive, "DRIVE", {259, 450, 71, 232}},
    {ParameterIds::mix, "DRY / WET", {330, 450, 71, 232}},
    {ParameterIds::test, "TEST RIFF", {401, 450, 71, 232}},
    {ParameterIds::level, "OUTPUT", {472, 450, 71, 232}},
};

// These indices must follow the order of faderTable; these two faders are dimmed while link is on.
constexpr int cutoffRightCell = 2; // "CUTOFF R"
constexpr int resRightCell = 3;    // "RES R"
constexpr float linkedRightAlpha = 0.42f;

// Only the button whose index equals selected is lit, so -1 or an index past the end lights none.
// No notification is sent, so no click action runs.
template <size_t N>
void lightSegment (std::array<juce::TextButton, N>& buttons, int selected)
{
    for (size_t i = 0; i < N; ++i)
        buttons[i].setToggleState (static_cast<int> (i) == selected, juce::dontSendNotification);
}
} // namespace

Qrv7AudioProcessorEditor::Canvas::~Canvas() = default;

Qrv7AudioProcessorEditor::Qrv7AudioProcessorEditor (Qrv7AudioProcessor& p)
    : juce::AudioProcessorEditor (p), audioProcessor (p)
{
    // Set before any child exists, so every component added below draws with the rack's look.
    rackLookAndFeel = std::make_unique<RackLookAndFeel>();
    setLookAndFeel (rackLookAndFeel.get());

    canvas = std::make_unique<Canvas>();
    addAndMakeVisible (*canvas);

    rackPanel = std::make_unique<RackPanel> (*this);
    canvas->addAndMakeVisible (*rackPanel);

    // Each cell is fully configured before its attachment is made, and the attachment then takes
    // over the slider's range and value from the parameter.
    for (int k = 0; k < numSliderCells; ++k)
    {
        auto& cell = sliderCells[(size_t) k];
        cell.paramId = faderTable[k].paramId;
        cell.label = faderTable[k].label;
        cell.slider.setName (cell.label);
        cell.slider.setSliderStyle (juce::Slider::LinearVertical);
        cell.slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 82, 22);
        canvas->addAndMakeVisible (cell.slider);
        JuceCompat::adoptParentLookAndFeel (cell.slider); // the value box is the rack's
        cell.attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
            audioProcessor.apvts, cell.paramId, cell.slider);
    }

    // Item ids are the program index plus one; a program with an empty name gets no item.
    for (int i = 0; i < audioProcessor.getNumPrograms(); ++i)
        presetBox.addItem (audioProcessor.getProgramName (i), i + 1);

    // Selected before the change action exists, and silently: opening the editor sets no program.
    presetBox.setSelectedItemIndex (audioProcessor.getCurrentProgram(), juce::dontSendNotification);
    presetBox.onChange = [this] { presetBoxChanged(); };
    canvas->addAndMakeVisible (presetBox);

    prevPresetButton.onClick = [this] { previousPresetClicked(); };
    nextPresetButton.onClick = [this] { nextPresetClicked(); };
    canvas->addAndMakeVisible (prevPresetButton);
    canvas->addAndMakeVisible (nextPresetButton);

    // All four toggles are tagged as LEDs; the colour flags below set three of them apart.
    for (auto* led : {&linkButton, &linkInvertButton, &vcaInButton, &gateButton})
    {
        led->getProperties().set ("kind", "led");
        canvas->addAndMakeVisible (*led);
    }
    linkInvertButton.getProperties().set ("magenta", true);
    vcaInButton.getProperties().set ("amber", true);
    gateButton.getProperties().set ("amber", true);

    // Clicking flips the toggle, and the attachment passes the new state to its parameter.
    for (auto* led : {&linkButton, &linkInvertButton, &vcaInButton, &gateButton})
        led->setClickingTogglesState (true);

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    linkAttachment = std::make_unique<ButtonAttachment> (audioProcessor.apvts, ParameterIds::link, linkButton);
    stereoInvAttachment =
        std::make_unique<ButtonAttachment> (audioProcessor.apvts, ParameterIds::stereoinv, linkInvertButton);
    vcaInAttachment = std::make_unique<ButtonAttachment> (audioProcessor.apvts, ParameterIds::vcain, vcaInButton);
    gateModeAttachment = std::make_unique<ButtonAttachment> (audioProcessor.apvts, ParameterIds::gatemode, gateButton);

    // Segment buttons do not toggle themselves: a click writes the choice, and the lit segment
    // follows the parameter at the next refresh.
    auto makeSegmentButtons = [this] (juce::TextButton* first, int count, int radioGroup,
                                      const juce::StringArray& labels, const char* paramId)
    {
        // first points at the array's first button and count is its size. labels is indexed by i,
        // so each list must have as many entries as the array has buttons.
        for (int i = 0; i < count; ++i)
        {
            auto& button = first[i];
            button.setButtonText (labels[i]);
            button.getProperties().set ("kind", "seg");
            button.setRadioGroupId (radioGroup);
            // Button i writes choice i; paramId is captured as the pointer passed in.
            button.onClick = [this, paramId, i] { segmentButtonClicked (this, paramId, i); };
            canvas->addAndMakeVisible (button);
        }
    };
    makeSegmentButtons (lfoWaveButtons.data(), (int) lfoWaveButtons.size(), lfoWaveRadioGroup,
                        {"TRI", "SQR", "SAW+", "SAW-"}, ParameterIds::lfowave);
    makeSegmentButtons (oversamplingButtons.data(), (int) oversamplingButtons.size(), oversamplingRadioGroup,
                        {"2X", "4X"}, ParameterIds::os);
    makeSegmentButtons (engineButtons.data(), (int) engineButtons.size(), engineRadioGroup, {"VA", "EE", "L/R", "DLT"},
                        ParameterIds::engine);

    responseCrt = std::make_unique<DualResponseCrt> (*this);
    scopeCrt = std::make_unique<StereoScopeCrt> (*this);
    stereoMeter = std::make_unique<StereoMeter> (*this);
    canvas->addAndMakeVisible (*responseCrt);
    canvas->addAndMakeVisible (*scopeCrt);
    canvas->addAndMakeVisible (*stereoMeter);

    // Half and twice the canvas, always at the canvas's own ratio.
    setResizable (true, true);
    // From 620×370 to 2480×1480; the fixed ratio keeps every size in proportion to the canvas.
    setResizeLimits (canvasWidth / 2, canvasHeight / 2, canvasWidth * 2, canvasHeight * 2);
    getConstrainer()->setFixedAspectRatio ((double) canvasWidth / (double) canvasHeight);

    // Layout and the first refresh run before setSize, whose resize then scales the canvas: 1091 /
    // 1240 is about 0.88.
    layoutCanvas();
    refreshFromParameters();
    setSize (1091, 651);
    // Roughly 60 refreshes a second.
    startTimer (16);
}

Qrv7AudioProcessorEditor::~Qrv7AudioProcessorEditor()
{
    // The members then go in reverse order: attachments before their controls, every component
    // before the look-and-feel.
    stopTimer();
    // Must come before the members go, because the look-and-feel object is destroyed with them.
    setLookAndFeel (nullptr);
}

void Qrv7AudioProcessorEditor::paint (juce::Graphics&)
{
    // Every pixel comes from the canvas.
}

void Qrv7AudioProcessorEditor::resized()
{
    // The framework may resize before the canvas exists; the layout itself never runs again, only
    // the canvas's scale follows the width (the fixed ratio keeps the height in step).
    if (canvas == nullptr)
        return;

    // A 620-wide window gives a scale of 0.5.
    const auto scale = (float) getWidth() / (float) canvasWidth;
    canvas->setTransform (juce::AffineTransform::scale (scale, scale));
}

void Qrv7AudioProcessorEditor::layoutCanvas()
{
    // The canvas always keeps its own size at the origin; only its transform changes with the
    // window.
    canvas->setBounds (0, 0, canvasWidth, canvasHeight);
    rackPanel->setBounds (canvas->getLocalBounds());

    prevPresetButton.setBounds (734, 38, 28, 28);
    presetBox.setBounds (764, 38, 396, 28);
    nextPresetButton.setBounds (1162, 38, 28, 28);

    linkButton.setBounds (734, 86, 88, 28);
    linkInvertButton.setBounds (828, 86, 88, 28);
    vcaInButton.setBounds (922, 86, 78, 28);
    gateButton.setBounds (1006, 86, 68, 28);

    for (int k = 0; k < numSliderCells; ++k)
        sliderCells[(size_t) k].slider.setBounds (faderTable[k].bounds);

    // LFO segments sit at x = 554, 600, 646 and 692, each 44 wide with a 2-unit gap; the two
    // oversampling buttons are twice as wide.
    for (int i = 0; i < (int) lfoWaveButtons.size(); ++i)
        lfoWaveButtons[(size_t) i].setBounds (554 + 46 * i, 468, 44, 28);
    for (int i = 0; i < (int) oversamplingButtons.size(); ++i)
        oversamplingButtons[(size_t) i].setBounds (554 + 92 * i, 540, 88, 28);
    for (int i = 0; i < (int) engineButtons.size(); ++i)
        engineButtons[(size_t) i].setBounds (554 + 46 * i, 612, 44, 28);

    responseCrt->setBounds (780, 146, 408, 256);
    scopeCrt->setBounds (780, 452, 304, 230);
    stereoMeter->setBounds (1092, 452, 96, 230);
}

void Qrv7AudioProcessorEditor::timerCallback()
{
    // This picks up program changes made outside the editor, without firing the box's change
    // action.
    const auto current = audioProcessor.getCurrentProgram();
    if (current != presetBox.getSelectedItemIndex())
        presetBox.setSelectedItemIndex (current, juce::dontSendNotification);

    refreshFromParameters();

    responseCrt->repaint();
    scopeCrt->repaint();
    stereoMeter->repaint();
}

void Qrv7AudioProcessorEditor::refreshFromParameters()
{
    auto& apvts = audioProcessor.apvts;
    // A choice is its raw value truncated; a missing parameter lights no segment of its group.
    const auto choice = [&apvts] (const char* id)
    {
        const auto* raw = apvts.getRawParameterValue (id);
        // Truncating the raw float turns a stored 2.0 into segment 2.
        return raw != nullptr ? (int) raw->load() : -1;
    };

    lightSegment (lfoWaveButtons, choice (ParameterIds::lfowave));
    lightSegment (oversamplingButtons, choice (ParameterIds::os));
    lightSegment (engineButtons, choice (ParameterIds::engine));

    const auto* link = apvts.getRawParameterValue (ParameterIds::link);
    // Link counts as on only above one half; a missing link parameter leaves both faders undimmed.
    const auto linked = link != nullptr && link->load() > 0.5f;
    const auto alpha = linked ? linkedRightAlpha : 1.0f;
    sliderCells[cutoffRightCell].slider.setAlpha (alpha);
    sliderCells[resRightCell].slider.setAlpha (alpha);
}

void Qrv7AudioProcessorEditor::presetBoxChanged()
{
    // The selected item's position is passed on as the program number.
    audioProcessor.setCurrentProgram (presetBox.getSelectedItemIndex());
}

void Qrv7AudioProcessorEditor::stepPreset (int delta)
{
    const auto n = audioProcessor.getNumPrograms();
    if (n <= 0)
        return;

    // Adding n keeps the left side non-negative, so with 8 programs, stepping back from 0 gives 7
    // and stepping on from 7 gives 0.
    const auto p = (audioProcessor.getCurrentProgram() + n + delta) % n;
    audioProcessor.setCurrentProgram (p);
    // Set silently so the box's change action does not set the same program a second time.
    presetBox.setSelectedItemIndex (p, juce::dontSendNotification);
}

void Qrv7AudioProcessorEditor::previousPresetClicked()
{
    stepPreset (-1);
}

void Qrv7AudioProcessorEditor::nextPresetClicked()
{
    stepPreset (+1);
}

void Qrv7AudioProcessorEditor::segmentButtonClicked (Qrv7AudioProcessorEditor* editor, const char* paramId, int index)
{
    editor->setChoiceIndex (paramId, index);
}

void Qrv7AudioProcessorEditor::setChoiceIndex (const juce::String& paramId, int index)
{
    auto* parameter = audioProcessor.apvts.getParameter (paramId);
    if (parameter == nullptr)
        return;

    // The begin and end gesture calls bracket a single change, so the host sees one edit. Snapping
    // then normalising maps the index into the parameter's 0..1 range: with a range of 0 to 3 in
    // steps of 1, index 2 becomes about 0.667.
    parameter->beginChangeGesture();
    const auto& range = parameter->getNormalisableRange();
    parameter->setValueNotifyingHost (range.convertTo0to1 (range.snapToLegalValue ((float) index)));
    parameter->endChangeGesture();
}
