/*
 * Tests the rack panel's paint by recording it into a DrawingRecorder and checking the recorded
 * draw operations. One test checks every caption's text, box, justification and colour. Another
 * checks the four section frames and their title tabs against the shared `sections` table. A third
 * repaints at another size and checks which operations change.
 */
#include "DrawingRecorder.h"
#include "EditorTestHelpers.h"

namespace
{
using Rect = juce::Rectangle<float>;
using J = juce::Justification;

// The colour the tab shade is blended toward, by the box's top over 740; the panel colour is the
// other end.
const juce::Colour bodyBottom{0xff0f1217};

struct Section
{
    Rect box;
    const char* title;
};

// Listed in the order the panel paints them: left top, left bottom, right top, right bottom. The
// frame test matches `boxes[k]` and `outlines[k]` to entry k by that order.
const Section sections[] = {
    {{40, 128, 710, 286}, "DUAL 2045 BIQUAD FILTER  &  <75 Hz LF442 SHAPER"},
    {{40, 434, 710, 262}, "SWEEP  /  4-WAVE LFO  /  DRIVE  /  2045 ENGINE"},
    {{768, 128, 432, 286}, "STEREO L/R SSM2045 BIQUAD RESPONSE"},
    {{768, 434, 432, 262}, "STEREO SCOPE  &  <75 Hz ENVELOPE"},
};

// Every caption is drawn whole (no ellipsis), in its colour, where its box and justification put it.
TEST_F (EditorFixture, RackPanelDrawsEveryCaptionInFullInItsBox)
{
    struct Caption
    {
        const char* text;
        Rect box;
        J justification;
        juce::Colour colour;
    };
    // The footer is drawn in the dim text colour at alpha 0xbf rather than fully opaque.
    const auto dimFooter = RackColours::textDim.withAlpha ((juce::uint8) 0xbf);
    const Caption captions[] = {
        {"TREVIK", {48, 32, 166, 18}, J::centred, RackColours::text},
        {"VARNELL", {48, 50, 166, 24}, J::centred, RackColours::text},
        {"2045 STEREO FILTER", {228, 24, 392, 56}, J::centredLeft, RackColours::text},
        {"QRV-7", {622, 38, 86, 28}, J::centred, juce::Colour (0xff051018)},
        {"KALDERIX 02  /  DUAL SSM2045 24 dB BIQUAD + CLASS-A VCA + <75 Hz ENV  (REF: RAVONIC OSTINEL v1.31)",
         {48, 88, 676, 18},
         J::centredLeft,
         RackColours::textDim},
        {"PROGRAM PRESET", {734, 24, 260, 12}, J::centredLeft, RackColours::text},
        {"STEREO LINK  /  SW5 VCA  /  SW2 GATE", {734, 72, 460, 12}, J::centredLeft, RackColours::text},
        {"LFO WAVE (HW 4-WAVE)", {554, 452, 184, 12}, J::centredLeft, RackColours::text},
        {"OVERSAMPLING", {554, 524, 184, 12}, J::centredLeft, RackColours::text},
        {"ENGINE MODEL (VA | EE)", {554, 596, 184, 12}, J::centredLeft, RackColours::text},
        {"TREVIK VARNELL  /  CIRCUIT MODELLING AND DSP BY TREVIK VARNELL  /  HISTORICAL PART AND PRODUCT NAMES FOR "
         "REFERENCE ONLY, NO AFFILIATION  /  VST IS A TRADEMARK OF STEINBERG MEDIA TECHNOLOGIES GMBH",
         {48, 708, 1144, 14},
         J::centred,
         dimFooter},
    };

    const auto recorder = recordPaint (EditorAccess::rackPanel (*editor));
    for (const auto& caption : captions)
        EXPECT_TRUE (recorder.drewText (caption.text, caption.box, caption.justification, caption.colour));
}

// A box with its outline, and a title tab straddling its top edge: as wide as the title plus 18, shaded
// like the body at the box's height, the title centred on it.
TEST_F (EditorFixture, RackPanelFramesFourSectionsWithTitleTabs)
{
    const auto recorder = recordPaint (EditorAccess::rackPanel (*editor));
    // Boxes and outlines are found only by kind and exact fill colour, and `solid` returns them in
    // paint order.
    const auto boxes = recorder.solid (DrawOp::Kind::path, RackColours::black.withAlpha ((juce::uint8) 0x38));
    const auto outlines = recorder.solid (DrawOp::Kind::path, RackColours::textDim.withAlpha ((juce::uint8) 0x80));
    ASSERT_EQ (boxes.size(), 4u);
    ASSERT_EQ (outlines.size(), 4u);

    const auto titleFont = makeLabelFont (11.2f, 0.2f);
    for (size_t k = 0; k < 4; ++k)
    {
        const auto& section = sections[k];
        SCOPED_TRACE (section.title);
        EXPECT_EQ (boxes[k]->bounds, section.box);
        // The outline's recorded bounds must reach 0.64 beyond the box on every side, with 0.01 of
        // slack for float rounding.
        EXPECT_TRUE (outlines[k]->bounds.expanded (0.01f).contains (section.box.expanded (0.64f)));

        // The tab starts 14 in from the box's left edge and sits on the top edge, 9 above and 9
        // below it. For section 0 that puts the tab at (54, 119).
        const Rect tab (section.box.getX() + 14.0f, section.box.getY() - 9.0f,
                        titleFont.getStringWidthFloat (section.title) + 18.0f, 18.0f);
        // Sections in the same row share a top, so they share a shade: 128 / 740 ≈ 0.173 for the
        // top row and 434 / 740 ≈ 0.586 for the bottom row.
        const auto tabColour = RackColours::panel.interpolatedWith (bodyBottom, section.box.getY() / 740.0f);
        const auto tabs = recorder.solid (DrawOp::Kind::rect, tabColour);
        ASSERT_EQ (tabs.size(), 2u); // the two sections on this row share the shade
        // Within one shade the left column's tab is painted first. So k = 0 and k = 1 take
        // `tabs[0]`, and k = 2 and k = 3 take `tabs[1]`.
        EXPECT_EQ (tabs[k / 2]->bounds.withWidth (tab.getWidth()), tab);
        // Width is checked apart with a tolerance, because it comes from a float string
        // measurement.
        EXPECT_NEAR (tabs[k / 2]->bounds.getWidth(), tab.getWidth(), 1.0e-3);
        EXPECT_TRUE (recorder.drewText (section.title, tab, J::centred, RackColours::text));
    }
}

// Only the background and the body follow the panel's size; everything else keeps its canvas position.
TEST_F (EditorFixture, RackPanelOfAnotherSizeStretchesOnlyBackgroundAndBody)
{
    auto& panel = EditorAccess::rackPanel (*editor);
    const auto full = recordPaint (panel);
    panel.setSize (900, 500);
    const auto small = recordPaint (panel);

    // Resizing must not add or drop operations, so op k of each paint is the same drawing step.
    ASSERT_EQ (full.ops.size(), small.ops.size());
    // Holds the indices, in paint order, of ops whose bounds or fill differ between the two sizes.
    std::vector<size_t> changed;
    for (size_t k = 0; k < full.ops.size(); ++k)
        if (full.ops[k].bounds != small.ops[k].bounds || full.ops[k].fill != small.ops[k].fill)
            changed.push_back (k);

    // Background, body and body outline.
    ASSERT_EQ (changed.size(), 3u);
    EXPECT_EQ (small.ops[changed[0]].bounds, Rect (0, 0, 900, 500));
    EXPECT_TRUE (small.ops[changed[0]].isSolid (juce::Colour (0xff08090c)));
    // The body keeps its inset of 26 at each side and 12 at top and bottom: 900 − 52 = 848 and 500
    // − 24 = 476.
    EXPECT_EQ (small.ops[changed[1]].bounds, Rect (26, 12, 848, 476));
    EXPECT_TRUE (small.ops[changed[2]].isSolid (RackColours::white.withAlpha ((juce::uint8) 0x1f)));
}
} // namespace
