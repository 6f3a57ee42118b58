#include "EeCircuitModel.h"

#include "SolveMaths.h"

#include <cmath>
#include <complex>

namespace
{
// Clamp that lets NaN through, so a NaN control stays visible to the caller.
inline double clampRange (double v, double lo, double hi)
{
    return v < lo ? lo : (hi < v ? hi : v);
}

constexpr double twoPi = 2.0 * 3.141592653589793;

// Full amplifier control less its threshold, as the stereo core also writes it.
static_assert (5.56 - 0.615 == 4.944999999999999);
} // namespace

const EeCircuitModel& getEeCircuitModel()
{
    // Function-local static: built once, thread-safe, read without locks afterwards.
    static const EeCircuitModel model{};
    return model;
}

double EeCircuitModel::cutoffToTransconductance (double cutoffHz) const
{
    return cutoffToTransconductanceWith<lanes::ExactMaths> (cutoffHz);
}

template <typename Maths>
double EeCircuitModel::cutoffToTransconductanceWith (double cutoffHz) const
{
    const double f = clampRange (cutoffHz, 5.0, 64000.0);
    const double g = transconductancePerKilohertz * Maths::twoToTheLog2Of (f / 1000.0);
    // Soft limit: g / (1 + b^4)^(1/4) tends to transconductanceLimit for large g.
    const double b = g / transconductanceLimit;
    return g / Maths::fourthRoot (1.0 + (b * b) * (b * b));
}

template double EeCircuitModel::cutoffToTransconductanceWith<lanes::ExactMaths> (double) const;
template double EeCircuitModel::cutoffToTransconductanceWith<lanes::ShippedMaths> (double) const;

double EeCircuitModel::resonanceToBiasCurrent (double resonance) const
{
    const double v = clampRange (resonance, 0.0, 1.0) * resonanceControlSpan;
    if (v <= 0.625) // below the control threshold no current flows
        return 0.0;
    return (v - 0.625) / (resonanceResistorA + resonanceResistorB);
}

double EeCircuitModel::responseDb (double frequencyHz, double cutoffHz, double resonance, bool vcaIn) const
{
    using Complex = std::complex<double>;

    const double omega = twoPi * (frequencyHz > 1.0 ? frequencyHz : 1.0); // NaN counts as 1 Hz
    const Complex s (0.0, omega);

    const double gm = cutoffToTransconductance (cutoffHz);
    const double gr = resonanceToBiasCurrent (resonance) * resonanceOtaGain;

    // Input coupling high-pass.
    const Complex hin = s * couplingCapacitor * couplingResistor / (1.0 + s * couplingCapacitor * couplingResistor);

    // Section 1: follower lag and integrator; its output is -a1 times the summing-node voltage.
    const Complex a1 =
        (gm * gm / (section1LagCapacitor * section1IntegratorCapacitor)) / (s * (s + gm / section1LagCapacitor));

    // Section 2 closed around its own node (divisor 11): output over the section-1 output.
    const Complex bLoop =
        (gm * gm / (11.0 * section2LagCapacitor * section2IntegratorCapacitor)) / (s * (s + gm / section2LagCapacitor));
    const Complex h2 = -bLoop / (1.0 + bLoop);

    // Admittance of the section-1 summing node with the loop through both sections and the resonance OTA.
    Complex y = section1NodeConductance + a1 / section1FeedbackResistor - gr * a1 * (resonanceTapWeight + h2);

    // Floor of the loop admittance: bounds the resonance peak.
    const double m0 = 0.025 * (std::abs (a1) / section1FeedbackResistor + section1NodeConductance);
    if (std::abs (y) < m0)
        y = std::polar (m0, std::atan2 (y.imag(), y.real()));

    const Complex x = (hin / inputResistor) / y;
    const Complex v = -a1 * h2 * x;

    Complex out;
    if (!vcaIn)
        out = v * outputGain;
    else
        // Amplifier at full control (5.56 V less its 0.615 V threshold) with its output pole.
        out = v * vcaInputDivider * ((5.56 - 0.615) / (vcaControlResistorA + vcaControlResistorB)) * vcaOtaGain *
              vcaOutputResistor / (1.0 + s * vcaOutputResistor * vcaOutputCapacitor);

    double magnitude = std::abs (out);
    if (std::isnan (magnitude))
        magnitude = 1e-8;
    return 20.0 * std::log10 (magnitude > 1e-8 ? magnitude : 1e-8);
}
