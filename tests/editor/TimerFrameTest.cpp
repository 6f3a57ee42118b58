// What the 16 ms timer repaints: the three displays, with the panel behind them clipped to their areas.
// The panel leaves out what the displays paint over opaquely, and the bezels leave out what their screens
// cover, so a frame must come out as the same area of a full paint does, at every window width.
#include "EditorTestHelpers.h"
#include "common/TestRiffPlayback.h"

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>

namespace
{
struct LiveState
{
    const char* name;
    const char* paramId; // none: the riff playing with the defaults
    float value;
};

std::ostream& operator<< (std::ostream& os, const LiveState& state)
{
    return os << state.name;
}

const LiveState liveStates[] = {
    {"riff playing", nullptr, 0.0f},        {"Delta mode", ParameterIds::engine, 3.0f},
    {"VCA on", ParameterIds::vcain, 1.0f},  {"gate on", ParameterIds::gatemode, 1.0f},
    {"link off", ParameterIds::link, 0.0f},
};

// Half the canvas, the opening size, the canvas itself, a fractional scale and twice the canvas.
const int windowWidths[] = {620, 1091, 1240, 1500, 2480};

struct TimerFrameTest : EditorFixture, ::testing::WithParamInterface<LiveState>
{
    void SetUp() override
    {
        if (GetParam().paramId != nullptr)
            setRaw (GetParam().paramId, GetParam().value);
        startTestRiff (*processor);
        runSilentBlocks (*processor, 94);
        editor->refreshFromParameters();
    }

    void showAtWidth (int width) { editor->setSize (width, juce::roundToInt (width * 740.0 / 1240.0)); }

    // The editor painted over `background`, limited to `clip` when one is given.
    juce::Image paint (juce::Colour background, const juce::RectangleList<int>* clip = nullptr)
    {
        juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());
        juce::Graphics g (image);
        g.fillAll (background);
        if (clip != nullptr)
            g.reduceClipRegion (*clip);
        editor->paintEntireComponent (g, true);
        return image;
    }

    juce::Array<juce::Component*> displays()
    {
        return {&EditorAccess::responseCrt (*editor), &EditorAccess::scopeCrt (*editor),
                &EditorAccess::stereoMeter (*editor)};
    }
};

// The first pixel of `area` where the two pictures differ by more than `tolerance` in a channel, as text;
// empty when they agree throughout.
std::string firstDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area, int tolerance = 0)
{
    const auto differ = [tolerance] (juce::Colour p, juce::Colour q)
    {
        return std::abs (p.getAlpha() - q.getAlpha()) > tolerance || std::abs (p.getRed() - q.getRed()) > tolerance ||
               std::abs (p.getGreen() - q.getGreen()) > tolerance || std::abs (p.getBlue() - q.getBlue()) > tolerance;
    };
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (differ (a.getPixelAt (x, y), b.getPixelAt (x, y)))
                return "(" + std::to_string (x) + ", " + std::to_string (y) +
                       "): " + a.getPixelAt (x, y).toDisplayString (true).toStdString() + " vs " +
                       b.getPixelAt (x, y).toDisplayString (true).toStdString();
    return {};
}

TEST_P (TimerFrameTest, RepaintsTheDisplaysExactlyAsAFullPaintDrawsThem)
{
    for (const auto width : windowWidths)
    {
        SCOPED_TRACE ("width " + std::to_string (width));
        showAtWidth (width);

        juce::RectangleList<int> displayArea;
        for (auto* display : displays())
            displayArea.add (editor->getLocalArea (display, display->getLocalBounds()));

        const auto full = paint (juce::Colours::transparentBlack);
        // Whatever the window held before the frame, the frame replaces every pixel of the displays' areas.
        const auto frame = paint (juce::Colour (0xff00ff00), &displayArea);

        // The renderer may round a shape cut by the clip's edge (the displays' corners, here) one level
        // apart from the same shape uncut; anything left out that should not be shows far more.
        for (const auto& area : displayArea)
            EXPECT_EQ (firstDifference (full, frame, area, 1), "");
    }
}

TEST_P (TimerFrameTest, DisplaysPaintTheAreaThePanelLeavesOutOpaquely)
{
    auto& panel = EditorAccess::rackPanel (*editor);
    const auto leftOut = panel.areaCoveredByDisplays();
    ASSERT_EQ (leftOut.getNumRectangles(), 3);

    // Without the panel, the displays' insides must come out the same over any background.
    panel.setVisible (false);
    for (const auto width : windowWidths)
    {
        SCOPED_TRACE ("width " + std::to_string (width));
        showAtWidth (width);

        const auto overWhite = paint (juce::Colours::white);
        const auto overNothing = paint (juce::Colours::transparentBlack);

        // The panel's paint skips the pixels that lie wholly inside each area on the scaled canvas.
        const auto toWindow = EditorAccess::canvas (*editor).getTransform();
        for (const auto& area : leftOut)
        {
            const auto scaled = area.toFloat().transformedBy (toWindow);
            const auto pixels = juce::Rectangle<int>::leftTopRightBottom (
                (int) std::ceil (scaled.getX()), (int) std::ceil (scaled.getY()), (int) std::floor (scaled.getRight()),
                (int) std::floor (scaled.getBottom()));
            ASSERT_FALSE (pixels.isEmpty());
            EXPECT_EQ (firstDifference (overWhite, overNothing, pixels), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P (LiveStates, TimerFrameTest, ::testing::ValuesIn (liveStates));
} // namespace
