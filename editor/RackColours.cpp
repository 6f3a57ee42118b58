#include "RackColours.h"

#include <initializer_list>

namespace
{
struct Substitute
{
    const char* family;
    int styleFlags;
};

// Families known to the framework by their own names (fontconfig aliases do not apply), scanned once.
bool isInstalled (const juce::String& family)
{
    static const juce::StringArray installed = juce::Font::findAllTypefaceNames();
    return installed.contains (family);
}

// The named face when it is installed; otherwise the first installed substitute. With neither, the
// name is asked for anyway and the framework falls back as it would.
JuceCompat::FontOptions fontOptions (const char* family, float height, int styleFlags,
                                     std::initializer_list<Substitute> substitutes)
{
    if (!isInstalled (family))
        for (const auto& substitute : substitutes)
            if (isInstalled (substitute.family))
                return {substitute.family, height, substitute.styleFlags};

    return {family, height, styleFlags};
}
} // namespace

juce::Font makeMonoFont (float height)
{
    // A fixed-width face keeps the value boxes' digits in columns.
    return fontOptions ("Consolas", height, juce::Font::bold,
                        {{"Liberation Mono", juce::Font::bold}, {"DejaVu Sans Mono", juce::Font::bold}})
        .toFont();
}

juce::Font makeLabelFont (float height, float kerning)
{
    // Liberation Sans has Arial's metrics, so captions fit their boxes as designed.
    return fontOptions ("Arial", height, juce::Font::bold,
                        {{"Liberation Sans", juce::Font::bold}, {"DejaVu Sans", juce::Font::bold}})
        .withKerningFactor (kerning)
        .toFont();
}

juce::Font makeHeadlineFont (float height, float kerning)
{
    // No black weight ships with Debian's common fonts: the heaviest sans face stands in.
    return fontOptions ("Arial Black", height, juce::Font::plain,
                        {{"DejaVu Sans", juce::Font::bold}, {"Liberation Sans", juce::Font::bold}})
        .withKerningFactor (kerning)
        .toFont();
}
