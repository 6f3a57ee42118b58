// Saved state: the processor's block written to and read from the host's streams.

#include "ClapPluginInstance.h"

#include <new>

namespace clapjuce
{
namespace
{
constexpr uint64_t maxStateBytes = 256u * 1024u * 1024u;
} // namespace

bool ClapPluginInstance::saveState (const clap_ostream* stream)
{
    if (stream == nullptr || stream->write == nullptr)
        return false;

    juce::MemoryBlock block;
    processor->getStateInformation (block);

    const auto* data = static_cast<const char*> (block.getData());
    uint64_t written = 0;

    while (written < block.getSize())
    {
        const auto n = stream->write (stream, data + written, block.getSize() - written);
        if (n <= 0)
            return false;
        written += static_cast<uint64_t> (n);
    }

    return true;
}

// The block goes to the processor as it came: the processor alone reads it, and its answer is
// the host's answer.
bool ClapPluginInstance::loadState (const clap_istream* stream)
{
    if (stream == nullptr || stream->read == nullptr)
        return false;

    juce::MemoryOutputStream block; // grows geometrically, so a large state is not copied over and over

    try
    {
        char chunk[4096];

        for (;;)
        {
            const auto n = stream->read (stream, chunk, sizeof (chunk));

            // A stream that claims more than was asked for is broken: nothing past the chunk is copied.
            if (n < 0 || static_cast<uint64_t> (n) > sizeof (chunk))
                return false;
            if (n == 0)
                break;
            if (block.getDataSize() + static_cast<uint64_t> (n) > maxStateBytes)
                return false;
            block.write (chunk, static_cast<std::size_t> (n));
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    bool taken = false;

    // The host set this state itself: the values need no echo, only a rescan.
    {
        const ScopedHostApplying applying (*this);
        taken = restoreState (block);
    }

    if (taken && hostParams != nullptr)
        hostParams->rescan (host, paramRescanValues);

    return taken;
}

bool ClapPluginInstance::restoreState (const juce::MemoryOutputStream& block)
{
    const auto size = static_cast<int> (block.getDataSize());

    if (hooks.restoreState != nullptr)
        return hooks.restoreState (*processor, block.getData(), size);

    if (size == 0)
        return false;

    processor->setStateInformation (block.getData(), size);
    return true;
}

const clap_plugin_state ClapPluginInstance::stateExtension{
    [] (const clap_plugin* p, const clap_ostream* stream) { return self (p).saveState (stream); },
    [] (const clap_plugin* p, const clap_istream* stream) { return self (p).loadState (stream); }};
} // namespace clapjuce
