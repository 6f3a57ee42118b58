#pragma once

#include "ClapAbi.h"

namespace juce
{
class AudioProcessor;
}

// Wraps a new juce::AudioProcessor, made by createProcessor once the framework is initialised, as a
// CLAP plug-in for the given host. The returned plug-in owns the processor and deletes itself (and
// the processor) in its destroy call.
const clapabi::clap_plugin* createClapJuceWrapper (const clapabi::clap_host* host,
                                                   const clapabi::clap_plugin_descriptor* descriptor,
                                                   juce::AudioProcessor* (*createProcessor)());
