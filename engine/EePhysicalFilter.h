#pragma once

#include "EeCircuitModel.h"

namespace lanes
{
struct ExactMaths;
struct ShippedMaths;
} // namespace lanes
template <typename V>
struct EeSampleQuantities;
template <typename V>
struct EeCircuitSolution;

// One channel of the physical circuit filter. Each capacitor is replaced by its trapezoidal companion
// (a conductance in parallel with a history current), every OTA keeps its tanh limiting, and the node
// equations are solved per sample by nested Newton iterations: an outer one on the section-1 summing
// node, an inner one on the section-2 summing node for every outer trial, and a small one per follower
// OTA. The direct output or the class-A amplifier with its output pole follows.
//
// Plain object, no allocation, no virtual call; only its owner touches it, on one thread at a time.
struct EePhysicalFilter
{
    // Component tolerance of the two channels; the right channel spreads further.
    static constexpr double leftTolerance = 0.08;
    static constexpr double rightTolerance = 0.16;

    struct CapacitorState
    {
        double voltage = 0.0; // V, after the last sample, kept within +-15
        double current = 0.0; // A, companion current after the last sample, kept within +-1
    };

    const EeCircuitModel* model = &getEeCircuitModel(); // shared circuit table, not owned
    double tolerance = leftTolerance;                   // this channel's component tolerance
    bool vcaIn = false; // true: the output goes through the class-A amplifier (set by the owner every sample)
    // Companion states of section1LagCapacitor, section1IntegratorCapacitor, section2LagCapacitor and
    // section2IntegratorCapacitor (C1 to C4).
    CapacitorState capacitors[4] = {};
    double couplingState = 0.0;     // input coupling high-pass state, within +-24
    double vcaFilterState = 0.0;    // amplifier output low-pass state, within +-20
    double summingNodeGuess = 0.0;  // section-1 node voltage of the previous sample, within +-8
    double section2NodeGuess = 0.0; // section-2 node voltage of the previous sample, within +-8
    double invSampleRate = 1.0 / 48000.0;
    double couplingCoeff = 0.0;
    double vcaFilterCoeff = 1.0;
    double cachedSampleRate = 0.0; // rate the coefficients were made for
    bool coeffsValid = false;

    EePhysicalFilter() = default;
    explicit EePhysicalFilter (double componentTolerance) : tolerance (componentTolerance) {}

    // One sample. input in volts (the stereo core passes inputScale times its driven sample), cutoffHz
    // and resonance (0..1) the controls, sampleRate the rate of the calls, driftPhase in radians,
    // vcaControlVolts the amplifier control voltage (read only while vcaIn is true).
    double processSample (double input, double cutoffHz, double resonance, double sampleRate, double driftPhase,
                          double vcaControlVolts);

    // Clears every state and carried start value; the coefficients are remade on the next sample.
    // model, tolerance and vcaIn stay.
    void reset();

    // Both channels of the stereo core in one pass: the two filters' Newton solves advance as the two lanes
    // of one computation (see EeNewtonSolver.h). input, cutoffHz, resonance and vcaControlVolts hold the left
    // and right values; out receives the two outputs. With lanes::ShippedMaths (the stereo core's choice)
    // each filter ends where its own processSample would, up to rounding; with lanes::ExactMaths bit for bit.
    template <typename Maths>
    static void processPair (EePhysicalFilter& left, EePhysicalFilter& right, const double (&input)[2],
                             const double (&cutoffHz)[2], const double (&resonance)[2], double sampleRate,
                             double driftPhase, const double (&vcaControlVolts)[2], double (&out)[2]);

private:
    void updateCoefficients (double sr);

    // The sample's steps before and after the Newton solve: coefficients, input coupling and the companion
    // quantities (sinOfDriftPhase: sin (driftPhase)); then the state update and the output stage, which
    // resets the filter on a non-finite output.
    template <typename Maths>
    void startSample (double input, double cutoffHz, double resonance, double sampleRate, double sinOfDriftPhase,
                      EeSampleQuantities<double>& q);
    template <typename Maths>
    double finishSample (const EeSampleQuantities<double>& q, const EeCircuitSolution<double>& c, double x,
                         double vcaControlVolts);
};
