// Audio and note ports, latency, tail, render mode, and processing: the host's buffers bound to the
// processor, blocks split at parameter changes, notes and MIDI handed on at their samples.

#include "ClapPluginInstance.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace clapjuce
{
clap_process_status ClapPluginInstance::process (const clap_process* p)
{
    juce::ScopedNoDenormals noDenormals;

    // Compared in the host's unsigned type: a count past the activated maximum is refused
    // however large, and one that passes fits an int. A block whose buffers or events cannot be
    // read as described is refused before anything is touched.
    if (p == nullptr || !active || p->frames_count > static_cast<uint32_t> (maxBlock) ||
        !eventListReadable (p->in_events) || (p->out_events != nullptr && p->out_events->try_push == nullptr))
        return processError;

    const auto frames = static_cast<int> (p->frames_count);

    if (!bindAudio (*p, frames))
        return processError;

    int segmentStart = 0;
    const auto eventCount = p->in_events != nullptr ? p->in_events->size (p->in_events) : 0u;

    for (uint32_t i = 0; i < eventCount; ++i)
    {
        // The list ends at its first missing event, whatever size it claims.
        const auto* header = p->in_events->get (p->in_events, i);
        if (header == nullptr)
            break;
        if (header->space_id != coreEventSpaceId)
            continue;

        // Times run in order inside the block: one before the last change counts from it, one
        // past the end counts at the end.
        const auto time = std::max (segmentStart, static_cast<int> (std::min (header->time, p->frames_count)));

        if (header->type == eventParamValue)
        {
            const auto* change = eventAs<clap_event_param_value> (*header);
            if (change == nullptr)
                continue;

            // A parameter change splits the block so that it takes effect at its own sample.
            if (time > segmentStart)
            {
                processSegment (segmentStart, time - segmentStart);
                segmentStart = time;
            }

            applyParamValue (*change);
        }
        else if (frames > 0)
        {
            // A note or MIDI event belongs to a sample of the block: one stamped at the end (or
            // past it) lands on the last sample.
            addMidiEvent (*header, std::min (time, frames - 1));
        }
    }

    if (frames > segmentStart)
        processSegment (segmentStart, frames - segmentStart);

    copyStagedOutput (*p, frames);
    requestRestartForPublishedLatency();

    midi.clear();
    pendingMidiCount = 0;

    for (uint32_t i = 0; i < p->audio_outputs_count; ++i)
        p->audio_outputs[i].constant_mask = 0;

    pushPendingEvents (p->out_events);
    return processContinue;
}

// No list is an empty list; a list must be readable through both of its functions.
bool ClapPluginInstance::eventListReadable (const clap_input_events* events) const
{
    return events == nullptr || (events->size != nullptr && events->get != nullptr);
}

namespace
{
// Whether two channels of the given length share a byte; told by their addresses alone, as a host's
// buffers need not belong to one array.
bool overlap (const float* a, const float* b, std::size_t bytes) noexcept
{
    const auto x = reinterpret_cast<std::uintptr_t> (a), y = reinterpret_cast<std::uintptr_t> (b);
    return (x > y ? x - y : y - x) < bytes;
}

// Whether processing in the host's output buffers could write over input that is still to be read, or
// one output channel over another: an input channel that overlaps any output channel but its own
// in-place one, or two output channels that overlap.
bool channelsAlias (const float* const* inputs, uint32_t inChannels, float* const* outputs, uint32_t outChannels,
                    std::size_t bytes) noexcept
{
    for (uint32_t out = 0; out < outChannels; ++out)
    {
        for (uint32_t in = 0; in < inChannels; ++in)
            if (overlap (inputs[in], outputs[out], bytes) && !(in == out && inputs[in] == outputs[out]))
                return true;

        for (uint32_t other = out + 1; other < outChannels; ++other)
            if (overlap (outputs[out], outputs[other], bytes))
                return true;
    }

    return false;
}
} // namespace

// Points the processing channels at the host's output buffers (or scratch space) and copies the host's
// input into them, as the processor works in place. The host's description is checked whole before a
// sample moves: no more ports than the plug-in declares, an array for the ports counted, and a pointer
// for every channel that is read or written; otherwise nothing is bound.
//
// A host may hand the same memory as input and output (in place), and any channel may share memory with
// any other. Where the output channels are the input channels each in its own place, or apart from every
// input, the processing runs in the output buffers. Otherwise it runs in the scratch space, which takes
// all of the input before an output sample is written, and the output is copied out after the block.
bool ClapPluginInstance::bindAudio (const clap_process& p, int frames)
{
    if (p.audio_inputs_count > audioPortCount (true) || p.audio_outputs_count > audioPortCount (false) ||
        (p.audio_inputs_count > 0 && p.audio_inputs == nullptr) ||
        (p.audio_outputs_count > 0 && p.audio_outputs == nullptr))
        return false;

    const auto* input = p.audio_inputs_count > 0 ? &p.audio_inputs[0] : nullptr;
    const auto* output = p.audio_outputs_count > 0 ? &p.audio_outputs[0] : nullptr;
    const auto used = static_cast<uint32_t> (channelPointers.size());
    const auto inChannels = input != nullptr ? std::min (input->channel_count, used) : 0u;
    const auto outChannels = output != nullptr ? std::min (output->channel_count, used) : 0u;

    const auto channelsGiven = [] (const clap_audio_buffer* buffer, uint32_t count)
    {
        if (count == 0)
            return true;
        return buffer->data32 != nullptr && std::all_of (buffer->data32, buffer->data32 + count,
                                                         [] (const float* channel) { return channel != nullptr; });
    };

    if (!channelsGiven (input, inChannels) || !channelsGiven (output, outChannels))
        return false;

    const auto bytes = sizeof (float) * static_cast<std::size_t> (frames);
    const auto staged = outChannels > 0 && channelsAlias (inChannels > 0 ? input->data32 : nullptr, inChannels,
                                                          output->data32, outChannels, bytes);
    stagedOutputChannels = staged ? outChannels : 0u;

    for (uint32_t ch = 0; ch < used; ++ch)
    {
        float* target =
            ch < outChannels && !staged ? output->data32[ch] : scratch.getWritePointer (static_cast<int> (ch));
        channelPointers[ch] = target;

        if (ch < inChannels)
        {
            if (input->data32[ch] != target)
                std::memmove (target, input->data32[ch], bytes);
        }
        else if (ch == 1 && inChannels == 1)
            std::memmove (target, channelPointers[0], bytes);
        else
            std::memset (target, 0, bytes);
    }

    return true;
}

// The output of a block processed in the scratch space, in the host's buffers, channel by channel (where
// the host's output channels overlap, the later one's samples are what it finds there).
void ClapPluginInstance::copyStagedOutput (const clap_process& p, int frames)
{
    const auto bytes = sizeof (float) * static_cast<std::size_t> (frames);

    for (uint32_t ch = 0; ch < stagedOutputChannels; ++ch)
        std::memcpy (p.audio_outputs[0].data32[ch], scratch.getReadPointer (static_cast<int> (ch)), bytes);
}

void ClapPluginInstance::processSegment (int start, int length)
{
    std::array<float*, 32> segmentPointers{};
    const auto channels = std::min (channelPointers.size(), segmentPointers.size());

    for (std::size_t ch = 0; ch < channels; ++ch)
        segmentPointers[ch] = channelPointers[ch] + start;

    segment.setDataToReferTo (segmentPointers.data(), static_cast<int> (channels), length);

    // The segment gets the pending MIDI events that fall inside it, at their offsets from its
    // start; an event at the time of the parameter change that ends the segment starts the next.
    midi.clear();
    const auto end = start + length;
    int kept = 0;

    for (int i = 0; i < pendingMidiCount; ++i)
    {
        const auto& event = pendingMidi[static_cast<std::size_t> (i)];
        if (event.time < end)
            midi.addEvent (event.bytes, event.size, std::max (event.time - start, 0));
        else
            pendingMidi[static_cast<std::size_t> (kept++)] = event;
    }

    pendingMidiCount = kept;

    const juce::ScopedLock callbackLock (processor->getCallbackLock());

    if (processor->isSuspended())
        segment.clear();
    else
        processor->processBlock (segment, midi);

    midi.clear();
}

// Keeps a note or MIDI event, at its sample in the block, for the segment that holds it.
void ClapPluginInstance::addMidiEvent (const clap_event_header& header, int time)
{
    uint8_t bytes[3]{};
    int size = 0;

    if (header.type == eventMidi)
    {
        const auto* event = eventAs<clap_event_midi> (header);
        if (event == nullptr)
            return;

        std::memcpy (bytes, event->data, 3);
        size = juce::MidiMessage::getMessageLengthFromFirstByte (bytes[0]);
    }
    else if (header.type == eventNoteOn || header.type == eventNoteOff)
    {
        const auto* note = eventAs<clap_event_note> (header);
        if (note == nullptr || note->key < 0 || note->key > 127)
            return;

        // A velocity that is no number counts as the softest.
        const auto velocity = std::isfinite (note->velocity) ? std::clamp (note->velocity, 0.0, 1.0) : 0.0;
        const auto channel = static_cast<uint8_t> (std::clamp<int> (note->channel, 0, 15));
        bytes[0] = static_cast<uint8_t> ((header.type == eventNoteOn ? 0x90 : 0x80) | channel);
        bytes[1] = static_cast<uint8_t> (note->key);
        bytes[2] = static_cast<uint8_t> (
            std::clamp (juce::roundToInt (velocity * 127.0), header.type == eventNoteOn ? 1 : 0, 127));
        size = 3;
    }

    // Stays inside the space reserved in activate: the buffer never grows on this thread.
    if (size <= 0 || size > 3 || !processor->acceptsMidi() || pendingMidiCount >= maxMidiEventsPerBlock)
        return;

    auto& event = pendingMidi[static_cast<std::size_t> (pendingMidiCount++)];
    std::memcpy (event.bytes, bytes, 3);
    event.size = size;
    event.time = time;
}

uint32_t ClapPluginInstance::audioPortCount (bool isInput) const
{
    return static_cast<uint32_t> (std::max (processor->getBusCount (isInput), 0));
}

bool ClapPluginInstance::audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info* info) const
{
    auto* bus = info != nullptr ? processor->getBus (isInput, static_cast<int> (index)) : nullptr;
    if (bus == nullptr)
        return false;

    const auto channels = bus->getNumberOfChannels();
    info->id = index;
    copyText (bus->getName(), info->name, sizeof (info->name));
    info->flags = index == 0 ? audioPortIsMain : 0u;
    info->channel_count = static_cast<uint32_t> (channels);
    info->port_type = channels == 2 ? portStereo : (channels == 1 ? portMono : nullptr);
    info->in_place_pair = index == 0 && processor->getBusCount (!isInput) > 0 ? 0u : invalidId;
    return true;
}

uint32_t ClapPluginInstance::notePortCount (bool isInput) const
{
    return (isInput ? processor->acceptsMidi() : processor->producesMidi()) ? 1u : 0u;
}

bool ClapPluginInstance::notePortInfo (uint32_t index, bool isInput, clap_note_port_info* info) const
{
    if (info == nullptr || index >= notePortCount (isInput))
        return false;

    info->id = 0;
    info->supported_dialects = noteDialectClap | noteDialectMidi;
    info->preferred_dialect = noteDialectMidi;
    copyText (isInput ? "JUCE Note Input" : "JUCE Note Output", info->name, sizeof (info->name));
    return true;
}

uint32_t ClapPluginInstance::latencySamples()
{
    applyPublishedLatency();
    return static_cast<uint32_t> (std::max (processor->getLatencySamples(), 0));
}

// Main thread: the latency that processing published becomes the processor's own, which tells its
// listeners (this layer among them) when it changes.
void ClapPluginInstance::applyPublishedLatency()
{
    if (hooks.publishedLatency != nullptr)
        processor->setLatencySamples (hooks.publishedLatency (*processor));
}

// Audio thread, after a block: a latency that processing changed from the one the host was told of
// needs a restart (the host re-activates and then learns the new value), asked for once.
void ClapPluginInstance::requestRestartForPublishedLatency()
{
    if (hooks.publishedLatency != nullptr && hooks.publishedLatency (*processor) != announcedLatency &&
        !latencyChangePending.exchange (true))
        host->request_restart (host);
}

uint32_t ClapPluginInstance::tailSamples() const
{
    const auto seconds = processor->getTailLengthSeconds();
    const auto samples = seconds * sampleRate;

    if (!std::isfinite (samples) || samples >= static_cast<double> (std::numeric_limits<int32_t>::max()))
        return static_cast<uint32_t> (std::numeric_limits<int32_t>::max());

    return samples > 0.0 ? static_cast<uint32_t> (std::ceil (samples)) : 0u;
}

bool ClapPluginInstance::setRenderMode (clap_plugin_render_mode mode)
{
    if (mode != renderRealtime && mode != renderOffline)
        return false;

    processor->setNonRealtime (mode == renderOffline);
    return true;
}

const clap_plugin_audio_ports ClapPluginInstance::audioPortsExtension{
    HostCall<&ClapPluginInstance::audioPortCount>::call, HostCall<&ClapPluginInstance::audioPortInfo>::call};

const clap_plugin_note_ports ClapPluginInstance::notePortsExtension{HostCall<&ClapPluginInstance::notePortCount>::call,
                                                                    HostCall<&ClapPluginInstance::notePortInfo>::call};

const clap_plugin_latency ClapPluginInstance::latencyExtension{HostCall<&ClapPluginInstance::latencySamples>::call};

const clap_plugin_tail ClapPluginInstance::tailExtension{HostCall<&ClapPluginInstance::tailSamples>::call};

const clap_plugin_render ClapPluginInstance::renderExtension{[] (const clap_plugin*) noexcept
                                                             { return false; }, // no hard real-time requirement
                                                             HostCall<&ClapPluginInstance::setRenderMode>::call};
} // namespace clapjuce
