// Four-stage feedback models of the virtual-analogue filter: four one-pole stages in series inside a global
// resonance loop, solved without a unit delay. An outer Newton iteration looks for the output that, fed back
// through the loop, reproduces itself; each evaluation solves every stage by its own Newton iteration.

#include "EngineMaths.h"
#include "VaCoreFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
using engineMaths::clampSymmetric;
using engineMaths::pi;
using engineMaths::sameValue;

// Trapezoidal one-pole coefficient w / (1 + w) for the pre-warped w = tan (pi f / sr).
double onePoleCoeff (double w)
{
    return w / (1.0 + w);
}

// Soft clip towards the limit: unchanged up to the knee at 0.78 of the limit, then a tanh into the rest.
double softClip (double value, double limit, double& slope)
{
    const double knee = 0.78 * limit;
    const double width = limit - knee;
    const double magnitude = std::abs (value);
    if (magnitude <= knee)
    {
        slope = 1.0;
        return value;
    }
    const double c = std::tanh ((magnitude - knee) / width);
    slope = 1.0 - c * c;
    const double clipped = knee + width * c;
    return value < 0.0 ? -clipped : clipped;
}

// Outer iteration on the output sample x, which is also the signal fed back. evaluate (x) gives the model's
// output for x and its derivative; the result is the evaluation at the final x.
template <typename Evaluate>
VaCoreFilter::FourStageEvaluation solveFourStageLoop (double lastOutput, double stepLimit, double estimateLimit,
                                                      const Evaluate& evaluate)
{
    double x = lastOutput;
    VaCoreFilter::FourStageEvaluation e;
    bool evaluatedAtX = false;
    for (int evaluation = 0; evaluation < 10; ++evaluation)
    {
        e = evaluate (x);
        const double F = x - e.output;
        const double D = 1.0 - e.slope;

        double step = 0.0;
        if (!std::isfinite (D) || std::abs (D) <= 0.05)
            step = clampSymmetric (0.5 * F, 0.5);
        else
            step = clampSymmetric (F / D, stepLimit);

        const double next = clampSymmetric (x - step, estimateLimit);
        // An estimate that did not move would only repeat this evaluation, up to and including the final one.
        evaluatedAtX = sameValue (next, x);
        x = next;
        if ((std::abs (F) < 1e-9 && std::abs (step) < 1e-9) || evaluatedAtX)
            break;
    }
    return evaluatedAtX ? e : evaluate (x);
}

// One tanh ladder stage settles at the u that solves u + g tanh (u) = g d + s. The sensitivity factor is
// g (1 - d^2) / (g (1 - tanh^2 u) + 1): du/dd times the slope of the tanh that formed the drive d.
double solveLadderStage (double g, double state, double drive, double& sensitivity)
{
    const double T = g * drive + state;
    double u = T > 2.2 ? T - g : (T < -2.2 ? T + g : T / (g + 1.0));
    double th = 0.0;
    bool tanhAtU = false;
    for (int iteration = 0; iteration < 6; ++iteration)
    {
        th = std::tanh (u);
        const double step = (g * th + u - T) / (g * (1.0 - th * th) + 1.0);
        const double next = u - step;
        tanhAtU = sameValue (next, u);
        u = next;
        if (std::abs (step) < 1e-11 || tanhAtU)
            break;
    }
    if (!tanhAtU)
        th = std::tanh (u);
    sensitivity = g * (1.0 - drive * drive) / (g * (1.0 - th * th) + 1.0);
    return u;
}

// The four ladder stages from the first stage's drive; each later stage is driven by tanh of the previous
// stage's value shifted by the mismatch offset (-2t, +2t, -2t). Returns the product of the sensitivities.
double solveLadderStages (const double (&states)[4], const double (&stageCoeffs)[4], double firstDrive, double offset,
                          double (&stageValues)[4])
{
    double drive = firstDrive;
    double product = 1.0;
    for (int i = 0; i < 4; ++i)
    {
        double sensitivity = 0.0;
        stageValues[i] = solveLadderStage (stageCoeffs[i], states[i], drive, sensitivity);
        product = i == 0 ? sensitivity : product * sensitivity;
        if (i < 3)
            drive = std::tanh (i == 1 ? stageValues[i] + 2.0 * offset : stageValues[i] - 2.0 * offset);
    }
    return product;
}

// One asymmetric OTA integrator stage: w = s + 2.95 g sigma tanh ((v - w) / (2.95 sigma)), whose current limit
// is 2.95 (1 + m) when charging and 2.95 (1 - m) when discharging. Solved for u = (v - w) / 2.95.
double solveCascadeStage (double input, double state, double g, double asymmetry, double& sensitivity)
{
    const double T = (input - state) / 2.95;
    double u = T / (g + 1.0);
    double sigma = 0.0, tau = 0.0;
    bool tanhAtU = false;
    for (int iteration = 0; iteration < 6; ++iteration)
    {
        sigma = u >= 0.0 ? 1.0 + asymmetry : 1.0 - asymmetry;
        tau = std::tanh (u / sigma);
        const double step = (g * sigma * tau + u - T) / (g * (1.0 - tau * tau) + 1.0);
        const double next = u - step;
        tanhAtU = sameValue (next, u);
        u = next;
        if (std::abs (step) < 1e-11 || tanhAtU)
            break;
    }
    if (!tanhAtU)
    {
        sigma = u >= 0.0 ? 1.0 + asymmetry : 1.0 - asymmetry;
        tau = std::tanh (u / sigma);
    }
    sensitivity = g * (1.0 - tau * tau) / (g * (1.0 - tau * tau) + 1.0);
    return input - 2.95 * u;
}

// Feedback shelf: the fed-back signal is lifted above the low-pass corner by the shelf amount.
double feedbackWithShelf (double trial, double lowpassState, const VaCoreFilter::FourStageLoop& loop, double& lowpass)
{
    lowpass = lowpassState + loop.feedbackLowpassCoeff * (trial - lowpassState);
    return trial + loop.shelf * (trial - lowpass);
}

// Low-pass inside the feedback shelf: corner 0.42 sr up to 84.9 kHz; the shelf is 0 until that corner
// passes 21.22 kHz (sample rates up to about 50.5 kHz).
void setFeedbackShelf (VaCoreFilter::FourStageLoop& loop, double sr)
{
    const double corner = std::min (0.42 * sr, 84900.0);
    loop.feedbackLowpassCoeff = onePoleCoeff (std::tan (pi * corner / sr));
    loop.shelf = std::max (corner / 21220.0 - 1.0, 0.0);
}

void copyStageCoeffs (const double (&from)[4], double (&to)[4])
{
    std::copy (from, from + 4, to);
}

void updateStates (double (&states)[4], const double (&values)[4])
{
    for (int i = 0; i < 4; ++i)
        states[i] = clampSymmetric (2.0 * values[i] - states[i], 12.0);
}
} // namespace

double resonanceLaw (std::int32_t law, double resonance)
{
    const double r = std::clamp (resonance, 0.0, 1.0);
    switch (law)
    {
        case 0:
            return 6.643 * r / (1.0 + 0.657 * r * (1.0 - r));
        case 1:
        case 5:
            return 6.585 * r / (1.0 + 0.657 * r * (1.0 - r));
        case 4:
            return 7.27 * r / (1.0 + 3.9526 * r * (1.0 - r));
        default:
            return 7.82 * r / (1.0 + 3.9526 * r * (1.0 - r));
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Per-sample constants

VaCoreFilter::FourStageLoop VaCoreFilter::tanhLadderLoop (double resonance, const double (&stageCoeffs)[4],
                                                          double sampleRate) const
{
    const double sr = sampleRate;
    FourStageLoop loop;
    copyStageCoeffs (stageCoeffs, loop.stageCoeffs);
    loop.feedbackGain = resonanceLaw (0, resonance);
    setFeedbackShelf (loop, sr);
    // Output low-pass at 0.45 sr, at most 105.75 kHz.
    const double outputCorner = std::min (0.45 * sr, 105750.0);
    loop.outputCoeff = onePoleCoeff (std::tan (pi * outputCorner / sr));
    loop.stageOffset = tolerance * 0.025;
    return loop;
}

VaCoreFilter::FourStageLoop VaCoreFilter::tanhLadderWideRailLoop (double resonance, const double (&stageCoeffs)[4],
                                                                  double sampleRate) const
{
    FourStageLoop loop;
    copyStageCoeffs (stageCoeffs, loop.stageCoeffs);
    loop.feedbackGain = resonanceLaw (4, resonance);
    // Output DC blocker at 14.87 Hz (46.71548275888022 is pi * 14.87).
    loop.outputCoeff = onePoleCoeff (std::tan (46.71548275888022 / sampleRate));
    loop.stageOffset = tolerance * 0.015;
    return loop;
}

VaCoreFilter::FourStageLoop VaCoreFilter::otaCascadeLoop (double resonance, const double (&stageCoeffs)[4],
                                                          double sampleRate, bool acCoupled) const
{
    FourStageLoop loop;
    copyStageCoeffs (stageCoeffs, loop.stageCoeffs);
    loop.stageCoeffs[0] = std::min (16.0, 1.0179 * stageCoeffs[0]);
    loop.inputGain = acCoupled ? 0.28 : 0.212;
    loop.feedbackGain = resonanceLaw (acCoupled ? 2 : 1, resonance);
    setFeedbackShelf (loop, sampleRate);
    if (acCoupled)
        loop.shelf = 0.0;
    // Output DC blocker at 0.63 Hz (1.9792033717615696 is pi * 0.63).
    loop.outputCoeff = onePoleCoeff (std::tan (1.9792033717615696 / sampleRate));
    const double spread = tolerance * 0.055 + 0.025;
    loop.asymmetries[0] = 0.5 * spread;
    loop.asymmetries[1] = -0.5 * spread;
    loop.asymmetries[2] = 0.5 * spread;
    loop.asymmetries[3] = spread;
    loop.acCoupled = acCoupled;
    return loop;
}

// ---------------------------------------------------------------------------------------------------------------
// Evaluations at a trial output

VaCoreFilter::FourStageEvaluation VaCoreFilter::evaluateTanhLadder (double trial, double input,
                                                                    const FourStageLoop& loop) const
{
    FourStageEvaluation e;
    const double k = loop.feedbackGain;
    const double a1 = loop.feedbackLowpassCoeff;
    const double a2 = loop.outputCoeff;
    const double offset = loop.stageOffset;

    const double fb = feedbackWithShelf (trial, ladderFeedbackLowpassState, loop, e.feedbackLowpass);

    // Input pair: 16 tanh (0.198 (in - k fb) / 16) into the first stage's tanh.
    const double c0 = std::tanh (0.0625 * 0.198 * (input - k * fb));
    const double firstDrive = std::tanh (16.0 * c0 + offset);
    const double P = solveLadderStages (ladderStates, loop.stageCoeffs, firstDrive, offset, e.stageValues);

    // Output buffer: 5.32 tanh ((u4 + t) / (0.198 * 5.32)) into a low-pass, then the 2.7 soft clip.
    const double X = std::tanh ((e.stageValues[3] + offset) * 5.05050505050505 / 5.32);
    const double so = ladderOutputLowpassState;
    e.outputFilter = so + a2 * (5.32 * X - so);
    double slope = 0.0;
    e.output = softClip (e.outputFilter, 2.7, slope);

    e.slope = (1.0 - X * X) * 5.05050505050505 * a2 * slope * P *
              (-(1.0 - c0 * c0) * (1.0 + loop.shelf * (1.0 - a1)) * 0.198 * k);
    return e;
}

VaCoreFilter::FourStageEvaluation VaCoreFilter::evaluateTanhLadderWideRail (double trial, double input,
                                                                            const FourStageLoop& loop) const
{
    FourStageEvaluation e;
    const double k = loop.feedbackGain;
    const double aDc = loop.outputCoeff;
    const double offset = loop.stageOffset;

    // Input pair: 4.95 tanh (0.234 (in - k x) / 4.95), no feedback shelf.
    const double c0 = std::tanh (0.234 * (input - k * trial) / 4.95);
    const double firstDrive = std::tanh (4.95 * c0 + offset);
    const double P = solveLadderStages (wideRailLadderStates, loop.stageCoeffs, firstDrive, offset, e.stageValues);

    // Output: (u4 + t) / 0.234, DC-blocked at 14.87 Hz, then the 13.5 soft clip.
    const double V = (e.stageValues[3] + offset) * 4.273504273504273;
    const double sd = wideRailDcBlockState;
    e.outputFilter = sd + aDc * (V - sd);
    double slope = 0.0;
    e.output = softClip (V - e.outputFilter, 13.5, slope);

    e.slope = (1.0 - aDc) * 4.273504273504273 * slope * P * (-(1.0 - c0 * c0) * 0.234 * k);
    return e;
}

VaCoreFilter::FourStageEvaluation VaCoreFilter::evaluateOtaCascade (double trial, double input,
                                                                    const FourStageLoop& loop) const
{
    FourStageEvaluation e;
    const double k = loop.feedbackGain;
    const double gain = loop.inputGain;

    const double fb = feedbackWithShelf (trial, cascadeFeedbackLowpassState, loop, e.feedbackLowpass);

    // Input OTA: 3.1 tanh (e (in - k fb)) drives the first integrator.
    const double c0 = std::tanh (gain * (input - k * fb));
    double v = 3.1 * c0;
    double P = 1.0;
    for (int i = 0; i < 4; ++i)
    {
        double sensitivity = 0.0;
        v = solveCascadeStage (v, cascadeStates[i], loop.stageCoeffs[i], loop.asymmetries[i], sensitivity);
        e.stageValues[i] = v;
        P = i == 0 ? sensitivity : P * sensitivity;
    }

    const double o = e.stageValues[3] / (3.1 * gain);
    double slope = 0.0;
    if (loop.acCoupled)
    {
        // DC blocker at 0.63 Hz, no clip.
        const double sc = cascadeDcBlockState;
        e.outputFilter = sc + loop.outputCoeff * (o - sc);
        e.output = o - e.outputFilter;
        slope = 1.0 - loop.outputCoeff;
    }
    else
    {
        // The output swings further up than down.
        e.output = softClip (o, o >= 0.0 ? 2.7 : 2.5, slope);
    }

    e.slope = slope * P * (-3.1 * (1.0 - c0 * c0) * gain * k * (1.0 + loop.shelf * (1.0 - loop.feedbackLowpassCoeff))) /
              (3.1 * gain);
    return e;
}

// ---------------------------------------------------------------------------------------------------------------
// Per-sample routines

double VaCoreFilter::processTanhLadder (double input, double resonance, const double (&stageCoeffs)[4],
                                        double sampleRate)
{
    const FourStageLoop loop = tanhLadderLoop (resonance, stageCoeffs, sampleRate);
    const FourStageEvaluation e = solveFourStageLoop (
        ladderLastOutput, 1.5, 4.0, [&] (double trial) { return evaluateTanhLadder (trial, input, loop); });

    updateStates (ladderStates, e.stageValues);
    ladderFeedbackLowpassState = clampSymmetric (2.0 * e.feedbackLowpass - ladderFeedbackLowpassState, 12.0);
    ladderOutputLowpassState = clampSymmetric (2.0 * e.outputFilter - ladderOutputLowpassState, 12.0);
    ladderLastOutput = e.output;
    return e.output;
}

double VaCoreFilter::processTanhLadderWideRail (double input, double resonance, const double (&stageCoeffs)[4],
                                                double sampleRate)
{
    const FourStageLoop loop = tanhLadderWideRailLoop (resonance, stageCoeffs, sampleRate);
    const FourStageEvaluation e = solveFourStageLoop (
        wideRailLastOutput, 2.0, 14.0, [&] (double trial) { return evaluateTanhLadderWideRail (trial, input, loop); });

    updateStates (wideRailLadderStates, e.stageValues);
    wideRailDcBlockState = clampSymmetric (2.0 * e.outputFilter - wideRailDcBlockState, 16.0);
    wideRailLastOutput = e.output;
    return e.output;
}

double VaCoreFilter::processOtaCascade (double input, double resonance, const double (&stageCoeffs)[4],
                                        double sampleRate, bool acCoupled)
{
    const FourStageLoop loop = otaCascadeLoop (resonance, stageCoeffs, sampleRate, acCoupled);
    const FourStageEvaluation e = solveFourStageLoop (
        cascadeLastOutput, 2.0, 8.0, [&] (double trial) { return evaluateOtaCascade (trial, input, loop); });

    updateStates (cascadeStates, e.stageValues);
    if (acCoupled)
        cascadeDcBlockState = clampSymmetric (2.0 * e.outputFilter - cascadeDcBlockState, 12.0);
    else
        cascadeFeedbackLowpassState = clampSymmetric (2.0 * e.feedbackLowpass - cascadeFeedbackLowpassState, 12.0);
    cascadeLastOutput = e.output;
    return e.output;
}
