#include "Vst3ClientHooks.h"

#include "Qrv7AudioProcessor.h"

bool restorePluginStateForVst3 (juce::AudioProcessor& processor, const void* data, int sizeInBytes)
{
    // The client wraps the processor that createPluginFilter made, which is always this one.
    auto* qrv7 = dynamic_cast<Qrv7AudioProcessor*> (&processor);
    return qrv7 != nullptr && qrv7->restoreState (data, sizeInBytes);
}

std::size_t maxPluginStateBytesForVst3() noexcept
{
    return Qrv7AudioProcessor::maxStateBlockBytes();
}

int pluginLatencySamplesForVst3 (juce::AudioProcessor& processor) noexcept
{
    // The latency the processor publishes atomically, stored before the change is reported; the client's
    // processor is always this one.
    auto* qrv7 = dynamic_cast<Qrv7AudioProcessor*> (&processor);
    return qrv7 != nullptr ? qrv7->publishedLatencySamples() : processor.getLatencySamples();
}
