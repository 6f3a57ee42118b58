#include "EeCircuitModel.h"
#include "EePhysicalFilter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{
constexpr double sampleRate = 192000.0;
constexpr double twoPi = 2.0 * 3.141592653589793;

// One second of a bass line with a swept cutoff, as the stereo core would feed it (scaled input,
// a cutoff moving over a few octaves).
struct Signal
{
    std::vector<double> input, cutoffHz;

    Signal()
    {
        const auto length = static_cast<std::size_t> (sampleRate);
        input.resize (length);
        cutoffHz.resize (length);
        const double scale = getEeCircuitModel().inputScale;
        for (std::size_t n = 0; n < length; ++n)
        {
            const double t = static_cast<double> (n) / sampleRate;
            const double saw = 2.0 * (55.0 * t - std::floor (55.0 * t + 0.5));
            input[n] = scale * (0.6 * saw + 0.2 * std::sin (twoPi * 220.0 * t));
            cutoffHz[n] = 300.0 * std::pow (2.0, 3.0 * (0.5 + 0.5 * std::sin (twoPi * 2.0 * t)));
        }
    }
};

void EePhysicalFilterProcessSample (benchmark::State& state)
{
#if defined(__SSE__)
    // The processor runs the engine with denormals flushed; do the same here.
    _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
    static const Signal signal;
    EePhysicalFilter filter (EePhysicalFilter::leftTolerance);
    filter.vcaIn = state.range (0) != 0;
    const std::size_t length = signal.input.size();
    std::size_t n = 0;
    double drift = 0.0;
    for (auto _ : state)
    {
        drift += 0.11 / sampleRate;
        benchmark::DoNotOptimize (
            filter.processSample (signal.input[n], signal.cutoffHz[n], 0.7, sampleRate, drift, 5.56));
        if (++n == length)
            n = 0;
    }
    state.SetItemsProcessed (state.iterations());
    state.SetLabel (filter.vcaIn ? "vcaIn" : "direct");
}
} // namespace

BENCHMARK (EePhysicalFilterProcessSample)->Arg (0)->Arg (1);
