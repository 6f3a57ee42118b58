// Cost of one oversampled stereo sample of the filter core, per engine mode, on a riff-like input.
//
// Each mode runs twice in the same run: the shipped engine (processSample, both channels as two lanes of one
// solve) and the exact reference (processSampleExact, the one-channel solves one after the other).
// One iteration is one stereo core call (both channels), so the Time column is the
// cost of one oversampled stereo sample in ns. Counters (printed with rate units by the library):
// ns_per_sample repeats that time; realtime_x is how many times faster than real time the core runs at
// a 48 kHz host rate with 4x oversampling (192000 calls per second of audio); below 1 it cannot keep up.

#include "StereoFilterCore.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double oversampledRate = 192000.0;
constexpr double seconds = 3.0;

struct StereoSignal
{
    std::vector<double> left, right;
};

// A sixteenth-note bass riff at 126 BPM: band-limited-ish saw notes with a plucked decay, the right
// channel a fifth above and slightly late, so the followers and the sweep see real transients.
const StereoSignal& riff()
{
    static const StereoSignal signal = []
    {
        const double notesHz[] = {55.0, 55.0, 110.0, 65.41, 55.0, 82.41, 73.42, 98.0};
        const double stepSeconds = 60.0 / 126.0 / 4.0;
        const auto n = static_cast<std::size_t> (seconds * oversampledRate);
        StereoSignal s;
        s.left.resize (n);
        s.right.resize (n);
        double phaseL = 0.0, phaseR = 0.0;
        for (std::size_t i = 0; i < n; ++i)
        {
            const double t = static_cast<double> (i) / oversampledRate;
            const auto step = static_cast<std::size_t> (t / stepSeconds);
            const double inStep = t - static_cast<double> (step) * stepSeconds;
            const double f = notesHz[step % 8];
            phaseL += f / oversampledRate;
            phaseR += 1.5 * f / oversampledRate;
            phaseL -= std::floor (phaseL);
            phaseR -= std::floor (phaseR);
            const double accent = (step % 4 == 0) ? 1.0 : 0.6;
            const double envL = accent * std::exp (-inStep * 14.0);
            const double envR = accent * std::exp (-std::max (inStep - 0.004, 0.0) * 10.0);
            // Saw with its sharpest harmonics rounded off by a gentle tanh.
            s.left[i] = 0.8 * envL * std::tanh (2.0 * (1.0 - 2.0 * phaseL));
            s.right[i] = 0.6 * envR * std::tanh (2.0 * (1.0 - 2.0 * phaseR));
        }
        return s;
    }();
    return signal;
}

void stereoCoreProcessSample (benchmark::State& state)
{
    const auto engineMode = static_cast<std::int32_t> (state.range (0));
    const bool exact = state.range (1) != 0;
    const auto process = exact ? &StereoFilterCore::processSampleExact : &StereoFilterCore::processSample;
    const StereoSignal& in = riff();
    const std::size_t n = in.left.size();

    StereoFilterCore core;
    double outL = 0.0, outR = 0.0, cutL = 0.0, cutR = 0.0, residual = 0.0;
    std::size_t i = 0;

    // One iteration is one oversampled stereo sample; the riff loops.
    for (auto _ : state)
    {
        (core.*process) (in.left[i], in.right[i], 420.0, 0.7, 640.0, 0.7, false, true, false, false, 30.0, 1.5, 3.0,
                         180.0, 5.0, 0.8, static_cast<std::int32_t> (LfoWave::triangle), 1.8, 1.0, engineMode,
                         oversampledRate, &outL, &outR, &cutL, &cutR, &residual);
        benchmark::DoNotOptimize (outL);
        benchmark::DoNotOptimize (outR);
        if (++i == n)
            i = 0;
    }

    // Seconds per call in units of 1e-9 s, and seconds of 4x/48 kHz audio per second of wall time.
    state.counters["ns_per_sample"] =
        benchmark::Counter (1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] =
        benchmark::Counter (1.0 / oversampledRate, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel (std::string (engineModeLabels[engineMode]) + (exact ? ", exact" : ", shipped"));
}
} // namespace

BENCHMARK (stereoCoreProcessSample)
    ->ArgsProduct ({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames ({"mode", "exact"})
    ->Unit (benchmark::kNanosecond)
    ->MinTime (3.0)
    ->UseRealTime();
