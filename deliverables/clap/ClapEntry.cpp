// The library's entry: clap_entry and its one plug-in factory.

#include "ClapAbi.h"
#include "ClapJuceWrapper.h"
#include "Qrv7AudioProcessor.h"
#include "Qrv7ClapIds.h"

#include <cstdio>
#include <cstring>

namespace
{
using namespace clapabi;

const clap_plugin_descriptor descriptor{clapVersion,
                                        Qrv7ClapIds::pluginId,
                                        Qrv7ClapIds::name,
                                        Qrv7ClapIds::vendor,
                                        Qrv7ClapIds::url,
                                        Qrv7ClapIds::manualUrl,
                                        Qrv7ClapIds::supportUrl,
                                        Qrv7ClapIds::version,
                                        Qrv7ClapIds::description,
                                        Qrv7ClapIds::features};

// The processor tells the layer whether a preparation or a restore succeeded, which typed texts are
// values of its parameters, the latency that its processing has published, and how long a state it reads.
const ClapProcessorHooks processorHooks{
    [] (juce::AudioProcessor& processor, double sampleRate, int maximumBlockSize)
    { return static_cast<Qrv7AudioProcessor&> (processor).prepare (sampleRate, maximumBlockSize); },
    [] (juce::AudioProcessor& processor, const void* data, int sizeInBytes)
    { return static_cast<Qrv7AudioProcessor&> (processor).restoreState (data, sizeInBytes); },
    [] (juce::AudioProcessor&, const juce::AudioProcessorParameter& parameter, const char* text, float* normalised)
    {
        const auto value = Qrv7AudioProcessor::normalisedValueForText (parameter, juce::String::fromUTF8 (text));
        if (value.has_value())
            *normalised = *value;
        return value.has_value();
    },
    [] (const juce::AudioProcessor& processor)
    { return static_cast<const Qrv7AudioProcessor&> (processor).publishedLatencySamples(); },
    Qrv7AudioProcessor::maxStateBlockBytes};

uint32_t factoryPluginCount (const clap_plugin_factory*) noexcept
{
    return 1;
}

// The library holds one plug-in: index 0 answers with its descriptor, any other with none.
const clap_plugin_descriptor* factoryDescriptor (const clap_plugin_factory* factory, uint32_t index) noexcept
{
    return index < factoryPluginCount (factory) ? &descriptor : nullptr;
}

// Nothing that the creation throws reaches the host (see createClapJuceWrapper).
const clap_plugin* factoryCreatePlugin (const clap_plugin_factory*, const clap_host* host,
                                        const char* pluginId) noexcept
{
    if (pluginId == nullptr || std::strcmp (pluginId, Qrv7ClapIds::pluginId) != 0)
    {
        std::printf ("Warning: CLAP plug-in id mismatch: the host asked for '%s', this library provides '%s'\n",
                     pluginId != nullptr ? pluginId : "(null)", Qrv7ClapIds::pluginId);
        std::fflush (stdout);
        return nullptr;
    }

    if (host == nullptr)
        return nullptr;

    return createClapJuceWrapper (host, &descriptor, createPluginFilter, processorHooks);
}

const clap_plugin_factory pluginFactory{factoryPluginCount, factoryDescriptor, factoryCreatePlugin};

bool entryInit (const char*) noexcept
{
    return true;
}

void entryDeinit() noexcept {}

const void* entryGetFactory (const char* factoryId) noexcept
{
    if (factoryId != nullptr && std::strcmp (factoryId, pluginFactoryId) == 0)
        return &pluginFactory;

    return nullptr;
}
} // namespace

extern "C"
{
    QRV7_CLAP_EXPORT extern const clapabi::clap_plugin_entry clap_entry;
    const clapabi::clap_plugin_entry clap_entry{clapabi::clapVersion, entryInit, entryDeinit, entryGetFactory};
}
