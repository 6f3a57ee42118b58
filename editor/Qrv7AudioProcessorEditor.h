#pragma once

#include "Qrv7AudioProcessor.h"
#include "RackColours.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

// The plug-in's own window: one 1240 x 740 rack canvas built once at fixed positions and scaled as a
// whole to the window's width. A 16 ms timer keeps the program row, the segment lights and the dimming
// of the right-channel faders in step with the processor and repaints the displays.
class Qrv7AudioProcessorEditor : public juce::AudioProcessorEditor, public juce::Timer
{
public:
    explicit Qrv7AudioProcessorEditor (Qrv7AudioProcessor&);
    ~Qrv7AudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    // Look of the faders, value boxes, buttons, program selector and its pop-up list. Components state
    // their role in properties: "kind" ("led" or "seg"), "magenta", "amber"; a fader whose name ends
    // with " R" takes the magenta accent.
    struct RackLookAndFeel : juce::LookAndFeel_V4
    {
        RackLookAndFeel();

        void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                               float minSliderPos, float maxSliderPos, const juce::Slider::SliderStyle,
                               juce::Slider&) override;
        juce::Label* createSliderTextBox (juce::Slider&) override;
        juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

        void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
        void drawButtonText (juce::Graphics&, juce::TextButton&, bool shouldDrawButtonAsHighlighted,
                             bool shouldDrawButtonAsDown) override;

        void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                           int buttonW, int buttonH, juce::ComboBox&) override;
        juce::Font getComboBoxFont (juce::ComboBox&) override;

        juce::Font getPopupMenuFont() override;
    };

    // One fader with its parameter binding; the attachment goes before the slider it binds.
    struct SliderCell
    {
        const char* paramId = nullptr;
        const char* label = nullptr;
        juce::Slider slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    // The 1240 x 740 coordinate system of the whole layout; carries the window's scale transform.
    struct Canvas : juce::Component
    {
        ~Canvas() override;
    };

    // The rack face behind every control.
    struct RackPanel : juce::Component
    {
        explicit RackPanel (Qrv7AudioProcessorEditor&);
        ~RackPanel() override;
        void paint (juce::Graphics&) override;

        // The insides of the three displays, in the panel's coordinates: each display paints every pixel
        // there opaquely itself, so the panel leaves them out of its own paint.
        juce::RectangleList<int> areaCoveredByDisplays() const;

        Qrv7AudioProcessorEditor* editor;
    };

    // Both channels' filter responses on a CRT.
    struct DualResponseCrt : juce::Component
    {
        explicit DualResponseCrt (Qrv7AudioProcessorEditor&);
        ~DualResponseCrt() override;
        void paint (juce::Graphics&) override;

        // "1.00 kHz" from 1000 Hz up, whole hertz below.
        static juce::String formatCutoffLabel (float frequencyHz);
        // The circuit model's response in dB, in the display's single precision.
        static float responseDbAt (float frequencyHz, float cutoffHz, float resonance, bool vcaIn);

        Qrv7AudioProcessorEditor* editor;
    };

    // Triggered stereo scope with the envelope and detector bars.
    struct StereoScopeCrt : juce::Component
    {
        explicit StereoScopeCrt (Qrv7AudioProcessorEditor&);
        ~StereoScopeCrt() override;
        void paint (juce::Graphics&) override;

        Qrv7AudioProcessorEditor* editor;
    };

    // Two-column segment peak meter of the output.
    struct StereoMeter : juce::Component
    {
        explicit StereoMeter (Qrv7AudioProcessorEditor&);
        ~StereoMeter() override;
        void paint (juce::Graphics&) override;

        Qrv7AudioProcessorEditor* editor;
    };

    static constexpr int numSliderCells = 14;
    static constexpr int lfoWaveRadioGroup = 10;
    static constexpr int oversamplingRadioGroup = 11;
    static constexpr int engineRadioGroup = 12;

    // Keeps the segment lights and the right faders' dimming in step with the parameters.
    void refreshFromParameters();

    // Program row actions.
    void presetBoxChanged();
    void stepPreset (int delta);
    void previousPresetClicked();
    void nextPresetClicked();

    // Segment action: writes choice index `index` to the parameter inside one change gesture.
    static void segmentButtonClicked (Qrv7AudioProcessorEditor* editor, const char* paramId, int index);
    void setChoiceIndex (const juce::String& paramId, int index);

private:
    friend struct Qrv7AudioProcessorEditorTestAccess; // lets the tests reach the controls

    void layoutCanvas();

    Qrv7AudioProcessor& audioProcessor;
    std::unique_ptr<RackLookAndFeel> rackLookAndFeel; // outlives every component below
    std::unique_ptr<Canvas> canvas;
    std::unique_ptr<RackPanel> rackPanel;
    std::unique_ptr<DualResponseCrt> responseCrt;
    std::unique_ptr<StereoScopeCrt> scopeCrt;
    std::unique_ptr<StereoMeter> stereoMeter;
    std::array<SliderCell, numSliderCells> sliderCells;
    juce::TextButton prevPresetButton{"<"};
    juce::TextButton nextPresetButton{">"};
    juce::ComboBox presetBox;
    juce::TextButton linkButton{"LINK L/R"};
    juce::TextButton linkInvertButton{"LINK INV"};
    juce::TextButton vcaInButton{"VCA IN"};
    juce::TextButton gateButton{"GATE"};
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> linkAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> stereoInvAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> vcaInAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> gateModeAttachment;
    std::array<juce::TextButton, 4> lfoWaveButtons;
    std::array<juce::TextButton, 2> oversamplingButtons;
    std::array<juce::TextButton, 4> engineButtons;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Qrv7AudioProcessorEditor)
};
