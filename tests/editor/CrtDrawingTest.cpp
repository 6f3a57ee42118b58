#include "CrtDrawing.h"
#include "DrawingRecorder.h"
#include "RackColours.h"

#include <gtest/gtest.h>

namespace
{
using Rect = juce::Rectangle<float>;

const juce::Colour gridColour = RackColours::grid.withAlpha ((juce::uint8) 0x8c);
const juce::Colour scanlineColour = RackColours::black.withAlpha ((juce::uint8) 0x24);

std::vector<Rect> rectsOf (const DrawingRecorder& recorder, juce::Colour colour)
{
    std::vector<Rect> rects;
    for (const auto* op : recorder.solid (DrawOp::Kind::rect, colour))
        rects.push_back (op->bounds);
    return rects;
}

struct GridCase
{
    float width, height;
    int verticalDivisions, horizontalDivisions;
    std::vector<float> columns; // x of each vertical line
    std::vector<float> rows;    // y of each horizontal line
};

// Lines stand at the integer part of each division of the screen (the bounds less the 6.5 lip) and
// stop 4 short of its edges; only interior lines, none whose span is empty.
TEST (CrtDrawing, BezelDrawsInteriorGridLinesAtTheScreensDivisions)
{
    const GridCase cases[] = {
        {408, 256, 6, 6, {72, 138, 204, 269, 335}, {47, 87, 128, 168, 209}}, // the response display
        {304, 230, 8, 4, {42, 79, 115, 152, 188, 224, 261}, {60, 115, 169}}, // the scope
        {408, 256, 1, 0, {}, {}},                                            // no interior line
        {100, 21, 4, 2, {}, {10}},                                           // vertical span empty
        {21, 100, 2, 4, {10}, {}},                                           // horizontal span empty
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        DrawingRecorder recorder;
        juce::Graphics g (recorder);
        drawCrtBezel (g, {0, 0, c.width, c.height}, c.verticalDivisions, c.horizontalDivisions);

        std::vector<float> rows;
        for (const auto& r : rectsOf (recorder, gridColour))
        {
            if (r.getWidth() == 1.0f && r.getHeight() != 1.0f)
            {
                EXPECT_EQ (r.getY(), 10.5f);
                EXPECT_EQ (r.getBottom(), c.height - 10.5f);
            }
            else
            {
                rows.push_back (r.getY());
                EXPECT_EQ (r.getX(), 10.5f);
                EXPECT_EQ (r.getRight(), c.width - 10.5f);
            }
        }
        EXPECT_EQ (columnsOf (recorder, gridColour), c.columns);
        EXPECT_EQ (rows, c.rows);

        // The shadow and the bezel come at any size; the bezel covers the whole bounds.
        const auto bezel = recorder.solid (DrawOp::Kind::path, juce::Colour (0xff090c12));
        ASSERT_EQ (bezel.size(), 1u);
        EXPECT_EQ (bezel[0]->bounds, Rect (0, 0, c.width, c.height));
    }
}

TEST (CrtDrawing, GlassDrawsAScanlineEveryThreeRowsAcrossTheScreen)
{
    struct Case
    {
        float width, height;
        int count;
        float first, last;
    };
    const Case cases[] = {{408, 256, 81, 6, 246}, {304, 230, 73, 6, 222}, {304, 14, 1, 6, 6}, {304, 13, 0, 0, 0}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        DrawingRecorder recorder;
        juce::Graphics g (recorder);
        drawCrtGlass (g, {0, 0, c.width, c.height});

        const auto lines = rectsOf (recorder, scanlineColour);
        ASSERT_EQ ((int) lines.size(), c.count);
        for (size_t k = 0; k < lines.size(); ++k)
        {
            EXPECT_EQ (lines[k], Rect (6.5f, c.first + 3.0f * (float) k, c.width - 13.0f, 1.0f));
        }
        if (!lines.empty())
            EXPECT_EQ (lines.back().getY(), c.last);

        // The rim is drawn last, over the scanlines and the glare.
        ASSERT_FALSE (recorder.ops.empty());
        EXPECT_TRUE (recorder.ops.back().isSolid (RackColours::black.withAlpha ((juce::uint8) 0xd9)));
    }
}

// Four strokes of the same path, widest and faintest first; the last one a thin white core with square
// ends, so it covers exactly the path's length.
TEST (CrtDrawing, GlowStrokesThePathFourTimesFromHaloToCore)
{
    juce::Path line;
    line.startNewSubPath (10.0f, 50.0f);
    line.lineTo (110.0f, 50.0f);

    DrawingRecorder recorder;
    juce::Graphics g (recorder);
    strokeGlow (g, line, RackColours::magenta, 2.0f);

    struct Stroke
    {
        juce::Colour colour;
        float thickness;
        bool roundEnds;
    };
    const Stroke expected[] = {{RackColours::magenta.withAlpha ((juce::uint8) 0x1a), 11.0f, true},
                               {RackColours::magenta.withAlpha ((juce::uint8) 0x38), 5.2f, true},
                               {RackColours::magenta, 2.0f, true},
                               {RackColours::white.withAlpha ((juce::uint8) 0x59), 0.76f, false}};

    ASSERT_EQ (recorder.ops.size(), 4u);
    for (size_t k = 0; k < 4; ++k)
    {
        SCOPED_TRACE (k);
        const auto& op = recorder.ops[k];
        const auto& stroke = expected[k];
        EXPECT_EQ (op.kind, DrawOp::Kind::path);
        EXPECT_TRUE (op.isSolid (stroke.colour));
        EXPECT_NEAR (op.bounds.getHeight(), stroke.thickness, 1.0e-3);
        EXPECT_NEAR (op.bounds.getCentreY(), 50.0f, 1.0e-3);
        const auto overhang = stroke.roundEnds ? stroke.thickness / 2.0f : 0.0f;
        EXPECT_NEAR (op.bounds.getX(), 10.0f - overhang, 0.05);
        EXPECT_NEAR (op.bounds.getRight(), 110.0f + overhang, 0.05);
    }

    DrawingRecorder empty;
    juce::Graphics emptyGraphics (empty);
    strokeGlow (emptyGraphics, juce::Path(), RackColours::cyan, 2.0f);
    EXPECT_TRUE (empty.ops.empty());
}
} // namespace
