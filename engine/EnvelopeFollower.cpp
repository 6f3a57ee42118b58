/*
 * Turns each input sample into a 0-to-1 envelope: a finite input with a positive rate is
 * rectified, low-passed by a state-variable filter, shaped by tanh, gated, then smoothed by
 * attack/release ballistics. updateCoefficients rebuilds the filter coefficients only when the
 * rate moves; reset clears the running state but keeps that cache.
 */
#include "EnvelopeFollower.h"
#include "EngineMaths.h"

#include <algorithm>
#include <cmath>

namespace
{
using engineMaths::pi;

}

void EnvelopeFollower::reset()
{
    svfState1 = 0.0;
    svfState2 = 0.0;
    detectorLevel = 0.0;
    envelope = 0.0;
    gateOpen = false;
}

void EnvelopeFollower::updateCoefficients (double sampleRate)
{
    cachedSampleRate = sampleRate;
    invSampleRate = 1.0 / sampleRate;

    double fc = detectorCutoffHz;
    // Keeps the tan argument at most 0.4 pi, clear of its pole at pi/2.
    if (fc > 0.4 * sampleRate)
        fc = 0.4 * sampleRate;
    else if (fc < 10.0)
        fc = 10.0;

    const double g = std::tan (pi * fc * invSampleRate);
    // Q is floored at 0.25, so the damping k never exceeds 4.
    const double k = 1.0 / std::max (detectorQ, 0.25);
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double a2 = g * a1;
    const double a3 = g * a2;

    svfG = g;
    svfK = k;
    svfA1 = a1;
    svfA2 = a2;
    svfA3 = a3;
}

double EnvelopeFollower::processSample (double input, double sensitivity, double attackMs, double releaseMs,
                                        bool gateMode, double sampleRate)
{
    // A bad sample silences the follower for this call; the coefficient cache survives.
    if (!std::isfinite (input) || sampleRate <= 0.0)
    {
        reset();
        return 0.0;
    }

    // cachedSampleRate starts at 0, so the first valid call builds the coefficients; drifts up to
    // 0.5 Hz reuse them.
    if (std::abs (sampleRate - cachedSampleRate) > 0.5)
        updateCoefficients (sampleRate);

    // Rectifier with sensitivity gain and a small dead zone.
    const double s = std::clamp (sensitivity, 0.0, 8.0);
    double r = std::min (std::abs (input) * s, 8.0);
    // Rectified levels at or below 0.012 give 0.
    r = std::max (r - rectifierOffset, 0.0);

    // Trapezoidal state-variable low-pass.
    const double c1 = svfState1;
    const double c2 = svfState2;
    const double d = r - c2;
    const double bp = svfA1 * c1 + svfA2 * d;
    const double lp = c2 + svfA2 * c1 + svfA3 * d;
    // Trapezoidal state update: each state becomes twice its output less its old value.
    svfState1 = 2.0 * bp - c1;
    svfState2 = 2.0 * lp - c2;

    // Undershoot below zero is dropped, so the level stays in [0, 1).
    detectorLevel = std::tanh (std::max (lp, 0.0) * shapeGain);

    const double level = detectorLevel;
    double target;
    if (gateMode)
    {
        // Schmitt trigger: opens at the upper threshold, closes at the lower one.
        if (gateOpen)
            gateOpen = !(level <= gateOffThreshold);
        else
            gateOpen = level >= gateOnThreshold;
        target = gateOpen ? 1.0 : 0.0;
    }
    else
    {
        gateOpen = level >= gateOnThreshold;
        target = level;
    }

    // Ballistics: attack while rising towards the target, release otherwise (equal included).
    const double e = envelope;
    const double timeMs = target > e ? std::clamp (attackMs, 0.5, 5000.0) : std::clamp (releaseMs, 1.0, 10000.0);
    // Per-sample one-pole factor; for example 10 ms at 48000 Hz gives exp(-1/480), about 0.9979.
    const double c = std::exp (-invSampleRate / std::max (timeMs * 0.001, 0.00001));
    envelope = std::clamp (e + (1.0 - c) * (target - e), 0.0, 1.0);
    return envelope;
}
