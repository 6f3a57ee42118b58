/*
 * Draws a stereo oscilloscope in a CRT bezel from the processor's circular scope buffers, which it
 * reads with relaxed atomic loads on each paint. paint unrolls each ring into an oldest-first copy
 * and looks for a rising zero crossing of the left channel to hold the trace still. It then
 * strokes 420 points from that crossing. The engine parameter chooses between one amber trace with
 * the residual level and two traces with an engine label and gate indicator. Detector and envelope
 * bars run along the bottom, and the glass overlay goes on last.
 */
#include "Qrv7AudioProcessorEditor.h"

#include "CrtDrawing.h"

#include <array>

Qrv7AudioProcessorEditor::StereoScopeCrt::StereoScopeCrt (Qrv7AudioProcessorEditor& owner) : editor (&owner)
{
    // Neither this component nor its children take clicks, so mouse events reach whatever lies
    // underneath.
    setInterceptsMouseClicks (false, false);
}

Qrv7AudioProcessorEditor::StereoScopeCrt::~StereoScopeCrt() = default;

void Qrv7AudioProcessorEditor::StereoScopeCrt::paint (juce::Graphics& g)
{
    constexpr int sampleCount = Qrv7AudioProcessor::scopeSize;
    constexpr int pointCount = 420;

    auto& processor = editor->audioProcessor;
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto bounds = juce::Rectangle<float> (0.0f, 0.0f, w, h);

    drawCrtBezel (g, bounds, 8, 4);

    // Oldest sample first: the write position is the next slot to be overwritten.
    std::array<float, sampleCount> copyL;
    std::array<float, sampleCount> copyR;
    // The write position is read once, so both channel copies unroll from the same slot even while
    // the audio side keeps writing.
    const auto writePos = processor.scopeWritePos.load (std::memory_order_relaxed);
    for (int k = 0; k < sampleCount; ++k)
    {
        // With writePos 10, k = 0 reads slot 10 (the oldest) and k = sampleCount - 1 wraps round
        // to slot 9 (the newest).
        const auto index = (size_t) ((writePos + k) % sampleCount);
        copyL[(size_t) k] = processor.scopeBufferL[index].load (std::memory_order_relaxed);
        copyR[(size_t) k] = processor.scopeBufferR[index].load (std::memory_order_relaxed);
    }

    // Rising zero crossing of the left channel in the older half, so 420 samples always follow it.
    int triggerIndex = 0;
    for (int j = 1; j < sampleCount / 2; ++j)
        if (copyL[(size_t) j - 1] < 0.0f && copyL[(size_t) j] >= 0.0f)
        {
            triggerIndex = j;
            break;
        }

    const auto plot = bounds.reduced (16.0f, 28.0f).withTrimmedBottom (22.0f);
    const auto buildScopeTrace = [&] (const float* samples)
    {
        juce::Path trace;
        for (int i = 0; i < pointCount; ++i)
        {
            // Indices past the end repeat the newest sample, and clipping to ±1.15 keeps hot
            // signals near the plot.
            const auto v = juce::jlimit (-1.15f, 1.15f, samples[juce::jmin (triggerIndex + i, sampleCount - 1)]);
            const auto x = plot.getX() + (float) i * plot.getWidth() / (float) (pointCount - 1);
            // Zero sits at mid-height and v = 1 rises 0.42 of the height, so the ±1.15 clip
            // reaches about 0.48 of the height, just inside the plot.
            const auto y = (plot.getY() + plot.getHeight() * 0.5f) - plot.getHeight() * v * 0.42f;
            if (i == 0)
                trace.startNewSubPath (x, y);
            else
                trace.lineTo (x, y);
        }
        return trace;
    };

    // The raw float parameter is truncated to int before the cast to EngineMode.
    const auto engine = (EngineMode) (int) processor.apvts.getRawParameterValue (ParameterIds::engine)->load();
    // The text box width is floored at zero when the component is narrower than 28 px.
    const juce::Rectangle<float> textBox (14.0f, 10.0f, juce::jmax (w - 28.0f, 0.0f), 14.0f);

    if (engine == EngineMode::deltaEeMinusVa)
    {
        // The left output is the difference between the two engines in this mode.
        strokeGlow (g, buildScopeTrace (copyL.data()), RackColours::amber, 1.9f);

        g.setFont (makeMonoFont (10.5f));
        g.setColour (RackColours::amber);
        const auto residualDb = processor.residualDb.load (std::memory_order_relaxed);
        g.drawText ("EE-VA RESIDUAL  " + juce::String (residualDb, 1) + " dB", textBox,
                    juce::Justification::centredLeft, true);
    }
    else
    {
        // Right goes first in magenta so the cyan left trace is drawn over it.
        strokeGlow (g, buildScopeTrace (copyR.data()), RackColours::magenta, 1.5f);
        strokeGlow (g, buildScopeTrace (copyL.data()), RackColours::cyan, 1.7f);

        g.setFont (makeMonoFont (10.2f));
        g.setColour (RackColours::cyan);
        g.drawText (engine == EngineMode::vaCore      ? "VA CORE (ZDF)"
                    : engine == EngineMode::splitVaEe ? "SPLIT L:VA | R:EE"
                                                      : "EE PHYSICAL (MNA)",
                    textBox, juce::Justification::centredLeft, true);

        if (processor.gateOpen.load (std::memory_order_relaxed))
        {
            g.setColour (RackColours::amber);
            g.drawText ("GATE ON", textBox, juce::Justification::centredRight, true);
        }
    }

    const auto barWidth = w - 32.0f;
    const auto barY = h - 28.0f;
    const auto envelope = processor.envelopeLevel.load (std::memory_order_relaxed);
    const auto detector = processor.detectorLevel.load (std::memory_order_relaxed);

    g.setColour (RackColours::black.withAlpha ((juce::uint8) 0x8c));
    g.fillRoundedRectangle ({16.0f, barY, barWidth, 14.0f}, 4.0f);
    g.setColour (RackColours::amber.withAlpha ((juce::uint8) 0x73));
    // The detector level, limited to [0, 1], scales the bar: 0.5 on a 232 px component gives 100
    // px. The outer jmax keeps the width at zero when barWidth is negative.
    g.fillRoundedRectangle ({16.0f, barY, juce::jmax (juce::jlimit (0.0f, 1.0f, detector) * barWidth, 0.0f), 14.0f},
                            4.0f);
    g.setColour (RackColours::cyan.withAlpha ((juce::uint8) 0xd9));
    // The envelope bar is 8 px tall and starts 3 px lower, so it sits inside the 14 px detector
    // track.
    g.fillRoundedRectangle ({16.0f, h - 25.0f, juce::jmax (juce::jlimit (0.0f, 1.0f, envelope) * barWidth, 0.0f), 8.0f},
                            3.0f);

    // The glass is drawn last so it covers the traces, text and bars.
    drawCrtGlass (g, bounds);
}
