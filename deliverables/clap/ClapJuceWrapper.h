#pragma once

#include "ClapAbi.h"

namespace juce
{
class AudioProcessor;
}

// Wraps a juce::AudioProcessor as a CLAP plug-in for the given host. The processor is made by
// createProcessor in the plug-in's init call, on the host's main thread, once the framework is
// initialised. The returned plug-in owns the processor and deletes itself (and the processor) in its
// destroy call.
const clapabi::clap_plugin* createClapJuceWrapper (const clapabi::clap_host* host,
                                                   const clapabi::clap_plugin_descriptor* descriptor,
                                                   juce::AudioProcessor* (*createProcessor)());
