/*
 * Draws a two-column peak meter of the output, sixteen segments per column, cyan for the left
 * channel and magenta for the right. Each paint reads the processor's peakL and peakR with relaxed
 * atomic loads and converts each peak to dB. A segment lights once the level reaches its
 * threshold. The meter takes no mouse clicks.
 */
#include "Qrv7AudioProcessorEditor.h"

#include <cmath>

Qrv7AudioProcessorEditor::StereoMeter::StereoMeter (Qrv7AudioProcessorEditor& owner) : editor (&owner)
{
    setInterceptsMouseClicks (false, false);
}

Qrv7AudioProcessorEditor::StereoMeter::~StereoMeter() = default;

namespace
{
float peakToDb (float peak)
{
    // A zero or negative peak, and anything below 0.001, gives -60 dB, which is under the bottom
    // segment's -48 dB, so the column stays dark. A peak of 0.5 gives about -6.0 dB.
    return peak > 0.0f ? juce::jmax (20.0f * std::log10 (peak), -60.0f) : -60.0f;
}

// The lower twelve segments take the channel's colour, the next two amber, the top two red.
juce::Colour segmentColour (int segment, juce::Colour channelColour)
{
    if (segment >= 14)
        return juce::Colour (0xffff3b5c);
    if (segment >= 12)
        return RackColours::amber;
    return channelColour;
}
} // namespace

void Qrv7AudioProcessorEditor::StereoMeter::paint (juce::Graphics& g)
{
    constexpr int segments = 16;

    auto& processor = editor->audioProcessor;
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();

    g.setColour (juce::Colour (0xff080c14));
    g.fillRoundedRectangle ({0.0f, 0.0f, w, h}, 8.0f);

    const float levelsDb[] = {peakToDb (processor.peakL.load (std::memory_order_relaxed)),
                              peakToDb (processor.peakR.load (std::memory_order_relaxed))};
    const juce::Colour channelColours[] = {RackColours::cyan, RackColours::magenta};

    // 36 units are held back: 22 at the bottom for the channel letters and 14 at the top. Each
    // segment is drawn pitch minus 3 high, leaving a 1.5 gap above and below.
    const auto pitch = (h - 36.0f) / (float) segments;
    for (int c = 0; c < 2; ++c)
    {
        const auto x = 14.0f + 38.0f * (float) c;
        for (int j = 0; j < segments; ++j)
        {
            // -48 dB for the bottom segment up to +6 dB for the top one, 3.6 dB apart.
            const auto thresholdDb = (float) j * 54.0f / 15.0f - 48.0f;
            const auto lit = levelsDb[c] >= thresholdDb;
            const auto colour = segmentColour (j, channelColours[c]);
            // An unlit segment keeps its hue, darkened and partly transparent, so the colour zones
            // still show.
            g.setColour (lit ? colour : colour.darker (2.8f).withAlpha ((juce::uint8) 0xbf));
            g.fillRoundedRectangle ({x, (h - 22.0f) - (float) (j + 1) * pitch + 1.5f, 30.0f, pitch - 3.0f}, 2.0f);
        }
    }

    g.setColour (RackColours::text);
    g.setFont (makeLabelFont (9.5f, 0.16f));
    g.drawText ("L      R", juce::Rectangle<float> (0.0f, h - 18.0f, w, 18.0f), juce::Justification::centred, true);
}
