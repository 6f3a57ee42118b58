#include "Qrv7AudioProcessorEditor.h"

namespace
{
// Faders of the right channel carry names ending in " R" and take the magenta accent.
juce::Colour faderAccent (const juce::Component& slider)
{
    return slider.getName().endsWith (" R") ? RackColours::magenta : RackColours::cyan;
}

// A button's LED and lit-segment colour: "magenta" wins over "amber"; unflagged buttons are cyan.
juce::Colour buttonBase (const juce::Component& button)
{
    const auto& properties = button.getProperties();
    if ((bool) properties["magenta"])
        return RackColours::magenta;
    if ((bool) properties["amber"])
        return RackColours::amber;
    return RackColours::cyan;
}

juce::String kindOf (const juce::Component& component)
{
    return component.getProperties()["kind"].toString();
}
} // namespace

Qrv7AudioProcessorEditor::RackLookAndFeel::RackLookAndFeel()
{
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff0b101b));
    setColour (juce::PopupMenu::textColourId, RackColours::cyan);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, RackColours::cyan.withAlpha ((juce::uint8) 0x40));
    setColour (juce::PopupMenu::highlightedTextColourId, RackColours::white);
    setColour (juce::ComboBox::textColourId, RackColours::cyan);
    // The editor that opens when the user types into a fader's value box.
    setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xff090d16));
    setColour (juce::TextEditor::textColourId, RackColours::cyan);
    setColour (juce::TextEditor::outlineColourId, RackColours::cyan.withAlpha ((juce::uint8) 0x73));
}

void Qrv7AudioProcessorEditor::RackLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width,
                                                                  int height, float sliderPos, float, float,
                                                                  const juce::Slider::SliderStyle, juce::Slider& slider)
{
    const auto accent = faderAccent (slider);
    const auto cx = (float) x + (float) width * 0.5f;
    const auto top = (float) (y + 10);
    const auto bottom = (float) (y + height - 10);
    const auto span = bottom - top;

    // The name sits in the strip above the slider bounds that the layout keeps free.
    g.setColour (RackColours::text);
    g.setFont (makeLabelFont (10.0f, 0.06f));
    g.drawFittedText (slider.getName(), juce::Rectangle<int> (0, 0, slider.getWidth(), 24),
                      juce::Justification::centred, 2, 0.8f);

    // Scale: 1.2-high ticks centred on their nominal heights; each side's ticks share their outer end.
    for (int i = 0; i <= 10; ++i)
    {
        const auto tickY = bottom - (float) i * span / 10.0f - 0.6f;
        if (i % 5 == 0)
        {
            g.setColour (RackColours::text.withAlpha ((juce::uint8) 0xcc));
            g.fillRect (cx - 18.0f, tickY, 7.0f, 1.2f);
            g.fillRect (cx + 11.0f, tickY, 7.0f, 1.2f);
        }
        else
        {
            g.setColour (RackColours::textDim.withAlpha ((juce::uint8) 0x8c));
            g.fillRect (cx - 18.0f, tickY, 4.5f, 1.2f);
            g.fillRect (cx + 13.5f, tickY, 4.5f, 1.2f);
        }
    }

    g.setColour (juce::Colour (0xff06080e));
    g.fillRoundedRectangle (cx - 3.5f, top - 5.0f, 7.0f, span + 10.0f, 3.5f);

    // Value fill from the cap's centre down to the slot's bottom.
    g.setColour (accent.withAlpha ((juce::uint8) 0xcc));
    g.fillRoundedRectangle (cx - 2.0f, sliderPos, 4.0f, juce::jmax (bottom + 5.0f - sliderPos, 0.0f), 2.0f);

    const juce::Rectangle<float> cap (cx - 14.0f, sliderPos - 11.0f, 28.0f, 22.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff2e3440), cx - 14.0f, sliderPos - 11.0f,
                                             juce::Colour (0xff14171f), cx - 14.0f, sliderPos + 11.0f, false));
    g.fillRoundedRectangle (cap, 3.5f);
    g.setColour (RackColours::black.withAlpha ((juce::uint8) 0xbf));
    g.drawRoundedRectangle (cap, 3.5f, 1.0f);

    g.setColour (accent);
    g.fillRect (cx - 10.0f, sliderPos - 1.2f, 20.0f, 2.4f);
}

juce::Label* Qrv7AudioProcessorEditor::RackLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // A fader's value box; the accent is taken when the slider builds the box and kept.
    struct Box : juce::Label
    {
        void paint (juce::Graphics& g) override
        {
            const auto w = (float) getWidth();
            const auto h = (float) getHeight();

            g.setColour (juce::Colour (0xff070a11));
            g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);
            g.setColour (accent.withAlpha ((juce::uint8) 0x47));
            g.drawRoundedRectangle (0.5f, 0.5f, juce::jmax (w - 1.0f, 0.0f), juce::jmax (h - 1.0f, 0.0f), 4.0f, 1.0f);

            // Drawn even while the user edits: the text editor lies over it.
            g.setColour (accent);
            g.setFont (makeMonoFont (10.8f));
            g.drawText (getText(), juce::Rectangle<float> (0.0f, 0.0f, w, h), juce::Justification::centred, false);
        }

        juce::Colour accent;
    };

    auto* box = new Box();
    box->accent = faderAccent (slider);
    box->setJustificationType (juce::Justification::centred);

    // The editor that typing opens copies the label's colours: juce::Label gives every label black
    // text on a transparent ground, and the framework's scheme sets its own editing text colour. With
    // those gone the editor takes the rack's text-editor colours and hides the value drawn beneath it.
    box->removeColour (juce::TextEditor::textColourId);
    box->removeColour (juce::TextEditor::backgroundColourId);
    box->removeColour (juce::TextEditor::outlineColourId);
    box->setColour (juce::Label::textWhenEditingColourId, findColour (juce::TextEditor::textColourId));
    return box;
}

juce::Slider::SliderLayout Qrv7AudioProcessorEditor::RackLookAndFeel::getSliderLayout (juce::Slider& slider)
{
    // 24 units on top for the name, the value box 2 inside the left, right and bottom edges.
    const auto w = slider.getWidth();
    const auto h = slider.getHeight();

    juce::Slider::SliderLayout layout;
    layout.sliderBounds = {0, 26, w, juce::jmax (h - 56, 0)};
    layout.textBoxBounds = {2, h - 24, juce::jmax (w - 4, 0), 22};
    return layout;
}

void Qrv7AudioProcessorEditor::RackLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                                      const juce::Colour&,
                                                                      bool shouldDrawButtonAsHighlighted,
                                                                      bool shouldDrawButtonAsDown)
{
    const auto w = (float) button.getWidth();
    const auto h = (float) button.getHeight();
    const juce::Rectangle<float> r (1.5f, 1.5f, juce::jmax (w - 3.0f, 0.0f), juce::jmax (h - 3.0f, 0.0f));

    const auto on = button.getToggleState();
    const auto kind = kindOf (button);
    const auto base = buttonBase (button);

    // Only a segment lights its face; an LED shows its state in the dot alone.
    auto face = kind == "seg" && on ? base : juce::Colour (0xff202634);
    if (shouldDrawButtonAsHighlighted)
        face = face.brighter (0.1f);
    if (shouldDrawButtonAsDown)
        face = face.darker (0.15f);

    g.setColour (face);
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (RackColours::black.withAlpha ((juce::uint8) 0xb2));
    g.drawRoundedRectangle (r, 5.0f, 1.0f);

    if (kind == "led")
    {
        g.setColour (on ? base : base.darker (2.8f));
        g.fillEllipse (8.5f, 1.5f + r.getHeight() / 2.0f - 4.0f, 8.0f, 8.0f);
    }
}

void Qrv7AudioProcessorEditor::RackLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto w = button.getWidth();
    const auto h = button.getHeight();
    const auto kind = kindOf (button);
    const auto on = button.getToggleState();

    g.setColour (kind == "seg" && on ? juce::Colour (0xff061018) : RackColours::text);
    g.setFont (makeLabelFont (10.2f, 0.06f));

    // An LED's caption leaves room for its dot.
    const auto lead = kind == "led" ? juce::jmin (18, w) : 0;
    const juce::Rectangle<int> area (lead + 3, 0, juce::jmax (w - lead - 6, 0), juce::jmax (h, 0));
    g.drawFittedText (button.getButtonText(), area, juce::Justification::centred, 1, 0.78f);
}

void Qrv7AudioProcessorEditor::RackLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int,
                                                              int, int, juce::ComboBox&)
{
    const juce::Rectangle<float> r (1.0f, 1.0f, (float) juce::jmax (width - 2, 0), (float) juce::jmax (height - 2, 0));

    g.setColour (juce::Colour (0xff080c14));
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (RackColours::cyan.withAlpha ((juce::uint8) 0x59));
    g.drawRoundedRectangle (r, 5.0f, 1.0f);

    // Downward arrow, 10 wide and 7 high, its tip 15 from the right edge.
    const auto ax = r.getRight() - 14.0f;
    const auto cy = r.getCentreY();
    juce::Path arrow;
    arrow.startNewSubPath (ax - 5.0f, cy - 3.0f);
    arrow.lineTo (ax + 5.0f, cy - 3.0f);
    arrow.lineTo (ax, cy + 4.0f);
    arrow.closeSubPath();
    g.setColour (RackColours::cyan);
    g.fillPath (arrow);
}

juce::Font Qrv7AudioProcessorEditor::RackLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return makeMonoFont (12.0f);
}

juce::Font Qrv7AudioProcessorEditor::RackLookAndFeel::getPopupMenuFont()
{
    return makeMonoFont (13.0f);
}
