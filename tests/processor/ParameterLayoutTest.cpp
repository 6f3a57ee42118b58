/*
 * Checks the processor's parameter set against a fixed specification: ids in host order, names,
 * ranges, skews, defaults, the text each value shows, and the values that typed text reads as. A
 * lookup helper finds a parameter by id and throws on an unknown one. exactNormalised finds a
 * normalised value that converts back to a plain value exactly, so text thresholds are hit on the
 * dot. The typed-text tests sweep each parameter's normalised range and round-trip every shown
 * text through the readers. They also compare the readers with a short reference reader defined
 * here, and time the reading of a mebibyte of digits to bound how its cost grows with length.
 */
#include "ProcessorTestHelpers.h"
#include "common/ExpectedParameterNames.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace
{
juce::RangedAudioParameter& parameter (Qrv7AudioProcessor& p, const char* id)
{
    // A mistyped id throws with the id in its message, so the caller never dereferences null and
    // the failure names the parameter.
    auto* found = p.apvts.getParameter (id);
    if (found == nullptr)
        throw std::runtime_error (std::string ("unknown parameter ") + id);
    return *found;
}

// A normalised value that the parameter turns back into exactly plainValue, so that a text
// threshold is tested at the value itself rather than at a round-trip neighbour.
float exactNormalised (const juce::RangedAudioParameter& p, float plainValue)
{
    float n = p.convertTo0to1 (plainValue);
    // Each step moves n by one float ulp toward the target: up (toward 2) when it converts low,
    // down (toward -1) when it converts high. The loop ends on an exact hit or after 64 steps, so
    // callers must compare again to learn whether the value was reached.
    for (int i = 0; i < 64 && p.convertFrom0to1 (n) != plainValue; ++i)
        n = p.convertFrom0to1 (n) < plainValue ? std::nextafter (n, 2.0f) : std::nextafter (n, -1.0f);
    return n;
}

// One row of the float-parameter specification: plain range, plain default and whether the range
// is skewed.
struct ExpectedFloat
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
    // False means the skew must be exactly 1; the exact skew of the skewed ones is checked in
    // SkewedRangesCentreOnTheGeometricMean.
    bool skewed;
};

// The 14 float rows; with the 4 switches and 3 choices of SwitchesAndChoices they make the 21
// parameters counted by the first test. FreshProcessorReportsTheDefaults also uses them.
const ExpectedFloat expectedFloats[] = {
    {ParameterIds::cutL, "Cutoff L", 18.0f, 18500.0f, 1000.0f, true},
    {ParameterIds::resL, "Resonance L", 0.0f, 1.0f, 0.25f, false},
    {ParameterIds::cutR, "Cutoff R", 18.0f, 18500.0f, 1000.0f, true},
    {ParameterIds::resR, "Resonance R", 0.0f, 1.0f, 0.25f, false},
    {ParameterIds::envsens, "Sensitivity", 0.0f, 6.0f, 1.5f, false},
    {ParameterIds::envatt, "Attack", 2.0f, 2000.0f, 6.5f, true},
    {ParameterIds::envrel, "Release", 5.0f, 5000.0f, 140.0f, true},
    {ParameterIds::envdepth, "Env Sweep", -48.0f, 48.0f, 0.0f, false},
    {ParameterIds::lfodepth, "LFO Depth", 0.0f, 36.0f, 0.0f, false},
    {ParameterIds::lforate, "LFO Rate", 0.05f, 20.0f, 0.6f, true},
    {ParameterIds::drive, "Input Drive", 0.25f, 4.0f, 1.0f, true},
    {ParameterIds::mix, "Dry / Wet", 0.0f, 1.0f, 1.0f, false},
    {ParameterIds::test, "Test Riff", 0.0f, 1.0f, 0.0f, false},
    {ParameterIds::level, "Output", 0.0f, 2.0f, 1.0f, false},
};
} // namespace

TEST (ParameterLayout, TwentyOneParametersInHostOrderWithNamesAndVersionHint)
{
    Qrv7AudioProcessor p;
    const auto& parameters = p.getParameters();
    // ASSERT rather than EXPECT, so the indexed loop below never reads past the list.
    ASSERT_EQ (parameters.size(), 21);

    for (int i = 0; i < 21; ++i)
    {
        // Every parameter must be ranged; a null cast stops the test before any member is read.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        ASSERT_NE (ranged, nullptr);
        // Position i in the host's list must carry the id at position i of hostOrder, which fixes
        // both the ids and their order.
        EXPECT_EQ (ranged->getParameterID(), ParameterIds::hostOrder[(size_t) i]);
        // A limit of 100 characters is large enough that no name is cut.
        EXPECT_EQ (ranged->getName (100), expectedParameterNames[i]);
        EXPECT_EQ (ranged->getVersionHint(), 1);
        EXPECT_TRUE (ranged->isAutomatable());
        EXPECT_FALSE (ranged->isMetaParameter());
        EXPECT_EQ (ranged->getLabel(), "");
    }
}

TEST (ParameterLayout, FloatRangesAndDefaults)
{
    Qrv7AudioProcessor p;

    for (const auto& expected : expectedFloats)
    {
        SCOPED_TRACE (expected.id);
        auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (&parameter (p, expected.id));
        ASSERT_NE (floatParameter, nullptr);
        const auto& range = floatParameter->getNormalisableRange();
        // Exact equality: the ends must be the very floats in the table, not merely near them.
        EXPECT_EQ (range.start, expected.minimum);
        EXPECT_EQ (range.end, expected.maximum);
        // Interval 0 means the range is continuous, with no snapping to steps.
        EXPECT_EQ (range.interval, 0.0f);
        EXPECT_FALSE (range.symmetricSkew);
        if (!expected.skewed)
            EXPECT_EQ (range.skew, 1.0f);
        // getDefaultValue is reached through the base-class pointer and gives a normalised value,
        // which is converted back to plain here. The tolerance is relative above 1: 0.01 for the
        // 1000 Hz cutoff default, 1e-5 for the 0.25 resonance.
        EXPECT_NEAR (floatParameter->convertFrom0to1 (
                         static_cast<juce::AudioProcessorParameter*> (floatParameter)->getDefaultValue()),
                     expected.defaultValue, 1.0e-5f * std::max (1.0f, expected.defaultValue));
    }
}

TEST (ParameterLayout, SwitchesAndChoices)
{
    Qrv7AudioProcessor p;

    struct BoolSpec
    {
        const char* id;
        bool defaultOn;
    };
    // The four switches and their defaults; only link starts on.
    for (auto expected : {BoolSpec{ParameterIds::link, true}, BoolSpec{ParameterIds::stereoinv, false},
                          BoolSpec{ParameterIds::vcain, false}, BoolSpec{ParameterIds::gatemode, false}})
    {
        auto* b = dynamic_cast<juce::AudioParameterBool*> (&parameter (p, expected.id));
        ASSERT_NE (b, nullptr) << expected.id;
        EXPECT_EQ (b->get(), expected.defaultOn) << expected.id;
    }

    struct ChoiceSpec
    {
        const char* id;
        juce::StringArray items;
        int defaultIndex;
    };
    // Items must match in text and order; the index is the default item.
    const ChoiceSpec choices[] = {
        {ParameterIds::lfowave, {"Triangle", "Square", "Ramp (+)", "Saw (-)"}, 0},
        {ParameterIds::os, {"2x", "4x"}, 1},
        {ParameterIds::engine, {"VA Core (ZDF)", "EE Physical (MNA)", "Split L/R (VA | EE)", "Delta (EE - VA)"}, 1},
    };
    for (const auto& expected : choices)
    {
        auto* c = dynamic_cast<juce::AudioParameterChoice*> (&parameter (p, expected.id));
        ASSERT_NE (c, nullptr) << expected.id;
        EXPECT_EQ (c->choices, expected.items) << expected.id;
        EXPECT_EQ (c->getIndex(), expected.defaultIndex) << expected.id;
        // The default's shown text must be the item itself, for example "4x" for os at index 1.
        EXPECT_EQ (c->getCurrentValueAsText(), expected.items[expected.defaultIndex]) << expected.id;
    }
}

TEST (ParameterLayout, SkewedRangesCentreOnTheGeometricMean)
{
    Qrv7AudioProcessor p;

    struct Centre
    {
        const char* id;
        float centre, skew;
    };
    // Each centre is the geometric mean of the ends: sqrt(18 × 18500) ≈ 577.06 for the cutoffs,
    // sqrt(2 × 2000) ≈ 63.25 for attack, sqrt(5 × 5000) ≈ 158.11 for release, sqrt(0.05 × 20) = 1
    // for the LFO rate and sqrt(0.25 × 4) = 1 for drive.
    const Centre centres[] = {
        {ParameterIds::cutL, 577.0615f, 0.198139f},  {ParameterIds::cutR, 577.0615f, 0.198139f},
        {ParameterIds::envatt, 63.2456f, 0.198894f}, {ParameterIds::envrel, 158.1139f, 0.198894f},
        {ParameterIds::lforate, 1.0f, 0.227670f},    {ParameterIds::drive, 1.0f, 0.430677f},
    };

    for (const auto& c : centres)
    {
        auto& param = parameter (p, c.id);
        // Normalised 0.5 must land on the mean within a relative 2e-6, about 0.0012 Hz for the
        // cutoffs.
        EXPECT_NEAR (param.convertFrom0to1 (0.5f), c.centre, c.centre * 2.0e-6f) << c.id;
        const auto& range = param.getNormalisableRange();
        EXPECT_NEAR (range.skew, c.skew, 1.0e-6f) << c.id;

        // Worked in single precision: in double three of the six skews land an ulp or two away.
        const float lo = range.start, hi = range.end;
        // This is the skew that puts the mean at 0.5, solved from (mean - lo) / (hi - lo) =
        // 0.5^(1/skew). For drive, (1 - 0.25) / 3.75 = 0.2, and ln 0.5 / ln 0.2 ≈ 0.4307, the
        // 0.430677 in the table.
        EXPECT_EQ (range.skew, std::log (0.5f) / std::log ((std::sqrt (lo * hi) - lo) / (hi - lo))) << c.id;
    }
}

TEST (ParameterLayout, TextFormatsIgnoreTheLengthLimit)
{
    Qrv7AudioProcessor p;

    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };

    // The cases come in pairs that straddle each point where the form changes. 999.5 Hz rounds up
    // to "1000 Hz", while 1000 switches to kHz. 9999 shows "10.00 kHz" but 10000 shows "10.0 kHz",
    // so the decimal count follows the value before rounding. Gains show 20·log10: 0.001 gives
    // -60.0 dB, drive 0.25 gives -12.04 shown as "-12.0 dB", and 1.02 gives 0.17 shown as "+0.2
    // dB".
    const Case cases[] = {
        {ParameterIds::cutL, 18.0f, "18 Hz"},
        {ParameterIds::cutL, 999.4f, "999 Hz"},
        {ParameterIds::cutL, 999.5f, "1000 Hz"},
        {ParameterIds::cutL, 1000.0f, "1.00 kHz"},
        {ParameterIds::cutL, 1065.0f, "1.07 kHz"}, // 1.065 divided in single precision (in double: "1.06")
        {ParameterIds::cutR, 9999.0f, "10.00 kHz"},
        {ParameterIds::cutR, 10000.0f, "10.0 kHz"},
        {ParameterIds::cutR, 18500.0f, "18.5 kHz"},
        {ParameterIds::resL, 0.0f, "0 %"},
        {ParameterIds::resL, 0.25f, "25 %"},
        {ParameterIds::resR, 0.125f, "12 %"},
        {ParameterIds::mix, 1.0f, "100 %"},
        {ParameterIds::test, 0.0f, "-inf dB"},
        {ParameterIds::test, 0.0009f, "-inf dB"},
        {ParameterIds::test, 0.001f, "-60.0 dB"},
        {ParameterIds::drive, 0.25f, "-12.0 dB"},
        {ParameterIds::level, 0.999f, "-0.0 dB"},
        {ParameterIds::level, 1.0f, "0.0 dB"},
        {ParameterIds::level, 1.003f, "0.0 dB"}, // 0.03 dB: too small for the plus sign
        {ParameterIds::level, 1.02f, "+0.2 dB"},
        {ParameterIds::level, 2.0f, "+6.0 dB"},
        {ParameterIds::drive, 4.0f, "+12.0 dB"},
        {ParameterIds::envatt, 2.0f, "2.0 ms"},
        {ParameterIds::envatt, 6.5f, "6.5 ms"},
        {ParameterIds::envatt, 9.99f, "10.0 ms"},
        {ParameterIds::envatt, 10.0f, "10 ms"},
        {ParameterIds::envrel, 999.9f, "999.9 ms"},
        {ParameterIds::envrel, 140.0f, "140 ms"},
        {ParameterIds::envatt, 63.25f, "63.25 ms"},
        {ParameterIds::envrel, 158.125f, "158.125 ms"},
        {ParameterIds::envatt, 1000.0f, "1.00 s"},
        {ParameterIds::envrel, 1065.0f, "1.07 s"},
        {ParameterIds::envrel, 5000.0f, "5.00 s"},
        {ParameterIds::envdepth, 0.0f, "0.0 st"},
        {ParameterIds::envdepth, 0.04f, "0.0 st"},
        {ParameterIds::envdepth, -0.04f, "0.0 st"},
        {ParameterIds::envdepth, 0.1875f, "+0.2 st"}, // between the 0.05 threshold and 0.5
        {ParameterIds::envdepth, -0.1875f, "-0.2 st"},
        {ParameterIds::envdepth, 12.0f, "+12.0 st"},
        {ParameterIds::envdepth, -32.0f, "-32.0 st"},
        {ParameterIds::lforate, 0.05f, "0.05 Hz"},
        {ParameterIds::lforate, 0.6f, "0.60 Hz"},
        {ParameterIds::lforate, 1.0f, "1.0 Hz"},
        {ParameterIds::lforate, 20.0f, "20.0 Hz"},
        {ParameterIds::lfodepth, 0.0f, "0.0 st"},
        {ParameterIds::lfodepth, 36.0f, "36.0 st"},
        {ParameterIds::envsens, 0.0f, "0.00 x"},
        {ParameterIds::envsens, 1.5f, "1.50 x"},
    };

    for (const auto& c : cases)
    {
        auto& param = parameter (p, c.id);
        const float normalised = exactNormalised (param, c.value);

        // exactNormalised may give up after 64 ulp steps, so the plain value is compared again to
        // choose the branch.
        if (param.convertFrom0to1 (normalised) == c.value)
        {
            // Through the parameter, as hosts ask; a tiny length limit must not shorten the text.
            EXPECT_EQ (param.getText (normalised, 2), c.text) << c.id << " " << c.value;
            // A generous limit must give the same text as a tiny one, so the limit has no effect
            // in either direction.
            EXPECT_EQ (param.getText (normalised, 1024), c.text) << c.id << " " << c.value;
        }
        else
        {
            // No normalised value lands exactly on this plain value: ask the parameter's text function
            // itself; at the nearest reachable value the parameter shows what that function gives there.
            const auto text = findParameterRow (c.id)->text;
            EXPECT_EQ (text (c.value), c.text) << c.id << " " << c.value;
            // The parameter's text at the reachable neighbour must equal the row's function at
            // that neighbour's plain value, so the parameter adds no formatting of its own.
            EXPECT_EQ (param.getText (normalised, 2), text (param.convertFrom0to1 (normalised))) << c.id;
        }
    }
}

// Calls the free format functions directly at plain values, so each threshold is tested without a
// parameter's normalised conversion in between.
TEST (ParameterLayout, FreeTextFunctionsMatchAtTheirThresholds)
{
    EXPECT_EQ (formatFrequency (999.5f), "1000 Hz");
    EXPECT_EQ (formatFrequency (9999.0f), "10.00 kHz");
    EXPECT_EQ (formatPercent (0.125f), "12 %");
    EXPECT_EQ (formatPercent (0.135f), "14 %"); // 13.5 rounds to the even neighbour
    EXPECT_EQ (formatDecibels (0.999f), "-0.0 dB");
    EXPECT_EQ (formatTime (9.99f), "10.0 ms");
}

TEST (ParameterLayout, FreshProcessorReportsTheDefaults)
{
    Qrv7AudioProcessor p;
    // parameterValue reads the raw plain value from the state tree, so this checks what the
    // processor stores, not just what the ranges declare.
    for (const auto& expected : expectedFloats)
        EXPECT_NEAR (parameterValue (p, expected.id), expected.defaultValue,
                     1.0e-5f * std::max (1.0f, expected.defaultValue))
            << expected.id;

    // Switches and choices store plain values as well: 1 for on, and a choice's index. So os 1 and
    // engine 1 are the second items, as the texts below confirm.
    EXPECT_EQ (parameterValue (p, ParameterIds::link), 1.0f);
    EXPECT_EQ (parameterValue (p, ParameterIds::stereoinv), 0.0f);
    EXPECT_EQ (parameterValue (p, ParameterIds::lfowave), 0.0f);
    EXPECT_EQ (parameterValue (p, ParameterIds::os), 1.0f);
    EXPECT_EQ (parameterValue (p, ParameterIds::engine), 1.0f);
    EXPECT_EQ (p.apvts.getParameter (ParameterIds::os)->getCurrentValueAsText(), "4x");
    EXPECT_EQ (p.apvts.getParameter (ParameterIds::engine)->getCurrentValueAsText(), "EE Physical (MNA)");
}

//==================================================================================================
// Typed text

namespace
{
// The normalised values a host may hold: a dense sweep, both ends, and the neighbourhoods of the
// plain values where a text changes its form (a unit, a decimal count, a sign, "-inf").
std::vector<float> sweepOf (const juce::RangedAudioParameter& p)
{
    // 20001 evenly spaced values from 0 to 1 inclusive, 5e-5 apart.
    std::vector<float> normalised;
    constexpr int steps = 20000;
    for (int i = 0; i <= steps; ++i)
        normalised.push_back ((float) i / (float) steps);

    // 0.05 appears twice, which only adds duplicate sweep points. -0.05 matters only for a range
    // that reaches below zero.
    for (const float threshold :
         {0.001f, 0.05f, 0.995f, 1.0f, 9.95f, 10.0f, 999.5f, 999.9995f, 1000.0f, 9995.0f, 10000.0f, -0.05f, 0.05f})
    {
        const auto& range = p.getNormalisableRange();
        // Thresholds outside the plain range are skipped, so exactNormalised is never asked for a
        // value the parameter cannot hold.
        if (threshold < range.start || threshold > range.end)
            continue;
        // From the nearest normalised value, 300 float steps down and 300 up are added. A form
        // change that happens between adjacent floats is therefore crossed.
        auto below = exactNormalised (p, threshold), above = below;
        for (int i = 0; i < 300; ++i)
        {
            normalised.push_back (below = std::nextafter (below, 0.0f));
            normalised.push_back (above = std::nextafter (above, 1.0f));
        }
    }
    return normalised;
}
} // namespace

TEST (TypedText, EveryShownTextReadsBackToAValueThatShowsIt)
{
    Qrv7AudioProcessor p;
    std::set<juce::String> specialTextsSeen;

    for (const auto* id : ParameterIds::hostOrder)
    {
        auto& param = parameter (p, id);
        for (const auto n : sweepOf (param))
        {
            // Length limit 0: the text must still be complete.
            const auto shown = param.getText (n, 0);
            // Records the three texts that stand for a special value or sign, so the final check
            // proves the sweep reached each one.
            if (shown == "-inf dB" || shown == "0.0 st" || shown == "-0.0 dB")
                specialTextsSeen.insert (shown);

            // Directly, as the CLAP layer and the editor read it...
            const auto plain = plainValueForText (param, shown);
            // ASSERT rather than EXPECT, so the first failure ends the test instead of repeating
            // across tens of thousands of sweep points.
            ASSERT_TRUE (plain.has_value()) << id << " \"" << shown << "\"";
            // The value read back need not equal the swept one; it only has to show the same text.
            // Many swept values show "1.00 kHz", and the single reading of that text must show it
            // again.
            ASSERT_EQ (param.getText (param.convertTo0to1 (*plain), 0), shown) << id << " at " << n;

            // ...and through the framework's float interface, as a VST3 host does.
            ASSERT_EQ (param.getText (param.getValueForText (shown), 0), shown) << id << " at " << n;
        }
    }

    // Exact set equality: all three texts must occur somewhere in the sweeps.
    EXPECT_EQ (specialTextsSeen, (std::set<juce::String>{"-inf dB", "0.0 st", "-0.0 dB"}));
}

TEST (TypedText, TypedFormsInTheShownUnitsAndSnappingToTheRange)
{
    Qrv7AudioProcessor p;
    namespace ids = ParameterIds;

    struct Case
    {
        const char* id;
        const char* text;
        float plain;
    };
    // Decibel texts read as gains: -6 dB is 10^(-6/20) ≈ 0.501187 and +3 dB is 10^(3/20) ≈
    // 1.412538. Time texts read in milliseconds, so "1.5 s" is 1500.
    const Case cases[] = {
        // The texts that used to be misread.
        {ids::resL, "25 %", 0.25f},
        {ids::level, "0.0 dB", 1.0f},
        {ids::level, "-6.0 dB", 0.501187f},
        {ids::drive, "+6.0 dB", 1.995262f},
        {ids::cutL, "1.00 kHz", 1000.0f},
        {ids::cutL, "2k", 2000.0f},
        {ids::envrel, "1.00 s", 1000.0f},
        // The number alone is in the unit shown; blanks and letter case do not matter.
        {ids::resR, "25", 0.25f},
        {ids::mix, "40%", 0.4f},
        {ids::level, "-6", 0.501187f},
        {ids::test, "-INF", 0.0f},
        {ids::test, "-inf dB", 0.0f},
        {ids::level, "+3db", 1.412538f},
        {ids::cutR, "440", 440.0f},
        {ids::cutR, "2 kHz", 2000.0f},
        {ids::cutR, "2000 Hz", 2000.0f},
        {ids::cutR, "2KHZ", 2000.0f},
        {ids::lforate, "0.60 Hz", 0.6f},
        {ids::lforate, " 3.5hz ", 3.5f},
        {ids::envatt, "250", 250.0f},
        {ids::envrel, "1.5 s", 1500.0f},
        {ids::envrel, "1500 ms", 1500.0f},
        {ids::envrel, ".5s", 500.0f},
        {ids::envdepth, "+7 st", 7.0f},
        {ids::envdepth, "-12", -12.0f},
        {ids::lfodepth, "12.5 ST", 12.5f},
        {ids::envsens, "1.5x", 1.5f},
        {ids::envsens, "2 X", 2.0f},
        // Outside the range: its ends.
        {ids::cutL, "50k", 18500.0f},
        {ids::cutL, "5 Hz", 18.0f},
        {ids::resL, "150 %", 1.0f},
        {ids::resL, "-5", 0.0f},
        {ids::level, "+20 dB", 2.0f},
        {ids::drive, "-inf", 0.25f},
        {ids::envdepth, "-100 st", -48.0f},
        {ids::envatt, "10 s", 2000.0f},
        {ids::lforate, "0", 0.05f},
        {ids::envsens, "99999999999999999999999", 6.0f},
        // Choices and switches: item texts in any case, an unambiguous start, the index.
        {ids::engine, "EE", 1.0f},
        {ids::engine, "split", 2.0f},
        {ids::engine, "delta (ee - va)", 3.0f},
        {ids::engine, "VA Core (ZDF)", 0.0f},
        {ids::engine, "3", 3.0f},
        {ids::os, "4x", 1.0f},
        {ids::os, "2X", 0.0f},
        {ids::os, "0", 0.0f},
        {ids::lfowave, "tri", 0.0f},
        {ids::lfowave, "SAW", 3.0f},
        {ids::lfowave, "Ramp (+)", 2.0f},
        {ids::link, "off", 0.0f},
        {ids::link, "On", 1.0f},
        {ids::stereoinv, "yes", 1.0f},
        {ids::stereoinv, "TRUE", 1.0f},
        {ids::vcain, "1", 1.0f},
        {ids::vcain, "y", 1.0f},
        {ids::gatemode, "no", 0.0f},
        {ids::gatemode, "of", 0.0f},
    };

    for (const auto& c : cases)
    {
        auto& param = parameter (p, c.id);
        // Relative above 1: 2e-6 for resonance, about 0.037 for an 18500 Hz cutoff.
        const auto tolerance = 2.0e-6f * std::max (1.0f, std::abs (c.plain));

        // The direct reader and the framework path must both give the expected plain value. The
        // framework path returns a normalised value, which is converted back to plain for the
        // comparison.
        const auto plain = plainValueForText (param, c.text);
        ASSERT_TRUE (plain.has_value()) << c.id << " \"" << c.text << "\"";
        EXPECT_NEAR (*plain, c.plain, tolerance) << c.id << " \"" << c.text << "\"";
        EXPECT_NEAR (param.convertFrom0to1 (param.getValueForText (c.text)), c.plain, tolerance)
            << c.id << " \"" << c.text << "\" through the framework";
    }
}

TEST (TypedText, TextThatIsNoValueKeepsTheCurrentValue)
{
    Qrv7AudioProcessor p;
    namespace ids = ParameterIds;

    struct Case
    {
        const char* id;
        const char* text;
    };
    // Each text fails for its own reason: another parameter's unit (ms for a cutoff, Hz for
    // attack), two dots, an exponent, two signs, a sign or dot with no digit, or a choice index
    // past the last (engine "4"). lfowave "s" and link "o" are starts that fit more than one item.
    const Case cases[] = {
        {ids::cutL, ""},      {ids::cutL, "kHz"},      {ids::cutL, "2 ms"},     {ids::cutL, "1.2.3 kHz"},
        {ids::cutR, "1e3"},   {ids::resL, "abc"},      {ids::resL, "25 % off"}, {ids::envatt, "5 Hz"},
        {ids::envrel, "--5"}, {ids::envdepth, "+"},    {ids::lfodepth, "."},    {ids::envsens, "x"},
        {ids::level, "inf"},  {ids::level, "-inf Hz"}, {ids::drive, "6 dBs"},   {ids::test, "nan"},
        {ids::engine, "xyz"}, {ids::engine, "4"},      {ids::engine, ""},       {ids::lfowave, "s"},
        {ids::os, "8x"},      {ids::link, "o"},        {ids::link, "2"},        {ids::gatemode, "maybe"},
    };

    // Away from the defaults, so that keeping the value differs from falling back to a default.
    const auto start = [] (juce::RangedAudioParameter& param)
    { return param.isDiscrete() ? 1.0f / (float) (param.getNumSteps() - 1) : 0.37f; };
    // Discrete parameters get the normalised value of their second step, 1/(steps-1), which is 1/3
    // for a four-item choice. Continuous ones get 0.37.
    for (const auto* id : ParameterIds::hostOrder)
        parameter (p, id).setValueNotifyingHost (start (parameter (p, id)));

    for (const auto& c : cases)
    {
        auto& param = parameter (p, c.id);
        EXPECT_FALSE (plainValueForText (param, c.text).has_value()) << c.id << " \"" << c.text << "\"";
        // Exact equality with getValue: a rejected text leaves the normalised value unchanged,
        // rather than picking a default or an end.
        EXPECT_EQ (param.getValueForText (c.text), param.getValue()) << c.id << " \"" << c.text << "\"";
    }
}

namespace
{
using UnitWords = std::vector<std::pair<const char*, double>>;

// The typed-text number reader as first written, which indexes the string character by character: the
// expected reading of every short text.
std::optional<double> referenceReading (const juce::String& text, const UnitWords& units)
{
    const auto s = text.trim().toLowerCase();
    const auto isDigit = [&s] (int i) { return i < s.length() && s[i] >= '0' && s[i] <= '9'; };

    // end walks the accepted prefix: an optional sign, digits, then an optional dot with more
    // digits; digits counts both runs. For example, "-.5" gives end 3 with 1 digit, and "+." gives
    // 0 digits and so no reading.
    int end = 0, digits = 0;
    if (s[0] == '+' || s[0] == '-')
        ++end;
    for (; isDigit (end); ++end)
        ++digits;
    if (s[end] == '.')
        for (++end; isDigit (end); ++end)
            ++digits;
    if (digits == 0)
        return std::nullopt;

    // What follows the number, trimmed, must equal one unit word exactly. With the hertz words, "
    // 12 k " leaves "k" and reads 12 × 1000 = 12000, while "1e3" leaves "e3" and reads nothing.
    const auto unit = s.substring (end).trim();
    for (const auto& [word, scale] : units)
        if (unit == word)
            return s.substring (0, end).getDoubleValue() * scale;
    return std::nullopt;
}

std::optional<double> referenceDecibels (const juce::String& text)
{
    auto number = text.trim().toLowerCase();
    // A trailing "db" is dropped with the blanks before it, so "-6.0 dB" leaves "-6.0". "6 dbs"
    // ends in "s" and keeps its letters, which the bare-number reading then refuses.
    if (number.endsWith ("db"))
        number = number.dropLastCharacters (2).trimEnd();
    // "-inf" stands for a gain of exactly zero.
    if (number == "-inf")
        return 0.0;
    // Only a bare number is read, and it is turned from decibels into gain: -6 becomes 10^(-6/20)
    // ≈ 0.501.
    if (const auto db = referenceReading (number, {{"", 1.0}}))
        return std::pow (10.0, *db / 20.0);
    return std::nullopt;
}
} // namespace

TEST (TypedText, ReadersTakeExactlyTheTextsTheyTookBefore)
{
    // Each reader with its unit words; the decibel reader reads its number as a bare one.
    struct Reader
    {
        std::optional<double> (*read) (const juce::String&);
        UnitWords units;
    };
    // An empty unit list marks the decibel reader, which is compared with referenceDecibels
    // instead.
    const Reader readers[] = {
        {readHertz, {{"", 1.0}, {"hz", 1.0}, {"k", 1000.0}, {"khz", 1000.0}}},
        {readPercent, {{"", 0.01}, {"%", 0.01}}},
        {readMultiplier, {{"", 1.0}, {"x", 1.0}}},
        {readMilliseconds, {{"", 1.0}, {"ms", 1.0}, {"s", 1000.0}}},
        {readSemitones, {{"", 1.0}, {"st", 1.0}}},
        {readDecibels, {}},
    };

    // 3000 sevens, used alone, signed with a fraction and kHz, as a fraction with %, and with dB,
    // so long digit runs are read the same way as short ones.
    const std::string digits (3000, '7');
    const juce::String texts[] = {"",
                                  " ",
                                  "+",
                                  "-",
                                  ".",
                                  "+.",
                                  "-.5",
                                  "5.",
                                  "007.250",
                                  "1.2.3",
                                  "1e3",
                                  "--5",
                                  "+-5",
                                  " 12 k ",
                                  "12kHz",
                                  "12 k hz",
                                  "2.5\tMS",
                                  "3 S",
                                  "40 %",
                                  "40%%",
                                  "1.5X",
                                  "-7 st",
                                  "-6.0 dB",
                                  "+3db",
                                  "-INF dB",
                                  "-inf",
                                  "6 dbs",
                                  juce::String::fromUTF8 ("12 \xc2\xb5s"),
                                  juce::String::fromUTF8 ("\xd9\xa1\xd9\xa2"), // Arabic-Indic digits
                                  juce::String::fromUTF8 ("5 \xc3\x9f"),
                                  juce::String::fromUTF8 ("\xef\xbc\x95 hz"), // a full-width 5
                                  digits,
                                  "-" + digits + ".5 khz",
                                  "0." + digits + " %",
                                  digits + " dB"};

    for (const auto& reader : readers)
        for (const auto& text : texts)
        {
            const auto reading = reader.read (text);
            const auto expected =
                reader.units.empty() ? referenceDecibels (text) : referenceReading (text, reader.units);
            // Both must refuse or both must read; only then are the numbers compared, with exact
            // double equality.
            ASSERT_EQ (reading.has_value(), expected.has_value()) << text;
            if (expected.has_value())
                EXPECT_EQ (*reading, *expected) << text;
        }
}

// Reading takes time in proportion to the text's length: a mebibyte of digits is read, and read as
// its number, in a small multiple of 256 times the time of four kibibytes (the square would be 65536).
TEST (TypedText, LongTextIsReadInOnePass)
{
    Qrv7AudioProcessor p;
    const auto zeros = [] (std::size_t n) { return juce::String (std::string (n, '0')); };
    // 2^20 = 1048576 characters.
    constexpr std::size_t mebibyte = 1u << 20;

    // Each float parameter with a unit word and the plain value that "2.5" read in it stands for.
    struct Case
    {
        const char* id;
        const char* unit;
        double withUnit, alone;
    };
    // 10^(2.5/20) ≈ 1.334, the gain that 2.5 dB stands for. Decibel parameters read a bare number
    // in dB too, so both columns hold it.
    const double decibels = std::pow (10.0, 2.5 / 20.0);
    // withUnit is the plain value of "2.5" followed by the unit; alone is that of the bare "2.5".
    // Only cutL and envatt differ, because "khz" and "s" scale by 1000.
    const Case cases[] = {
        {ParameterIds::cutL, " khz", 2500.0, 2.5},
        {ParameterIds::resL, "%", 0.025, 0.025},
        {ParameterIds::cutR, "Hz", 2.5, 2.5},
        {ParameterIds::resR, " %", 0.025, 0.025},
        {ParameterIds::envsens, "x", 2.5, 2.5},
        {ParameterIds::envatt, " s", 2500.0, 2.5},
        {ParameterIds::envrel, "ms", 2.5, 2.5},
        {ParameterIds::envdepth, " st", 2.5, 2.5},
        {ParameterIds::lfodepth, "ST", 2.5, 2.5},
        {ParameterIds::lforate, " hz", 2.5, 2.5},
        {ParameterIds::drive, " dB", decibels, decibels},
        {ParameterIds::mix, "%", 0.025, 0.025},
        {ParameterIds::test, "db", decibels, decibels},
        {ParameterIds::level, " db", decibels, decibels},
    };

    // The normalised value read, or -1 for none.
    const auto normalisedFor = [&p] (const char* id, const juce::String& text)
    { return Qrv7AudioProcessor::normalisedValueForText (parameter (p, id), text).value_or (-1.0f); };

    // The time of reading zeros and then "2.5" in every float parameter, the shortest of a few runs.
    const auto secondsFor = [&] (std::size_t length, int runs)
    {
        const auto text = zeros (length) + "2.5";
        // Starts far above any real timing, so the first run sets it.
        double best = 1.0e9;
        for (int run = 0; run < runs; ++run)
        {
            const auto start = std::chrono::steady_clock::now();
            for (const auto& c : cases)
                (void) normalisedFor (c.id, text);
            // Keeping the shortest run lessens the effect of timer and scheduling noise.
            best = std::min (best, std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        }
        return best;
    };
    // The two texts differ 256-fold in length. The bound of 4096 × shortTime allows 16 times the
    // linear ratio, yet stays far below the quadratic 65536.
    const double shortTime = secondsFor (4096, 5), longTime = secondsFor (mebibyte, 2);
    EXPECT_LT (longTime, 4096.0 * shortTime) << shortTime << " s for 4 KiB, " << longTime << " s for 1 MiB";

    // No text of this length is one the parameter shows, so each reads as its plain value in the range.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto& param = parameter (p, c.id);
        const auto& range = param.getNormalisableRange();
        // The expected normalised value of a reading: clamped into the range in double, narrowed
        // to float, then normalised. cutR's 2.5 Hz, for example, is clamped up to the range start
        // of 18.
        const auto expected = [&] (double reading)
        {
            return param.convertTo0to1 (static_cast<float> (
                juce::jlimit (static_cast<double> (range.start), static_cast<double> (range.end), reading)));
        };

        // Leading zeros do not change the number: a mebibyte of them followed by "2.5" still reads
        // as 2.5.
        EXPECT_EQ (normalisedFor (c.id, zeros (mebibyte) + "2.5"), expected (c.alone));
        EXPECT_EQ (normalisedFor (c.id, zeros (mebibyte) + "2.5" + c.unit), expected (c.withUnit));
        // Zeros after the fraction leave 2.5, which is then scaled by the unit.
        EXPECT_EQ (normalisedFor (c.id, "2.5" + zeros (mebibyte) + c.unit), expected (c.withUnit));
        // A mebibyte of nines lies far above every range and clamps to the top, normalised 1; the
        // negative one clamps to the start, normalised 0.
        EXPECT_EQ (normalisedFor (c.id, juce::String (std::string (mebibyte, '9'))), 1.0f);
        EXPECT_EQ (normalisedFor (c.id, "-" + juce::String (std::string (mebibyte, '9')) + c.unit), 0.0f);
        // An unknown unit after a long number is still rejected, giving -1.
        EXPECT_EQ (normalisedFor (c.id, zeros (mebibyte) + "2.5 furlongs"), -1.0f);
    }

    // A choice or a switch reads no such text.
    for (const auto* id : {ParameterIds::engine, ParameterIds::link})
        EXPECT_EQ (normalisedFor (id, zeros (mebibyte) + "1"), -1.0f) << id;
}
