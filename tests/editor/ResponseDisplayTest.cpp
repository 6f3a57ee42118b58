#include "DrawingRecorder.h"
#include "EditorTestHelpers.h"

namespace
{
using Rect = juce::Rectangle<float>;
using J = juce::Justification;
using Crt = Qrv7AudioProcessorEditor::DualResponseCrt;

// The plot of the editor's 408 x 256 display: 18 .. 390 across, 42 .. 230 down, +24 dB to -48 dB.
constexpr float plotTop = 42.0f;
constexpr float plotBottom = 230.0f;
constexpr float coreTolerance = 0.41f; // half the white core's width (0.38 x 2.1)

// The left and right curves as their white cores: each glow ends with the core stroke after the opaque one.
struct Curves
{
    const DrawOp* left = nullptr;
    const DrawOp* right = nullptr;
    size_t leftIndex = 0, rightIndex = 0;
};

Curves curvesOf (const DrawingRecorder& recorder)
{
    Curves curves;
    for (size_t k = 0; k + 1 < recorder.ops.size(); ++k)
    {
        const auto& op = recorder.ops[k];
        if (op.kind != DrawOp::Kind::path)
            continue;
        if (op.isSolid (RackColours::cyan))
            curves.left = &recorder.ops[curves.leftIndex = k + 1];
        if (op.isSolid (RackColours::magenta))
            curves.right = &recorder.ops[curves.rightIndex = k + 1];
    }
    return curves;
}
Curves curvesOf (const DrawingRecorder&&) = delete; // the curves point into the recorder

struct ResponseDisplayTest : EditorFixture
{
    Crt& crt = EditorAccess::responseCrt (*editor);

    DrawingRecorder paint() { return recordPaint (crt); }
};

TEST (ResponseDisplay, FormatsCutoffsInKilohertzFromOneThousand)
{
    const std::pair<float, const char*> cases[] = {
        {1000.0f, "1.00 kHz"}, {18500.0f, "18.50 kHz"}, {577.06f, "577 Hz"}, {15.0f, "15 Hz"}, {999.6f, "1000 Hz"},
    };
    for (const auto& [hz, text] : cases)
        EXPECT_EQ (Crt::formatCutoffLabel (hz), text) << hz;
}

// Before any audio: both channels at the processor's initial values, so the curves coincide, cyan over
// magenta, with the cutoffs at either side and the direct-path label between them.
TEST_F (ResponseDisplayTest, ShowsBothChannelsBeforeAnyAudio)
{
    ASSERT_EQ (crt.getBounds(), juce::Rectangle<int> (780, 146, 408, 256));
    const auto recorder = paint();

    EXPECT_TRUE (recorder.drewText ("CH1 1.00 kHz", {18, 12, 372, 22}, J::centredLeft, RackColours::cyan));
    EXPECT_TRUE (recorder.drewText ("CH2 1.00 kHz", {18, 12, 372, 22}, J::centredRight, RackColours::magenta));
    EXPECT_TRUE (recorder.drewText ("2045 VCF DIRECT", {18, 13, 372, 20}, J::centred, RackColours::textDim));
    EXPECT_FALSE (recorder.hasText ("SSM2024 VCA IN"));

    const auto curves = curvesOf (recorder);
    ASSERT_NE (curves.left, nullptr);
    ASSERT_NE (curves.right, nullptr);
    EXPECT_LT (curves.rightIndex, curves.leftIndex);
    // Coinciding curves: the cores differ only by their thickness (0.38 x 2.1 against 0.38 x 1.9).
    EXPECT_TRUE (curves.left->bounds.expanded (0.001f).contains (curves.right->bounds));
    EXPECT_TRUE (curves.right->bounds.expanded (0.04f).contains (curves.left->bounds));
    EXPECT_NEAR (curves.left->bounds.getX(), 18.0f, coreTolerance);
    EXPECT_NEAR (curves.left->bounds.getRight(), 390.0f, coreTolerance);
}

// A six-by-six grid, and frequency lines at 100 Hz, 1 kHz and 10 kHz over the plot's height, each
// labelled below the plot, centred on the line.
TEST_F (ResponseDisplayTest, MarksDecadesWithLinesAndLabels)
{
    const auto recorder = paint();
    EXPECT_EQ (columnsOf (recorder, RackColours::grid.withAlpha ((juce::uint8) 0x8c)),
               (std::vector<float>{72, 138, 204, 269, 335}));

    const auto lines = recorder.solid (DrawOp::Kind::rect, RackColours::grid.brighter (0.5f));
    ASSERT_EQ (lines.size(), 3u);

    const std::pair<float, const char*> decades[] = {{104, "100"}, {228, "1k"}, {352, "10k"}};
    for (size_t k = 0; k < 3; ++k)
    {
        const auto [x, label] = decades[k];
        EXPECT_EQ (lines[k]->bounds, Rect (x, plotTop, 1, plotBottom - plotTop));
        const auto drawn = recorder.findText (label);
        ASSERT_TRUE (drawn.has_value()) << label;
        EXPECT_NEAR (drawn->left + drawn->width / 2.0f, x + 0.5f, 1.5f) << label;
        EXPECT_GT (drawn->baseline, plotBottom + 4.0f);
        EXPECT_LT (drawn->baseline, plotBottom + 16.0f);
    }
}

// The level axis: 0 dB lies 2/3 down the plot, and a level below -48 dB is drawn on the plot's bottom.
TEST_F (ResponseDisplayTest, PlacesLevelsOnTheAxisAndClampsThemToThePlot)
{
    // At resonance 0 the response is flat, at 0 dB, far below a 20 kHz cutoff.
    processor->displayCutoffL = 20000.0f;
    processor->displayResonanceL = 0.0f;
    const auto flat = paint();
    auto curves = curvesOf (flat);
    const auto start = firstPointOf (curves.left->path);
    EXPECT_NEAR (start.x, 18.0f, coreTolerance);
    EXPECT_NEAR (start.y, 104.67f, coreTolerance);

    // A 20 Hz cutoff: the response falls far below -48 dB, and the curve runs along the plot's bottom.
    processor->displayCutoffL = 20.0f;
    ASSERT_LT (Crt::responseDbAt (20000.0f, 20.0f, 0.0f, false), -48.0f);
    const auto falling = paint();
    curves = curvesOf (falling);
    EXPECT_NEAR (curves.left->bounds.getBottom(), plotBottom, coreTolerance);
    EXPECT_GT (curves.left->bounds.getY(), plotTop);
}

// The VCA switch changes the label, its colour and both curves in the same paint.
TEST_F (ResponseDisplayTest, FollowsTheVcaSwitch)
{
    const auto directRecorder = paint();
    const auto direct = curvesOf (directRecorder);
    processor->vcaInActive = true;
    const auto recorder = paint();
    const auto throughVca = curvesOf (recorder);

    EXPECT_TRUE (recorder.drewText ("SSM2024 VCA IN", {18, 13, 372, 20}, J::centred, RackColours::amber));
    EXPECT_FALSE (recorder.hasText ("2045 VCF DIRECT"));
    EXPECT_NE (throughVca.left->path, direct.left->path);
    EXPECT_NE (throughVca.right->path, direct.right->path);
}

// A display too low for a plot still draws its texts and glass; the curves lie flat on the plot's top.
TEST_F (ResponseDisplayTest, TooLowForAPlotKeepsTextsAndFlattensCurves)
{
    crt.setSize (408, 68);
    const auto recorder = paint();

    EXPECT_TRUE (recorder.solid (DrawOp::Kind::rect, RackColours::grid.brighter (0.5f)).empty());
    EXPECT_TRUE (recorder.hasText ("1k"));
    EXPECT_TRUE (recorder.hasText ("CH1 1.00 kHz"));
    const auto curves = curvesOf (recorder);
    EXPECT_NEAR (curves.left->bounds.getCentreY(), plotTop, 1.0e-3);
    EXPECT_NEAR (curves.left->bounds.getHeight(), 0.38f * 2.1f, 1.0e-3);
    EXPECT_TRUE (recorder.ops.back().isSolid (RackColours::black.withAlpha ((juce::uint8) 0xd9)));
}
} // namespace
