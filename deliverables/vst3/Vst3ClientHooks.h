#pragma once

#include <cstddef>

namespace juce
{
class AudioProcessor;
}

// What the framework's VST3 client, as this folder patches it, asks of the plug-in when a host sets a
// state, besides the processor that createPluginFilter makes. Defined by the plug-in (Vst3ClientHooks.cpp).

// Restores a state block, the plug-in's part of what the client saved, into a processor that
// createPluginFilter made; answers whether it was taken. A block that is not taken changes nothing.
bool restorePluginStateForVst3 (juce::AudioProcessor& processor, const void* data, int sizeInBytes);

// The longest block that restore reads: the client refuses a longer one unread and stops reading a host's
// stream once it passes this length and the private section the client appends.
std::size_t maxPluginStateBytesForVst3() noexcept;
