#include "CrtDrawing.h"

#include "RackColours.h"

#include <cmath>

namespace
{
// The screen sits inside the bezel's 6.5-unit lip.
juce::Rectangle<float> screenOf (juce::Rectangle<float> bounds)
{
    return bounds.reduced (6.5f);
}

constexpr float screenCorner = 7.0f;

// Whole units clear of the screen's rounded corners (a corner of 7 cuts at most 2.1 into a rectangle).
juce::Rectangle<int> screenInside (juce::Rectangle<float> screen)
{
    const auto inside = screen.reduced (3.0f);
    return juce::Rectangle<int>::leftTopRightBottom ((int) std::ceil (inside.getX()), (int) std::ceil (inside.getY()),
                                                     (int) std::floor (inside.getRight()),
                                                     (int) std::floor (inside.getBottom()));
}
} // namespace

void drawCrtBezel (juce::Graphics& g, juce::Rectangle<float> bounds, int verticalDivisions, int horizontalDivisions)
{
    const auto screen = screenOf (bounds);

    {
        // The shadow and the bezel only show around the screen, whose opaque fill covers every pixel inside
        // its rounded corners: they are left out there.
        const juce::Graphics::ScopedSaveState outsideScreen (g);
        g.excludeClipRegion (screenInside (screen));

        juce::DropShadow (RackColours::black.withAlpha ((juce::uint8) 0xa6), 10, {0, 3})
            .drawForRectangle (g, bounds.toNearestInt());

        g.setColour (juce::Colour (0xff090c12));
        g.fillRoundedRectangle (bounds, 10.0f);
    }

    g.setGradientFill (juce::ColourGradient (RackColours::screen.brighter (0.18f), screen.getCentre(),
                                             RackColours::screen.darker (0.55f), screen.getTopLeft(), true));
    g.fillRoundedRectangle (screen, screenCorner);

    // Interior lines only; the line primitives skip an empty span.
    g.setColour (RackColours::grid.withAlpha ((juce::uint8) 0x8c));
    for (int i = 1; i < verticalDivisions; ++i)
    {
        const auto x = (int) (screen.getX() + (float) i * screen.getWidth() / (float) verticalDivisions);
        g.drawVerticalLine (x, screen.getY() + 4.0f, screen.getBottom() - 4.0f);
    }
    for (int i = 1; i < horizontalDivisions; ++i)
    {
        const auto y = (int) (screen.getY() + (float) i * screen.getHeight() / (float) horizontalDivisions);
        g.drawHorizontalLine (y, screen.getX() + 4.0f, screen.getRight() - 4.0f);
    }
}

void drawCrtGlass (juce::Graphics& g, juce::Rectangle<float> bounds)
{
    const auto screen = screenOf (bounds);

    g.setColour (RackColours::black.withAlpha ((juce::uint8) 0x24));
    for (float y = screen.getY(); y < screen.getBottom(); y += 3.0f)
        g.drawHorizontalLine ((int) y, screen.getX(), screen.getRight());

    const auto glareHeight = 0.42f * screen.getHeight();
    g.setGradientFill (juce::ColourGradient (RackColours::white.withAlpha ((juce::uint8) 0x14), screen.getX(),
                                             screen.getY(), juce::Colours::transparentWhite, screen.getX(),
                                             screen.getY() + glareHeight, false));
    g.fillRoundedRectangle (screen.withHeight (glareHeight), screenCorner);

    g.setColour (RackColours::black.withAlpha ((juce::uint8) 0xd9));
    g.drawRoundedRectangle (screen, screenCorner, 1.4f);
}

void strokeGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width)
{
    using Stroke = juce::PathStrokeType;

    // Halo, inner glow, the beam itself, then a thin white-hot core.
    g.setColour (colour.withAlpha ((juce::uint8) 0x1a));
    g.strokePath (path, Stroke (5.5f * width, Stroke::curved, Stroke::rounded));
    g.setColour (colour.withAlpha ((juce::uint8) 0x38));
    g.strokePath (path, Stroke (2.6f * width, Stroke::curved, Stroke::rounded));
    g.setColour (colour);
    g.strokePath (path, Stroke (width, Stroke::curved, Stroke::rounded));
    g.setColour (RackColours::white.withAlpha ((juce::uint8) 0x59));
    g.strokePath (path, Stroke (0.38f * width, Stroke::mitered, Stroke::butt));
}
