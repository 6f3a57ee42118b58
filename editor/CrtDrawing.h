#pragma once

#include <juce_graphics/juce_graphics.h>

// The cathode-ray-tube look shared by the response display and the scope. Each routine draws through the
// caller's graphics context only, leaves its last colour or fill set, and keeps nothing between calls.

// Drop shadow, bezel, screen and the interior grid lines, inside bounds.
void drawCrtBezel (juce::Graphics& g, juce::Rectangle<float> bounds, int verticalDivisions, int horizontalDivisions);

// Scanlines, glare and the dark rim, laid over the screen inside bounds.
void drawCrtGlass (juce::Graphics& g, juce::Rectangle<float> bounds);

// Strokes path four times, widest and faintest first, as a glowing beam of the given width.
void strokeGlow (juce::Graphics& g, const juce::Path& path, juce::Colour colour, float width);
