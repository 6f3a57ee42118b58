// Saved state: the processor's block written to and read from the host's streams.

#include "ClapPluginInstance.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace clapjuce
{
namespace
{
constexpr uint64_t streamLimitBytes = 256u * 1024u * 1024u; // what an int holds, and more than any state
} // namespace

bool ClapPluginInstance::saveState (const clap_ostream* stream)
{
    if (stream == nullptr || stream->write == nullptr)
        return false;

    juce::MemoryBlock block;
    processor->getStateInformation (block);

    const auto* data = static_cast<const char*> (block.getData());
    const uint64_t size = block.getSize();
    uint64_t written = 0;

    while (written < size)
    {
        // A stream that claims to have taken more than it was given is broken.
        const auto n = stream->write (stream, data + written, size - written);
        if (n <= 0 || static_cast<uint64_t> (n) > size - written)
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

    // The block doubles as it fills, so that reading is linear in the stream's length; a stream longer
    // than the processor reads is refused once the chunk that passes the limit has been read.
    const uint64_t maxStateBytes = hooks.maxStateBytes != nullptr
                                       ? std::min<uint64_t> (hooks.maxStateBytes(), streamLimitBytes)
                                       : streamLimitBytes;
    juce::MemoryBlock block;
    uint64_t size = 0;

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
            if (size + static_cast<uint64_t> (n) > maxStateBytes)
                return false;

            if (size + static_cast<uint64_t> (n) > block.getSize())
                block.ensureSize (static_cast<std::size_t> (std::min (
                    std::max (2 * static_cast<uint64_t> (block.getSize()), uint64_t{1} << 16), maxStateBytes)));

            std::memcpy (static_cast<char*> (block.getData()) + size, chunk, static_cast<std::size_t> (n));
            size += static_cast<uint64_t> (n);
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
        taken = restoreState (block.getData(), static_cast<std::size_t> (size));
    }

    if (taken && hostParams != nullptr)
        hostParams->rescan (host, paramRescanValues);

    return taken;
}

bool ClapPluginInstance::restoreState (const void* data, std::size_t size)
{
    // At most streamLimitBytes, which an int holds.
    const auto sizeInBytes = static_cast<int> (size);

    if (hooks.restoreState != nullptr)
        return hooks.restoreState (*processor, data, sizeInBytes);

    if (sizeInBytes == 0)
        return false;

    processor->setStateInformation (data, sizeInBytes);
    return true;
}

const clap_plugin_state ClapPluginInstance::stateExtension{HostCall<&ClapPluginInstance::saveState>::call,
                                                           HostCall<&ClapPluginInstance::loadState>::call};
} // namespace clapjuce
