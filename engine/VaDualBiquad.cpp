// Dual-biquad model (model types 6, 7, 8): two cascaded two-pole OTA sections inside a tanh-limited
// resonance loop, for one channel and for both channels of the stereo core as the two lanes of one solve.
#include "EngineMaths.h"
#include "SolveMaths.h"
#include "VaCoreFilter.h"
#include "VaDualBiquadSolver.h"

#include <algorithm>
#include <cmath>

namespace
{
using engineMaths::clampSymmetric;
using engineMaths::pi;

// Terms of a sample that depend only on the rate and the drift phase: the same for both channels.
struct SharedTerms
{
    double couplingGain; // trapezoidal gain of the input coupling high-pass
    double sinOfDrift;
    double cosOfDrift; // of 1.2 times the drift phase
};

SharedTerms sharedTerms (double sampleRate, double driftPhase)
{
    // Input coupling capacitor: a trapezoidal one-pole high-pass at 1.5915 Hz (0.1 s time constant).
    const double corner = std::min (0.4 * sampleRate, 1.5915);
    return {std::tan (pi * corner / sampleRate), std::sin (driftPhase), std::cos (1.2 * driftPhase)};
}

// The sample's input coupling (its state advances) and the loop's coefficients, before the loop solve.
VaDualBiquadLoop<double> startDualBiquad (VaCoreFilter& f, double input, double resonance, double cutoffHz,
                                          double sampleRate, double scaledTolerance, const SharedTerms& shared)
{
    const double sr = sampleRate;
    VaDualBiquadLoop<double> p;

    const double gc = shared.couplingGain;
    const double s = f.couplingState;
    const double lp = gc / (1.0 + gc) * (input - s) + s;
    f.couplingState = clampSymmetric (2.0 * lp - s, 16.0);
    p.x = clampSymmetric (input - lp, 9.75);

    double g = std::tan (pi * cutoffHz / sr);
    if (g > 14.0)
        g = 14.0;
    else if (g < 0.00001)
        g = 0.00001;

    // Capacitor and transconductance spread of the two sections, wandering slowly with the drift.
    const double t = scaledTolerance;
    const double spread1 = 1.0 - 1.1 * t + 0.12 * t * shared.sinOfDrift;
    const double spread2 = 1.0 + 0.9 * t - 0.12 * t * shared.cosOfDrift;

    p.a1 = std::min (g * 1.435259 * spread1, 14.0);
    p.b1 = std::min (g * 0.412644 / spread1, 14.0);
    p.a2 = std::min (g * 1.435259 * spread2, 14.0);
    p.b2 = std::min (g * 1.918795 / spread2, 14.0);

    // Loop gain: nothing below a resonance of 0.625/5.34, 4.0899 at full resonance.
    const double q = std::clamp (resonance, 0.0, 1.0) * 5.34;
    p.k = q > 0.625 ? (q - 0.625) * 0.867414705882353 : 0.0;

    for (int i = 0; i < 4; ++i)
        p.states[i] = f.sectionStates[i];
    p.tap = (2.0 / 3.0) * f.sectionOutputs[0] + f.sectionOutputs[1];
    return p;
}

// The trapezoidal state update from the solved loop, then the output stages.
template <typename Maths>
double finishDualBiquad (VaCoreFilter& f, const VaDualBiquadSolution<double>& s, bool vcaStage)
{
    f.sectionStates[0] = clampSymmetric (2.0 * s.w1 - f.sectionStates[0], 16.0);
    f.sectionStates[1] = clampSymmetric (2.0 * s.y1 - f.sectionStates[1], 16.0);
    f.sectionStates[2] = clampSymmetric (2.0 * s.w2 - f.sectionStates[2], 16.0);
    f.sectionStates[3] = clampSymmetric (2.0 * s.y2 - f.sectionStates[3], 16.0);
    f.sectionOutputs[0] = s.y1;
    f.sectionOutputs[1] = s.y2;

    // Gentle compression of the output buffer.
    const double y2 = s.y2;
    double y = y2 - 0.006 * y2 * std::abs (y2);

    // Class-A VCA: tanh law around its 1.955 V headroom, scaled by the control gain.
    if (vcaStage)
        y = VaDualBiquadSolver<double, Maths>::limitedTanh (y / 1.955) * f.vcaGain * 0.9842 * 1.955;

    // Soft clip above 7.605 V towards the 9.75 V rail; 2.1449999999999996 is 9.75 - 7.605 in doubles.
    const double magnitude = std::abs (y);
    if (magnitude <= 7.605)
        return y;
    const double clipped = 7.605 + 2.1449999999999996 * Maths::tanh ((magnitude - 7.605) / 2.1449999999999996);
    return y < 0.0 ? -clipped : clipped;
}
} // namespace

double VaCoreFilter::processDualBiquad (double input, double resonance, double cutoffHz, double sampleRate,
                                        double scaledTolerance, double driftPhase, bool vcaStage)
{
    using Solver = VaDualBiquadSolver<double, lanes::ExactMaths>;
    const VaDualBiquadLoop<double> loop = startDualBiquad (*this, input, resonance, cutoffHz, sampleRate,
                                                           scaledTolerance, sharedTerms (sampleRate, driftPhase));
    return finishDualBiquad<lanes::ExactMaths> (*this, Solver::solveLoop (loop), vcaStage);
}

void VaCoreFilter::solveBiquadSection (double input, double lagCoeff, double integratorCoeff, double lagState,
                                       double integratorState, double& lagOutput, double& sectionOutput,
                                       double& sectionSlope)
{
    VaDualBiquadSolver<double, lanes::ExactMaths>::solveSection (
        input, lagCoeff, integratorCoeff, lagState, integratorState, lagOutput, sectionOutput, sectionSlope);
}

template <typename Maths>
void VaCoreFilter::processDualBiquadPair (VaCoreFilter& left, VaCoreFilter& right, const SampleSettings (&settings)[2],
                                          double driftPhase, double (&out)[2])
{
    VaCoreFilter* const filters[2] = {&left, &right};
    const SharedTerms shared = sharedTerms (settings[0].sampleRate, driftPhase); // both channels settle one rate
    VaDualBiquadLoop<double> loops[2];
    for (int i = 0; i < 2; ++i)
    {
        const SampleSettings& s = settings[i];
        loops[i] =
            startDualBiquad (*filters[i], s.input, s.resonance, s.cutoffHz, s.sampleRate, s.scaledTolerance, shared);
    }

    VaDualBiquadLoop<Double2> pair;
    pair.x = lanes::pair (loops[0].x, loops[1].x);
    pair.a1 = lanes::pair (loops[0].a1, loops[1].a1);
    pair.b1 = lanes::pair (loops[0].b1, loops[1].b1);
    pair.a2 = lanes::pair (loops[0].a2, loops[1].a2);
    pair.b2 = lanes::pair (loops[0].b2, loops[1].b2);
    pair.k = lanes::pair (loops[0].k, loops[1].k);
    for (int n = 0; n < 4; ++n)
        pair.states[n] = lanes::pair (loops[0].states[n], loops[1].states[n]);
    pair.tap = lanes::pair (loops[0].tap, loops[1].tap);

    const VaDualBiquadSolution<Double2> solved = VaDualBiquadSolver<Double2, Maths>::solveLoop (pair);
    for (int i = 0; i < 2; ++i)
    {
        const VaDualBiquadSolution<double> s{solved.w1[i], solved.y1[i], solved.w2[i], solved.y2[i]};
        out[i] = finishDualBiquad<Maths> (*filters[i], s, filters[i]->modelType == VaModelType::vcfVcaIn);
    }
}

template void VaCoreFilter::processDualBiquadPair<lanes::ExactMaths> (VaCoreFilter&, VaCoreFilter&,
                                                                      const SampleSettings (&)[2], double,
                                                                      double (&)[2]);
template void VaCoreFilter::processDualBiquadPair<lanes::ShippedMaths> (VaCoreFilter&, VaCoreFilter&,
                                                                        const SampleSettings (&)[2], double,
                                                                        double (&)[2]);
