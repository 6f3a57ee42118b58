// Four-pole OTA model of VaCoreFilter (model types 12, 13, 14): a 16 Hz input section, a DC blocker, the
// resonant main section at the cutoff, a second DC blocker and a soft output saturation. Each section's two
// tanh-law OTA integrators and its saturating resonance feedback are solved together by Newton's method.

#include "EngineMaths.h"
#include "VaCoreFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
using engineMaths::pi;

// Linearising voltage of the OTAs: an OTA of coefficient w passes kappa * w * tanh (difference / kappa).
constexpr double otaKappa = 2.40308;
constexpr double inverseOtaKappa = 0.41613262979176724;

// The OTA coefficient of an integrator tuned to frequencyHz, kept within [8 Hz, 0.44 sr].
double otaCoefficient (double frequencyHz, double sampleRate)
{
    return std::tan (pi * std::clamp (frequencyHz, 8.0, 0.44 * sampleRate) / sampleRate);
}

// Resonance feedback voltage of a section and its derivative: a soft limit at 1.52 of the node voltage
// amplified by 1/0.33, added to the plain feedback and squeezed into the 13.5 V rail.
struct FeedbackVoltage
{
    double value = 0.0;
    double slope = 0.0; // derivative with respect to the node voltage
};

FeedbackVoltage feedbackVoltage (double nodeVoltage, double amount)
{
    const double v = nodeVoltage;
    const double p = amount;
    const double c = 3.0303030303030303 * p * v;
    const double ratio = c / 1.52;
    const double squared = ratio * ratio;
    const double quartic = squared * squared;
    const double root = std::sqrt (std::sqrt (1.0 + quartic)); // (1 + (c/1.52)^4)^(1/4)
    const double F = std::tanh ((c / root + p * v) / 13.5);

    FeedbackVoltage result;
    result.value = 13.5 * F;
    result.slope = p * (1.0 - F * F) * (1.0 + 3.0303030303030303 / (root * (1.0 + quartic)));
    return result;
}

// One Newton pass on the section's two node voltages; true once the step has become negligible. A singular
// or negative determinant is floored so that the step stays finite.
bool newtonPass (double r1, double r2, double j11, double j12, double j21, double j22, double& u, double& v)
{
    const double determinant = std::max (j11 * j22 - j12 * j21, 1e-9);
    const double du = (j22 * r1 - j12 * r2) / determinant;
    const double dv = (j11 * r2 - j21 * r1) / determinant;
    u -= du;
    v -= dv;
    return std::abs (du) + std::abs (dv) < 1e-7;
}

// First-order DC blocker y = x - last x + pole * last y; memory holds the last input and the last output.
double blockDc (double input, double pole, double* memory)
{
    const double output = input - memory[0] + pole * memory[1];
    memory[0] = input;
    memory[1] = output;
    return output;
}
} // namespace

double potTaper (double position)
{
    const double p = std::clamp (position, 0.0, 1.0);
    if (p <= 1e-9)
        return 0.0;
    // The lower leg is the output; the upper leg, shunted by 2200 Ohm, is followed by 8200 Ohm.
    const double b = std::max (10000.0 * (1.0 - p), 0.001);
    return 10000.0 * p / (2200.0 * b / (b + 2200.0) + 8200.0 + 10000.0 * p);
}

double VaCoreFilter::processOtaFourPole (double input, double resonance, double cutoffHz, double sampleRate,
                                         double scaledTolerance, double driftPhase)
{
    const double sr = sampleRate;
    const double t = scaledTolerance;

    // Alternating dither of 1 nV keeps the solves off exact zeros.
    const double x = sampleCounter % 2 == 0 ? input + 1e-9 : input - 1e-9;
    ++sampleCounter;

    const double spread = 1.0 + 0.08 * t * std::sin (driftPhase);

    const double inputCutoffHz = compensateCutoff (modelType, inputSectionCutoffHz, false);
    const double inputSectionHz = spread * std::clamp (inputCutoffHz, 8.0, 0.44 * sr);
    const double wA1 = otaCoefficient ((1.0 + 0.72 * t) * inputSectionHz, sr);
    const double wB1 = otaCoefficient ((1.0 - 0.6 * t) * inputSectionHz, sr);
    const double mainSectionHz = spread * cutoffHz;
    const double wA2 = otaCoefficient ((1.0 - 0.8 * t) * mainSectionHz, sr);
    const double wB2 = otaCoefficient ((1.0 + 0.64 * t) * mainSectionHz, sr);
    const double gA1 = otaKappa * wA1;
    const double gB1 = otaKappa * wB1;
    const double gA2 = otaKappa * wA2;
    const double gB2 = otaKappa * wB2;

    const double p1 = potTaper (inputSectionResonance);
    const double p2 = potTaper (resonance);

    double* states = fourPoleIntegratorStates; // A1, B1, A2, B2
    double* nodes = fourPoleNodeVoltages;      // u1, v1, u2, v2

    // Input section: the input drives the second integrator's node, which the section pulls back towards
    // its first node, so the section high-passes the input.
    {
        double u = nodes[0], v = nodes[1];
        for (int pass = 0; pass < 3; ++pass)
        {
            const FeedbackVoltage feedback = feedbackVoltage (v, p1);
            const double G = std::tanh (u * inverseOtaKappa);
            const double H = std::tanh ((u - v) * inverseOtaKappa);
            const double r1 = u - feedback.value + gA1 * G - states[0];
            const double r2 = v - x - gB1 * H - states[1];
            if (newtonPass (r1, r2, 1.0 + wA1 * (1.0 - G * G), -feedback.slope, -wB1 * (1.0 - H * H),
                            1.0 + wB1 * (1.0 - H * H), u, v))
                break;
        }
        const double feedback = feedbackVoltage (v, p1).value;
        states[0] = u - feedback - gA1 * std::tanh (u * inverseOtaKappa);
        states[1] = v - x + gB1 * std::tanh ((u - v) * inverseOtaKappa);
        nodes[0] = u;
        nodes[1] = v;
    }

    // Both DC blockers have their pole at 0.6 Hz (3.7699111843077517 = 2 pi 0.6).
    const double dcPole = std::exp (-3.7699111843077517 / sr);
    const double y1 = blockDc (nodes[1], dcPole, fourPoleDcBlockers);

    // Main section: two low-pass integrators in series, the resonance feedback lifting the first one.
    {
        double u = nodes[2], v = nodes[3];
        for (int pass = 0; pass < 3; ++pass)
        {
            const FeedbackVoltage feedback = feedbackVoltage (v, p2);
            const double G = std::tanh ((y1 - u) * inverseOtaKappa);
            const double H = std::tanh ((u - v) * inverseOtaKappa);
            const double r1 = u - feedback.value - gA2 * G - states[2];
            const double r2 = v - gB2 * H - states[3];
            if (newtonPass (r1, r2, 1.0 + wA2 * (1.0 - G * G), -feedback.slope, -wB2 * (1.0 - H * H),
                            1.0 + wB2 * (1.0 - H * H), u, v))
                break;
        }
        const double feedback = feedbackVoltage (v, p2).value;
        states[2] = u - feedback + gA2 * std::tanh ((y1 - u) * inverseOtaKappa);
        states[3] = v + gB2 * std::tanh ((u - v) * inverseOtaKappa);
        nodes[2] = u;
        nodes[3] = v;
    }

    const double y2 = blockDc (nodes[3], dcPole, fourPoleDcBlockers + 2);

    // Output saturation at 12 V; the square term makes positive excursions saturate a little earlier.
    return 12.0 * std::tanh ((y2 + 0.004 * (y2 * y2)) / 12.0);
}
