#pragma once

#include "EeCircuitModel.h"
#include "Lanes.h"
#include "SolveMaths.h"

#include <type_traits>

// The nested Newton solve of one sample of the physical filter, written once over the lane type V (double:
// one channel, Double2: both channels together, see Lanes.h) and its maths (SolveMaths.h).
// EePhysicalFilter::processSample runs it on one lane with the exact maths; EePhysicalFilter::processPair
// runs both channels as two lanes with the shipped maths.

// Quantities of the sample being solved.
template <typename V>
struct EeSampleQuantities
{
    V gm{};   // S, filter OTA transconductance
    V iMax{}; // A, filter OTA current limit
    V g[4]{}; // S, companion conductances of C1..C4
    V j[4]{}; // A, companion history currents of C1..C4
    V hp{};   // V, coupled input
    V gr{};   // resonance OTA transconductance
    V ir{};   // A, resonance OTA current limit
};

// Circuit state at one trial voltage of the section-1 summing node.
template <typename V>
struct EeCircuitSolution
{
    V vC[4]{}; // capacitor voltages, without the sinking correction
    V va{};    // section-1 output
    V vb{};    // filter output
    V u{};     // section-2 summing node
    V dVaDx{};
    V dVbDx{};
};

template <typename V, typename Maths>
class EeNewtonSolver
{
public:
    using Mask = lanes::MaskOf<V>;

    EeNewtonSolver (const EeCircuitModel& circuit, const EeSampleQuantities<V>& quantities)
        : m (circuit), q (quantities)
    {
        if constexpr (Maths::multipliesByReciprocals)
        {
            invG1 = 1.0 / q.g[1];
            invG3 = 1.0 / q.g[3];
        }
    }

    // Solves the section-1 summing node from the carried guesses; x enters as the section-1 guess and
    // leaves as the solved node voltage.
    EeCircuitSolution<V> solve (V& x, V section2NodeGuess) const
    {
        using namespace lanes;
        // Every inner solve starts at the carried section-2 guess, whose solution is the same for every trial x.
        const Section2Solution atGuess = solveSection2 (section2NodeGuess);

        // Outer Newton iteration: current balance of the section-1 summing node.
        Evaluation c;
        V xEnd{};
        V xOfC{};       // where c was evaluated
        Mask carried{}; // c converged one step away from the final x, to be carried there along its slopes
        Mask cIsAtX{};  // c was evaluated at the final x
        LaneStops<V> stops;
        for (int i = 0; i < 7; ++i)
        {
            Evaluation trial;
            evaluateCircuit (x, section2NodeGuess, atGuess, trial);
            const V tr = limitedTanh (over (m.resonanceTapWeight * trial.va + trial.vb, m.resonanceOtaLinearRange,
                                            invResonanceOtaLinearRange));
            const V f =
                x * m.section1NodeConductance - (over (trial.va, m.section1FeedbackResistor, invFeedbackResistor) +
                                                 over (q.hp, m.inputResistor, invInputResistor) - q.ir * tr);
            const V d = m.section1NodeConductance -
                        over (trial.dVaDx, m.section1FeedbackResistor, invFeedbackResistor) +
                        q.gr * (1.0 - tr * tr) * (m.resonanceTapWeight * trial.dVaDx + trial.dVbDx);
            V step = select (either (negate (isFinite (d)), absolute (d) <= 1e-9), f / 2.0, f / d);
            step = clampSymmetric (step, 0.5);
            const V next = x - step;
            // A step too small to move x would only repeat this iteration, and c is already the final solve.
            const Mask atX = sameValue (next, x);
            const Mask converged = either (both (absolute (step) < 1e-12, absolute (f) < 1e-12), atX);
            const Mask stopsNow = stops.stopping (converged, i == 6);
            if (anyOf (stopsNow))
            {
                c = select (stopsNow, trial, c);
                xEnd = select (stopsNow, next, xEnd);
                cIsAtX = select (stopsNow, atX, cIsAtX);
                if constexpr (Maths::keepsConvergedEvaluation)
                {
                    const Mask carriedNow = both (both (converged, negate (atX)), isFinite (trial.dUDx));
                    carried = select (stopsNow, carriedNow, carried);
                    cIsAtX = either (cIsAtX, carried);
                    xOfC = select (stopsNow, x, xOfC);
                }
                if (stops.all())
                    break;
            }
            x = next;
        }
        x = xEnd;
        if (anyOf (negate (cIsAtX)))
        {
            Evaluation atFinalX;
            evaluateCircuit (x, section2NodeGuess, atGuess, atFinalX);
            c = select (cIsAtX, c, atFinalX);
        }
        if constexpr (Maths::keepsConvergedEvaluation)
        {
            // A converged lane's evaluation stands one step below the tolerance from x: carried there along its
            // slopes, which are finite there.
            if (anyOf (carried))
            {
                const V dx = x - xOfC;
                const auto carry = [&] (V value, V slope) { return select (carried, value + slope * dx, value); };
                c.vC[0] = carry (c.vC[0], c.dVC1Dx);
                c.vC[1] = carry (c.vC[1], c.dVaDx);
                c.vC[2] = carry (c.vC[2], c.dVC3Dx);
                c.vC[3] = carry (c.vC[3], c.dVbDx);
                c.va = carry (c.va, c.dVaDx);
                c.vb = carry (c.vb, c.dVbDx);
                c.u = carry (c.u, c.dUDx);
            }
        }
        return c;
    }

private:
    // Slope of vC3 with respect to the section-2 node voltage, kept by the maths that carries a converged
    // solve along its slopes (the exact maths keeps nothing more).
    struct NoVC3Slope
    {
    };
    struct VC3Slope
    {
        V dVC3Du{};
    };

    // Slopes of vC1, vC3 and the section-2 node with respect to x, kept by the maths that carries a converged
    // evaluation along its slopes (the exact maths keeps nothing more).
    struct SlopedSolution : EeCircuitSolution<V>
    {
        V dVC1Dx{}, dVC3Dx{}, dUDx{};
    };
    using Evaluation = std::conditional_t<Maths::keepsConvergedEvaluation, SlopedSolution, EeCircuitSolution<V>>;

    // Section 2 (OTA 3 following the section-2 node into C3, OTA 4 integrating into C4) at one node voltage.
    struct Section2Solution : std::conditional_t<Maths::keepsConvergedEvaluation, VC3Slope, NoVC3Slope>
    {
        V vC3{};
        V vC4{};   // without the sinking correction
        V vb{};    // filter output
        V dVbDu{}; // slope of vb with respect to the node voltage, correction slope left out
    };

    struct FollowerSolution
    {
        V voltage{};
        V slope{}; // d voltage / d input
    };

    const EeCircuitModel& m;
    const EeSampleQuantities<V>& q;
    // Reciprocals of the circuit's constants and of the sample's companion conductances of C2 and C4.
    const double invOtaLinearRange = 1.0 / m.otaLinearRange;
    const double invResonanceOtaLinearRange = 1.0 / m.resonanceOtaLinearRange;
    const double invFeedbackResistor = 1.0 / m.section1FeedbackResistor;
    const double invInputResistor = 1.0 / m.inputResistor;
    const double invAsymmetryCurrent = 1.0 / m.otaAsymmetryCurrent;
    V invG1{};
    V invG3{};

    template <typename N, typename D, typename R>
    static auto over (N numerator, D denominator, R reciprocal)
    {
        return lanes::divide<Maths> (numerator, denominator, reciprocal);
    }

    static V limitedTanh (V argument) { return Maths::limitedTanh (argument, 15.0); }

    static Section2Solution select (Mask mask, const Section2Solution& a, const Section2Solution& b)
    {
        Section2Solution s;
        s.vC3 = lanes::select (mask, a.vC3, b.vC3);
        s.vC4 = lanes::select (mask, a.vC4, b.vC4);
        s.vb = lanes::select (mask, a.vb, b.vb);
        s.dVbDu = lanes::select (mask, a.dVbDu, b.dVbDu);
        if constexpr (Maths::keepsConvergedEvaluation)
            s.dVC3Du = lanes::select (mask, a.dVC3Du, b.dVC3Du);
        return s;
    }

    static SlopedSolution select (Mask mask, const SlopedSolution& a, const SlopedSolution& b)
    {
        SlopedSolution s;
        static_cast<EeCircuitSolution<V>&> (s) =
            select (mask, static_cast<const EeCircuitSolution<V>&> (a), static_cast<const EeCircuitSolution<V>&> (b));
        s.dVC1Dx = lanes::select (mask, a.dVC1Dx, b.dVC1Dx);
        s.dVC3Dx = lanes::select (mask, a.dVC3Dx, b.dVC3Dx);
        s.dUDx = lanes::select (mask, a.dUDx, b.dUDx);
        return s;
    }

    static EeCircuitSolution<V> select (Mask mask, const EeCircuitSolution<V>& a, const EeCircuitSolution<V>& b)
    {
        EeCircuitSolution<V> s;
        for (int i = 0; i < 4; ++i)
            s.vC[i] = lanes::select (mask, a.vC[i], b.vC[i]);
        s.va = lanes::select (mask, a.va, b.va);
        s.vb = lanes::select (mask, a.vb, b.vb);
        s.u = lanes::select (mask, a.u, b.u);
        s.dVaDx = lanes::select (mask, a.dVaDx, b.dVaDx);
        s.dVbDx = lanes::select (mask, a.dVbDx, b.dVbDx);
        return s;
    }

    template <typename T>
    static T select (Mask mask, T a, T b)
    {
        return lanes::select (mask, a, b);
    }

    V sinkingCorrection (V otaCurrent) const
    {
        // An integrating OTA that sinks current pulls its node down a little.
        const Mask sourcing = otaCurrent >= 0.0;
        if (lanes::allOf (sourcing))
            return V{};
        const V z = -over (otaCurrent, m.otaAsymmetryCurrent, invAsymmetryCurrent);
        return select (sourcing, V{}, 0.018 * m.otaLinearRange * (z * z) / (1.0 + z));
    }

    FollowerSolution solveOtaIntegrator (V y, V g, V j) const
    {
        using namespace lanes;
        // Follower OTA current iMax * tanh((y - v) / range) into a companion drawing g * v - j.
        const double range = m.otaLinearRange;
        const V gPlusGm = q.gm + g;
        // g + gm (1 - t^2), the shipped maths as (g + gm) - gm t^2, one step shorter after t.
        const auto followerSlope = [&] (V t)
        {
            if constexpr (Maths::multipliesByReciprocals)
                return gPlusGm - q.gm * (t * t);
            else
                return g + q.gm * (1.0 - t * t);
        };
        V v = (q.gm * y + j) / gPlusGm;
        V vEnd{}, t{};
        Mask tIsAtV{}; // t was computed at the final v
        LaneStops<V> stops;
        for (int i = 0; i < 5; ++i)
        {
            const V ti = limitedTanh (over (y - v, range, invOtaLinearRange));
            const V step = (g * v - j - q.iMax * ti) / followerSlope (ti);
            const V next = v - step;
            // A step too small to move v would only repeat this iteration, and t is already the final tanh; the
            // shipped maths keeps t also after a step below the tolerance (only the slope reads it).
            const Mask atV = sameValue (next, v);
            const Mask converged = either (absolute (step) < 1e-12, atV);
            const Mask stopsNow = stops.stopping (converged, i == 4);
            if (anyOf (stopsNow))
            {
                vEnd = select (stopsNow, next, vEnd);
                t = select (stopsNow, ti, t);
                tIsAtV = select (stopsNow, evaluationServesFinalIterate<Maths> (atV, converged), tIsAtV);
                if (stops.all())
                    break;
            }
            v = next;
        }
        v = vEnd;
        if (anyOf (negate (tIsAtV)))
            t = select (tIsAtV, t, limitedTanh (over (y - v, range, invOtaLinearRange)));
        const V gd = q.gm * (1.0 - t * t);
        return {v, gd / (gd + g)};
    }

    Section2Solution solveSection2 (V u) const
    {
        // OTA 3 follows u into C3; OTA 4 integrates -vC3 into C4.
        const FollowerSolution s3 = solveOtaIntegrator (u, q.g[2], q.j[2]);
        const V t4 = limitedTanh (over (-s3.voltage, m.otaLinearRange, invOtaLinearRange));
        const V i4 = q.iMax * t4;
        Section2Solution s;
        s.vC3 = s3.voltage;
        s.vC4 = over (i4 + q.j[3], q.g[3], invG3);
        s.dVbDu = over (-q.gm * (1.0 - t4 * t4), q.g[3], invG3) * s3.slope;
        s.vb = s.vC4 - sinkingCorrection (i4);
        if constexpr (Maths::keepsConvergedEvaluation)
            s.dVC3Du = s3.slope;
        return s;
    }

    void evaluateCircuit (V x, V section2NodeGuess, const Section2Solution& atGuess, Evaluation& out) const
    {
        using namespace lanes;

        // Section 1: OTA 1 follows x into C1; OTA 2 integrates -vC1 into C2.
        const FollowerSolution s1 = solveOtaIntegrator (x, q.g[0], q.j[0]);
        const V t2 = limitedTanh (over (-s1.voltage, m.otaLinearRange, invOtaLinearRange));
        const V i2 = q.iMax * t2;
        const V vC2 = over (i2 + q.j[1], q.g[1], invG1);
        const V a = over (-q.gm * (1.0 - t2 * t2), q.g[1], invG1) * s1.slope;
        const V va = vC2 - sinkingCorrection (i2); // slope of the correction left out

        // Section-2 node: u = (va + vb) / 11, since its input and feedback resistors are equal.
        constexpr double inverseOf11 = 1.0 / 11.0;
        V u = section2NodeGuess;
        Section2Solution s2 = atGuess, s2End;
        V uEnd{};
        V uOfEnd{};                   // where s2End was solved
        Mask s2IsAtU = allLanes<V>(); // s2 was solved at the current u
        Mask endIsAtU{};              // s2End was solved at uEnd
        LaneStops<V> stops;
        for (int i = 0; i < 5; ++i)
        {
            if (!anyOf (s2IsAtU))
                s2 = solveSection2 (u);
            else if (!allOf (s2IsAtU))
                s2 = select (s2IsAtU, s2, solveSection2 (u));
            const V step = (u - over (va + s2.vb, 11.0, inverseOf11)) / (1.0 - over (s2.dVbDu, 11.0, inverseOf11));
            const V next = u - step;
            // A step too small to move u would only repeat this iteration, and s2 is already the final solve.
            const Mask atU = sameValue (next, u);
            const Mask converged = either (absolute (step) < 1e-12, atU);
            const Mask stopsNow = stops.stopping (converged, i == 4);
            if (anyOf (stopsNow))
            {
                s2End = select (stopsNow, s2, s2End);
                uEnd = select (stopsNow, next, uEnd);
                endIsAtU = select (stopsNow, evaluationServesFinalIterate<Maths> (atU, converged), endIsAtU);
                if constexpr (Maths::keepsConvergedEvaluation)
                    uOfEnd = select (stopsNow, u, uOfEnd);
                if (stops.all())
                    break;
            }
            s2IsAtU = atU;
            u = next;
        }
        if (anyOf (negate (endIsAtU)))
            s2End = select (endIsAtU, s2End, solveSection2 (uEnd));
        if constexpr (Maths::keepsConvergedEvaluation)
        {
            // A converged lane's solve stands one step below the tolerance from uEnd: carried there along its
            // slopes (zero where it was solved at uEnd or again).
            const V du = select (endIsAtU, uEnd - uOfEnd, V{});
            s2End.vC3 += s2End.dVC3Du * du;
            s2End.vC4 += s2End.dVbDu * du;
            s2End.vb += s2End.dVbDu * du;
        }

        out.vC[0] = s1.voltage;
        out.vC[1] = vC2;
        out.vC[2] = s2End.vC3;
        out.vC[3] = s2End.vC4;
        out.va = va;
        out.vb = s2End.vb;
        out.u = uEnd;
        out.dVaDx = a;
        if constexpr (Maths::keepsConvergedEvaluation)
        {
            out.dUDx = inverseOf11 * a / (1.0 - s2End.dVbDu * inverseOf11);
            out.dVbDx = s2End.dVbDu * out.dUDx;
            out.dVC1Dx = s1.slope;
            out.dVC3Dx = s2End.dVC3Du * out.dUDx;
        }
        else
        {
            out.dVbDx = s2End.dVbDu * (1.0 / 11.0) * a / (1.0 - over (s2End.dVbDu, 11.0, inverseOf11));
        }
    }
};
