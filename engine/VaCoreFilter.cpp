/*
 * Turns one call's raw arguments into settled per-sample settings, sends them to the model routine
 * chosen by modelType, and answers any non-finite result with a full reset and 0. settleSampleWith
 * fixes the working rate, input, resonance and tolerance, and runs the cutoff through
 * compensateCutoffWith before the final limit to 0.45 of the rate. processSamplePair runs both
 * channels as two lanes only when both filters use a dual-biquad type; otherwise it calls
 * processSample once per filter. The Maths template parameter chooses the maths that both the
 * settling and the compensation use.
 */
#include "VaCoreFilter.h"
#include "EngineMaths.h"
#include "SolveMaths.h"

#include <algorithm>
#include <cmath>

namespace
{
using engineMaths::clampSymmetric;
using engineMaths::pi;

// The three types that share the dual-biquad route and one cutoff compensation; processSamplePair
// pairs the channels only when both filters hold one of them.
bool isDualBiquad (VaModelType modelType)
{
    return modelType == VaModelType::vcfDirect || modelType == VaModelType::vcfVcaIn ||
           modelType == VaModelType::vcfDirectAlt;
}

// Pre-warped coefficients of the four loop stages: spread by -1.5t, -0.5t, +0.5t, +1.5t around fc and
// wobbling with the drift.
void computeStageCoeffs (double fc, double t, double sr, double driftPhase, double (&stageCoeffs)[4])
{
    // Stage i is offset from fc by (i - 1.5) * t plus a drift wobble. With the left tolerance, t =
    // 0.08 * 0.025 = 0.002, so stage 0 sits near fc * 0.997, give or take 0.12 * 0.002.
    for (int i = 0; i < 4; ++i)
    {
        double w = fc * (1.0 + (i - 1.5) * t + 0.12 * t * std::sin (1.7 * i + driftPhase));
        if (w > 0.46 * sr)
            w = 0.46 * sr;
        else if (w < 5.0)
            w = 5.0;

        // Bilinear pre-warp of each stage frequency, which is first held to 5 Hz to 0.46 of the
        // rate; the coefficient is then held to 1e-5 to 16.
        double g = std::tan (pi * w / sr);
        if (g > 16.0)
            g = 16.0;
        else if (g < 1e-5)
            g = 1e-5;
        stageCoeffs[i] = g;
    }
}
} // namespace

VaCoreFilter::SampleSettings VaCoreFilter::settleSample (double input, double cutoffHz, double resonance,
                                                         double sampleRate) const
{
    return settleSampleWith<lanes::ExactMaths> (input, cutoffHz, resonance, sampleRate);
}

template <typename Maths>
VaCoreFilter::SampleSettings VaCoreFilter::settleSampleWith (double input, double cutoffHz, double resonance,
                                                             double sampleRate) const
{
    SampleSettings s;
    // A non-finite rate becomes 48000 and any rate below 1000 becomes 1000, so 500 Hz runs as 1000
    // Hz.
    const double sr = std::max (1000.0, std::isfinite (sampleRate) ? sampleRate : 48000.0);
    s.sampleRate = sr;

    // A non-finite cutoff falls back to 1000 Hz and is held to 5 to 35000 Hz before compensation.
    double cutoff = std::isfinite (cutoffHz) ? cutoffHz : 1000.0;
    if (cutoff > 35000.0)
        cutoff = 35000.0;
    else if (cutoff < 5.0)
        cutoff = 5.0;

    // A non-finite resonance counts as 0; a non-finite input becomes silence rather than passing
    // NaN into the model states.
    s.resonance = std::clamp (std::isfinite (resonance) ? resonance : 0.0, 0.0, 1.0);
    s.input = std::isfinite (input) ? clampSymmetric (input, 16.0) : 0.0;

    double fc = compensateCutoffWith<Maths> (modelType, cutoff, modelVariant);
    // The limit is applied after compensation, so it is taken against the working rate: at 48000
    // Hz no cutoff passes 21600 Hz.
    if (fc > 0.45 * sr)
        fc = 0.45 * sr;
    else if (fc < 5.0)
        fc = 5.0;
    s.cutoffHz = fc;

    // The channel tolerance is scaled to a fraction: 0.08 gives 0.002 and 0.16 gives 0.004.
    s.scaledTolerance = tolerance * 0.025;
    return s;
}

double VaCoreFilter::processSample (double input, double cutoffHz, double resonance, double sampleRate,
                                    double driftPhase)
{
    // The one-channel route always settles with the exact maths, which is the reference the paired
    // route is measured against.
    const SampleSettings settings = settleSample (input, cutoffHz, resonance, sampleRate);
    const double sr = settings.sampleRate;
    const double x = settings.input;
    const double fc = settings.cutoffHz;
    const double q = settings.resonance;
    const double t = settings.scaledTolerance;

    double result = 0.0;
    double stageCoeffs[4] = {};
    // Only the four-stage loop models take precomputed stage coefficients; the other models
    // receive fc, t and the drift phase and derive their own.
    switch (modelType)
    {
        case VaModelType::tanhLadder:
            computeStageCoeffs (fc, t, sr, driftPhase, stageCoeffs);
            result = processTanhLadder (x, q, stageCoeffs, sr);
            break;
        case VaModelType::otaCascade:
        case VaModelType::otaCascadeWide:
            computeStageCoeffs (fc, t, sr, driftPhase, stageCoeffs);
            result = processOtaCascade (x, q, stageCoeffs, sr, false);
            break;
        case VaModelType::otaCascadeAcCoupled:
            computeStageCoeffs (fc, t, sr, driftPhase, stageCoeffs);
            result = processOtaCascade (x, q, stageCoeffs, sr, true);
            break;
        case VaModelType::diodeDampedLoop:
            result = processDiodeDampedLoop (x, q, fc, sr, t, driftPhase);
            break;
        case VaModelType::tanhLadderWideRail:
            computeStageCoeffs (fc, t, sr, driftPhase, stageCoeffs);
            result = processTanhLadderWideRail (x, q, stageCoeffs, sr);
            break;
        case VaModelType::vcfDirect:
        case VaModelType::vcfDirectAlt:
            result = processDualBiquad (x, q, fc, sr, t, driftPhase, false);
            break;
        case VaModelType::vcfVcaIn:
            result = processDualBiquad (x, q, fc, sr, t, driftPhase, true);
            break;
        case VaModelType::otaSectionsVca:
        case VaModelType::otaSections:
        case VaModelType::otaSectionsScaled:
            result = processOtaSectionPair (x, q, fc, sr, t, driftPhase);
            break;
        case VaModelType::otaFourPole:
        case VaModelType::otaFourPoleAlt:
        case VaModelType::otaFourPoleAlt2:
            result = processOtaFourPole (x, q, fc, sr, t, driftPhase);
            break;
        default:
            // A value outside the named types runs as the OTA cascade, its cutoff left uncompensated.
            computeStageCoeffs (fc, t, sr, driftPhase, stageCoeffs);
            result = processOtaCascade (x, q, stageCoeffs, sr, false);
            break;
    }

    // A non-finite result clears every state of every model, so the next sample starts from
    // silence instead of carrying NaN forward.
    if (!std::isfinite (result))
    {
        reset();
        return 0.0;
    }
    return result;
}

template <typename Maths>
void VaCoreFilter::processSamplePair (VaCoreFilter& left, VaCoreFilter& right, const double (&input)[2],
                                      const double (&cutoffHz)[2], const double (&resonance)[2], double sampleRate,
                                      double driftPhase, double (&out)[2])
{
    VaCoreFilter* const filters[2] = {&left, &right};
    // A mixed pair, or any pair of non-dual-biquad types, falls back to two independent
    // processSample calls with identical results.
    if (!isDualBiquad (left.modelType) || !isDualBiquad (right.modelType))
    {
        for (int i = 0; i < 2; ++i)
            out[i] = filters[i]->processSample (input[i], cutoffHz[i], resonance[i], sampleRate, driftPhase);
        return;
    }

    // Each filter is settled with the chosen maths, so with ShippedMaths its compensated cutoff
    // can differ from processSample's by rounding.
    SampleSettings settings[2];
    for (int i = 0; i < 2; ++i)
        settings[i] = filters[i]->settleSampleWith<Maths> (input[i], cutoffHz[i], resonance[i], sampleRate);
    processDualBiquadPair<Maths> (left, right, settings, driftPhase, out);

    // As processSample: a non-finite result resets its filter and gives 0.
    for (int i = 0; i < 2; ++i)
    {
        if (!std::isfinite (out[i]))
        {
            filters[i]->reset();
            out[i] = 0.0;
        }
    }
}

// Both maths are instantiated: ShippedMaths for the stereo core's paired engine, ExactMaths for
// matching processSample bit for bit.
template void VaCoreFilter::processSamplePair<lanes::ExactMaths> (VaCoreFilter&, VaCoreFilter&, const double (&)[2],
                                                                  const double (&)[2], const double (&)[2], double,
                                                                  double, double (&)[2]);
template void VaCoreFilter::processSamplePair<lanes::ShippedMaths> (VaCoreFilter&, VaCoreFilter&, const double (&)[2],
                                                                    const double (&)[2], const double (&)[2], double,
                                                                    double, double (&)[2]);

// Every state of every model is cleared, whichever model is running; noiseState, tolerance,
// vcaGain, modelType and the input-section settings are left as they are.
void VaCoreFilter::reset()
{
    std::fill_n (ladderStates, 4, 0.0);
    std::fill_n (wideRailLadderStates, 4, 0.0);
    std::fill_n (cascadeStates, 4, 0.0);
    std::fill_n (sectionStates, 4, 0.0);
    std::fill_n (fourPoleIntegratorStates, 4, 0.0);
    std::fill_n (fourPoleNodeVoltages, 4, 0.0);
    std::fill_n (fourPoleDcBlockers, 4, 0.0);
    std::fill_n (diodeLoopStates, 2, 0.0);
    std::fill_n (diodeLoopVoltages, 2, 0.0);
    std::fill_n (sectionOutputs, 2, 0.0);
    ladderFeedbackLowpassState = 0.0;
    ladderOutputLowpassState = 0.0;
    wideRailDcBlockState = 0.0;
    couplingState = 0.0;
    cascadeFeedbackLowpassState = 0.0;
    cascadeDcBlockState = 0.0;
    ladderLastOutput = 0.0;
    wideRailLastOutput = 0.0;
    cascadeLastOutput = 0.0;
    inputSectionState = OtaSectionState{};
    mainSectionState = OtaSectionState{};
    std::fill_n (vcaOutputFilterStates, 3, 0.0);
    trackingLowpassState = 0.0;
    // The sample counter starts again at 0 along with the states.
    sampleCounter = 0;
}

template VaCoreFilter::SampleSettings VaCoreFilter::settleSampleWith<lanes::ExactMaths> (double, double, double,
                                                                                         double) const;
template VaCoreFilter::SampleSettings VaCoreFilter::settleSampleWith<lanes::ShippedMaths> (double, double, double,
                                                                                           double) const;

double VaCoreFilter::compensateCutoff (VaModelType modelType, double cutoffHz, bool modelVariant)
{
    return compensateCutoffWith<lanes::ExactMaths> (modelType, cutoffHz, modelVariant);
}

template <typename Maths>
double VaCoreFilter::compensateCutoffWith (VaModelType modelType, double cutoffHz, bool modelVariant)
{
    // The same 5 to 35000 Hz limit as settleSampleWith, so direct callers of compensateCutoff get
    // it too.
    double x = cutoffHz;
    if (x > 35000.0)
        x = 35000.0;
    else if (x < 5.0)
        x = 5.0;

    // x / (1 + (x/b)^n)^(1/n): transparent well below the corner b, bending towards it above.
    const auto bend = [x] (double corner, double order, double inverseOrder)
    { return x / std::pow (1.0 + std::pow (x / corner, order), inverseOrder); };

    switch (modelType)
    {
        case VaModelType::otaCascade:
            return bend (modelVariant ? 25000.0 : 11500.0, 3.5, 0.2857142857142857);
        case VaModelType::otaCascadeAcCoupled:
            return bend (modelVariant ? 27500.0 : 12600.0, 3.5, 0.2857142857142857);
        case VaModelType::otaCascadeWide:
            return bend (25000.0, 3.5, 0.2857142857142857);
        case VaModelType::vcfDirect:
        case VaModelType::vcfVcaIn:
        case VaModelType::vcfDirectAlt:
        {
            // Order 4 worked out by two squarings and Maths::fourthRoot; at x = 26613.44 the
            // result is x / 2^0.25 ≈ 22379 Hz.
            const double ratio = x / 26613.44;
            const double squared = ratio * ratio;
            return x / Maths::fourthRoot (1.0 + squared * squared);
        }
        case VaModelType::otaSectionsVca:
        case VaModelType::otaSections:
            return bend (15250.0, 3.2, 0.3125);
        case VaModelType::otaSectionsScaled:
            return bend (17800.0, 3.2, 0.3125);
        case VaModelType::otaFourPole:
        case VaModelType::otaFourPoleAlt:
        case VaModelType::otaFourPoleAlt2:
            return bend (24500.0, 3.6, 0.2777777777777778);
        // tanhLadder, diodeDampedLoop, tanhLadderWideRail and any unnamed value keep the limited
        // cutoff unbent.
        default:
            return x;
    }
}

// Both instantiations back settleSampleWith, with ExactMaths also serving compensateCutoff.
template double VaCoreFilter::compensateCutoffWith<lanes::ExactMaths> (VaModelType, double, bool);
template double VaCoreFilter::compensateCutoffWith<lanes::ShippedMaths> (VaModelType, double, bool);
