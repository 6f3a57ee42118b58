/*
 * Paints the static rack face behind every control and display: a dark base, brass ears with screw
 * slots, a gradient body, the title block, four framed sections, the selector group captions and a
 * footer line, all at fixed positions on the 1240 x 740 canvas. The panel takes no mouse clicks.
 * Before painting, it clips away the insides of the three displays, which it reaches through the
 * editor's pointers, so a repaint behind a display covers only the rim around it.
 */
#include "Qrv7AudioProcessorEditor.h"

Qrv7AudioProcessorEditor::RackPanel::RackPanel (Qrv7AudioProcessorEditor& owner) : editor (&owner)
{
    setInterceptsMouseClicks (false, false);
}

Qrv7AudioProcessorEditor::RackPanel::~RackPanel() = default;

namespace
{
// The canvas height the section tabs' shading is measured against, and the body gradient's lower colour.
constexpr float canvasHeight = 740.0f;
// Shared by the body gradient and the section tabs so that each tab's shade comes from the same
// two colours as the body behind it.
const juce::Colour bodyBottom{0xff0f1217};

// The last drawText argument makes text that does not fit end in an ellipsis rather than spill
// past its area.
void drawCaption (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, const juce::Font& font,
                  juce::Colour colour, juce::Justification justification)
{
    g.setColour (colour);
    g.setFont (font);
    g.drawText (text, area, justification, true);
}

// A framed section with its title on a tab that straddles the frame's top edge; the tab takes the body's
// shade at the frame's height so it reads as cut out of the panel.
void drawSectionBox (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& title)
{
    g.setColour (RackColours::black.withAlpha ((juce::uint8) 0x38));
    g.fillRoundedRectangle (area, 8.0f);
    g.setColour (RackColours::textDim.withAlpha ((juce::uint8) 0x80));
    g.drawRoundedRectangle (area, 8.0f, 1.3f);

    g.setFont (makeLabelFont (11.2f, 0.2f));
    // The tab grows with its title: the measured width plus 9 units of padding on each side. Its
    // 18 height, starting 9 above the frame, centres it on the frame's top edge.
    const auto tabWidth = JuceCompat::getStringWidth (g.getCurrentFont(), title) + 18.0f;
    const juce::Rectangle<float> tab (area.getX() + 14.0f, area.getY() - 9.0f, tabWidth, 18.0f);

    // The blend follows the frame's height on the canvas. A frame at y 434 takes about 0.59 of the
    // way from panel to bodyBottom, and one at y 128 about 0.17.
    g.setColour (RackColours::panel.interpolatedWith (bodyBottom, area.getY() / canvasHeight));
    g.fillRect (tab);
    g.setColour (RackColours::text);
    g.drawText (title, tab, juce::Justification::centred, true);
}
} // namespace

juce::RectangleList<int> Qrv7AudioProcessorEditor::RackPanel::areaCoveredByDisplays() const
{
    // Each display starts with an opaque rounded rectangle over its whole bounds (corners of 10 for the
    // bezels, 8 for the meter); 4 inside the bounds lies clear of either shape's corners.
    constexpr int cornerInset = 4;

    juce::RectangleList<int> area;
    const juce::Component* displays[] = {editor->responseCrt.get(), editor->scopeCrt.get(), editor->stereoMeter.get()};
    // A display is skipped if it does not exist yet, is hidden, or has a different parent, since
    // its bounds are then not in the panel's parent's coordinates. Translating by the panel's own
    // position turns the parent's coordinates into the panel's.
    for (const auto* display : displays)
        if (display != nullptr && display->isVisible() && display->getParentComponent() == getParentComponent())
            area.add (display->getBounds().translated (-getX(), -getY()).reduced (cornerInset));
    return area;
}

void Qrv7AudioProcessorEditor::RackPanel::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    // What the displays paint over opaquely is left out: behind them, each timer frame then draws only the
    // panel's narrow rim around every display.
    for (const auto& covered : areaCoveredByDisplays())
        g.excludeClipRegion (covered);

    // The base shows only where ears and body leave gaps: the 12-unit strips above and below the
    // body and the 2 units outside each ear.
    g.setColour (juce::Colour (0xff08090c));
    g.fillRoundedRectangle ({0.0f, 0.0f, w, h}, 10.0f);

    // Brass rack ears, lit from above.
    for (const auto ear :
         {juce::Rectangle<float> (2.0f, 12.0f, 24.0f, 716.0f), juce::Rectangle<float> (1214.0f, 12.0f, 24.0f, 716.0f)})
    {
        g.setGradientFill (juce::ColourGradient (RackColours::brass.brighter (0.15f), ear.getTopLeft(),
                                                 RackColours::brass.darker (0.35f), ear.getBottomLeft(), false));
        g.fillRoundedRectangle (ear, 4.0f);
        g.setColour (RackColours::black.withAlpha ((juce::uint8) 0x8c));
        g.drawRoundedRectangle (ear, 4.0f, 1.0f);
    }

    // The body lies between the ears, 26 in from each side and 12 from the top and bottom. jmax
    // keeps its size from going negative on a panel smaller than 52 x 24.
    const auto bodyHeight = juce::jmax (h - 24.0f, 0.0f);
    const juce::Rectangle<float> body (26.0f, 12.0f, juce::jmax (w - 52.0f, 0.0f), bodyHeight);
    g.setGradientFill (
        juce::ColourGradient (RackColours::panel, 0.0f, 12.0f, bodyBottom, 0.0f, 12.0f + bodyHeight, false));
    g.fillRoundedRectangle (body, 6.0f);
    g.setColour (RackColours::white.withAlpha ((juce::uint8) 0x1f));
    g.drawRoundedRectangle (body, 6.0f, 1.2f);

    // Mounting-screw slots in the ears.
    for (const auto x : {14.0f, 1226.0f})
        for (const auto y : {52.0f, 688.0f})
        {
            // Each slot is 13 x 22 centred on its point, giving four slots: one near the top and
            // one near the bottom of each ear.
            const juce::Rectangle<float> slot (x - 6.5f, y - 11.0f, 13.0f, 22.0f);
            g.setColour (juce::Colour (0xff050608));
            g.fillRoundedRectangle (slot, 5.5f);
            g.setColour (juce::Colour (0xff4a4020));
            g.drawRoundedRectangle (slot, 5.5f, 1.1f);
        }

    g.setColour (RackColours::text);
    g.drawRoundedRectangle ({48.0f, 26.0f, 166.0f, 54.0f}, 6.0f, 2.3f);
    drawCaption (g, "TREVIK", {48.0f, 32.0f, 166.0f, 18.0f}, makeLabelFont (12.0f, 0.26f), RackColours::text,
                 juce::Justification::centred);
    drawCaption (g, "VARNELL", {48.0f, 50.0f, 166.0f, 24.0f}, makeHeadlineFont (19.0f, 0.08f), RackColours::text,
                 juce::Justification::centred);
    drawCaption (g, "2045 STEREO FILTER", {228.0f, 24.0f, 392.0f, 56.0f}, makeHeadlineFont (27.0f, 0.03f),
                 RackColours::text, juce::Justification::centredLeft);

    // A radius of 14, half the badge's 28 height, rounds the ends into semicircles.
    const juce::Rectangle<float> badge (622.0f, 38.0f, 86.0f, 28.0f);
    g.setColour (RackColours::cyan);
    g.fillRoundedRectangle (badge, 14.0f);
    drawCaption (g, "QRV-7", badge, makeLabelFont (13.5f, 0.08f), juce::Colour (0xff051018),
                 juce::Justification::centred);

    drawCaption (g,
                 "KALDERIX 02  /  DUAL SSM2045 24 dB BIQUAD + CLASS-A VCA + <75 Hz ENV  (REF: RAVONIC OSTINEL v1.31)",
                 {48.0f, 88.0f, 676.0f, 18.0f}, makeLabelFont (9.6f, 0.12f), RackColours::textDim,
                 juce::Justification::centredLeft);
    drawCaption (g, "PROGRAM PRESET", {734.0f, 24.0f, 260.0f, 12.0f}, makeLabelFont (10.0f, 0.2f), RackColours::text,
                 juce::Justification::centredLeft);
    drawCaption (g, "STEREO LINK  /  SW5 VCA  /  SW2 GATE", {734.0f, 72.0f, 460.0f, 12.0f}, makeLabelFont (10.0f, 0.2f),
                 RackColours::text, juce::Justification::centredLeft);

    // The four frames form a two-by-two grid: the controls on the left (x 40 to 750), the displays
    // on the right (768 to 1200), with rows from y 128 and 434.
    drawSectionBox (g, {40.0f, 128.0f, 710.0f, 286.0f}, "DUAL 2045 BIQUAD FILTER  &  <75 Hz LF442 SHAPER");
    drawSectionBox (g, {40.0f, 434.0f, 710.0f, 262.0f}, "SWEEP  /  4-WAVE LFO  /  DRIVE  /  2045 ENGINE");
    drawSectionBox (g, {768.0f, 128.0f, 432.0f, 286.0f}, "STEREO L/R SSM2045 BIQUAD RESPONSE");
    drawSectionBox (g, {768.0f, 434.0f, 432.0f, 262.0f}, "STEREO SCOPE  &  <75 Hz ENVELOPE");

    // Group labels just above the three segment selectors.
    const auto groupFont = makeLabelFont (10.0f, 0.16f);
    drawCaption (g, "LFO WAVE (HW 4-WAVE)", {554.0f, 452.0f, 184.0f, 12.0f}, groupFont, RackColours::text,
                 juce::Justification::centredLeft);
    drawCaption (g, "OVERSAMPLING", {554.0f, 524.0f, 184.0f, 12.0f}, groupFont, RackColours::text,
                 juce::Justification::centredLeft);
    drawCaption (g, "ENGINE MODEL (VA | EE)", {554.0f, 596.0f, 184.0f, 12.0f}, groupFont, RackColours::text,
                 juce::Justification::centredLeft);

    // The footer line is dimmed to about three quarters of textDim's opacity and centred across
    // the body's width.
    drawCaption (g,
                 "TREVIK VARNELL  /  CIRCUIT MODELLING AND DSP BY TREVIK VARNELL  /  HISTORICAL PART AND PRODUCT "
                 "NAMES FOR REFERENCE ONLY, NO AFFILIATION  /  VST IS A TRADEMARK OF STEINBERG MEDIA TECHNOLOGIES GMBH",
                 {48.0f, 708.0f, 1144.0f, 14.0f}, makeLabelFont (8.8f, 0.12f),
                 RackColours::textDim.withAlpha ((juce::uint8) 0xbf), juce::Justification::centred);
}
