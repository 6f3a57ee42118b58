#pragma once

// Envelope follower with a Schmitt-trigger gate, one per channel.
//
// The input is rectified with a sensitivity gain, smoothed by a 68 Hz state-variable low-pass
// (trapezoidal integration), shaped by tanh into the detector level, and turned into a gate
// (two thresholds with hysteresis in gate mode, one threshold otherwise). The envelope follows
// its target (the gate as 0/1 in gate mode, the detector level otherwise) with separate attack
// and release times.
struct EnvelopeFollower
{
    // Fixed design constants; nothing changes them after construction.
    double detectorCutoffHz = 68.0;
    double detectorQ = 0.70710678; // eight decimals, deliberately not the exact 1/sqrt(2)
    double rectifierOffset = 0.012;
    double shapeGain = 1.25;
    double gateOnThreshold = 0.18;
    double gateOffThreshold = 0.09;

    // Running state.
    double svfState1 = 0.0;
    double svfState2 = 0.0;
    double detectorLevel = 0.0; // shaped detector value, 0 to 1, before the ballistics
    double envelope = 0.0;      // 0 to 1, the value returned
    bool gateOpen = false;

    // Coefficient cache, keyed on the sample rate.
    double cachedSampleRate = 0.0;
    double invSampleRate = 1.0 / 48000.0;
    double svfG = 0.0;
    double svfK = 1.41421356;
    double svfA1 = 0.0;
    double svfA2 = 0.0;
    double svfA3 = 0.0;

    // Advances the follower by one sample and returns the new envelope.
    double processSample (double input, double sensitivity, double attackMs, double releaseMs, bool gateMode,
                          double sampleRate);

    // Clears the states, level, envelope and gate; keeps the settings and the coefficient cache.
    void reset();

private:
    void updateCoefficients (double sampleRate);
};
