#pragma once

// The CLAP plug-in object around a juce::AudioProcessor. One class, its work split by concern:
//   ClapPluginInstance.cpp  the plug-in object, its life cycle and the extension look-up
//   ClapParameters.cpp      the parameter bridge: conversions, table, queues, echo suppression, text
//   ClapState.cpp           saved state
//   ClapAudio.cpp           audio and note ports, latency, tail, render mode and processing
//   ClapGui.cpp             the editor in the host's window and the framework's event loop
// Each file also holds the C tables of its extensions, whose functions forward to the methods here.
//
// Threads: everything but process (and flush while active) runs on the host's main thread, which is
// also the framework's message thread. The audio thread allocates nothing: buffers are sized in
// activate, parameter changes travel to the host through a fixed-size queue.

#include "ClapJuceWrapper.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
#include <juce_events/native/juce_linux_EventLoopInternal.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace clapjuce
{
using namespace clapabi;

constexpr int maxPendingHostEvents = 4096;
constexpr int maxMidiEventsPerBlock = 2048;

// Text into a fixed-size field of the interface: cut to fit, terminated, the rest zeroed.
void copyText (const juce::String& text, char* destination, std::size_t capacity);

//==================================================================================================
// Parameter conversions (ClapParameters.cpp)

// Stable CLAP id of a parameter: the framework's hash of its identifier, kept positive.
clap_id clapIdForParameter (juce::AudioProcessorParameter& parameter);

// The parameter as a stepped one (a switch or a choice), or null.
const juce::RangedAudioParameter* asStepped (const juce::AudioProcessorParameter& parameter);

// A normalised value in the host's units: the plain value of a stepped parameter, else itself.
double toHostValue (const juce::AudioProcessorParameter& parameter, float normalised);

// A host value as the normalised value the processor holds once it has taken it.
float heldNormalisedValue (const juce::AudioProcessorParameter& parameter, double hostValue);

//==================================================================================================
class ClapPluginInstance final : private juce::AudioProcessorListener,
#if JUCE_LINUX || JUCE_BSD
                                 private juce::LinuxEventLoopInternal::Listener,
#endif
                                 private juce::ComponentListener
{
public:
    ClapPluginInstance (const clap_host* hostIn, const clap_plugin_descriptor* descriptor,
                        juce::AudioProcessor* (*createProcessor)(), ClapProcessorHooks processorHooks);
    ~ClapPluginInstance() override;

    const clap_plugin* getPlugin() const noexcept { return &plugin; }

private:
    // The instance behind a plug-in pointer that a host hands back; null for a null pointer.
    static ClapPluginInstance* from (const clap_plugin* p) noexcept
    {
        return p != nullptr ? static_cast<ClapPluginInstance*> (p->plugin_data) : nullptr;
    }

    // The instance, once its init has made the processor; null before (or after a failed init).
    static ClapPluginInstance* initialised (const clap_plugin* p) noexcept
    {
        auto* instance = from (p);
        return instance != nullptr && instance->processor != nullptr ? instance : nullptr;
    }

    // A host's call forwarded to a method of an initialised instance: HostCall<&method>::call has
    // the C signature of the interface (the plug-in first, then the method's arguments). A null
    // plug-in, or one whose init has not run, gets the method's refusal, the zero of its result
    // (false, 0, null, CLAP_PROCESS_ERROR), and nothing runs. An exception never reaches the host,
    // which cannot take one: the call that threw it answers with the same refusal.
    template <auto method>
    struct HostCall;

    // The host's extension of that id, taken only with every one of its functions given: a table
    // with a null entry is no table.
    template <typename Extension>
    const Extension* hostExtension (const char* id) const
    {
        static_assert (std::is_trivially_copyable_v<Extension> && sizeof (Extension) % sizeof (void (*)()) == 0,
                       "a host extension is a table of functions");
        const auto* extension = static_cast<const Extension*> (host->get_extension (host, id));
        if (extension == nullptr)
            return nullptr;

        std::array<std::uintptr_t, sizeof (Extension) / sizeof (void (*)())> functions;
        std::memcpy (functions.data(), extension, sizeof (Extension));
        const auto everyFunctionGiven =
            std::find (functions.begin(), functions.end(), std::uintptr_t{0}) == functions.end();
        return everyFunctionGiven ? extension : nullptr;
    }

    //==============================================================================================
    // Life cycle (main thread; reset on the audio thread)
    bool init() noexcept;
    bool activate (double rate, uint32_t minFrames, uint32_t maxFrames);
    bool startProcessing();
    bool prepareProcessor (double rate, int blockSize) noexcept;
    void releaseProcessingBuffers();
    void deactivate();
    void reset();
    const void* getExtension (const char* id);
    void onMainThread();
    void requestMainThreadWork (uint32_t work);
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;

    //==============================================================================================
    // Processing (audio thread), ports, latency, tail, render
    struct PendingMidi
    {
        uint8_t bytes[3];
        int size;
        int time; // sample in the block
    };

    clap_process_status process (const clap_process* p);
    bool eventListReadable (const clap_input_events* events) const;
    bool bindAudio (const clap_process& p, int frames);
    void copyStagedOutput (const clap_process& p, int frames);
    void processSegment (int start, int length);
    void addMidiEvent (const clap_event_header& header, int time);
    uint32_t audioPortCount (bool isInput) const;
    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info* info) const;
    uint32_t notePortCount (bool isInput) const;
    bool notePortInfo (uint32_t index, bool isInput, clap_note_port_info* info) const;
    uint32_t latencySamples();
    void applyPublishedLatency();
    void requestRestartForPublishedLatency();
    uint32_t tailSamples() const;
    bool setRenderMode (clap_plugin_render_mode mode);

    //==============================================================================================
    // Parameters
    struct PendingEvent
    {
        uint16_t type;
        clap_id id;
        double value;
    };

    // Marks the calling thread as applying a change that came from the host, so that the
    // listener does not send it back. The main thread and the audio thread each have their slot.
    struct ScopedHostApplying
    {
        explicit ScopedHostApplying (ClapPluginInstance& instance);
        ~ScopedHostApplying();
        std::atomic<void*>& slot;
    };

    void buildParameterTable();
    juce::AudioProcessorParameter* findParameter (clap_id id) const noexcept;
    uint32_t paramCount() const;
    bool paramInfo (uint32_t index, clap_param_info* info) const;
    bool paramValue (clap_id id, double* value) const;
    bool paramValueToText (clap_id id, double value, char* buffer, uint32_t capacity) const;
    bool paramTextToValue (clap_id id, const char* text, double* value) const;
    void applyParamValue (const clap_event_param_value& event);
    void flushParams (const clap_input_events* in, const clap_output_events* out);
    void queueForHost (uint16_t type, int parameterIndex, double value);
    void pushPendingEvents (const clap_output_events* out);
    bool isHostApplying() const noexcept;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;

    //==============================================================================================
    // State
    bool saveState (const clap_ostream* stream);
    bool loadState (const clap_istream* stream);
    bool restoreState (const void* data, std::size_t size);

    //==============================================================================================
    // Event loop and editor (main thread)
    bool eventLoopDriven() const noexcept;
    void attachEventLoop();
    void detachEventLoop();
#if JUCE_LINUX || JUCE_BSD
    void fdCallbacksChanged() override;
    void onTimer (clap_id id);
    void onFd (int fd, uint32_t flags);
#endif
    bool guiApiSupported (const char* api, bool floating) const;
    bool guiPreferredApi (const char** api, bool* floating) const;
    bool createGui (const char* api, bool floating);
    void destroyEditor();
    bool getGuiSize (uint32_t* width, uint32_t* height) const;
    bool guiCanResize() const;
    bool getResizeHints (clap_gui_resize_hints* hints) const;
    juce::Rectangle<int> nearestGuiSize (uint32_t width, uint32_t height) const;
    bool adjustGuiSize (uint32_t* width, uint32_t* height) const;
    bool setGuiSize (uint32_t width, uint32_t height);
    bool setGuiParent (const clap_window* window);
    bool showGui (bool visible);
    bool showEditor();
    bool hideEditor();
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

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
    // present value, which is not that announcement); read on the audio thread.
    std::atomic<int> announcedLatency{0};
    juce::AudioBuffer<float> scratch, segment;
    std::vector<float*> channelPointers;
    // Output channels of the present block that are processed in scratch and copied out after it (0 when
    // the block is processed in the host's own buffers).
    uint32_t stagedOutputChannels = 0;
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
    // Extension tables handed to the host, each defined in the file of its concern.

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

template <typename Result, typename... Args, Result (ClapPluginInstance::*method) (Args...)>
struct ClapPluginInstance::HostCall<method>
{
    static Result call (const clap_plugin* p, Args... args) noexcept
    {
        try
        {
            auto* instance = initialised (p);
            return instance != nullptr ? (instance->*method) (args...) : Result();
        }
        catch (...)
        {
            return Result();
        }
    }
};

template <typename Result, typename... Args, Result (ClapPluginInstance::*method) (Args...) const>
struct ClapPluginInstance::HostCall<method>
{
    static Result call (const clap_plugin* p, Args... args) noexcept
    {
        try
        {
            const auto* instance = initialised (p);
            return instance != nullptr ? (instance->*method) (args...) : Result();
        }
        catch (...)
        {
            return Result();
        }
    }
};

// The event as the struct of its type, or null when the host's event is shorter than that struct.
template <typename Event>
const Event* eventAs (const clap_event_header& header) noexcept
{
    return header.size >= sizeof (Event) ? reinterpret_cast<const Event*> (&header) : nullptr;
}
} // namespace clapjuce
