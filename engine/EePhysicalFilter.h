#pragma once

#include "EeCircuitModel.h"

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

private:
    // Section 2 (OTA 3 following the section-2 node into C3, OTA 4 integrating into C4) at one node voltage.
    struct Section2Solution
    {
        double vC3 = 0.0;
        double vC4 = 0.0;   // without the sinking correction
        double vb = 0.0;    // filter output
        double dVbDu = 0.0; // slope of vb with respect to the node voltage, correction slope left out
    };

    // Quantities of the sample being solved.
    struct SampleQuantities
    {
        double gm = 0.0;   // S, filter OTA transconductance
        double iMax = 0.0; // A, filter OTA current limit
        double g[4] = {};  // S, companion conductances of C1..C4
        double j[4] = {};  // A, companion history currents of C1..C4
        // Section 2 at the carried node guess, where every inner iteration of the sample starts.
        Section2Solution section2AtGuess;
    };

    // Circuit state at one trial voltage of the section-1 summing node.
    struct CircuitSolution
    {
        double vC[4] = {}; // capacitor voltages, without the sinking correction
        double va = 0.0;   // section-1 output
        double vb = 0.0;   // filter output
        double u = 0.0;    // section-2 summing node
        double dVaDx = 0.0;
        double dVbDx = 0.0;
    };

    struct FollowerSolution
    {
        double voltage = 0.0;
        double slope = 0.0; // d voltage / d input
    };

    void updateCoefficients (double sr);
    void evaluateCircuit (const SampleQuantities& q, double x, CircuitSolution& out) const;
    Section2Solution solveSection2 (const SampleQuantities& q, double u) const;
    FollowerSolution solveOtaIntegrator (const SampleQuantities& q, double y, double g, double j) const;
    double sinkingCorrection (double otaCurrent) const;
};
