#pragma once

#include "JuceCompat.h"

// The rack's palette: every editor drawing routine and the look-and-feel take their colours from
// these eleven constants (plus a few literals at their point of use).
namespace RackColours
{
inline const juce::Colour grid{0xff1c2d42};    // CRT grid lines
inline const juce::Colour panel{0xff1a1d24};   // top of the rack body, section title tabs
inline const juce::Colour textDim{0xff8594a8}; // secondary text, minor ticks, section outlines
inline const juce::Colour magenta{0xffff5ce1}; // the right channel
inline const juce::Colour text{0xffedf2f7};    // primary text, major ticks
inline const juce::Colour brass{0xffb89947};   // rack ears
inline const juce::Colour amber{0xffffb84d};   // amber LEDs, VCA label, difference trace, gate, detector
inline const juce::Colour white{0xffffffff};   // glow cores, glare, body outline
inline const juce::Colour black{0xff000000};   // shadows and outlines, always translucent
inline const juce::Colour screen{0xff070b11};  // CRT screen base
inline const juce::Colour cyan{0xff47e5ff};    // the left channel and the default accent
} // namespace RackColours

// Font makers: a new font on every call, by typeface name. Where the named face is not installed
// (the Windows faces on Linux), a deliberate substitute of the same kind is used instead.
juce::Font makeMonoFont (float height);                    // "Consolas", bold
juce::Font makeLabelFont (float height, float kerning);    // "Arial", bold
juce::Font makeHeadlineFont (float height, float kerning); // "Arial Black", plain
