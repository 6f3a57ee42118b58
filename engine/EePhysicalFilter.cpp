#include "EePhysicalFilter.h"

#include <cmath>

namespace
{
// Symmetric clamp to [-limit, limit] that lets NaN through, so a failing solve reaches the
// non-finite output check instead of being hidden by a limit.
inline double clampSym (double v, double limit)
{
    return v < -limit ? -limit : (limit < v ? limit : v);
}

// Same value with the same sign of zero: a solve repeated at b gives exactly what it gave at a.
inline bool sameValue (double a, double b)
{
    return a == b && std::signbit (a) == std::signbit (b);
}

constexpr double pi = 3.141592653589793;
constexpr double outputLimit = 13.55; // V
constexpr double tanhArgumentLimit = 15.0;
} // namespace

void EePhysicalFilter::reset()
{
    for (auto& c : capacitors)
        c = CapacitorState{};
    couplingState = 0.0;
    vcaFilterState = 0.0;
    summingNodeGuess = 0.0;
    section2NodeGuess = 0.0;
    cachedSampleRate = 0.0;
    coeffsValid = false;
}

void EePhysicalFilter::updateCoefficients (double sr)
{
    const EeCircuitModel& m = *model;
    invSampleRate = 1.0 / sr;

    // Input coupling corner at 1.5915 Hz.
    const double g = std::tan (pi * std::fmin (0.4 * sr, 1.5915) * invSampleRate);
    couplingCoeff = g / (1.0 + g);

    // Amplifier output pole; the argument is capped well below pi/2.
    const double k = std::tan (std::fmin (0.5 * invSampleRate / (m.vcaOutputResistor * m.vcaOutputCapacitor), 1.35));
    vcaFilterCoeff = k / (1.0 + k);

    cachedSampleRate = sr;
    coeffsValid = true;
}

double EePhysicalFilter::sinkingCorrection (double otaCurrent) const
{
    // An integrating OTA that sinks current pulls its node down a little.
    if (otaCurrent >= 0.0)
        return 0.0;
    const EeCircuitModel& m = *model;
    const double z = -otaCurrent / m.otaAsymmetryCurrent;
    return 0.018 * m.otaLinearRange * (z * z) / (1.0 + z);
}

EePhysicalFilter::FollowerSolution EePhysicalFilter::solveOtaIntegrator (const SampleQuantities& q, double y, double g,
                                                                         double j) const
{
    // Follower OTA current iMax * tanh((y - v) / range) into a companion drawing g * v - j.
    const double range = model->otaLinearRange;
    double v = (q.gm * y + j) / (q.gm + g);
    double t = 0.0;
    bool tIsAtV = false; // t was computed at the current v
    for (int i = 0; i < 5; ++i)
    {
        t = std::tanh (clampSym ((y - v) / range, tanhArgumentLimit));
        const double step = (g * v - j - q.iMax * t) / (g + q.gm * (1.0 - t * t));
        const double next = v - step;
        // A step too small to move v would only repeat this iteration, and t is already the final tanh.
        tIsAtV = sameValue (next, v);
        v = next;
        if (std::fabs (step) < 1e-12 || tIsAtV)
            break;
    }
    if (!tIsAtV)
        t = std::tanh (clampSym ((y - v) / range, tanhArgumentLimit));
    const double gd = q.gm * (1.0 - t * t);
    return {v, gd / (gd + g)};
}

EePhysicalFilter::Section2Solution EePhysicalFilter::solveSection2 (const SampleQuantities& q, double u) const
{
    // OTA 3 follows u into C3; OTA 4 integrates -vC3 into C4.
    const double range = model->otaLinearRange;
    const FollowerSolution s3 = solveOtaIntegrator (q, u, q.g[2], q.j[2]);
    const double t4 = std::tanh (clampSym (-s3.voltage / range, tanhArgumentLimit));
    const double i4 = q.iMax * t4;
    Section2Solution s;
    s.vC3 = s3.voltage;
    s.vC4 = (i4 + q.j[3]) / q.g[3];
    s.dVbDu = -q.gm * (1.0 - t4 * t4) / q.g[3] * s3.slope;
    s.vb = s.vC4 - sinkingCorrection (i4);
    return s;
}

void EePhysicalFilter::evaluateCircuit (const SampleQuantities& q, double x, CircuitSolution& out) const
{
    const double range = model->otaLinearRange;

    // Section 1: OTA 1 follows x into C1; OTA 2 integrates -vC1 into C2.
    const FollowerSolution s1 = solveOtaIntegrator (q, x, q.g[0], q.j[0]);
    const double t2 = std::tanh (clampSym (-s1.voltage / range, tanhArgumentLimit));
    const double i2 = q.iMax * t2;
    const double vC2 = (i2 + q.j[1]) / q.g[1];
    const double a = -q.gm * (1.0 - t2 * t2) / q.g[1] * s1.slope;
    const double va = vC2 - sinkingCorrection (i2); // slope of the correction left out

    // Section-2 node: u = (va + vb) / 11, since its input and feedback resistors are equal. Every
    // solve starts at the carried guess, whose section-2 solution is the same for every trial x.
    double u = section2NodeGuess;
    Section2Solution s2 = q.section2AtGuess;
    bool s2IsAtU = true; // s2 was solved at the current u
    for (int i = 0; i < 5; ++i)
    {
        if (!s2IsAtU)
            s2 = solveSection2 (q, u);
        const double step = (u - (va + s2.vb) / 11.0) / (1.0 - s2.dVbDu / 11.0);
        const double next = u - step;
        // A step too small to move u would only repeat this iteration, and s2 is already the final solve.
        s2IsAtU = sameValue (next, u);
        u = next;
        if (std::fabs (step) < 1e-12 || s2IsAtU)
            break;
    }
    if (!s2IsAtU)
        s2 = solveSection2 (q, u);

    out.vC[0] = s1.voltage;
    out.vC[1] = vC2;
    out.vC[2] = s2.vC3;
    out.vC[3] = s2.vC4;
    out.va = va;
    out.vb = s2.vb;
    out.u = u;
    out.dVaDx = a;
    out.dVbDx = s2.dVbDu * (1.0 / 11.0) * a / (1.0 - s2.dVbDu / 11.0);
}

double EePhysicalFilter::processSample (double input, double cutoffHz, double resonance, double sampleRate,
                                        double driftPhase, double vcaControlVolts)
{
    const EeCircuitModel& m = *model;

    double sr = std::isfinite (sampleRate) ? sampleRate : 48000.0;
    sr = std::fmax (sr, 1000.0);
    if (!coeffsValid || std::fabs (sr - cachedSampleRate) > 1.0)
        updateCoefficients (sr);

    const double in = std::isfinite (input) ? clampSym (input, 24.0) : 0.0;

    // Input coupling: one-pole trapezoidal high-pass.
    const double lp = couplingState + couplingCoeff * (in - couplingState);
    double hp = in - lp;
    couplingState = clampSym (2.0 * lp - couplingState, 24.0);
    hp = clampSym (hp, outputLimit);

    // Controls.
    SampleQuantities q;
    q.gm = m.cutoffToTransconductance (cutoffHz);
    const double fe = 1000.0 * q.gm / m.transconductancePerKilohertz; // effective cutoff, Hz
    const double rb = m.resonanceToBiasCurrent (resonance);
    q.iMax = q.gm * m.otaLinearRange;
    const double gr = rb * m.resonanceOtaGain;
    const double ir = gr * m.resonanceOtaLinearRange;

    // Component tolerance with a slow drift around it.
    const double t = 0.025 * tolerance;
    const double w = 0.12 * t * std::sin (driftPhase);
    const double c1 = m.section1LagCapacitor * (1.0 - 1.2 * t + w);
    const double c2 = m.section1IntegratorCapacitor * (1.0 + 0.8 * t - w);
    const double c3 = m.section2LagCapacitor * (1.0 + 1.1 * t + 0.7 * w);
    const double c4 = m.section2IntegratorCapacitor * (1.0 - 0.9 * t - 0.7 * w);

    // Companion factor prewarped at the effective cutoff; a NaN cutoff stays NaN through the min.
    const double fw = (0.44 * sr < fe) ? 0.44 * sr : fe;
    const double omega = 2.0 * pi * fw;
    double k;
    if (omega > 10.0)
        k = omega / std::tan (std::fmin (0.5 * omega * invSampleRate, 1.42));
    else
        k = 2.0 * sr;

    const double caps[4] = {c1, c2, c3, c4};
    for (int i = 0; i < 4; ++i)
    {
        q.g[i] = k * caps[i];
        q.j[i] = q.g[i] * capacitors[i].voltage + capacitors[i].current;
    }

    q.section2AtGuess = solveSection2 (q, section2NodeGuess);

    // Outer Newton iteration: current balance of the section-1 summing node.
    CircuitSolution c;
    double x = summingNodeGuess;
    bool cIsAtX = false; // c was evaluated at the current x
    for (int i = 0; i < 7; ++i)
    {
        evaluateCircuit (q, x, c);
        const double tr =
            std::tanh (clampSym ((m.resonanceTapWeight * c.va + c.vb) / m.resonanceOtaLinearRange, tanhArgumentLimit));
        const double f =
            x * m.section1NodeConductance - (c.va / m.section1FeedbackResistor + hp / m.inputResistor - ir * tr);
        const double d = m.section1NodeConductance - c.dVaDx / m.section1FeedbackResistor +
                         gr * (1.0 - tr * tr) * (m.resonanceTapWeight * c.dVaDx + c.dVbDx);
        double step = (!std::isfinite (d) || std::fabs (d) <= 1e-9) ? f / 2.0 : f / d;
        step = clampSym (step, 0.5);
        const double next = x - step;
        // A step too small to move x would only repeat this iteration, and c is already the final solve.
        cIsAtX = sameValue (next, x);
        x = next;
        if ((std::fabs (step) < 1e-12 && std::fabs (f) < 1e-12) || cIsAtX)
            break;
    }
    if (!cIsAtX)
        evaluateCircuit (q, x, c);

    summingNodeGuess = clampSym (x, 8.0);
    section2NodeGuess = clampSym (c.u, 8.0);

    // Trapezoidal state update of C1..C4; C2 and C4 keep the voltage without the sinking correction.
    for (int i = 0; i < 4; ++i)
    {
        CapacitorState& cs = capacitors[i];
        cs.current = clampSym ((c.vC[i] - cs.voltage) * q.g[i] - cs.current, 1.0);
        cs.voltage = clampSym (c.vC[i], 15.0);
    }

    double out;
    if (!vcaIn)
    {
        out = clampSym (c.vb * m.outputGain, outputLimit);
    }
    else
    {
        // Class-A amplifier: control current above the 0.615 V threshold, tanh input stage, output pole.
        const double ic =
            vcaControlVolts > 0.615 ? (vcaControlVolts - 0.615) / (m.vcaControlResistorA + m.vcaControlResistorB) : 0.0;
        const double target = std::tanh (clampSym (c.vb * m.vcaInputDivider / m.vcaLinearRange, tanhArgumentLimit)) *
                              ic * m.vcaOtaGain * m.vcaLinearRange * m.vcaOutputResistor;
        const double vlp = vcaFilterState + vcaFilterCoeff * (target - vcaFilterState);
        vcaFilterState = clampSym (2.0 * vlp - vcaFilterState, 20.0);
        out = clampSym (vlp, outputLimit);
    }

    if (!std::isfinite (out))
    {
        reset();
        return 0.0;
    }
    return out;
}
