// OTA section models of VaCoreFilter (model types 9, 10, 11): two two-integrator OTA sections with diode
// clamps, resonance shelves and capacitor/OTA noise, followed by the type's output stage.

#include "EngineMaths.h"
#include "VaCoreFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
using engineMaths::clampSymmetric;
using engineMaths::pi;

// Thermal voltage of the diode pair's sinh law, in volts: the diode voltage is solved in these units.
constexpr double diodeThermalVoltage = 0.0453153048;

// Linear up to 0.78 of the limit, then a tanh knee that approaches the limit.
double softClip (double value, double limit)
{
    const double knee = 0.78 * limit;
    const double width = limit - knee;
    const double magnitude = std::abs (value);
    if (magnitude <= knee)
        return value;
    const double clipped = knee + width * std::tanh ((magnitude - knee) / width);
    return value < 0.0 ? -clipped : clipped;
}

// Trapezoidal one-pole low-pass at cornerHz; returns the low-pass value and advances the state.
double onePoleLowpass (double input, double cornerHz, double sampleRate, double& state)
{
    const double w = std::tan (pi * cornerHz / sampleRate);
    const double a = w / (1.0 + w);
    const double value = state + a * (input - state);
    state = 2.0 * value - state;
    return value;
}

// tan of a corner's bilinear angle, the angle capped at 1.42 rad so that the corners far above the audio
// band (the output poles and the shelf) stay finite at every sample rate.
double cappedCornerTan (double cornerHz, double sampleRate)
{
    return std::tan (std::min (pi * std::min (0.45 * sampleRate, cornerHz) / sampleRate, 1.42));
}
} // namespace

double VaCoreFilter::nextGaussianNoise()
{
    // xorshift64*: two steps, each scrambled by the multiplier into 53 uniform bits.
    const auto step = [] (std::uint64_t x)
    {
        x ^= x >> 12;
        x ^= x << 25;
        x ^= x >> 27;
        return x;
    };
    const auto uniform = [] (std::uint64_t x)
    {
        const double u = static_cast<double> ((x * 0x2545F4914F6CDD1Dull) >> 11) * 0x1.0p-53;
        return std::max (u, 1e-12); // keeps the logarithm finite
    };

    const std::uint64_t x1 = step (noiseState);
    const std::uint64_t x2 = step (x1);
    noiseState = x2;

    const double u1 = uniform (x1);
    const double u2 = uniform (x2);
    return std::sqrt (-2.0 * std::log (u1)) * std::cos (2.0 * pi * u2);
}

double VaCoreFilter::processOtaSectionPair (double input, double resonance, double cutoffHz, double sampleRate,
                                            double scaledTolerance, double driftPhase)
{
    const double sr = sampleRate;
    const double t = scaledTolerance;
    const double plainTolerance = t / 0.025;
    const bool scaled = modelType == VaModelType::otaSectionsScaled;

    // Inverting input driver into its rails.
    const double x = softClip (-3.75 * input, 13.05);

    // Transconductance trims of the two integrators, wandering with the drift.
    const double trimDrift = 0.16 * t * std::sin (driftPhase);
    const double gainRatio = 1.48 * (1.0 + 0.04 * plainTolerance * std::cos (0.7 * driftPhase));

    double noiseInput = 0.0, noiseMain = 0.0, noiseA = 0.0, noiseB = 0.0, noiseOutput = 0.0;
    if (noiseEnabled)
    {
        // kT/C noise of the integrating capacitors, shaped by each section's bandwidth, and OTA current noise.
        const double capacitance = scaled ? 4.7e-9 : 1e-9; // farads
        const double capacitorNoise = std::sqrt (4.765620669525e-21 / capacitance);
        const double wMain = std::clamp (std::tan (pi * cutoffHz / sr), 1e-4, 4.0);
        const double inputCutoff = std::clamp (inputSectionCutoffHz, 5.0, 0.44 * sr);
        const double wInput = std::clamp (std::tan (pi * inputCutoff / sr), 1e-4, 4.0);
        const double otaNoise = scaled ? 6.2e-9 : 2.4e-8;
        const double outputNoise = scaled ? 9.5e-8 : 1.6e-6;

        noiseInput = nextGaussianNoise() * capacitorNoise * std::sqrt (2.0 * wInput);
        noiseMain = nextGaussianNoise() * capacitorNoise * std::sqrt (2.0 * wMain);
        noiseA = nextGaussianNoise() * std::sqrt (sr / 2.0) * otaNoise;
        noiseB = nextGaussianNoise() * std::sqrt (sr / 2.0) * otaNoise;
        noiseOutput = nextGaussianNoise() * std::sqrt (sr / 2.0) * outputNoise;
    }
    else
    {
        // A tiny alternating offset keeps the solves off exact zeros.
        noiseMain = sampleCounter % 2 == 0 ? 1e-9 : -1e-9;
    }
    ++sampleCounter;

    const double inputCutoffHz = compensateCutoff (modelType, inputSectionCutoffHz, false);
    const double highPassed =
        processOtaSection (x, inputCutoffHz, inputSectionResonance, sr, true, scaled, 1.0 - 1.3 * t + trimDrift,
                           1.0 + 1.3 * t - trimDrift, gainRatio, inputSectionState, noiseInput, noiseA);
    const double filtered =
        processOtaSection (highPassed, cutoffHz, resonance, sr, false, scaled, 1.0 + 1.1 * t - 0.7 * trimDrift,
                           1.0 - 1.1 * t + 0.7 * trimDrift, gainRatio, mainSectionState, noiseMain, noiseB);

    double stageOutput = 0.0;
    switch (modelType)
    {
        case VaModelType::otaSectionsVca:
        {
            // Exponential-current VCA: the control voltage 0.56 V to 5 V, divided by 10/11, less the 0.56 V
            // threshold, through 1.09 MOhm gives the control current in amperes.
            const double controlCurrent =
                std::max ((std::max (0.56 + (5.0 - 0.56) * vcaGain, 0.0) * 10.0 / 11.0 - 0.56) / 1090909.0, 0.0);
            double vcaOutput = 0.0;
            if (controlCurrent > 1e-10)
            {
                const double biasCurrent = 4.21 * controlCurrent;
                const double y = clampSymmetric (
                    0.03426791277258567 * filtered / (0.0258649 + 212.46105919003116 * biasCurrent), 2.0);
                vcaOutput = softClip (noiseOutput - (1.0 - std::exp (-y)) * biasCurrent * 180000.0, 13.05);
            }
            else
            {
                vcaOutput = 0.01 * noiseOutput; // the closed VCA passes only its own noise
            }

            double* states = vcaOutputFilterStates;
            const double lowpass1 = onePoleLowpass (vcaOutput, std::min (0.44 * sr, 8841.94), sr, states[0]);
            states[0] = clampSymmetric (states[0], 16.0);
            const double lowpass2 = onePoleLowpass (lowpass1, std::min (0.44 * sr, 26525.2), sr, states[1]);
            states[1] = clampSymmetric (states[1], 16.0);
            const double lowpass3 = onePoleLowpass (lowpass2, std::min (0.4 * sr, 14.47), sr, states[2]);
            states[2] = clampSymmetric (states[2], 16.0);
            stageOutput = (lowpass2 - lowpass3) * 10.0 / 11.0; // DC blocked output divider
            break;
        }
        case VaModelType::otaSectionsScaled:
        {
            const double clipped = softClip (noiseOutput - 3.491 * filtered, 13.5);
            const double cornerHz = std::clamp (2.1 * cutoffHz, 65.0, std::min (15600.0, 0.44 * sr));
            stageOutput = onePoleLowpass (clipped, cornerHz, sr, trackingLowpassState);
            trackingLowpassState = clampSymmetric (trackingLowpassState, 16.0);
            break;
        }
        default:
            stageOutput = softClip (-3.491 * filtered, 13.05);
            break;
    }

    return stageOutput / 2.1930370687462566;
}

double VaCoreFilter::processOtaSection (double sectionInput, double cutoffHz, double resonance, double sampleRate,
                                        bool isInputSection, bool scaled, double trimA, double trimB, double gainRatio,
                                        OtaSectionState& state, double noiseIn, double noiseOut)
{
    const double sr = sampleRate;
    const double q = gainRatio;

    // Antiparallel diode pair (5.04 nA sinh law) behind the series resistor, with the shunt resistor
    // across it; the scaled build divides both resistors by 4.7.
    const double componentScale = scaled ? 4.7 : 1.0;
    const double diodeGain = (4700.0 / componentScale) * 5.04e-9;
    const double shuntGain = (4700.0 / 270000.0) * diodeThermalVoltage;

    // The input section takes the input at its second integrator (high-pass), the main section at its first.
    const double injectB = isInputSection ? 0.002344490447448496 * sectionInput : 0.0;
    const double injectA = isInputSection ? 0.0 : 0.02091677792612372 * sectionInput;

    const double cornerHz = std::clamp (cutoffHz, 5.0, 0.44 * sr);
    const double w = std::clamp (std::tan (pi * cornerHz / sr), 1e-5, 14.0);
    const double trimRatio = 3.3 * trimA / trimB;

    // The integrator gains follow the section's own node voltages of the previous sample.
    const double e1 = 1.2 * std::tanh (-(state.gainModulationA + injectA) / (1.2 * 0.0517298));
    const double e2 = 1.2 * std::tanh (-(state.gainModulationA + state.gainModulationB) / (1.2 * 0.0517298));
    const double gainA = w * std::sqrt (q / trimRatio) * (1.0 + e1 + e1 * e1 / 2.0);
    const double gainB = w / std::sqrt (trimRatio * q) * (1.0 + e2 + e2 * e2 / 2.0);
    const double hB = 1.0 / std::max (gainB * trimRatio, 1e-6);

    // Output low-pass, the feedback shelf (a low-pass between its two corners) and the DC blocker.
    const double t4 = cappedCornerTan (scaled ? 906807.0 : 51328.7, sr);
    const double a4 = t4 / (1.0 + t4);
    const double t5 = cappedCornerTan (28420.5, sr);
    const double t6 = cappedCornerTan (723431.6, sr);
    const double a6 = t6 / (1.0 + t6);
    const double shelfRatio = t5 > 1e-6 ? t6 / t5 : 1.0;
    const double h6 = (1.0 - a6) * (shelfRatio - 1.0);
    const double t7 = std::tan (pi * std::min (0.4 * sr, isInputSection ? 2.68 : 1.42) / sr);
    const double a7 = t7 / (1.0 + t7);

    // Resonance potentiometer (10 kOhm) with 5820 Ohm across its lower leg and 2200 Ohm across its upper leg.
    const double r = std::clamp (resonance, 0.0, 1.0);
    double k = 0.0;
    if (r > 1e-9)
    {
        const double lowerLeg = 10000.0 * r * 5820.0 / (10000.0 * r + 5820.0);
        const double beta = 10000.0 * (1.0 - r);
        const double upperLeg = beta > 1e-6 ? beta * 2200.0 / (beta + 2200.0) : 0.0;
        k = 0.037800687285223365 * lowerLeg / (lowerLeg + upperLeg);
    }

    // Everything but the diode branch is linear: the integrators, the output filters and the feedback
    // shelf fold into the coefficients U_e and V_n and the right-hand side R of the diode equation.
    const double P = (gainA + 1.0 + gainB) * hB;
    const double U = P + gainA + 1.0;
    const double V = (1.0 + h6) * k * a4 * (1.0 - a7);
    const double Ue = U - V;
    const double Vn = diodeThermalVoltage * V;
    const double c2 = state.integratorHistoryB + injectB;
    const double W = ((1.0 - a4) * state.outputLowpassState - state.dcBlockLowpassState) * (1.0 - a7);
    const double R = gainA * injectA + state.integratorHistoryA + c2 * P + noiseIn + U * noiseOut +
                     k * (W + h6 * (W - state.shelfLowpassState));

    // Diode voltage (units of the thermal voltage): (A_s sinh y + A_l y) U_e - V_n y = R.
    double y = clampSymmetric (state.diodeVoltage, 18.0);
    for (int pass = 0; pass < 6; ++pass)
    {
        const double yc = clampSymmetric (y, 22.0);
        const double f = (diodeGain * std::sinh (yc) + shuntGain * yc) * Ue - Vn * yc - R;
        if (std::abs (f) < 1e-9)
            break;
        const double slope = (diodeGain * std::cosh (yc) + shuntGain) * Ue - Vn;
        const double step = std::isfinite (slope) && std::abs (slope) > 1e-12 ? clampSymmetric (f / slope, 4.0)
                                                                              : clampSymmetric (f, 1.0);
        y = clampSymmetric (y - step, 22.0);
        if (std::abs (step) < 1e-9)
            break;
    }

    const double yf = clampSymmetric (y, 22.0);
    const double I = diodeGain * std::sinh (yf) + shuntGain * yf;
    const double b = (hB + 1.0) * (I - noiseOut) - c2 * hB;
    const double v = softClip (diodeThermalVoltage * yf + I, scaled ? 13.5 : 13.05);

    const double l4 = state.outputLowpassState + a4 * (v - state.outputLowpassState);
    const double l7 = state.dcBlockLowpassState + a7 * (l4 - state.dcBlockLowpassState);
    const double output = l4 - l7;
    const double l6 = state.shelfLowpassState + a6 * (output - state.shelfLowpassState);
    const double feedback = k * (output + (shelfRatio - 1.0) * (output - l6));

    state.integratorHistoryA = clampSymmetric (2.0 * (b - feedback) - state.integratorHistoryA, 1.0);
    state.integratorHistoryB = clampSymmetric (2.0 * (I - noiseOut - injectB) - state.integratorHistoryB, 1.0);
    state.outputLowpassState = clampSymmetric (2.0 * l4 - state.outputLowpassState, 16.0);
    state.dcBlockLowpassState = clampSymmetric (2.0 * l7 - state.dcBlockLowpassState, 16.0);
    state.shelfLowpassState = clampSymmetric (2.0 * l6 - state.shelfLowpassState, 16.0);
    state.diodeVoltage = yf;
    state.gainModulationA = clampSymmetric (b, 0.35);
    state.gainModulationB = clampSymmetric (I - noiseOut, 0.35);
    return output;
}
