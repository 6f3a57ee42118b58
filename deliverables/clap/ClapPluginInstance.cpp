// The plug-in object and its life cycle: creation, init, activation, reset, the extension look-up
// and what the processor's own changes ask of the host.

#include "ClapPluginInstance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace clapjuce
{
namespace
{
// Each event in a MIDI buffer takes its time stamp, its size and at most three bytes here.
constexpr int midiBytesReserved = maxMidiEventsPerBlock * static_cast<int> (sizeof (int32_t) + sizeof (uint16_t) + 3);
} // namespace

void copyText (const juce::String& text, char* destination, std::size_t capacity)
{
    if (capacity == 0)
        return;

    std::memset (destination, 0, capacity);
    text.copyToUTF8 (destination, capacity); // the size includes the terminator
}

ClapPluginInstance::ClapPluginInstance (const clap_host* hostIn, const clap_plugin_descriptor* descriptor,
                                        juce::AudioProcessor* (*createProcessor)(), ClapProcessorHooks processorHooks)
    : host (hostIn), makeProcessor (createProcessor), hooks (processorHooks)
{
    plugin.desc = descriptor;
    plugin.plugin_data = this;
    plugin.init = [] (const clap_plugin* p) noexcept
    {
        auto* instance = from (p);
        return instance != nullptr && instance->init();
    };
    plugin.destroy = [] (const clap_plugin* p) noexcept { delete from (p); };
    plugin.activate = HostCall<&ClapPluginInstance::activate>::call;
    plugin.deactivate = HostCall<&ClapPluginInstance::deactivate>::call;
    plugin.start_processing = HostCall<&ClapPluginInstance::startProcessing>::call;
    plugin.stop_processing = [] (const clap_plugin*) noexcept {};
    plugin.reset = HostCall<&ClapPluginInstance::reset>::call;
    plugin.process = HostCall<&ClapPluginInstance::process>::call;
    plugin.get_extension = HostCall<&ClapPluginInstance::getExtension>::call;
    plugin.on_main_thread = HostCall<&ClapPluginInstance::onMainThread>::call;
}

ClapPluginInstance::~ClapPluginInstance()
{
    destroyEditor();
    detachEventLoop();

    if (processor != nullptr)
        processor->removeListener (this);

    processor.reset();
    juceInitialiser.reset();
}

// The framework and the processor start here rather than in the factory's create call, which
// a host may make on any thread: this is the host's main thread, the framework's message thread.
// An init that fails (out of memory, or any exception) leaves no processor: the instance then
// answers every call but destroy with a refusal.
bool ClapPluginInstance::init() noexcept
{
    if (processor != nullptr)
        return true;

    try
    {
        if (juceInitialiser == nullptr)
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
    catch (...)
    {
        detachEventLoop();
        if (processor != nullptr)
            processor->removeListener (this);
        processor.reset();
        return false;
    }
}

bool ClapPluginInstance::activate (double rate, uint32_t, uint32_t maxFrames)
{
    // A rate that is no positive number (not a number, infinite, zero or below) is no rate to run at.
    if (active || !std::isfinite (rate) || rate <= 0.0 || maxFrames == 0 ||
        maxFrames > static_cast<uint32_t> (std::numeric_limits<int>::max()))
        return false;

    // The contract allows any block size: one whose buffers cannot be had is refused, and the
    // instance stays as it was before, ready for another activation.
    const auto blockSize = static_cast<int> (maxFrames);
    const auto channels = std::max ({processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels(), 1});

    try
    {
        scratch.setSize (channels, blockSize, false, true, false);
        channelPointers.assign (static_cast<std::size_t> (channels), nullptr);
        midi.ensureSize (static_cast<std::size_t> (midiBytesReserved));
    }
    catch (...)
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
    if (prepared)
        applyPublishedLatency();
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

// A preparation that throws is one that failed, so that activate can undo its own steps.
bool ClapPluginInstance::prepareProcessor (double rate, int blockSize) noexcept
{
    try
    {
        if (hooks.prepare != nullptr)
            return hooks.prepare (*processor, rate, blockSize);

        processor->prepareToPlay (rate, blockSize);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

void ClapPluginInstance::releaseProcessingBuffers()
{
    scratch = {};
    std::vector<float*>().swap (channelPointers);
}

// Processing starts only on an active instance.
bool ClapPluginInstance::startProcessing()
{
    return active;
}

void ClapPluginInstance::deactivate()
{
    if (!active)
        return;

    active = false;
    processor->releaseResources();
}

// Clears the tails (audio thread, between blocks): the processor's own reset.
void ClapPluginInstance::reset()
{
    const juce::ScopedLock callbackLock (processor->getCallbackLock());
    processor->reset();
}

const void* ClapPluginInstance::getExtension (const char* id)
{
    if (id == nullptr)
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
void ClapPluginInstance::onMainThread()
{
    const auto work = mainThreadWork.exchange (0);
    const auto rescanFlags = work & (paramRescanValues | paramRescanText | paramRescanInfo);

    if (rescanFlags != 0 && hostParams != nullptr)
        hostParams->rescan (host, rescanFlags);
    if ((work & stateDirtyWork) != 0 && hostState != nullptr)
        hostState->mark_dirty (host);
}

void ClapPluginInstance::requestMainThreadWork (uint32_t work)
{
    if ((mainThreadWork.fetch_or (work) & work) != work)
        host->request_callback (host);
}

void ClapPluginInstance::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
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
} // namespace clapjuce

const clapabi::clap_plugin* createClapJuceWrapper (const clapabi::clap_host* host,
                                                   const clapabi::clap_plugin_descriptor* descriptor,
                                                   juce::AudioProcessor* (*createProcessor)(),
                                                   ClapProcessorHooks hooks) noexcept
{
    // The layer calls each of the host's own functions; a host without one of them gets no plug-in.
    if (host == nullptr || createProcessor == nullptr || host->get_extension == nullptr ||
        host->request_restart == nullptr || host->request_process == nullptr || host->request_callback == nullptr)
        return nullptr;

    try
    {
        return (new clapjuce::ClapPluginInstance (host, descriptor, createProcessor, hooks))->getPlugin();
    }
    catch (...)
    {
        return nullptr;
    }
}
