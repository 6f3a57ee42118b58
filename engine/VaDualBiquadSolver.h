#pragma once

#include "Lanes.h"
#include "VaCoreFilter.h"

// The resonance-loop solve of the dual-biquad model, written once over the lane type V (double: one
// channel, Double2: both channels together, see Lanes.h) and the tanh source (StdTanh or FastTanh).
// VaCoreFilter::processDualBiquad runs it on one lane with std::tanh; VaCoreFilter::processSamplePair runs
// both channels as two lanes with the fast tanh.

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

template <typename V, typename Tanh>
struct VaDualBiquadSolver
{
    using Mask = lanes::MaskOf<V>;

    static Mask allLanes() { return V{} == V{}; }

    // tanh with its argument kept within +-12, as every limiter of the model takes it.
    static V limitedTanh (V argument) { return Tanh::of (lanes::clampSym (argument, 12.0)); }

    // One two-pole section: lag stage into a tanh-limited integrating OTA. sectionSlope is the derivative of
    // sectionOutput with respect to the input.
    static void solveSection (V u, V a, V b, V s1, V s2, V& lagOutput, V& sectionOutput, V& sectionSlope)
    {
        using namespace lanes;
        constexpr double outputScale = VaCoreFilter::otaOutputScale;
        constexpr double inputScale = VaCoreFilter::otaInputScale;

        // Start from the solution with the OTA taken as linear.
        V m = (s2 - b * (a * u + s1) / (1.0 + a)) / (1.0 + a * b / (1.0 + a));

        V v{}, T{};
        Mask solvedAtM = negate (allLanes()); // v and T were computed at the current m
        Mask active = allLanes();
        for (int iteration = 0; iteration < 5; ++iteration)
        {
            const V vi = (a * (u + m) + s1) / (1.0 + a);
            const V Ti = limitedTanh (vi * inputScale);
            const V step = (m - s2 + b * outputScale * Ti) / ((1.0 - Ti * Ti) * b * a / (1.0 + a) + 1.0);
            const V next = m - step;
            // A step too small to move m would only repeat this iteration, and v and T are already final.
            const Mask atM = sameValue (next, m);
            v = select (active, vi, v);
            T = select (active, Ti, T);
            solvedAtM = select (active, atM, solvedAtM);
            m = select (active, next, m);
            active = active & negate ((abs (step) < 1e-11) | atM);
            if (!anyOf (active))
                break;
        }

        if (anyOf (negate (solvedAtM)))
        {
            const V vf = (a * (u + m) + s1) / (1.0 + a);
            v = select (solvedAtM, v, vf);
            T = select (solvedAtM, T, limitedTanh (vf * inputScale));
        }
        lagOutput = v;
        sectionOutput = s2 - b * outputScale * T;
        const V D = (1.0 - T * T) * b * a / (1.0 + a);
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
        V limited{}, u{};
        VaDualBiquadSolution<V> s;
        V slope1{}, slope2{};
        Mask limitedAtTap = negate (allLanes()), sectionsAtU = negate (allLanes());
        Mask active = allLanes();
        for (int iteration = 0; iteration < 7; ++iteration)
        {
            const V limitedI = limitedTanh (tap * feedbackLimiterScale);
            const V uNext = p.x - p.k * 0.5222 * limitedI;
            const V inputSlope = -p.k * 0.5222 * feedbackLimiterScale * (1.0 - limitedI * limitedI);

            // The sections depend on the tap only through u: an unchanged u gives the same solution.
            const Mask resolve = active & negate (sectionsAtU & sameValue (uNext, u));
            if (anyOf (resolve))
            {
                VaDualBiquadSolution<V> n;
                V nSlope1{}, nSlope2{};
                solveSection (uNext, p.a1, p.b1, p.states[0], p.states[1], n.w1, n.y1, nSlope1);
                solveSection (n.y1, p.a2, p.b2, p.states[2], p.states[3], n.w2, n.y2, nSlope2);
                s = select (resolve, n, s);
                slope1 = select (resolve, nSlope1, slope1);
                slope2 = select (resolve, nSlope2, slope2);
            }
            limited = select (active, limitedI, limited);
            u = select (active, uNext, u);
            sectionsAtU = sectionsAtU | active;

            const V residual = tap - ((2.0 / 3.0) * s.y1 + s.y2);
            const V derivative = 1.0 - (slope2 + 2.0 / 3.0) * slope1 * inputSlope;

            const V step = select (isFinite (derivative) & (abs (derivative) > 0.05),
                                   clampSym (residual / derivative, 2.5), clampSym (0.5 * residual, 0.5));

            const V tapNext = clampSym (tap - step, 14.0);
            // A tap left where it was would only repeat this iteration.
            const Mask atTap = sameValue (tapNext, tap);
            limitedAtTap = select (active, atTap, limitedAtTap);
            tap = select (active, tapNext, tap);

            active = active & negate (((abs (residual) < 1e-10) & (abs (step) < 1e-10)) | atTap);
            if (!anyOf (active))
                break;
        }

        // Final pass from the unchanged states.
        if (anyOf (negate (limitedAtTap)))
            limited = select (limitedAtTap, limited, limitedTanh (tap * feedbackLimiterScale));
        const V uFinal = p.x - limited * p.k * 0.5222;
        const Mask resolve = negate (sectionsAtU & sameValue (uFinal, u));
        if (anyOf (resolve))
        {
            VaDualBiquadSolution<V> n;
            V unusedSlope{};
            solveSection (uFinal, p.a1, p.b1, p.states[0], p.states[1], n.w1, n.y1, unusedSlope);
            solveSection (n.y1, p.a2, p.b2, p.states[2], p.states[3], n.w2, n.y2, unusedSlope);
            s = select (resolve, n, s);
        }
        return s;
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
