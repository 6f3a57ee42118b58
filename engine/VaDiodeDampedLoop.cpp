// Diode-damped loop model of the virtual-analogue filter: a two-pole low-pass of two OTA integrators in a
// loop. A resonance potentiometer network sets the damping of the second integrator, and an antiparallel
// pair of silicon diodes on a tap of its voltage adds damping at large amplitudes, so that high resonance
// oscillates at a bounded level. Volts, amperes, ohms.

#include "EngineMaths.h"
#include "VaCoreFilter.h"

#include <algorithm>
#include <cmath>

namespace
{
using engineMaths::clampSymmetric;
using engineMaths::pi;

// Current of the diode pair for the tap voltage vd (sign included), and its derivative with respect to the
// integrator-2 voltage. The diodes conduct only beyond their offset voltage by 40 mV or more; the series
// resistance Rtot makes the diode voltage implicit.
double diodeCurrent (double vd, double offset, double rTot, double& derivative)
{
    double excess = vd >= 0.0 ? vd - offset : offset - vd;
    excess = std::max (excess, 0.0);
    if (excess < 0.04)
    {
        derivative = 0.0;
        return 0.0;
    }

    // V + Rtot Is (exp (V / nVt) - 1) = E, with Is = 2.52e-9 A and nVt = 0.045292704 V.
    double V = std::min (0.045292704 * std::log (excess / (rTot * 2.52e-9) + 1.0), excess);
    V = std::clamp (V, 0.0, 0.95);
    for (int iteration = 0; iteration < 7; ++iteration)
    {
        const double x = std::exp (std::min (35.0, V / 0.045292704));
        const double f = V + rTot * 2.52e-9 * (x - 1.0) - excess;
        const double fPrime = 1.0 + rTot * x * 5.563810012314566e-08;
        const double step = f / fPrime;
        V = std::clamp (V - step, 0.0, 0.98);
        if (std::abs (step) < 1e-10)
            break;
    }

    const double x = std::exp (std::min (35.0, V / 0.045292704));
    const double conductance = x * 5.563810012314566e-08;
    derivative = conductance * 0.05420991926182238 / (1.0 + rTot * conductance);
    const double current = 2.52e-9 * (x - 1.0);
    return vd >= 0.0 ? current : -current;
}
} // namespace

double VaCoreFilter::processDiodeDampedLoop (double input, double resonance, double cutoffHz, double sampleRate,
                                             double scaledTolerance, double driftPhase)
{
    const double r = resonance;
    const double sr = sampleRate;
    const double t = scaledTolerance;
    const double T = tolerance;
    const double phi = driftPhase;

    // Resonance network: 100k potentiometer wiper in series with 12k, in parallel with the 0.01001 S path.
    const double Rp = 12000.0 + 100000.0 * r * (1.0 - r);
    const double Req = 1.0 / (1.0 / Rp + 0.01001);
    const double kFb = ((1.0 - r) / Rp + 1e-5) * Req - 0.0016022388617695125;
    // Diode branch: the network plus 8200 ohms in parallel with 470 ohms.
    const double Rtot = Req + 444.5213379469435;

    double w = std::tan (pi * cutoffHz / sr);
    if (w > 10.0)
        w = 10.0;
    else if (w < 1e-5)
        w = 1e-5;

    // Integrator gains, spread by the tolerance and wandering with the drift.
    const double q = std::sqrt (1.0248 * (1.0 + 0.08 * T * (1.0 + 0.2 * std::sin (phi))));
    const double c = std::sqrt (1.0664364036939013e-05);
    const double G1 = w * 0.051704 * q / c * (1.0 - t + 0.15 * t * std::sin (phi));
    const double G2 = w * 0.051704 / (c * q) * (1.0 + t + 0.15 * t * std::cos (1.3 * phi));

    const double diodeOffset = T * 0.015;
    const double vIn = input * 3.0 / 1001.0;

    double& s1 = diodeLoopStates[0];
    double& s2 = diodeLoopStates[1];
    double v1 = diodeLoopVoltages[0];
    double v2 = diodeLoopVoltages[1];
    for (int pass = 0; pass < 8; ++pass)
    {
        // OTA 1 integrates the input against the fed-back integrator-2 voltage.
        const double T1 = std::tanh ((v2 / 620.0 - vIn) / 0.051704);
        const double D1 = (1.0 - T1 * T1) / 0.051704;

        double dId = 0.0;
        const double Id = diodeCurrent (0.05420991926182238 * v2, diodeOffset, Rtot, dId);

        // OTA 2 integrates the forward voltage less the network's damping and the diode current.
        const double T2 = std::tanh ((0.006611905702902188 * v1 - kFb * v2 - Req * Id) / 0.051704);
        const double D2 = (1.0 - T2 * T2) / 0.051704;

        const double F1 = v1 - s1 + G1 * T1;
        const double F2 = v2 - s2 - G2 * T2;
        if (std::abs (F1) < 1e-8 && std::abs (F2) < 1e-8)
            break;

        const double J12 = G1 * D1 / 620.0;
        const double J21 = -G2 * D2 * 0.006611905702902188;
        const double J22 = 1.0 + G2 * D2 * (kFb + Req * dId);
        const double det = J22 - J12 * J21;
        if (!std::isfinite (det) || std::abs (det) < 1e-12)
            break;

        const double d1 = (J22 * F1 - J12 * F2) / det;
        const double d2 = (F2 - J21 * F1) / det;
        v1 = clampSymmetric (v1 - clampSymmetric (d1, 4.0), 13.5);
        v2 = clampSymmetric (v2 - clampSymmetric (d2, 4.0), 13.5);
        if (std::abs (d1) < 1e-9 && std::abs (d2) < 1e-9)
            break;
    }

    s1 = clampSymmetric (2.0 * v1 - s1, 15.0);
    s2 = clampSymmetric (2.0 * v2 - s2, 15.0);
    diodeLoopVoltages[0] = v1;
    diodeLoopVoltages[1] = v2;
    // 1001/1860: unity gain at DC.
    return 0.5381720430107526 * v2;
}
