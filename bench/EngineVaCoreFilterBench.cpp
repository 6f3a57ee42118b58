#include "VaCoreFilter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
// One channel at 4x oversampling of 48 kHz, driven by a precomputed signal so that only the filter is timed.
// Arguments: model type, resonance in percent, input amplitude in tenths.
void vaCoreFilterPerSample (benchmark::State& state)
{
    const double sampleRate = 192000.0;
    const double resonance = static_cast<double> (state.range (1)) / 100.0;
    const double amplitude = static_cast<double> (state.range (2)) / 10.0;

    std::vector<double> input (4096);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = amplitude *
                   (std::sin (0.0131 * static_cast<double> (n)) + 0.3 * std::sin (0.171 * static_cast<double> (n)));

    VaCoreFilter filter;
    filter.modelType = static_cast<VaModelType> (state.range (0));
    filter.vcaGain = 0.8;
    double drift = 0.0;
    size_t n = 0;
    for (auto _ : state)
    {
        const double cutoffHz = 800.0 + 400.0 * input[(n + 1000) & 4095];
        benchmark::DoNotOptimize (filter.processSample (input[n & 4095], cutoffHz, resonance, sampleRate, drift));
        drift += 0.11 / sampleRate;
        ++n;
    }
    state.SetItemsProcessed (state.iterations());
}
} // namespace

BENCHMARK (vaCoreFilterPerSample)
    ->ArgNames ({"model", "resPct", "ampTenths"})
    ->Args ({6, 0, 5})
    ->Args ({6, 90, 5})
    ->Args ({7, 90, 5})
    ->Args ({6, 100, 120})
    // The four-stage loop models, the diode-damped loop and a value outside the named types.
    ->Args ({0, 70, 5})
    ->Args ({1, 70, 5})
    ->Args ({2, 70, 5})
    ->Args ({3, 70, 5})
    ->Args ({4, 70, 5})
    ->Args ({5, 70, 5})
    ->Args ({15, 70, 5});
