#include "VaCoreFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.141592653589793;

// Resonance tap to loop voltage: the tap is scaled by 1/0.5222 into the limiter and back by 0.5222.
constexpr double feedbackLimiterScale = 1.9149751053236308;

double clampSymmetric (double value, double limit)
{
    return std::clamp (value, -limit, limit);
}

// Same value with the same sign of zero: a solve repeated at b gives exactly what it gave at a.
bool sameValue (double a, double b)
{
    return a == b && std::signbit (a) == std::signbit (b);
}

// tanh with its argument kept within +-12, as every limiter of the model takes it.
double limitedTanh (double argument)
{
    return std::tanh (clampSymmetric (argument, 12.0));
}

// Pre-warped coefficients of the four loop stages: spread by -1.5t, -0.5t, +0.5t, +1.5t around fc and
// wobbling with the drift.
void computeStageCoeffs (double fc, double t, double sr, double driftPhase, double (&stageCoeffs)[4])
{
    for (int i = 0; i < 4; ++i)
    {
        double w = fc * (1.0 + (i - 1.5) * t + 0.12 * t * std::sin (1.7 * i + driftPhase));
        if (w > 0.46 * sr)
            w = 0.46 * sr;
        else if (w < 5.0)
            w = 5.0;

        double g = std::tan (pi * w / sr);
        if (g > 16.0)
            g = 16.0;
        else if (g < 1e-5)
            g = 1e-5;
        stageCoeffs[i] = g;
    }
}
} // namespace

double VaCoreFilter::processSample (double input, double cutoffHz, double resonance, double sampleRate,
                                    double driftPhase)
{
    const double sr = std::max (1000.0, std::isfinite (sampleRate) ? sampleRate : 48000.0);

    double cutoff = std::isfinite (cutoffHz) ? cutoffHz : 1000.0;
    if (cutoff > 35000.0)
        cutoff = 35000.0;
    else if (cutoff < 5.0)
        cutoff = 5.0;

    const double q = std::clamp (std::isfinite (resonance) ? resonance : 0.0, 0.0, 1.0);
    const double x = std::isfinite (input) ? clampSymmetric (input, 16.0) : 0.0;

    double fc = compensateCutoff (modelType, cutoff, modelVariant);
    if (fc > 0.45 * sr)
        fc = 0.45 * sr;
    else if (fc < 5.0)
        fc = 5.0;

    const double t = tolerance * 0.025;

    double result = 0.0;
    double stageCoeffs[4] = {};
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

    if (!std::isfinite (result))
    {
        reset();
        return 0.0;
    }
    return result;
}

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
    sampleCounter = 0;
}

double VaCoreFilter::compensateCutoff (VaModelType modelType, double cutoffHz, bool modelVariant)
{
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
            const double ratio = x / 26613.44;
            const double squared = ratio * ratio;
            return x / std::pow (1.0 + squared * squared, 0.25);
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
        default:
            return x;
    }
}

double VaCoreFilter::processDualBiquad (double input, double resonance, double cutoffHz, double sampleRate,
                                        double scaledTolerance, double driftPhase, bool vcaStage)
{
    const double sr = sampleRate;

    // Input coupling capacitor: a trapezoidal one-pole high-pass at 1.5915 Hz (0.1 s time constant).
    const double corner = std::min (0.4 * sr, 1.5915);
    const double gc = std::tan (pi * corner / sr);
    const double s = couplingState;
    const double lp = gc / (1.0 + gc) * (input - s) + s;
    couplingState = clampSymmetric (2.0 * lp - s, 16.0);
    const double x = clampSymmetric (input - lp, 9.75);

    double g = std::tan (pi * cutoffHz / sr);
    if (g > 14.0)
        g = 14.0;
    else if (g < 0.00001)
        g = 0.00001;

    // Capacitor and transconductance spread of the two sections, wandering slowly with the drift.
    const double t = scaledTolerance;
    const double spread1 = 1.0 - 1.1 * t + 0.12 * t * std::sin (driftPhase);
    const double spread2 = 1.0 + 0.9 * t - 0.12 * t * std::cos (1.2 * driftPhase);

    const double a1 = std::min (g * 1.435259 * spread1, 14.0);
    const double b1 = std::min (g * 0.412644 / spread1, 14.0);
    const double a2 = std::min (g * 1.435259 * spread2, 14.0);
    const double b2 = std::min (g * 1.918795 / spread2, 14.0);

    // Loop gain: nothing below a resonance of 0.625/5.34, 4.0899 at full resonance.
    const double q = std::clamp (resonance, 0.0, 1.0) * 5.34;
    const double k = q > 0.625 ? (q - 0.625) * 0.867414705882353 : 0.0;

    // Resonance loop: the input of section 1 is x less the tanh-limited tap G = 2/3 y1 + y2, which
    // makes G implicit. Newton on G, every evaluation solving both sections from the sample's states.
    // The solve runs also without loop gain: the tap then still reaches the section input as a signed zero.
    double tap = (2.0 / 3.0) * sectionOutputs[0] + sectionOutputs[1];
    // The last loop evaluation, which the final pass reuses when it lands on the same tap or input.
    double limited = 0.0, u = 0.0;
    double w1 = 0.0, y1 = 0.0, slope1 = 0.0, w2 = 0.0, y2 = 0.0, slope2 = 0.0;
    bool limitedAtTap = false, sectionsAtU = false;
    for (int iteration = 0; iteration < 7; ++iteration)
    {
        limited = limitedTanh (tap * feedbackLimiterScale);
        const double uNext = x - k * 0.5222 * limited;
        const double inputSlope = -k * 0.5222 * feedbackLimiterScale * (1.0 - limited * limited);

        // The sections depend on the tap only through u: an unchanged u gives the same solution.
        if (!(sectionsAtU && sameValue (uNext, u)))
        {
            solveBiquadSection (uNext, a1, b1, sectionStates[0], sectionStates[1], w1, y1, slope1);
            solveBiquadSection (y1, a2, b2, sectionStates[2], sectionStates[3], w2, y2, slope2);
        }
        u = uNext;
        sectionsAtU = true;

        const double residual = tap - ((2.0 / 3.0) * y1 + y2);
        const double derivative = 1.0 - (slope2 + 2.0 / 3.0) * slope1 * inputSlope;

        double step = 0.0;
        if (std::isfinite (derivative) && std::abs (derivative) > 0.05)
            step = clampSymmetric (residual / derivative, 2.5);
        else
            step = clampSymmetric (0.5 * residual, 0.5);

        const double tapNext = clampSymmetric (tap - step, 14.0);
        // A tap left where it was would only repeat this iteration.
        limitedAtTap = sameValue (tapNext, tap);
        tap = tapNext;

        if ((std::abs (residual) < 1e-10 && std::abs (step) < 1e-10) || limitedAtTap)
            break;
    }

    // Final pass from the unchanged states, then the trapezoidal state update.
    if (!limitedAtTap)
        limited = limitedTanh (tap * feedbackLimiterScale);
    const double uFinal = x - limited * k * 0.5222;
    if (!(sectionsAtU && sameValue (uFinal, u)))
    {
        double unusedSlope = 0.0;
        solveBiquadSection (uFinal, a1, b1, sectionStates[0], sectionStates[1], w1, y1, unusedSlope);
        solveBiquadSection (y1, a2, b2, sectionStates[2], sectionStates[3], w2, y2, unusedSlope);
    }

    sectionStates[0] = clampSymmetric (2.0 * w1 - sectionStates[0], 16.0);
    sectionStates[1] = clampSymmetric (2.0 * y1 - sectionStates[1], 16.0);
    sectionStates[2] = clampSymmetric (2.0 * w2 - sectionStates[2], 16.0);
    sectionStates[3] = clampSymmetric (2.0 * y2 - sectionStates[3], 16.0);
    sectionOutputs[0] = y1;
    sectionOutputs[1] = y2;

    // Gentle compression of the output buffer.
    double y = y2 - 0.006 * y2 * std::abs (y2);

    // Class-A VCA: tanh law around its 1.955 V headroom, scaled by the control gain.
    if (vcaStage)
        y = limitedTanh (y / 1.955) * vcaGain * 0.9842 * 1.955;

    // Soft clip above 7.605 V towards the 9.75 V rail; 2.1449999999999996 is 9.75 - 7.605 in doubles.
    const double magnitude = std::abs (y);
    if (magnitude <= 7.605)
        return y;
    const double clipped = 7.605 + 2.1449999999999996 * std::tanh ((magnitude - 7.605) / 2.1449999999999996);
    return y < 0.0 ? -clipped : clipped;
}

void VaCoreFilter::solveBiquadSection (double input, double lagCoeff, double integratorCoeff, double lagState,
                                       double integratorState, double& lagOutput, double& sectionOutput,
                                       double& sectionSlope)
{
    const double u = input;
    const double a = lagCoeff;
    const double b = integratorCoeff;
    const double s1 = lagState;
    const double s2 = integratorState;

    // Start from the solution with the OTA taken as linear.
    double m = (s2 - b * (a * u + s1) / (1.0 + a)) / (1.0 + a * b / (1.0 + a));

    double v = 0.0, T = 0.0;
    bool solvedAtM = false; // v and T were computed at the current m
    for (int iteration = 0; iteration < 5; ++iteration)
    {
        v = (a * (u + m) + s1) / (1.0 + a);
        T = limitedTanh (v * otaInputScale);
        const double step = (m - s2 + b * otaOutputScale * T) / ((1.0 - T * T) * b * a / (1.0 + a) + 1.0);
        const double next = m - step;
        // A step too small to move m would only repeat this iteration, and v and T are already final.
        solvedAtM = sameValue (next, m);
        m = next;
        if (std::abs (step) < 1e-11 || solvedAtM)
            break;
    }

    if (!solvedAtM)
    {
        v = (a * (u + m) + s1) / (1.0 + a);
        T = limitedTanh (v * otaInputScale);
    }
    lagOutput = v;
    sectionOutput = s2 - b * otaOutputScale * T;
    const double D = (1.0 - T * T) * b * a / (1.0 + a);
    sectionSlope = -D / (1.0 + D);
}
