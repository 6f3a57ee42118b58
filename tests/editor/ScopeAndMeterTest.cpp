#include "DrawingRecorder.h"
#include "EditorTestHelpers.h"

#include <functional>

namespace
{
using Rect = juce::Rectangle<float>;
using J = juce::Justification;

constexpr int ringSize = Qrv7AudioProcessor::scopeSize;

// The scope's plot at the editor's 304 x 230: (16, 28, 272, 152), centre line at y = 104.
constexpr float centreY = 104.0f;

// y of a sample value on that plot.
constexpr float yPlusOne = 40.16f, yMinusOne = 167.84f, yClampHigh = 30.58f;

struct ScopeTest : EditorFixture
{
    juce::Component& scope = EditorAccess::scopeCrt (*editor);

    // Fills both rings so that, read from the write position on, sample k is left (k) and right (k).
    void fillRings (int writePos, const std::function<float (int)>& left, const std::function<float (int)>& right)
    {
        processor->scopeWritePos = writePos;
        for (int k = 0; k < ringSize; ++k)
        {
            processor->scopeBufferL[(size_t) ((writePos + k) % ringSize)] = left (k);
            processor->scopeBufferR[(size_t) ((writePos + k) % ringSize)] = right (k);
        }
    }
};

// On an eight-column grid, constant rings draw flat traces 420 samples long across the plot, at the
// level the sample gives, clamped to +-1.15.
TEST_F (ScopeTest, DrawsTracesAcrossThePlotAtTheSamplesLevel)
{
    ASSERT_EQ (scope.getBounds(), juce::Rectangle<int> (780, 452, 304, 230));
    EXPECT_EQ (columnsOf (recordPaint (scope), RackColours::grid.withAlpha ((juce::uint8) 0x8c)),
               (std::vector<float>{42, 79, 115, 152, 188, 224, 261}));

    const std::pair<float, float> cases[] = {
        {0.0f, centreY}, {1.0f, yPlusOne}, {-1.0f, yMinusOne}, {2.0f, yClampHigh}, {-2.0f, 177.42f}};

    for (const auto& [value, y] : cases)
    {
        SCOPED_TRACE (value);
        fillRings (
            333, [v = value] (int) { return v; }, [] (int) { return 0.0f; });
        const auto recorder = recordPaint (scope);
        const auto* left = glowCore (recorder, RackColours::cyan);
        ASSERT_NE (left, nullptr);
        EXPECT_NEAR (left->bounds.getCentreY(), y, 0.01);
        EXPECT_NEAR (left->bounds.getX(), 16.0f, 1.0e-3);
        EXPECT_NEAR (left->bounds.getRight(), 288.0f, 1.0e-3);
        EXPECT_NEAR (glowCore (recorder, RackColours::magenta)->bounds.getCentreY(), centreY, 0.01);
    }
}

// The trace starts at the first rising zero crossing of the left channel (a sample below 0, then one
// at or above 0) in the older half of the ring; otherwise at the oldest sample. The right trace starts
// at the left one's trigger.
TEST_F (ScopeTest, TriggersOnARisingZeroCrossingOfTheLeftChannelInTheOlderHalf)
{
    struct Case
    {
        const char* name;
        float before; // left samples before the step
        int step;     // index of the first sample after it
        float startY; // where both traces then begin
    };
    const Case cases[] = {
        {"crossing at 300 triggers", -1.0f, 300, yPlusOne},    {"crossing at 1 triggers", -1.0f, 1, yPlusOne},
        {"0 to positive is no crossing", 0.0f, 300, centreY},  {"crossing at 511 triggers", -1.0f, 511, yPlusOne},
        {"crossing at 512 is ignored", -1.0f, 512, yMinusOne},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Right: the same step between other levels, so its start shows which index the trace began at.
        fillRings (
            700, [&] (int k) { return k < c.step ? c.before : 1.0f; },
            [&] (int k) { return k < c.step ? c.before : 1.0f; });
        const auto recorder = recordPaint (scope);
        const auto leftStart = firstPointOf (glowCore (recorder, RackColours::cyan)->path);
        const auto rightStart = firstPointOf (glowCore (recorder, RackColours::magenta)->path);
        EXPECT_NEAR (leftStart.x, 16.0f, 0.33f);
        EXPECT_NEAR (leftStart.y, c.startY, 0.33f);
        EXPECT_NEAR (rightStart.y, c.startY, 0.33f);
    }

    // The right channel never triggers: a crossing only there leaves both traces at the oldest sample.
    fillRings (
        0, [] (int) { return -1.0f; }, [] (int k) { return k < 100 ? -1.0f : 1.0f; });
    const auto recorder = recordPaint (scope);
    EXPECT_NEAR (firstPointOf (glowCore (recorder, RackColours::magenta)->path).y, yMinusOne, 0.33f);
}

// The label names the engine; Delta mode shows the difference trace alone in amber with the residual
// level and no gate indicator.
TEST_F (ScopeTest, LabelsTheEngineAndShowsTheResidualInDeltaMode)
{
    const Rect textBox (14, 10, 276, 14);
    struct Case
    {
        int engine;
        const char* label;
    };
    const Case cases[] = {{0, "VA CORE (ZDF)"}, {1, "EE PHYSICAL (MNA)"}, {2, "SPLIT L:VA | R:EE"}};

    processor->gateOpen = true;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        setRaw (ParameterIds::engine, (float) c.engine);
        const auto recorder = recordPaint (scope);
        EXPECT_TRUE (recorder.drewText (c.label, textBox, J::centredLeft, RackColours::cyan));
        EXPECT_TRUE (recorder.drewText ("GATE ON", textBox, J::centredRight, RackColours::amber));
        EXPECT_NE (glowCore (recorder, RackColours::cyan), nullptr);
        EXPECT_EQ (glowCore (recorder, RackColours::amber), nullptr);
    }

    setRaw (ParameterIds::engine, 3.0f);
    auto recorder = recordPaint (scope);
    EXPECT_TRUE (recorder.drewText ("EE-VA RESIDUAL  -120.0 dB", textBox, J::centredLeft, RackColours::amber));
    EXPECT_FALSE (recorder.hasText ("GATE ON"));
    EXPECT_NE (glowCore (recorder, RackColours::amber), nullptr);
    EXPECT_EQ (glowCore (recorder, RackColours::cyan), nullptr);
    EXPECT_EQ (glowCore (recorder, RackColours::magenta), nullptr);

    processor->residualDb = -37.25f;
    EXPECT_TRUE (recordPaint (scope).hasText ("EE-VA RESIDUAL  -37.2 dB"));

    processor->gateOpen = false;
    setRaw (ParameterIds::engine, 1.0f);
    EXPECT_FALSE (recordPaint (scope).hasText ("GATE ON"));
}

// Detector (amber) and envelope (cyan) bars over a dark background, 272 long at level 1, clamped to 0 .. 1.
TEST_F (ScopeTest, BarsShowTheDetectorAndEnvelopeLevels)
{
    const std::pair<float, float> cases[] = {
        {0.0f, 0.0f}, {0.5f, 136.0f}, {1.0f, 272.0f}, {1.7f, 272.0f}, {-0.3f, 0.0f}};
    for (const auto& [level, length] : cases)
    {
        SCOPED_TRACE (level);
        processor->detectorLevel = level;
        processor->envelopeLevel = level;
        const auto recorder = recordPaint (scope);

        const auto background = recorder.solid (DrawOp::Kind::path, RackColours::black.withAlpha ((juce::uint8) 0x8c));
        ASSERT_EQ (background.size(), 1u);
        EXPECT_EQ (background[0]->bounds, Rect (16, 202, 272, 14));

        const auto detector = recorder.solid (DrawOp::Kind::path, RackColours::amber.withAlpha ((juce::uint8) 0x73));
        const auto envelope = recorder.solid (DrawOp::Kind::path, RackColours::cyan.withAlpha ((juce::uint8) 0xd9));
        if (length == 0.0f)
        {
            for (const auto* bar : {&detector, &envelope})
                EXPECT_TRUE (bar->empty() || bar->front()->bounds.getWidth() == 0.0f);
            continue;
        }
        ASSERT_EQ (detector.size(), 1u);
        ASSERT_EQ (envelope.size(), 1u);
        EXPECT_EQ (detector[0]->bounds, Rect (16, 202, length, 14));
        EXPECT_EQ (envelope[0]->bounds, Rect (16, 205, length, 8));
    }
}

// Sixteen segments per column from -48 dB in 3.6 dB steps to +6 dB: channel colour, then two amber,
// then two red; unlit ones are the lit colour darkened, at alpha 0xbf.
TEST_F (EditorFixture, MeterLightsSegmentsFromItsThresholds)
{
    auto& meter = EditorAccess::stereoMeter (*editor);
    ASSERT_EQ (meter.getBounds(), juce::Rectangle<int> (1092, 452, 96, 230));

    const juce::Colour red{0xffff3b5c};
    const juce::Colour litColours[2][3] = {{RackColours::cyan, RackColours::amber, red},
                                           {RackColours::magenta, RackColours::amber, red}};
    const juce::Colour unlitColours[2][3] = {
        {juce::Colour (0xbf123c43), juce::Colour (0xbf433014), juce::Colour (0xbf430f18)},
        {juce::Colour (0xbf43183b), juce::Colour (0xbf433014), juce::Colour (0xbf430f18)}};
    const auto band = [] (int j) { return j < 12 ? 0 : j < 14 ? 1 : 2; };

    // Peak, number of lit segments.
    const std::pair<float, int> cases[] = {
        {0.0f, 0},  {0.0039f, 0}, {0.00399f, 1}, {0.2483f /* -12.1 dB */, 10}, {0.2541f /* -11.9 dB */, 11},
        {0.5f, 12}, {1.0f, 14},   {2.0f, 16},    {std::nanf (""), 0}};
    for (const auto& [peak, lit] : cases)
    {
        SCOPED_TRACE (peak);
        processor->peakL = peak;
        processor->peakR = peak;
        const auto recorder = recordPaint (meter);

        // The meter's background first, then the 16 segments of each column bottom to top.
        ASSERT_GE (recorder.ops.size(), 33u);
        EXPECT_TRUE (recorder.ops[0].isSolid (juce::Colour (0xff080c14)));
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < 16; ++j)
            {
                const auto& segment = recorder.ops[(size_t) (1 + 16 * c + j)];
                const auto expected = j < lit ? litColours[c][band (j)] : unlitColours[c][band (j)];
                EXPECT_TRUE (segment.isSolid (expected)) << "column " << c << " segment " << j;
                EXPECT_EQ (segment.bounds.getX(), c == 0 ? 14.0f : 52.0f);
                EXPECT_EQ (segment.bounds.getWidth(), 30.0f);
                EXPECT_FLOAT_EQ (segment.bounds.getY(), 197.375f - 12.125f * (float) j);
                EXPECT_FLOAT_EQ (segment.bounds.getHeight(), 9.125f);
            }
        EXPECT_TRUE (recorder.drewText ("L      R", {0, 212, 96, 18}, J::centred, RackColours::text));
    }
}
} // namespace
