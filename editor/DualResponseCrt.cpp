/*
 * Paints the filter response display from the processor's published values. Each paint reads both
 * channels' cutoff and resonance and the VCA flag, asks the circuit model for the response in dB
 * at 160 log-spaced frequencies, and strokes the two curves as glowing beams. The bezel and grid
 * go underneath and the glass goes on top. The component keeps no state beyond the pointer to its
 * editor, and the editor's timer asks for each repaint.
 */
#include "Qrv7AudioProcessorEditor.h"

#include "CrtDrawing.h"
#include "EeCircuitModel.h"

#include <cmath>

Qrv7AudioProcessorEditor::DualResponseCrt::DualResponseCrt (Qrv7AudioProcessorEditor& owner) : editor (&owner)
{
    // Neither this component nor any child takes clicks, so they reach whatever lies beneath.
    setInterceptsMouseClicks (false, false);
}

Qrv7AudioProcessorEditor::DualResponseCrt::~DualResponseCrt() = default;

juce::String Qrv7AudioProcessorEditor::DualResponseCrt::formatCutoffLabel (float frequencyHz)
{
    // The test runs before rounding: 1500 gives "1.50 kHz", 440.4 gives "440 Hz", and 999.6 gives
    // "1000 Hz".
    if (frequencyHz >= 1000.0f)
        return juce::String ((double) (frequencyHz / 1000.0f), 2) + " kHz";

    return juce::String (juce::roundToInt (frequencyHz)) + " Hz";
}

float Qrv7AudioProcessorEditor::DualResponseCrt::responseDbAt (float frequencyHz, float cutoffHz, float resonance,
                                                               bool vcaIn)
{
    return (float) getEeCircuitModel().responseDb ((double) frequencyHz, (double) cutoffHz, (double) resonance, vcaIn);
}

void Qrv7AudioProcessorEditor::DualResponseCrt::paint (juce::Graphics& g)
{
    const auto& processor = editor->audioProcessor;
    // Each value is loaded on its own with relaxed ordering, so the five need not come from the
    // same processing block.
    const auto cutoffL = processor.displayCutoffL.load (std::memory_order_relaxed);
    const auto cutoffR = processor.displayCutoffR.load (std::memory_order_relaxed);
    const auto resonanceL = processor.displayResonanceL.load (std::memory_order_relaxed);
    const auto resonanceR = processor.displayResonanceR.load (std::memory_order_relaxed);
    const auto vcaIn = processor.vcaInActive.load (std::memory_order_relaxed);

    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, w, h);

    // Plot: 20 Hz to 20 kHz on a log axis, -48 dB to +24 dB.
    const auto plotLeft = 18.0f;
    const auto plotTop = 42.0f;
    // Clamped so a small component gets an empty plot, not negative extents; the height leaves 42
    // above and 26 below for labels, e.g. 256 high gives 188.
    const auto plotWidth = juce::jmax (w - 36.0f, 0.0f);
    const auto plotHeight = juce::jmax (juce::jmax (h - 42.0f, 0.0f) - 26.0f, 0.0f);
    const auto plotBottom = plotTop + plotHeight;

    // 20 Hz maps to plotLeft and 20 kHz (20 × 1000) to the right edge; 632 Hz, about 20 × √1000,
    // lands halfway.
    const auto xOf = [&] (float frequencyHz)
    { return plotLeft + plotWidth * std::log (frequencyHz / 20.0f) / std::log (1000.0f); };
    // Levels outside -48..+24 dB stick to the edges; the span is 72 dB, so 0 dB sits two thirds of
    // the way up.
    const auto yOf = [&] (float levelDb)
    { return plotBottom - (juce::jlimit (-48.0f, 24.0f, levelDb) + 48.0f) * plotHeight / 72.0f; };

    drawCrtBezel (g, bounds, 6, 6);

    const auto labelColour = RackColours::grid.brighter (0.5f);
    g.setFont (makeMonoFont (10.0f));
    for (const auto frequencyHz : {100.0f, 1000.0f, 10000.0f})
    {
        const auto x = xOf (frequencyHz);
        g.setColour (labelColour);
        // With no plot height the tick line is skipped, but its label is still drawn.
        if (plotBottom > plotTop)
            g.drawVerticalLine ((int) x, plotTop, plotBottom);

        const auto text = frequencyHz < 1000.0f ? juce::String ((int) frequencyHz)
                                                : juce::String ((int) (frequencyHz / 1000.0f)) + "k";
        g.drawText (text, juce::Rectangle<float> (x - 20.0f, plotBottom + 4.0f, 40.0f, 12.0f),
                    juce::Justification::centred, true);
    }

    juce::Path curveL;
    juce::Path curveR;
    for (int i = 0; i < 160; ++i)
    {
        // i = 0 gives exactly 20 Hz and i = 159 gives exactly 20 kHz, so the curve spans the whole
        // axis.
        const auto frequencyHz = 20.0f * std::pow (1000.0f, (float) i / 159.0f);
        const auto x = xOf (frequencyHz);
        const auto yL = yOf (responseDbAt (frequencyHz, cutoffL, resonanceL, vcaIn));
        const auto yR = yOf (responseDbAt (frequencyHz, cutoffR, resonanceR, vcaIn));
        if (i == 0)
        {
            curveL.startNewSubPath (x, yL);
            curveR.startNewSubPath (x, yR);
        }
        else
        {
            curveL.lineTo (x, yL);
            curveR.lineTo (x, yR);
        }
    }
    // Right first, so the left channel's slightly wider cyan beam lies on top wherever the curves
    // overlap.
    strokeGlow (g, curveR, RackColours::magenta, 1.9f);
    strokeGlow (g, curveL, RackColours::cyan, 2.1f);

    // Both channel labels share this box, one justified left and one right, with the VCA label
    // centred between them.
    const juce::Rectangle<float> cutoffBox (18.0f, 12.0f, plotWidth, 22.0f);
    g.setFont (makeMonoFont (13.0f));
    g.setColour (RackColours::cyan);
    g.drawText ("CH1 " + formatCutoffLabel (cutoffL), cutoffBox, juce::Justification::centredLeft, true);

    g.setFont (makeMonoFont (10.5f));
    g.setColour (vcaIn ? RackColours::amber : RackColours::textDim);
    g.drawText (vcaIn ? "SSM2024 VCA IN" : "2045 VCF DIRECT", juce::Rectangle<float> (18.0f, 13.0f, plotWidth, 20.0f),
                juce::Justification::centred, true);

    g.setFont (makeMonoFont (13.0f));
    g.setColour (RackColours::magenta);
    g.drawText ("CH2 " + formatCutoffLabel (cutoffR), cutoffBox, juce::Justification::centredRight, true);

    // Last, so the scanlines and glare lie over the curves too.
    drawCrtGlass (g, bounds);
}
