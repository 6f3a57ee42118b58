#pragma once

#include <cmath>

namespace lanes
{
struct ExactMaths;
struct ShippedMaths;
} // namespace lanes

// Component values of one channel of the physical filter circuit, in SI units (ohm, farad, siemens,
// volt, ampere, kelvin), and the two control maps that turn cutoff and resonance into the circuit's
// electrical quantities. One immutable instance is shared by the whole program (getEeCircuitModel).
//
// Circuit: coupled input -> section-1 summing node -> two-pole section 1 (OTA 1 follower into the lag
// capacitor, OTA 2 integrating into the integrator capacitor) -> section-2 summing node -> two-pole
// section 2 (OTA 3, OTA 4) -> filter output; the resonance OTA draws current from the section-1 node;
// optionally a class-A OTA amplifier with an output pole follows the filter.
struct EeCircuitModel
{
    double positiveSupply = 15.0;  // V
    double negativeSupply = -15.0; // V
    double temperature = 300.15;   // K

    double inputResistor = 15000.0;           // coupled input to the section-1 summing node
    double section1ShuntResistor = 900.0;     // section-1 summing node to ground
    double section1FeedbackResistor = 8100.0; // section-1 output back to the section-1 summing node
    double section2InputResistor = 8100.0;    // section-1 output to the section-2 summing node
    double section2FeedbackResistor = 8100.0; // section-2 output back to the section-2 summing node
    double section2ShuntResistor = 900.0;     // section-2 summing node to ground

    double section1LagCapacitor = 1e-8;           // F, charged by OTA 1
    double section1IntegratorCapacitor = 3.3e-9;  // F, charged by OTA 2; holds the section-1 output
    double section2LagCapacitor = 1e-8;           // F, charged by OTA 3
    double section2IntegratorCapacitor = 6.8e-10; // F, charged by OTA 4; holds the filter output
    double couplingCapacitor = 1e-5;              // F, input coupling (small-signal response only)
    double couplingResistor = 100000.0;           // input coupling to ground (small-signal response only)

    double auxiliaryResistor = 56000.0;
    double referenceLoadResistor = 1000.0;
    double referenceFeedResistor = 1200.0;
    double referenceVoltage = -6.8; // V

    double resonanceResistorA = 22000.0; // series resistors of the resonance control current
    double resonanceResistorB = 1800.0;
    double resonanceControlSpan = 5.34; // V, resonance control voltage at resonance 1

    double vcaInputSeriesResistor = 10000.0; // amplifier input divider, series arm
    double vcaInputShuntResistor = 910.0;    // amplifier input divider, shunt arm
    double vcaControlResistorA = 10000.0;    // series resistors of the amplifier control current
    double vcaControlResistorB = 450.0;
    double vcaOutputResistor = 5652.0; // amplifier output current to voltage
    double vcaOutputCapacitor = 5e-11; // F, across vcaOutputResistor (output pole)

    double transconductancePerKilohertz = 9.018e-5; // S per kHz of cutoff
    double transconductanceLimit = 0.0024;          // S, soft upper limit
    double auxiliaryConstant = 19.3;

    double otaLinearRange = 0.105;          // V, filter OTAs; also scales the sinking correction
    double resonanceOtaLinearRange = 0.392; // V
    double resonanceOtaGain = 2.5487;       // 1/V, transconductance per ampere of bias current
    double resonanceTapWeight = 2.0 / 3.0;  // weight of the section-1 output at the resonance OTA input
    double vcaLinearRange = 0.1224;         // V
    double vcaOtaGain = 8.17;               // 1/V, transconductance per ampere of control current
    double otaAsymmetryCurrent = 0.00075;   // A, current scale of the sinking correction
    double inputScale = 1.39;               // the stereo core scales the filter's input by it, its output by 1/it

    // Derived values; members are initialised in declaration order, so these see the values above.
    double section1NodeConductance = 1.0 / inputResistor + 1.0 / section1ShuntResistor + 1.0 / section1FeedbackResistor;
    double section2NodeConductance =
        1.0 / section2InputResistor + 1.0 / section2FeedbackResistor + 1.0 / section2ShuntResistor;
    double vcaInputDivider = vcaInputShuntResistor / (vcaInputSeriesResistor + vcaInputShuntResistor);
    // Inverse of the low-frequency gain at zero resonance (section 1: 8100/15000 = 0.54, section 2: 1),
    // written as 1/0.54 on purpose: it is one ulp below 15000/8100.
    double outputGain = 1.0 / 0.54;
    double referenceDerivedVoltage =
        (std::fabs (negativeSupply) - std::fabs (referenceVoltage)) / referenceFeedResistor * referenceLoadResistor;
    double referenceVoltageCopy = -6.8; // V

    // Transconductance of the four filter OTAs (S) for a cutoff in Hz: proportional to the cutoff,
    // softly limited towards transconductanceLimit. A NaN cutoff gives NaN.
    double cutoffToTransconductance (double cutoffHz) const;
    // The same with the maths of a solve (SolveMaths.h); lanes::ExactMaths gives cutoffToTransconductance.
    template <typename Maths>
    double cutoffToTransconductanceWith (double cutoffHz) const;

    // Bias current of the resonance OTA (A) for a resonance in [0, 1]; zero up to the 0.625 V threshold
    // of the control voltage. A NaN resonance gives NaN.
    double resonanceToBiasCurrent (double resonance) const;

    // Small-signal magnitude response (dB, never below -160) from the filter input to the direct output
    // (vcaIn false) or to the class-A amplifier output at full control (vcaIn true).
    double responseDb (double frequencyHz, double cutoffHz, double resonance, bool vcaIn) const;
};

// The single shared circuit table, built on first use (thread-safe) and never modified afterwards.
const EeCircuitModel& getEeCircuitModel();
