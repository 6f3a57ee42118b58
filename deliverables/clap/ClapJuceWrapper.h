#pragma once

#include "ClapAbi.h"

#include <cstddef>

namespace juce
{
class AudioProcessor;
class AudioProcessorParameter;
} // namespace juce

// What the layer asks of a processor beyond juce::AudioProcessor, for the calls where a host must
// hear whether they succeeded. A null entry falls back to the framework's call (prepareToPlay,
// setStateInformation), which is then taken to have succeeded unless it ran out of memory.
struct ClapProcessorHooks
{
    // Prepares for playback; false when the processor could not, and is left unprepared.
    bool (*prepare) (juce::AudioProcessor&, double sampleRate, int maximumBlockSize) = nullptr;
    // Restores a saved block; false when the processor refused it and changed nothing.
    bool (*restoreState) (juce::AudioProcessor&, const void* data, int sizeInBytes) = nullptr;
    // Reads typed text (UTF-8) as the parameter's normalised value; false when the text is no value
    // of that parameter. Null: the parameter's getValueForText, which reads every text as some value.
    bool (*valueForText) (juce::AudioProcessor&, const juce::AudioProcessorParameter&, const char* text,
                          float* normalised) = nullptr;
    // The latency, in samples, that the processor's processing has now, safe to read on the audio thread:
    // for a processor that publishes a change of latency made while processing rather than setting it
    // there. The layer makes it the processor's latency on the main thread, and asks the host for a
    // restart when processing changes it. Null: the processor sets its latency itself.
    int (*publishedLatency) (const juce::AudioProcessor&) = nullptr;
    // The longest state block the processor reads: the layer stops reading a host's stream once it has
    // read more, and refuses the load. Null (or an answer past it): 256 MiB.
    std::size_t (*maxStateBytes)() = nullptr;
};

// Wraps a juce::AudioProcessor as a CLAP plug-in for the given host. The processor is made by
// createProcessor in the plug-in's init call, on the host's main thread, once the framework is
// initialised. The returned plug-in owns the processor and deletes itself (and the processor) in its
// destroy call. No exception leaves the plug-in's functions: one that the processor or the framework
// throws is the refusal of the call that made it.
const clapabi::clap_plugin* createClapJuceWrapper (const clapabi::clap_host* host,
                                                   const clapabi::clap_plugin_descriptor* descriptor,
                                                   juce::AudioProcessor* (*createProcessor)(),
                                                   ClapProcessorHooks hooks = {}) noexcept;
