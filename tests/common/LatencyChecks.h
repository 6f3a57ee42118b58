#pragma once

// What the latency tests compare with: the latency the processor reports for an oversampler of the given
// number of 2x stages, and a listener that counts the processor's latency reports.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cmath>

// The nearest whole number of samples (halves away from zero) to the fractional latency of the
// processor's oversampler with that many stages.
inline int roundedLatency (int stages)
{
    juce::dsp::Oversampling<float> reference (2, static_cast<size_t> (stages),
                                              juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    return static_cast<int> (std::lround (reference.getLatencyInSamples()));
}

// Counts the latency reports a processor sends its host, on whichever thread they come.
struct LatencyListener : juce::AudioProcessorListener
{
    std::atomic<int> changes{0};

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            ++changes;
    }
};
