#include "VaCoreFilter.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

namespace
{
// One channel of an OTA model type at 192 kHz (4x oversampling of 48 kHz), resonance 0.7, a two-tone
// input of amplitude 0.5 and a slowly moving cutoff, precomputed so that only the filter is timed.
void vaOtaModelPerSample (benchmark::State& state)
{
    const double sampleRate = 192000.0;
    std::array<double, 4096> input{};
    for (size_t n = 0; n < input.size(); ++n)
        input[n] =
            0.5 * (std::sin (0.0131 * static_cast<double> (n)) + 0.3 * std::sin (0.171 * static_cast<double> (n)));

    VaCoreFilter filter;
    filter.modelType = static_cast<VaModelType> (state.range (0));
    filter.vcaGain = 0.8;
    size_t n = 0;
    for (auto _ : state)
    {
        const double cutoffHz = 1200.0 + 800.0 * input[(n + 1000) & 4095];
        benchmark::DoNotOptimize (filter.processSample (input[n & 4095], cutoffHz, 0.7, sampleRate,
                                                        static_cast<double> (n) * 0.11 / sampleRate));
        ++n;
    }
    state.SetItemsProcessed (state.iterations());
}
} // namespace

BENCHMARK (vaOtaModelPerSample)->ArgName ("model")->DenseRange (9, 14);
