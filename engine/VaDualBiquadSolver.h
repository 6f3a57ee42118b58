#pragma once

#include "Lanes.h"
#include "SolveMaths.h"
#include "VaCoreFilter.h"

// The resonance-loop solve of the dual-biquad model, written once over the lane type V (double: one
// channel, Double2: both channels together, see Lanes.h) and its maths (SolveMaths.h).
// VaCoreFilter::processDualBiquad runs it on one lane with the exact maths; VaCoreFilter::processDualBiquadPair
// (for VaCoreFilter::processSamplePair) runs both channels as two lanes with the shipped maths.

// One sample's loop: the coupled input, the section coefficients, the loop gain and the section states.
template <typename V>
struct VaDualBiquadLoop
{
    V x{};
    V a1{}, b1{}, a2{}, b2{}; // lag and integrator coefficients of sections 1 and 2
    V k{};                    // loop gain
    V states[4]{};            // section-1 lag, section-1 integrator, section-2 lag, section-2 integrator
    V tap{};                  // resonance tap 2/3 y1 + y2 of the last outputs, where the solve starts
};

// Lag outputs and outputs of both sections at the solved loop.
template <typename V>
struct VaDualBiquadSolution
{
    V w1{}, y1{}, w2{}, y2{};
};

template <typename V, typename Maths>
struct VaDualBiquadSolver
{
    using Mask = lanes::MaskOf<V>;

    // tanh with its argument kept within +-12, as every limiter of the model takes it.
    static V limitedTanh (V argument) { return Maths::limitedTanh (argument, 12.0); }

    // One two-pole section: lag stage into a tanh-limited integrating OTA. sectionSlope is the derivative of
    // sectionOutput with respect to the input.
    static void solveSection (V u, V a, V b, V s1, V s2, V& lagOutput, V& sectionOutput, V& sectionSlope)
    {
        using namespace lanes;
        constexpr double outputScale = VaCoreFilter::otaOutputScale;
        constexpr double inputScale = VaCoreFilter::otaInputScale;
        const V onePlusA = 1.0 + a;
        V invOnePlusA{}, aOverOnePlusA{}, s1OverOnePlusA{}, baOverOnePlusA{};
        if constexpr (Maths::multipliesByReciprocals)
        {
            invOnePlusA = 1.0 / onePlusA;
            aOverOnePlusA = a * invOnePlusA;
            s1OverOnePlusA = s1 * invOnePlusA;
            baOverOnePlusA = b * aOverOnePlusA;
        }
        const auto overOnePlusA = [&] (V numerator) { return divide<Maths> (numerator, onePlusA, invOnePlusA); };
        // Lag stage voltage at m, and the OTA's term (1 - T^2) b a / (1 + a) of the slope; the shipped maths
        // takes the factors fixed for the sample together first, which shortens the loop's chain.
        const auto lagVoltage = [&] (V atM)
        {
            if constexpr (Maths::multipliesByReciprocals)
                return (u + atM) * aOverOnePlusA + s1OverOnePlusA;
            else
                return (a * (u + atM) + s1) / onePlusA;
        };
        const auto otaSlopeTerm = [&] (V t)
        {
            if constexpr (Maths::multipliesByReciprocals)
                return (1.0 - t * t) * baOverOnePlusA;
            else
                return (1.0 - t * t) * b * a / onePlusA;
        };

        // Start from the solution with the OTA taken as linear.
        V m = (s2 - overOnePlusA (b * (a * u + s1))) / (1.0 + overOnePlusA (a * b));

        V v{}, T{}, mEnd{};
        Mask solvedAtM{}; // v and T were computed at the final m
        LaneStops<V> stops;
        for (int iteration = 0; iteration < 5; ++iteration)
        {
            const V vi = lagVoltage (m);
            const V Ti = limitedTanh (vi * inputScale);
            const V step = (m - s2 + b * outputScale * Ti) / (otaSlopeTerm (Ti) + 1.0);
            const V next = m - step;
            // A step too small to move m would only repeat this iteration, and v and T are already final.
            const Mask atM = sameValue (next, m);
            const Mask stopsNow = stops.stopping (either (absolute (step) < 1e-11, atM), iteration == 4);
            if (anyOf (stopsNow))
            {
                v = select (stopsNow, vi, v);
                T = select (stopsNow, Ti, T);
                mEnd = select (stopsNow, next, mEnd);
                solvedAtM = select (stopsNow, atM, solvedAtM);
                if (stops.all())
                    break;
            }
            m = next;
        }
        m = mEnd;

        if (anyOf (negate (solvedAtM)))
        {
            const V vf = lagVoltage (m);
            v = select (solvedAtM, v, vf);
            T = select (solvedAtM, T, limitedTanh (vf * inputScale));
        }
        lagOutput = v;
        sectionOutput = s2 - b * outputScale * T;
        const V D = otaSlopeTerm (T);
        sectionSlope = -D / (1.0 + D);
    }

    // Resonance loop: the input of section 1 is x less the tanh-limited tap G = 2/3 y1 + y2, which makes G
    // implicit. Newton on G, every evaluation solving both sections from the sample's states. The solve runs
    // also without loop gain: the tap then still reaches the section input as a signed zero.
    static VaDualBiquadSolution<V> solveLoop (const VaDualBiquadLoop<V>& p)
    {
        using namespace lanes;
        // Resonance tap to loop voltage: the tap is scaled by 1/0.5222 into the limiter and back by 0.5222.
        constexpr double feedbackLimiterScale = 1.9149751053236308;

        V tap = p.tap;
        // The last loop evaluation, which the final pass reuses when it lands on the same tap or input.
        V u{}, slope1{}, slope2{};
        VaDualBiquadSolution<V> s;
        Mask sectionsAtU{};
        // Where each lane stopped.
        V tapEnd{}, limitedEnd{}, uEnd{};
        VaDualBiquadSolution<V> sEnd;
        Mask limitedAtTap{};
        // Lanes that converged one step away from the final tap, and their section slopes there.
        Mask converged{};
        V slope1End{}, slope2End{};
        LaneStops<V> stops;
        for (int iteration = 0; iteration < 7; ++iteration)
        {
            const V limited = limitedTanh (tap * feedbackLimiterScale);
            const V uNext = p.x - p.k * 0.5222 * limited;
            const V inputSlope = -p.k * 0.5222 * feedbackLimiterScale * (1.0 - limited * limited);

            // The sections depend on the tap only through u: an unchanged u gives the same solution.
            const Mask resolve = negate (both (sectionsAtU, sameValue (uNext, u)));
            if (anyOf (resolve))
            {
                VaDualBiquadSolution<V> n;
                V nSlope1{}, nSlope2{};
                solveSection (uNext, p.a1, p.b1, p.states[0], p.states[1], n.w1, n.y1, nSlope1);
                solveSection (n.y1, p.a2, p.b2, p.states[2], p.states[3], n.w2, n.y2, nSlope2);
                if (allOf (resolve))
                {
                    s = n;
                    slope1 = nSlope1;
                    slope2 = nSlope2;
                }
                else
                {
                    s = select (resolve, n, s);
                    slope1 = select (resolve, nSlope1, slope1);
                    slope2 = select (resolve, nSlope2, slope2);
                }
            }
            u = uNext;
            sectionsAtU = allLanes<V>();

            const V residual = tap - ((2.0 / 3.0) * s.y1 + s.y2);
            const V derivative = 1.0 - (slope2 + 2.0 / 3.0) * slope1 * inputSlope;

            const V step = select (both (isFinite (derivative), absolute (derivative) > 0.05),
                                   clampSymmetric (residual / derivative, 2.5), clampSymmetric (0.5 * residual, 0.5));

            const V tapNext = clampSymmetric (tap - step, 14.0);
            // A tap left where it was would only repeat this iteration.
            const Mask atTap = sameValue (tapNext, tap);
            const Mask convergedNow = either (both (absolute (residual) < 1e-10, absolute (step) < 1e-10), atTap);
            const Mask stopsNow = stops.stopping (convergedNow, iteration == 6);
            if (anyOf (stopsNow))
            {
                if constexpr (Maths::keepsConvergedEvaluation)
                {
                    converged = select (stopsNow, convergedNow, converged);
                    slope1End = select (stopsNow, slope1, slope1End);
                    slope2End = select (stopsNow, slope2, slope2End);
                }
                tapEnd = select (stopsNow, tapNext, tapEnd);
                limitedEnd = select (stopsNow, limited, limitedEnd);
                uEnd = select (stopsNow, u, uEnd);
                sEnd = select (stopsNow, s, sEnd);
                limitedAtTap = select (stopsNow, atTap, limitedAtTap);
                if (stops.all())
                    break;
            }
            tap = tapNext;
        }

        // Final pass from the unchanged states.
        V limited = limitedEnd;
        if (anyOf (negate (limitedAtTap)))
            limited = select (limitedAtTap, limited, limitedTanh (tapEnd * feedbackLimiterScale));
        V uFinal;
        Mask resolve;
        if constexpr (Maths::keepsConvergedEvaluation)
        {
            // The loop's own order of operations, so an unchanged tap gives an unchanged u; a converged lane
            // carries its sections to the final u along their slopes (finite wherever the sections are).
            uFinal = p.x - p.k * 0.5222 * limited;
            const Mask moved = negate (sameValue (uFinal, uEnd));
            const Mask carried = both (moved, converged);
            resolve = both (moved, negate (converged));
            if (anyOf (carried))
            {
                const V du = select (carried, uFinal - uEnd, V{});
                const V dy1 = slope1End * du;
                sEnd.w1 += p.a1 / (1.0 + p.a1) * (du + dy1);
                sEnd.y1 += dy1;
                sEnd.w2 += p.a2 / (1.0 + p.a2) * (dy1 + slope2End * dy1);
                sEnd.y2 += slope2End * dy1;
            }
        }
        else
        {
            uFinal = p.x - limited * p.k * 0.5222;
            resolve = negate (sameValue (uFinal, uEnd));
        }
        if (anyOf (resolve))
        {
            VaDualBiquadSolution<V> n;
            V unusedSlope{};
            solveSection (uFinal, p.a1, p.b1, p.states[0], p.states[1], n.w1, n.y1, unusedSlope);
            solveSection (n.y1, p.a2, p.b2, p.states[2], p.states[3], n.w2, n.y2, unusedSlope);
            sEnd = select (resolve, n, sEnd);
        }
        return sEnd;
    }

private:
    template <typename T>
    static T select (Mask mask, T a, T b)
    {
        return lanes::select (mask, a, b);
    }

    static VaDualBiquadSolution<V> select (Mask mask, const VaDualBiquadSolution<V>& a,
                                           const VaDualBiquadSolution<V>& b)
    {
        return {lanes::select (mask, a.w1, b.w1), lanes::select (mask, a.y1, b.y1), lanes::select (mask, a.w2, b.w2),
                lanes::select (mask, a.y2, b.y2)};
    }
};
