#pragma once

// The few JUCE 8 facilities the editor is written against, in their JUCE 7.0.5 form. Nothing else in
// the editor reaches past 7.0.5, so moving to JUCE 8 means replacing this header only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace JuceCompat
{
// juce::FontOptions: a typeface asked for by family name, height and style flags, with an optional
// kerning factor. JUCE 7 builds the same font from juce::Font's own constructor.
struct FontOptions
{
    FontOptions (const juce::String& typefaceName, float fontHeight, int fontStyleFlags)
        : name (typefaceName), height (fontHeight), styleFlags (fontStyleFlags)
    {
    }

    FontOptions withKerningFactor (float factor) const
    {
        auto copy = *this;
        copy.kerningFactor = factor;
        copy.hasKerning = true;
        return copy;
    }

    juce::Font toFont() const
    {
        juce::Font font (name, height, styleFlags);
        if (hasKerning)
            font.setExtraKerningFactor (kerningFactor);
        return font;
    }

    juce::String name;
    float height;
    int styleFlags;
    float kerningFactor = 0.0f;
    bool hasKerning = false;
};

// A component added to a parent draws with the parent's look-and-feel, but JUCE 7 does not tell it so:
// parts it built earlier (a slider's value box, made when its text-box style was set) keep the default
// look until it hears of the change.
inline void adoptParentLookAndFeel (juce::Component& component)
{
    component.sendLookAndFeelChange();
}

// juce::GlyphArrangement::getStringWidth (font, text): the advance width of the text in the font.
inline float getStringWidth (const juce::Font& font, const juce::String& text)
{
    return font.getStringWidthFloat (text);
}
} // namespace JuceCompat
