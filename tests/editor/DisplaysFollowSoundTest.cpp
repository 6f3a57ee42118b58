#include "DrawingRecorder.h"
#include "EditorTestHelpers.h"
#include "common/TestRiffPlayback.h"

namespace
{
// The test riff playing through the processor with the envelope and the LFO sweeping the cutoff, the
// editor open; the displays are painted from what the audio published.
struct DisplaysFollowSoundTest : EditorFixture
{
    void SetUp() override
    {
        setRaw (ParameterIds::envdepth, 24.0f);
        setRaw (ParameterIds::lfodepth, 12.0f);
        setRaw (ParameterIds::lforate, 5.0f);
        setRaw (ParameterIds::os, 0.0f);
        startTestRiff (*processor);
    }

    void play (int blocks) { runSilentBlocks (*processor, blocks); }
};

TEST_F (DisplaysFollowSoundTest, ScopeTriggersAndMeterLightsWithTheRiffPlaying)
{
    play (40);

    // Triggered: the left trace begins at a rising zero crossing, on or just above the centre line
    // (y = 104), and swings well away from it.
    const auto scope = recordPaint (EditorAccess::scopeCrt (*editor));
    const auto* left = glowCore (scope, RackColours::cyan);
    ASSERT_NE (left, nullptr);
    const auto start = firstPointOf (left->path);
    EXPECT_LE (start.y, 104.0f + 0.4f);
    EXPECT_GT (start.y, 104.0f - 0.42f * 152.0f * 0.25f);
    EXPECT_GT (left->bounds.getHeight(), 20.0f);
    EXPECT_GT (glowCore (scope, RackColours::magenta)->bounds.getHeight(), 20.0f);

    // Lit meter segments in both columns.
    const auto meter = recordPaint (EditorAccess::stereoMeter (*editor));
    EXPECT_FALSE (meter.solid (DrawOp::Kind::path, RackColours::cyan).empty());
    EXPECT_FALSE (meter.solid (DrawOp::Kind::path, RackColours::magenta).empty());
}

TEST_F (DisplaysFollowSoundTest, ResponseCurvesMoveWithTheEnvelopeAndLfo)
{
    // Every frame shows another curve, and the cutoff no longer reads its resting 1.00 kHz.
    juce::Path previous;
    for (int frame = 0; frame < 12; ++frame)
    {
        SCOPED_TRACE (frame);
        play (3);
        const auto recorder = recordPaint (EditorAccess::responseCrt (*editor));
        const auto curve = glowCore (recorder, RackColours::cyan)->path;
        EXPECT_NE (curve, previous);
        EXPECT_FALSE (recorder.hasText ("CH1 1.00 kHz"));
        previous = curve;
    }
}
} // namespace
