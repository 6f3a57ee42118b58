#pragma once

#include "Qrv7AudioProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

// Read-only views of the processor's private processing state, for the life-cycle and riff tests.
struct Qrv7AudioProcessorTestAccess
{
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    static std::array<const Smoother*, 7> smoothers (const Qrv7AudioProcessor& p)
    {
        return {&p.smoothedCutoffL, &p.smoothedCutoffR, &p.smoothedResonanceL, &p.smoothedResonanceR,
                &p.smoothedDrive,   &p.smoothedMix,     &p.smoothedLevel};
    }

    // Steps a copy of the smoother needs to reach a new target: its ramp length.
    static int rampSteps (const Smoother& smoother)
    {
        auto copy = smoother;
        copy.setTargetValue (copy.getTargetValue() + 1.0f);
        int steps = 0;
        while (copy.isSmoothing() && steps < 1000000)
        {
            copy.getNextValue();
            ++steps;
        }
        return steps;
    }

    static int oversamplingFactor (const Qrv7AudioProcessor& p) { return p.oversamplingFactor; }
    static double riffTime (const Qrv7AudioProcessor& p) { return p.riffTime; }
    static double riffSawPhase (const Qrv7AudioProcessor& p) { return p.riffSawPhase; }
    static double riffSquarePhase (const Qrv7AudioProcessor& p) { return p.riffSquarePhase; }
    static double nextRiffSample (Qrv7AudioProcessor& p, float gain, double dt) { return p.nextRiffSample (gain, dt); }
};

// Sets a parameter from a plain value, as the programs and the editor do.
inline void setParameter (Qrv7AudioProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.apvts.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

inline float parameterValue (const Qrv7AudioProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

// A layout of the main buses, as a host proposes it.
inline juce::AudioProcessor::BusesLayout busesLayout (const juce::AudioChannelSet& input,
                                                      const juce::AudioChannelSet& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}

// A processor with a block buffer; prepare() and run() drive it as a host would.
struct ProcessorFixture : ::testing::Test
{
    std::unique_ptr<Qrv7AudioProcessor> processor = std::make_unique<Qrv7AudioProcessor>();
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;

    void prepare (double sampleRate = 48000.0, int blockSize = 512)
    {
        processor->prepareToPlay (sampleRate, blockSize);
    }

    // Processes blocks of `samples` samples on `channels` channels filled by fill (channel, sampleIndex).
    template <typename Fill>
    void run (int channels, int samples, int blocks, Fill&& fill)
    {
        for (int b = 0; b < blocks; ++b)
        {
            buffer.setSize (channels, samples, false, false, true);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < samples; ++i)
                    buffer.setSample (c, i, fill (c, b * samples + i));
            processor->processBlock (buffer, midi);
        }
    }

    void runSilence (int channels, int samples, int blocks = 1)
    {
        run (channels, samples, blocks, [] (int, int) { return 0.0f; });
    }
};
