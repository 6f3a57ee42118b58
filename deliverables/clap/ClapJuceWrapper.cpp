// A juce::AudioProcessor seen through CLAP: life cycle, processing with sample-accurate parameter
// events, parameters, state, ports, latency, tail, render mode and the editor embedded in the host's
// window, with the framework's event loop driven by the host's timer and file-descriptor support.
//
// Threads: everything but process (and flush while active) runs on the host's main thread, which is
// also the framework's message thread. The audio thread allocates nothing: buffers are sized in
// activate, parameter changes travel to the host through a fixed-size queue.

#include "ClapJuceWrapper.h"
#include "ParameterLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace juce
{
// Part of the framework's Linux message loop: dispatches pending messages and file-descriptor
// callbacks; returns false when nothing was pending.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using namespace clapabi;

constexpr uint32_t eventLoopTimerPeriodMs = 10;

// The host window the editor embeds in: an X11 window on Linux (the framework also embeds in an
// HWND or an NSView on the other systems).
#if JUCE_WINDOWS
constexpr const char* nativeWindowApi = windowApiWin32;
#elif JUCE_MAC
constexpr const char* nativeWindowApi = windowApiCocoa;
#else
constexpr const char* nativeWindowApi = windowApiX11;
#endif
constexpr int maxEditorPixels = 1 << 15; // the largest editor side a host can ask for
constexpr int maxPendingHostEvents = 4096;
constexpr int maxMidiEventsPerBlock = 2048;
// Each event in a MIDI buffer takes its time stamp, its size and at most three bytes here.
constexpr int midiBytesReserved = maxMidiEventsPerBlock * static_cast<int> (sizeof (int32_t) + sizeof (uint16_t) + 3);
constexpr uint64_t maxStateBytes = 256u * 1024u * 1024u;

// Stable CLAP id of a parameter: the framework's hash of its identifier, kept positive (the rule the
// framework's VST3 client uses for its parameter numbers, so both formats agree). Parameters
// without an identifier fall back to their index.
clap_id clapIdForParameter (juce::AudioProcessorParameter& parameter)
{
    if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (&parameter))
        return static_cast<clap_id> (withId->paramID.hashCode()) & 0x7fffffffu;

    return static_cast<clap_id> (parameter.getParameterIndex());
}

// Switches and choices (the discrete parameters with a range) are stepped for the host: their
// values travel as their plain values, the whole steps of their range (0..N-1 for a choice, 0..1
// for a switch). Every other parameter travels as its normalised value.
const juce::RangedAudioParameter* asStepped (const juce::AudioProcessorParameter& parameter)
{
    const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter);
    return ranged != nullptr && parameter.isDiscrete() ? ranged : nullptr;
}

double toHostValue (const juce::AudioProcessorParameter& parameter, float normalised)
{
    if (const auto* stepped = asStepped (parameter))
        return stepped->convertFrom0to1 (normalised);
    return normalised;
}

// A host value as the normalised value the processor holds once it has taken it: a stepped value
// snapped to its step, a float value turned into the plain value the processor stores (and a saved
// state keeps) and back, so that a save and a load give the host back the value it reads now.
float heldNormalisedValue (const juce::AudioProcessorParameter& parameter, double hostValue)
{
    if (const auto* stepped = asStepped (parameter))
        return stepped->convertTo0to1 (static_cast<float> (hostValue));

    auto normalised = static_cast<float> (std::clamp (hostValue, 0.0, 1.0));
    const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter);
    for (int i = 0; ranged != nullptr && i < 4; ++i)
    {
        const auto held = ranged->convertTo0to1 (ranged->convertFrom0to1 (normalised));
        if (held == normalised)
            break;
        normalised = held;
    }
    return normalised;
}

void copyText (const juce::String& text, char* destination, std::size_t capacity)
{
    if (capacity == 0)
        return;

    std::memset (destination, 0, capacity);
    text.copyToUTF8 (destination, capacity); // the size includes the terminator
}

void* currentThreadId() noexcept
{
    return static_cast<void*> (juce::Thread::getCurrentThreadId());
}

//==================================================================================================
class ClapJuceWrapper final : private juce::AudioProcessorListener,
#if JUCE_LINUX || JUCE_BSD
                              private juce::LinuxEventLoopInternal::Listener,
#endif
                              private juce::ComponentListener
{
public:
    ClapJuceWrapper (const clap_host* hostIn, const clap_plugin_descriptor* descriptor,
                     juce::AudioProcessor* (*createProcessor)(), ClapProcessorHooks processorHooks)
        : host (hostIn), makeProcessor (createProcessor), hooks (processorHooks)
    {
        plugin.desc = descriptor;
        plugin.plugin_data = this;
        plugin.init = [] (const clap_plugin* p) { return self (p).init(); };
        plugin.destroy = [] (const clap_plugin* p) { delete &self (p); };
        plugin.activate = [] (const clap_plugin* p, double rate, uint32_t minFrames, uint32_t maxFrames)
        { return self (p).activate (rate, minFrames, maxFrames); };
        plugin.deactivate = [] (const clap_plugin* p) { self (p).deactivate(); };
        plugin.start_processing = [] (const clap_plugin*) { return true; };
        plugin.stop_processing = [] (const clap_plugin*) {};
        plugin.reset = [] (const clap_plugin* p) { self (p).reset(); };
        plugin.process = [] (const clap_plugin* p, const clap_process* process) { return self (p).process (*process); };
        plugin.get_extension = [] (const clap_plugin* p, const char* id) { return self (p).getExtension (id); };
        plugin.on_main_thread = [] (const clap_plugin* p) { self (p).onMainThread(); };
    }

    ~ClapJuceWrapper() override
    {
        destroyEditor();
        detachEventLoop();

        if (processor != nullptr)
            processor->removeListener (this);

        processor.reset();
        juceInitialiser.reset();
    }

    const clap_plugin* getPlugin() const noexcept { return &plugin; }

private:
    static ClapJuceWrapper& self (const clap_plugin* p) { return *static_cast<ClapJuceWrapper*> (p->plugin_data); }

    template <typename Extension>
    const Extension* hostExtension (const char* id) const
    {
        return host->get_extension != nullptr ? static_cast<const Extension*> (host->get_extension (host, id))
                                              : nullptr;
    }

    //==============================================================================================
    // Life cycle (main thread)

    // The framework and the processor start here rather than in the factory's create call, which
    // a host may make on any thread: this is the host's main thread, the framework's message thread.
    bool init()
    {
        if (processor != nullptr)
            return true;

        juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        processor.reset (makeProcessor());
        if (processor == nullptr)
            return false;

        hostParams = hostExtension<clap_host_params> (extParams);
        hostLatency = hostExtension<clap_host_latency> (extLatency);
        hostState = hostExtension<clap_host_state> (extState);
        hostGui = hostExtension<clap_host_gui> (extGui);
        hostTimers = hostExtension<clap_host_timer_support> (extTimerSupport);
        hostFds = hostExtension<clap_host_posix_fd_support> (extPosixFdSupport);

        buildParameterTable();
        processor->addListener (this);
        attachEventLoop();
        return true;
    }

    bool activate (double rate, uint32_t, uint32_t maxFrames)
    {
        // A rate that is no positive number (not a number, infinite, zero or below) is no rate to run at.
        if (active || !std::isfinite (rate) || rate <= 0.0 || maxFrames == 0 ||
            maxFrames > static_cast<uint32_t> (std::numeric_limits<int>::max()))
            return false;

        // The contract allows any block size: one whose buffers cannot be had is refused, and the
        // instance stays as it was before, ready for another activation.
        const auto blockSize = static_cast<int> (maxFrames);
        const auto channels =
            std::max ({processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels(), 1});

        try
        {
            scratch.setSize (channels, blockSize, false, true, false);
            channelPointers.assign (static_cast<std::size_t> (channels), nullptr);
            midi.ensureSize (static_cast<std::size_t> (midiBytesReserved));
        }
        catch (const std::bad_alloc&)
        {
            releaseProcessingBuffers();
            return false;
        }

        midi.clear();
        pendingMidiCount = 0;

        const auto previousRate = processor->getSampleRate();
        const auto previousBlockSize = processor->getBlockSize();

        activating = true;
        processor->setRateAndBufferSizeDetails (rate, blockSize);
        const auto prepared = prepareProcessor (rate, blockSize);
        activating = false;
        latencyChangePending = false;

        if (!prepared)
        {
            processor->setRateAndBufferSizeDetails (previousRate, previousBlockSize);
            releaseProcessingBuffers();
            return false;
        }

        sampleRate = rate;
        maxBlock = blockSize;

        // Only a value that differs from the one last announced is news to the host.
        const auto latency = processor->getLatencySamples();
        if (latency != announcedLatency)
        {
            announcedLatency = latency;
            if (hostLatency != nullptr)
                hostLatency->changed (host);
        }

        active = true;
        return true;
    }

    bool prepareProcessor (double rate, int blockSize)
    {
        if (hooks.prepare != nullptr)
            return hooks.prepare (*processor, rate, blockSize);

        try
        {
            processor->prepareToPlay (rate, blockSize);
            return true;
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
    }

    void releaseProcessingBuffers()
    {
        scratch = {};
        std::vector<float*>().swap (channelPointers);
    }

    void deactivate()
    {
        active = false;
        processor->releaseResources();
    }

    // Clears the tails (audio thread, between blocks): the processor's own reset.
    void reset()
    {
        const juce::ScopedLock callbackLock (processor->getCallbackLock());
        processor->reset();
    }

    const void* getExtension (const char* id)
    {
        if (id == nullptr || processor == nullptr) // nothing before init
            return nullptr;

        const auto is = [id] (const char* name) { return std::strcmp (id, name) == 0; };

        if (is (extAudioPorts))
            return &audioPortsExtension;
        if (is (extNotePorts))
            return &notePortsExtension;
        if (is (extParams))
            return &paramsExtension;
        if (is (extState))
            return &stateExtension;
        if (is (extLatency))
            return &latencyExtension;
        if (is (extTail))
            return &tailExtension;
        if (is (extRender))
            return &renderExtension;
        if (is (extGui) && processor->hasEditor())
            return &guiExtension;
#if JUCE_LINUX || JUCE_BSD
        if (is (extTimerSupport))
            return &timerExtension;
        if (is (extPosixFdSupport))
            return &fdExtension;
#endif
        return nullptr;
    }

    // What the plug-in's side changed, told to the host on its main thread: a program change
    // has the host re-read the values, new parameter information (names, texts) has it re-read
    // those too, and either, or a change of the state outside the parameters, marks the saved
    // state dirty.
    void onMainThread()
    {
        const auto work = mainThreadWork.exchange (0);
        const auto rescanFlags = work & (paramRescanValues | paramRescanText | paramRescanInfo);

        if (rescanFlags != 0 && hostParams != nullptr)
            hostParams->rescan (host, rescanFlags);
        if ((work & stateDirtyWork) != 0 && hostState != nullptr)
            hostState->mark_dirty (host);
    }

    void requestMainThreadWork (uint32_t work)
    {
        if ((mainThreadWork.fetch_or (work) & work) != work)
            host->request_callback (host);
    }

    //==============================================================================================
    // Processing (audio thread)

    clap_process_status process (const clap_process& p)
    {
        juce::ScopedNoDenormals noDenormals;

        // Compared in the host's unsigned type: a count past the activated maximum is refused
        // however large, and one that passes fits an int.
        if (!active || p.frames_count > static_cast<uint32_t> (maxBlock))
            return processError;

        const auto frames = static_cast<int> (p.frames_count);

        if (!bindAudio (p, frames))
            return processError;

        int segmentStart = 0;
        const auto eventCount = p.in_events != nullptr ? p.in_events->size (p.in_events) : 0u;

        for (uint32_t i = 0; i < eventCount; ++i)
        {
            const auto* header = p.in_events->get (p.in_events, i);
            if (header == nullptr || header->space_id != coreEventSpaceId)
                continue;

            // Times run in order inside the block: one before the last change counts from it, one
            // past the end counts at the end.
            const auto time = std::max (segmentStart, static_cast<int> (std::min (header->time, p.frames_count)));

            if (header->type == eventParamValue)
            {
                // A parameter change splits the block so that it takes effect at its own sample.
                if (time > segmentStart)
                {
                    processSegment (segmentStart, time - segmentStart);
                    segmentStart = time;
                }

                applyParamValue (*reinterpret_cast<const clap_event_param_value*> (header));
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

        midi.clear();
        pendingMidiCount = 0;

        for (uint32_t i = 0; i < p.audio_outputs_count; ++i)
            p.audio_outputs[i].constant_mask = 0;

        pushPendingEvents (p.out_events);
        return processContinue;
    }

    // Points the processing channels at the host's output buffers (or scratch space) and copies
    // the host's input into them, as the processor works in place.
    bool bindAudio (const clap_process& p, int frames)
    {
        const auto* input = p.audio_inputs_count > 0 ? &p.audio_inputs[0] : nullptr;
        const auto* output = p.audio_outputs_count > 0 ? &p.audio_outputs[0] : nullptr;

        if ((input != nullptr && input->channel_count > 0 && input->data32 == nullptr) ||
            (output != nullptr && output->channel_count > 0 && output->data32 == nullptr))
            return false;

        const auto inChannels = input != nullptr ? static_cast<int> (input->channel_count) : 0;
        const auto outChannels = output != nullptr ? static_cast<int> (output->channel_count) : 0;

        for (std::size_t ch = 0; ch < channelPointers.size(); ++ch)
        {
            const auto c = static_cast<int> (ch);
            float* target = c < outChannels ? output->data32[ch] : scratch.getWritePointer (c);
            channelPointers[ch] = target;

            if (c < inChannels)
            {
                if (input->data32[ch] != target)
                    std::memcpy (target, input->data32[ch], sizeof (float) * static_cast<std::size_t> (frames));
            }
            else if (c == 1 && inChannels == 1)
            {
                std::memcpy (target, channelPointers[0], sizeof (float) * static_cast<std::size_t> (frames));
            }
            else
            {
                std::memset (target, 0, sizeof (float) * static_cast<std::size_t> (frames));
            }
        }

        return true;
    }

    void processSegment (int start, int length)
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
    void addMidiEvent (const clap_event_header& header, int time)
    {
        uint8_t bytes[3]{};
        int size = 0;

        if (header.type == eventMidi)
        {
            const auto& event = reinterpret_cast<const clap_event_midi&> (header);
            std::memcpy (bytes, event.data, 3);
            size = juce::MidiMessage::getMessageLengthFromFirstByte (bytes[0]);
        }
        else if (header.type == eventNoteOn || header.type == eventNoteOff)
        {
            const auto& note = reinterpret_cast<const clap_event_note&> (header);
            if (note.key < 0 || note.key > 127)
                return;

            const auto channel = static_cast<uint8_t> (std::clamp<int> (note.channel, 0, 15));
            bytes[0] = static_cast<uint8_t> ((header.type == eventNoteOn ? 0x90 : 0x80) | channel);
            bytes[1] = static_cast<uint8_t> (note.key);
            bytes[2] = static_cast<uint8_t> (
                std::clamp (juce::roundToInt (note.velocity * 127.0), header.type == eventNoteOn ? 1 : 0, 127));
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

    struct PendingMidi
    {
        uint8_t bytes[3];
        int size;
        int time; // sample in the block
    };

    //==============================================================================================
    // Parameters

    void buildParameterTable()
    {
        parameters.clear();
        idsByIndex.clear();
        lookup.clear();

        for (auto* parameter : processor->getParameters())
        {
            const auto id = clapIdForParameter (*parameter);
            jassert (id != invalidId);
            parameters.push_back (parameter);
            idsByIndex.push_back (id);
            lookup.emplace_back (id, parameter);
        }

        std::sort (lookup.begin(), lookup.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
        jassert (std::adjacent_find (lookup.begin(), lookup.end(),
                                     [] (const auto& a, const auto& b) { return a.first == b.first; }) == lookup.end());
    }

    juce::AudioProcessorParameter* findParameter (clap_id id) const noexcept
    {
        const auto it = std::lower_bound (lookup.begin(), lookup.end(), id,
                                          [] (const auto& entry, clap_id wanted) { return entry.first < wanted; });
        return it != lookup.end() && it->first == id ? it->second : nullptr;
    }

    // A value from the host: set it and tell the processor's listeners, without echoing it back.
    void applyParamValue (const clap_event_param_value& event)
    {
        auto* parameter = findParameter (event.param_id);
        if (parameter == nullptr || !std::isfinite (event.value))
            return;

        const auto value = heldNormalisedValue (*parameter, event.value);
        const ScopedHostApplying applying (*this);
        parameter->setValue (value);
        parameter->sendValueChangedMessageToListeners (value);
    }

    void flushParams (const clap_input_events* in, const clap_output_events* out)
    {
        const auto count = in != nullptr ? in->size (in) : 0u;

        for (uint32_t i = 0; i < count; ++i)
            if (const auto* header = in->get (in, i);
                header != nullptr && header->space_id == coreEventSpaceId && header->type == eventParamValue)
                applyParamValue (*reinterpret_cast<const clap_event_param_value*> (header));

        pushPendingEvents (out);
    }

    struct PendingEvent
    {
        uint16_t type;
        clap_id id;
        double value;
    };

    void queueForHost (uint16_t type, int parameterIndex, double value)
    {
        if (parameterIndex < 0 || parameterIndex >= static_cast<int> (idsByIndex.size()))
            return;

        {
            const juce::SpinLock::ScopedLockType producer (producerLock);
            const auto scope = pendingFifo.write (1);
            if (scope.blockSize1 > 0)
                pending[static_cast<std::size_t> (scope.startIndex1)] = {
                    type, idsByIndex[static_cast<std::size_t> (parameterIndex)], value};
        }

        // Never from the audio thread: there the host collects the queue at the end of the block.
        if (hostParams != nullptr && juce::MessageManager::existsAndIsCurrentThread())
            hostParams->request_flush (host);
    }

    void pushPendingEvents (const clap_output_events* out)
    {
        const auto ready = pendingFifo.getNumReady();
        if (out == nullptr || ready == 0)
            return;

        const auto scope = pendingFifo.read (ready);
        const auto push = [out] (const PendingEvent& event)
        {
            if (event.type == eventParamValue)
            {
                clap_event_param_value value{};
                value.header = {sizeof (value), 0, coreEventSpaceId, eventParamValue, 0};
                value.param_id = event.id;
                value.note_id = -1;
                value.port_index = -1;
                value.channel = -1;
                value.key = -1;
                value.value = event.value;
                out->try_push (out, &value.header);
            }
            else
            {
                clap_event_param_gesture gesture{};
                gesture.header = {sizeof (gesture), 0, coreEventSpaceId, event.type, 0};
                gesture.param_id = event.id;
                out->try_push (out, &gesture.header);
            }
        };

        for (int i = 0; i < scope.blockSize1; ++i)
            push (pending[static_cast<std::size_t> (scope.startIndex1 + i)]);
        for (int i = 0; i < scope.blockSize2; ++i)
            push (pending[static_cast<std::size_t> (scope.startIndex2 + i)]);
    }

    // Marks the calling thread as applying a change that came from the host, so that the
    // listener does not send it back. The main thread and the audio thread each have their slot.
    struct ScopedHostApplying
    {
        explicit ScopedHostApplying (ClapJuceWrapper& w)
            : slot (w.applyingThreads[juce::MessageManager::existsAndIsCurrentThread() ? 0 : 1])
        {
            slot.store (currentThreadId());
        }
        ~ScopedHostApplying() { slot.store (nullptr); }
        std::atomic<void*>& slot;
    };

    bool isHostApplying() const noexcept
    {
        const auto thread = currentThreadId();
        return applyingThreads[0].load() == thread || applyingThreads[1].load() == thread;
    }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        if (!isHostApplying() && index >= 0 && index < static_cast<int> (parameters.size()))
            queueForHost (eventParamValue, index, toHostValue (*parameters[static_cast<std::size_t> (index)], value));
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        if (!isHostApplying())
            queueForHost (eventParamGestureBegin, index, 0.0);
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (!isHostApplying())
            queueForHost (eventParamGestureEnd, index, 0.0);
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // A latency change outside activation needs a restart (the host re-activates and then
        // learns the new value); within activation it is reported at the end of activate.
        if (details.latencyChanged && !activating && processor->getLatencySamples() != announcedLatency)
        {
            if (!latencyChangePending.exchange (true))
                host->request_restart (host);
        }

        uint32_t work = 0;
        if (details.programChanged)
            work |= paramRescanValues | stateDirtyWork;
        if (details.parameterInfoChanged)
            work |= paramRescanValues | paramRescanText | paramRescanInfo | stateDirtyWork;
        if (details.nonParameterStateChanged)
            work |= stateDirtyWork;

        if (work != 0)
            requestMainThreadWork (work);
    }

    //==============================================================================================
    // State

    bool saveState (const clap_ostream* stream)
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
    bool loadState (const clap_istream* stream)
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

    bool restoreState (const juce::MemoryOutputStream& block)
    {
        const auto size = static_cast<int> (block.getDataSize());

        if (hooks.restoreState != nullptr)
            return hooks.restoreState (*processor, block.getData(), size);

        if (size == 0)
            return false;

        processor->setStateInformation (block.getData(), size);
        return true;
    }

    //==============================================================================================
    // Ports, latency, tail, render

    uint32_t audioPortCount (bool isInput) const
    {
        return static_cast<uint32_t> (std::max (processor->getBusCount (isInput), 0));
    }

    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info* info) const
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

    uint32_t notePortCount (bool isInput) const
    {
        return (isInput ? processor->acceptsMidi() : processor->producesMidi()) ? 1u : 0u;
    }

    bool notePortInfo (uint32_t index, bool isInput, clap_note_port_info* info) const
    {
        if (info == nullptr || index >= notePortCount (isInput))
            return false;

        info->id = 0;
        info->supported_dialects = noteDialectClap | noteDialectMidi;
        info->preferred_dialect = noteDialectMidi;
        copyText (isInput ? "JUCE Note Input" : "JUCE Note Output", info->name, sizeof (info->name));
        return true;
    }

    uint32_t tailSamples() const
    {
        const auto seconds = processor->getTailLengthSeconds();
        const auto samples = seconds * sampleRate;

        if (!std::isfinite (samples) || samples >= static_cast<double> (std::numeric_limits<int32_t>::max()))
            return static_cast<uint32_t> (std::numeric_limits<int32_t>::max());

        return samples > 0.0 ? static_cast<uint32_t> (std::ceil (samples)) : 0u;
    }

    //==============================================================================================
    // Event loop: the host's main thread runs the framework's messages, timers and X11 events.

#if JUCE_LINUX || JUCE_BSD
    bool eventLoopDriven() const noexcept
    {
        return timerId != invalidId;
    }

    void attachEventLoop()
    {
        if (hostTimers == nullptr || hostTimers->register_timer == nullptr)
            return;

        if (!hostTimers->register_timer (host, eventLoopTimerPeriodMs, &timerId))
            timerId = invalidId;

        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
        listeningForFds = true;
        fdCallbacksChanged();
    }

    void detachEventLoop()
    {
        if (listeningForFds)
            juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
        listeningForFds = false;

        if (hostFds != nullptr)
            for (auto fd : registeredFds)
                hostFds->unregister_fd (host, fd);
        registeredFds.clear();

        if (timerId != invalidId && hostTimers != nullptr)
            hostTimers->unregister_timer (host, timerId);
        timerId = invalidId;
    }

    // Keeps the host's set of watched descriptors equal to the framework's.
    void fdCallbacksChanged() override
    {
        if (hostFds == nullptr)
            return;

        auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();
        std::sort (wanted.begin(), wanted.end());

        for (auto fd : registeredFds)
            if (!std::binary_search (wanted.begin(), wanted.end(), fd))
                hostFds->unregister_fd (host, fd);

        std::vector<int> now;
        for (auto fd : wanted)
        {
            if (std::binary_search (registeredFds.begin(), registeredFds.end(), fd) ||
                hostFds->register_fd (host, fd, posixFdRead | posixFdError))
                now.push_back (fd);
        }

        registeredFds = std::move (now);
    }

    void onTimer (clap_id id)
    {
        if (id != timerId)
            return;

        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
        for (int i = 0; i < 64 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    void onFd (int fd, uint32_t)
    {
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
    }
#else
    bool eventLoopDriven() const noexcept
    {
        return true;
    }
    void attachEventLoop() {}
    void detachEventLoop() {}
#endif

    //==============================================================================================
    // Editor

    bool guiApiSupported (const char* api, bool floating) const
    {
        return api != nullptr && std::strcmp (api, nativeWindowApi) == 0 && !floating && processor->hasEditor() &&
               eventLoopDriven();
    }

    bool createGui (const char* api, bool floating)
    {
        if (!guiApiSupported (api, floating) || editor != nullptr)
            return false;

        editor.reset (processor->createEditorIfNeeded());
        if (editor == nullptr)
            return false;

        editor->addComponentListener (this);
        return true;
    }

    void destroyEditor()
    {
        if (editor == nullptr)
            return;

        editor->removeComponentListener (this);
        editor->removeFromDesktop();
        editor.reset(); // the editor tells the processor as it goes
    }

    bool getGuiSize (uint32_t* width, uint32_t* height) const
    {
        if (editor == nullptr || width == nullptr || height == nullptr)
            return false;

        *width = static_cast<uint32_t> (editor->getWidth());
        *height = static_cast<uint32_t> (editor->getHeight());
        return true;
    }

    bool getResizeHints (clap_gui_resize_hints* hints) const
    {
        if (editor == nullptr || hints == nullptr)
            return false;

        const auto resizable = editor->isResizable();
        hints->can_resize_horizontally = resizable;
        hints->can_resize_vertically = resizable;
        hints->preserve_aspect_ratio = false;
        hints->aspect_ratio_width = 1;
        hints->aspect_ratio_height = 1;

        if (auto* constrainer = editor->getConstrainer())
        {
            const auto ratio = constrainer->getFixedAspectRatio();
            if (ratio > 0.0)
            {
                // The ratio in its smallest terms (a canvas of 1240 x 740 gives 62:37), so that a host
                // that keeps to the hint proposes sizes the editor takes.
                uint32_t height = 1;
                while (height < 10000 &&
                       std::abs (ratio * height - std::round (ratio * height)) > 1e-9 * ratio * height)
                    ++height;
                hints->preserve_aspect_ratio = true;
                hints->aspect_ratio_width = static_cast<uint32_t> (std::max (1.0, std::round (ratio * height)));
                hints->aspect_ratio_height = height;
            }
        }

        return true;
    }

    // The size nearest to the one asked for that the editor takes: at least one pixel each way, inside
    // its constrainer's limits, at its aspect ratio.
    juce::Rectangle<int> nearestGuiSize (uint32_t width, uint32_t height) const
    {
        const auto toPixels = [] (uint32_t v)
        { return static_cast<int> (std::clamp (v, 1u, static_cast<uint32_t> (maxEditorPixels))); };
        juce::Rectangle<int> bounds (0, 0, toPixels (width), toPixels (height));

        if (auto* constrainer = editor->getConstrainer())
            constrainer->checkBounds (bounds, editor->getBounds().withZeroOrigin(),
                                      {0, 0, maxEditorPixels, maxEditorPixels}, false, false, true, true);
        return bounds;
    }

    bool adjustGuiSize (uint32_t* width, uint32_t* height) const
    {
        if (editor == nullptr || width == nullptr || height == nullptr || !editor->isResizable())
            return false;

        const auto bounds = nearestGuiSize (*width, *height);
        if (bounds.isEmpty())
            return false;

        *width = static_cast<uint32_t> (bounds.getWidth());
        *height = static_cast<uint32_t> (bounds.getHeight());
        return true;
    }

    // Takes a size the editor can have: its present one, or for a resizable editor one that the
    // constrainer keeps (give or take the pixel that rounding to its aspect ratio may move).
    bool setGuiSize (uint32_t width, uint32_t height)
    {
        if (editor == nullptr)
            return false;

        const auto w = static_cast<int64_t> (width), h = static_cast<int64_t> (height);
        bool takes = w == editor->getWidth() && h == editor->getHeight();

        if (!takes && editor->isResizable())
        {
            const auto nearest = nearestGuiSize (width, height);
            takes = w > 0 && h > 0 && std::abs (nearest.getWidth() - w) <= 1 && std::abs (nearest.getHeight() - h) <= 1;

            if (const auto* constrainer = editor->getConstrainer())
                takes = takes && w >= constrainer->getMinimumWidth() && w <= constrainer->getMaximumWidth() &&
                        h >= constrainer->getMinimumHeight() && h <= constrainer->getMaximumHeight();
        }

        if (!takes)
            return false;

        const juce::ScopedValueSetter<bool> fromHost (resizingFromHost, true);
        editor->setSize (static_cast<int> (width), static_cast<int> (height));
        return true;
    }

    bool setGuiParent (const clap_window* window)
    {
        if (editor == nullptr || window == nullptr || window->api == nullptr ||
            std::strcmp (window->api, nativeWindowApi) != 0)
            return false;

#if JUCE_LINUX || JUCE_BSD
        auto* parent = reinterpret_cast<void*> (window->x11);
#else
        auto* parent = window->ptr; // HWND or NSView
#endif
        if (parent == nullptr)
            return false;

        // Embedded hidden: the host shows and hides the editor itself.
        editor->setVisible (false);
        editor->setOpaque (true);
        editor->addToDesktop (0, parent);
        return true;
    }

    bool showGui (bool visible)
    {
        if (editor == nullptr)
            return false;

        editor->setVisible (visible);
        return true;
    }

    // The editor resized itself (its corner or its own logic): ask the host to follow.
    void componentMovedOrResized (juce::Component& component, bool, bool wasResized) override
    {
        if (wasResized && !resizingFromHost && hostGui != nullptr && &component == editor.get())
            hostGui->request_resize (host, static_cast<uint32_t> (component.getWidth()),
                                     static_cast<uint32_t> (component.getHeight()));
    }

    //==============================================================================================
    const clap_host* host;
    juce::AudioProcessor* (*makeProcessor)();
    ClapProcessorHooks hooks;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    std::unique_ptr<juce::AudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    clap_plugin plugin{};

    const clap_host_params* hostParams = nullptr;
    const clap_host_latency* hostLatency = nullptr;
    const clap_host_state* hostState = nullptr;
    const clap_host_gui* hostGui = nullptr;
    const clap_host_timer_support* hostTimers = nullptr;
    const clap_host_posix_fd_support* hostFds = nullptr;

    std::vector<juce::AudioProcessorParameter*> parameters;
    std::vector<clap_id> idsByIndex;
    std::vector<std::pair<clap_id, juce::AudioProcessorParameter*>> lookup;

    double sampleRate = 44100.0;
    int maxBlock = 0;
    bool active = false, activating = false, resizingFromHost = false;
    // The latency the host was last told of in activate (latency.get answers the processor's
    // present value and changes nothing); read on the audio thread.
    std::atomic<int> announcedLatency{0};
    juce::AudioBuffer<float> scratch, segment;
    std::vector<float*> channelPointers;
    juce::MidiBuffer midi;
    std::array<PendingMidi, maxMidiEventsPerBlock> pendingMidi{};
    int pendingMidiCount = 0;

    std::atomic<void*> applyingThreads[2]{nullptr, nullptr};
    std::atomic<bool> latencyChangePending{false};
    // Host rescan flags still to send, plus stateDirtyWork for a state the host should save again.
    static constexpr uint32_t stateDirtyWork = 1u << 31;
    std::atomic<uint32_t> mainThreadWork{0};
    std::array<PendingEvent, maxPendingHostEvents> pending{};
    juce::AbstractFifo pendingFifo{maxPendingHostEvents};
    juce::SpinLock producerLock;

    clap_id timerId = invalidId;
    std::vector<int> registeredFds;
    bool listeningForFds = false;

    //==============================================================================================
    // Extension tables handed to the host.

    static const clap_plugin_audio_ports audioPortsExtension;
    static const clap_plugin_note_ports notePortsExtension;
    static const clap_plugin_params paramsExtension;
    static const clap_plugin_state stateExtension;
    static const clap_plugin_latency latencyExtension;
    static const clap_plugin_tail tailExtension;
    static const clap_plugin_render renderExtension;
    static const clap_plugin_gui guiExtension;

#if JUCE_LINUX || JUCE_BSD
    static const clap_plugin_timer_support timerExtension;
    static const clap_plugin_posix_fd_support fdExtension;
#endif
};

// The extension tables: defined once the class is complete, as their functions reach into it.
const clap_plugin_audio_ports ClapJuceWrapper::audioPortsExtension{
    [] (const clap_plugin* p, bool isInput) { return self (p).audioPortCount (isInput); },
    [] (const clap_plugin* p, uint32_t index, bool isInput, clap_audio_port_info* info)
    { return self (p).audioPortInfo (index, isInput, info); }};

const clap_plugin_note_ports ClapJuceWrapper::notePortsExtension{
    [] (const clap_plugin* p, bool isInput) { return self (p).notePortCount (isInput); },
    [] (const clap_plugin* p, uint32_t index, bool isInput, clap_note_port_info* info)
    { return self (p).notePortInfo (index, isInput, info); }};

const clap_plugin_params ClapJuceWrapper::paramsExtension{
    [] (const clap_plugin* p) { return static_cast<uint32_t> (self (p).parameters.size()); },
    [] (const clap_plugin* p, uint32_t index, clap_param_info* info)
    {
        auto& w = self (p);
        if (info == nullptr || index >= w.parameters.size())
            return false;

        auto* parameter = w.parameters[index];
        *info = {};
        info->id = w.idsByIndex[index];
        info->flags = parameter->isAutomatable() ? paramIsAutomatable : 0u;
        info->cookie = nullptr;
        copyText (parameter->getName (static_cast<int> (nameSize) - 1), info->name, sizeof (info->name));
        info->min_value = 0.0;
        info->max_value = 1.0;
        if (const auto* stepped = asStepped (*parameter))
        {
            info->flags |= paramIsStepped;
            info->min_value = stepped->getNormalisableRange().start;
            info->max_value = stepped->getNormalisableRange().end;
        }
        info->default_value = toHostValue (*parameter, parameter->getDefaultValue());
        return true;
    },
    [] (const clap_plugin* p, clap_id id, double* value)
    {
        auto* parameter = self (p).findParameter (id);
        if (parameter == nullptr || value == nullptr)
            return false;
        *value = toHostValue (*parameter, parameter->getValue());
        return true;
    },
    [] (const clap_plugin* p, clap_id id, double value, char* buffer, uint32_t capacity)
    {
        auto* parameter = self (p).findParameter (id);
        if (parameter == nullptr || buffer == nullptr || capacity == 0 || !std::isfinite (value))
            return false;

        const auto normalised = asStepped (*parameter) != nullptr ? heldNormalisedValue (*parameter, value)
                                                                  : static_cast<float> (std::clamp (value, 0.0, 1.0));
        auto text = parameter->getText (normalised, static_cast<int> (capacity) - 1);
        if (const auto label = parameter->getLabel(); label.isNotEmpty())
            text << " " << label;
        copyText (text, buffer, capacity);
        return true;
    },
    [] (const clap_plugin* p, clap_id id, const char* text, double* value)
    {
        auto* parameter = self (p).findParameter (id);
        if (parameter == nullptr || text == nullptr || value == nullptr)
            return false;

        const auto typed = juce::String::fromUTF8 (text);
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
        {
            *value = parameter->getValueForText (typed);
            return true;
        }

        const auto plain = plainValueForText (*ranged, typed);
        if (!plain.has_value())
            return false; // not a value of this parameter
        *value = asStepped (*ranged) != nullptr ? static_cast<double> (*plain) : ranged->convertTo0to1 (*plain);
        return true;
    },
    [] (const clap_plugin* p, const clap_input_events* in, const clap_output_events* out)
    { self (p).flushParams (in, out); }};

const clap_plugin_state ClapJuceWrapper::stateExtension{
    [] (const clap_plugin* p, const clap_ostream* stream) { return self (p).saveState (stream); },
    [] (const clap_plugin* p, const clap_istream* stream) { return self (p).loadState (stream); }};

const clap_plugin_latency ClapJuceWrapper::latencyExtension{[] (const clap_plugin* p)
                                                            {
                                                                const auto latency =
                                                                    self (p).processor->getLatencySamples();
                                                                return static_cast<uint32_t> (std::max (latency, 0));
                                                            }};

const clap_plugin_tail ClapJuceWrapper::tailExtension{[] (const clap_plugin* p) { return self (p).tailSamples(); }};

const clap_plugin_render ClapJuceWrapper::renderExtension{[] (const clap_plugin*) { return false; },
                                                          [] (const clap_plugin* p, clap_plugin_render_mode mode)
                                                          {
                                                              self (p).processor->setNonRealtime (mode ==
                                                                                                  renderOffline);
                                                              return true;
                                                          }};

const clap_plugin_gui ClapJuceWrapper::guiExtension{
    [] (const clap_plugin* p, const char* api, bool floating) { return self (p).guiApiSupported (api, floating); },
    [] (const clap_plugin* p, const char** api, bool* floating)
    {
        // No preference where no editor can be made (no host event loop to drive it).
        if (api == nullptr || floating == nullptr || !self (p).guiApiSupported (nativeWindowApi, false))
            return false;
        *api = nativeWindowApi;
        *floating = false;
        return true;
    },
    [] (const clap_plugin* p, const char* api, bool floating) { return self (p).createGui (api, floating); },
    [] (const clap_plugin* p) { self (p).destroyEditor(); },
    [] (const clap_plugin*, double) { return false; }, // the framework reads the display scale itself
    [] (const clap_plugin* p, uint32_t* width, uint32_t* height) { return self (p).getGuiSize (width, height); },
    [] (const clap_plugin* p) { return self (p).editor != nullptr && self (p).editor->isResizable(); },
    [] (const clap_plugin* p, clap_gui_resize_hints* hints) { return self (p).getResizeHints (hints); },
    [] (const clap_plugin* p, uint32_t* width, uint32_t* height) { return self (p).adjustGuiSize (width, height); },
    [] (const clap_plugin* p, uint32_t width, uint32_t height) { return self (p).setGuiSize (width, height); },
    [] (const clap_plugin* p, const clap_window* window) { return self (p).setGuiParent (window); },
    [] (const clap_plugin*, const clap_window*) { return false; },
    [] (const clap_plugin*, const char*) {},
    [] (const clap_plugin* p) { return self (p).showGui (true); },
    [] (const clap_plugin* p) { return self (p).showGui (false); }};

#if JUCE_LINUX || JUCE_BSD
const clap_plugin_timer_support ClapJuceWrapper::timerExtension{[] (const clap_plugin* p, clap_id id)
                                                                { self (p).onTimer (id); }};

const clap_plugin_posix_fd_support ClapJuceWrapper::fdExtension{[] (const clap_plugin* p, int fd, uint32_t flags)
                                                                { self (p).onFd (fd, flags); }};
#endif
} // namespace

const clapabi::clap_plugin* createClapJuceWrapper (const clapabi::clap_host* host,
                                                   const clapabi::clap_plugin_descriptor* descriptor,
                                                   juce::AudioProcessor* (*createProcessor)(), ClapProcessorHooks hooks)
{
    if (host == nullptr || createProcessor == nullptr)
        return nullptr;

    return (new ClapJuceWrapper (host, descriptor, createProcessor, hooks))->getPlugin();
}
