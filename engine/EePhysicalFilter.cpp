/*
 * Runs one sample of the physical filter circuit, for one channel or for a stereo pair.
 * startSample cleans up the input and sample rate, refreshes coefficients when the rate moves and
 * runs the input coupling high-pass. It also maps cutoff and resonance to OTA quantities and
 * builds each capacitor's trapezoidal companion conductance and history current. The Newton solver
 * then finds the circuit voltages. finishSample keeps the solved node voltages as the next
 * guesses, updates the capacitor states and forms the output, either directly or through the
 * class-A amplifier. processPair packs both channels into Double2 lanes when they share a circuit
 * table.
 */
#include "EePhysicalFilter.h"
#include "EngineMaths.h"

#include "EeNewtonSolver.h"
#include "SolveMaths.h"

#include <cmath>

namespace
{
using engineMaths::clampSymmetric;
using engineMaths::pi;

// Clamp for the output, also applied to the coupled input.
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
    // Clearing cachedSampleRate and coeffsValid forces updateCoefficients on the next sample.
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

template <typename Maths>
void EePhysicalFilter::startSample (double input, double cutoffHz, double resonance, double sampleRate,
                                    double sinOfDriftPhase, EeSampleQuantities<double>& q)
{
    const EeCircuitModel& m = *model;

    // A non-finite rate falls back to 48 kHz, and rates below 1 kHz are raised to 1 kHz.
    double sr = std::isfinite (sampleRate) ? sampleRate : 48000.0;
    sr = std::fmax (sr, 1000.0);
    // Coefficients are recomputed only when the rate moves by more than 1 Hz.
    if (!coeffsValid || std::fabs (sr - cachedSampleRate) > 1.0)
        updateCoefficients (sr);

    // Non-finite input is treated as silence, and finite input is limited to ±24 V.
    const double in = std::isfinite (input) ? clampSymmetric (input, 24.0) : 0.0;

    // Input coupling: one-pole trapezoidal high-pass.
    const double lp = couplingState + couplingCoeff * (in - couplingState);
    double hp = in - lp;
    // Trapezoidal state update: the new state is 2·lp minus the old one, bounded so it cannot run
    // away.
    couplingState = clampSymmetric (2.0 * lp - couplingState, 24.0);
    q.hp = clampSymmetric (hp, outputLimit);

    // Controls.
    q.gm = m.cutoffToTransconductanceWith<Maths> (cutoffHz);
    // This converts the soft-limited gm back to Hz. At a 1 kHz cutoff, gm is about 9.018e-5 S, far
    // below the 0.0024 S limit, so fe stays about 1000 Hz.
    const double fe = 1000.0 * q.gm / m.transconductancePerKilohertz; // effective cutoff, Hz
    const double rb = m.resonanceToBiasCurrent (resonance);
    // Each OTA's current limit is its transconductance times its linear input range, and the same
    // holds for ir on the next lines.
    q.iMax = q.gm * m.otaLinearRange;
    q.gr = rb * m.resonanceOtaGain;
    q.ir = q.gr * m.resonanceOtaLinearRange;

    // Component tolerance with a slow drift around it.
    const double t = 0.025 * tolerance;
    const double w = 0.12 * t * sinOfDriftPhase;
    const double c1 = m.section1LagCapacitor * (1.0 - 1.2 * t + w);
    const double c2 = m.section1IntegratorCapacitor * (1.0 + 0.8 * t - w);
    const double c3 = m.section2LagCapacitor * (1.0 + 1.1 * t + 0.7 * w);
    const double c4 = m.section2IntegratorCapacitor * (1.0 - 0.9 * t - 0.7 * w);

    // Companion factor prewarped at the effective cutoff; a NaN cutoff stays NaN through the min.
    const double fw = (0.44 * sr < fe) ? 0.44 * sr : fe;
    const double omega = 2.0 * pi * fw;
    double k;
    // Above 10 rad/s the factor is prewarped so the response matches at fw: for 1 kHz at 48 kHz it
    // gives about 95 860, just under 2·sr = 96 000. Lower frequencies use plain 2·sr.
    if (omega > 10.0)
        k = omega / std::tan (std::fmin (0.5 * omega * invSampleRate, 1.42));
    else
        k = 2.0 * sr;

    const double caps[4] = {c1, c2, c3, c4};
    for (int i = 0; i < 4; ++i)
    {
        q.g[i] = k * caps[i];
        // Each capacitor becomes a conductance g = k·C in parallel with a history current built
        // from the stored voltage and current.
        q.j[i] = q.g[i] * capacitors[i].voltage + capacitors[i].current;
    }
}

template <typename Maths>
double EePhysicalFilter::finishSample (const EeSampleQuantities<double>& q, const EeCircuitSolution<double>& c,
                                       double x, double vcaControlVolts)
{
    const EeCircuitModel& m = *model;

    // The solved node voltages seed the next sample's Newton solve, limited to ±8 V.
    summingNodeGuess = clampSymmetric (x, 8.0);
    section2NodeGuess = clampSymmetric (c.u, 8.0);

    // Trapezoidal state update of C1..C4; C2 and C4 keep the voltage without the sinking correction.
    for (int i = 0; i < 4; ++i)
    {
        CapacitorState& cs = capacitors[i];
        // Trapezoidal companion update, i = g·(v_new − v_old) − i_old, limited to ±1 A. The
        // voltage is limited to the ±15 V supply.
        cs.current = clampSymmetric ((c.vC[i] - cs.voltage) * q.g[i] - cs.current, 1.0);
        cs.voltage = clampSymmetric (c.vC[i], 15.0);
    }

    double out;
    if (!vcaIn)
    {
        // outputGain undoes the 0.54 low-frequency gain of section 1.
        out = clampSymmetric (c.vb * m.outputGain, outputLimit);
    }
    else
    {
        // Class-A amplifier: control current above the 0.615 V threshold, tanh input stage, output pole.
        const double ic =
            vcaControlVolts > 0.615 ? (vcaControlVolts - 0.615) / (m.vcaControlResistorA + m.vcaControlResistorB) : 0.0;
        const double target =
            Maths::tanh (clampSymmetric (c.vb * m.vcaInputDivider / m.vcaLinearRange, tanhArgumentLimit)) * ic *
            m.vcaOtaGain * m.vcaLinearRange * m.vcaOutputResistor;
        // This is the same trapezoidal one-pole as the input coupling, here as a low-pass at the
        // amplifier's output pole.
        const double vlp = vcaFilterState + vcaFilterCoeff * (target - vcaFilterState);
        vcaFilterState = clampSymmetric (2.0 * vlp - vcaFilterState, 20.0);
        out = clampSymmetric (vlp, outputLimit);
    }

    if (!std::isfinite (out))
    {
        // Clearing every state keeps a non-finite value from carrying into later samples.
        reset();
        return 0.0;
    }
    return out;
}

double EePhysicalFilter::processSample (double input, double cutoffHz, double resonance, double sampleRate,
                                        double driftPhase, double vcaControlVolts)
{
    EeSampleQuantities<double> q;
    startSample<lanes::ExactMaths> (input, cutoffHz, resonance, sampleRate, std::sin (driftPhase), q);
    // x carries the summing-node guess in and receives the solved node voltage back.
    double x = summingNodeGuess;
    const EeCircuitSolution<double> c =
        EeNewtonSolver<double, lanes::ExactMaths> (*model, q).solve (x, section2NodeGuess);
    return finishSample<lanes::ExactMaths> (q, c, x, vcaControlVolts);
}

template <typename Maths>
void EePhysicalFilter::processPair (EePhysicalFilter& left, EePhysicalFilter& right, const double (&input)[2],
                                    const double (&cutoffHz)[2], const double (&resonance)[2], double sampleRate,
                                    double driftPhase, const double (&vcaControlVolts)[2], double (&out)[2])
{
    EePhysicalFilter* const filters[2] = {&left, &right};
    EeSampleQuantities<double> q[2];
    // Both channels see the same drift phase, but their capacitors differ through each filter's
    // own tolerance.
    const double sinOfDriftPhase = std::sin (driftPhase); // the same for both channels
    for (int i = 0; i < 2; ++i)
        filters[i]->startSample<Maths> (input[i], cutoffHz[i], resonance[i], sampleRate, sinOfDriftPhase, q[i]);

    double x[2] = {left.summingNodeGuess, right.summingNodeGuess};
    EeCircuitSolution<double> c[2];
    // Only filters pointing at the same circuit table can run as the two lanes of one solver.
    if (left.model == right.model)
    {
        EeSampleQuantities<Double2> pairQ;
        pairQ.gm = lanes::pair (q[0].gm, q[1].gm);
        pairQ.iMax = lanes::pair (q[0].iMax, q[1].iMax);
        for (int i = 0; i < 4; ++i)
        {
            pairQ.g[i] = lanes::pair (q[0].g[i], q[1].g[i]);
            pairQ.j[i] = lanes::pair (q[0].j[i], q[1].j[i]);
        }
        pairQ.hp = lanes::pair (q[0].hp, q[1].hp);
        pairQ.gr = lanes::pair (q[0].gr, q[1].gr);
        pairQ.ir = lanes::pair (q[0].ir, q[1].ir);

        Double2 pairX = lanes::pair (x[0], x[1]);
        const EeCircuitSolution<Double2> pairC =
            EeNewtonSolver<Double2, Maths> (*left.model, pairQ)
                .solve (pairX, lanes::pair (left.section2NodeGuess, right.section2NodeGuess));
        for (int i = 0; i < 2; ++i)
        {
            // Each channel's solved node voltage and circuit state are unpacked from its lane.
            x[i] = pairX[i];
            for (int n = 0; n < 4; ++n)
                c[i].vC[n] = pairC.vC[n][i];
            c[i].va = pairC.va[i];
            c[i].vb = pairC.vb[i];
            c[i].u = pairC.u[i];
            c[i].dVaDx = pairC.dVaDx[i];
            c[i].dVbDx = pairC.dVbDx[i];
        }
    }
    else
    {
        // Filters built on different circuit tables cannot share a solve.
        for (int i = 0; i < 2; ++i)
            c[i] = EeNewtonSolver<double, Maths> (*filters[i]->model, q[i]).solve (x[i], filters[i]->section2NodeGuess);
    }

    for (int i = 0; i < 2; ++i)
        out[i] = filters[i]->finishSample<Maths> (q[i], c[i], x[i], vcaControlVolts[i]);
}

// Explicit instantiations for both maths let other files call processPair without seeing this
// template's body.
template void EePhysicalFilter::processPair<lanes::ExactMaths> (EePhysicalFilter&, EePhysicalFilter&,
                                                                const double (&)[2], const double (&)[2],
                                                                const double (&)[2], double, double,
                                                                const double (&)[2], double (&)[2]);
template void EePhysicalFilter::processPair<lanes::ShippedMaths> (EePhysicalFilter&, EePhysicalFilter&,
                                                                  const double (&)[2], const double (&)[2],
                                                                  const double (&)[2], double, double,
                                                                  const double (&)[2], double (&)[2]);
