// processBlock at 48 kHz with 512-sample stereo blocks. The "realtime" counter is seconds of audio
// processed per second of CPU time: the real-time factor of one instance on one core.
#include "Qrv7AudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

void setParameter (Qrv7AudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.apvts.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

// Arguments: "os" choice (0 = 2x, 1 = 4x), "engine" choice (1 = EE Physical, 2 = Split L/R) and the engine
// implementation (0 = shipped, 1 = the exact reference), so both run side by side in one run.
void processBlock (benchmark::State& state)
{
    auto processor = std::make_unique<Qrv7AudioProcessor>();
    processor->useExactReferenceEngine = state.range (2) != 0;
    setParameter (*processor, ParameterIds::os, (float) state.range (0));
    setParameter (*processor, ParameterIds::engine, (float) state.range (1));
    setParameter (*processor, ParameterIds::resL, 0.7f);
    setParameter (*processor, ParameterIds::envdepth, 24.0f);
    setParameter (*processor, ParameterIds::lfodepth, 6.0f);
    processor->prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int64_t position = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (c, i, 0.5f * (float) std::sin (0.0073 * (double) (position + i) + c));
        position += blockSize;
        state.ResumeTiming();

        processor->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    state.counters["realtime"] =
        benchmark::Counter ((double) state.iterations() * blockSize / sampleRate, benchmark::Counter::kIsRate);
    state.SetLabel (std::string (state.range (0) == 0 ? "2x" : "4x") +
                    (state.range (1) == 1 ? " EE Physical" : " Split L/R") +
                    (state.range (2) != 0 ? ", exact" : ", shipped"));
}
} // namespace

BENCHMARK (processBlock)->ArgsProduct ({{0, 1}, {1, 2}, {0, 1}})->Unit (benchmark::kMicrosecond)->MinTime (1.0);

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceRuntime;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
