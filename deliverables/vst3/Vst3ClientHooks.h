#pragma once

#include <cstddef>

namespace juce
{
class AudioProcessor;
}

// What the framework's VST3 client, as this folder patches it, asks of the plug-in when a host sets a
// state or asks for the latency, besides the processor that createPluginFilter makes. Defined by the plug-in
// (Vst3ClientHooks.cpp).

// Restores a state block, the plug-in's part of what the client saved, into a processor that
// createPluginFilter made; answers whether it was taken. A block that is not taken changes nothing.
bool restorePluginStateForVst3 (juce::AudioProcessor& processor, const void* data, int sizeInBytes);

// The longest block that restore reads: the client refuses a longer one unread and stops reading a host's
// stream once it passes this length and the private section the client appends.
std::size_t maxPluginStateBytesForVst3() noexcept;

// The latency the client answers a host with, in samples, safe to read on any thread: the host asks on its
// own, while the plug-in's message thread may be reporting a change through AudioProcessor::setLatencySamples.
// After a host is told of a change, it is the new latency.
int pluginLatencySamplesForVst3 (juce::AudioProcessor& processor) noexcept;
