// Oversampling switches while blocks run on an audio thread, and the main thread asks for the latency
// all the while, as hosts do: through the processor (getLatencySamples, what the VST3 client answers its
// host) and through the CLAP layer (latency.get on an active instance, a main-thread call). Built with
// ThreadSanitizer, the framework's processor code included: the audio thread only publishes a new
// latency, so nothing may be reported; and the host still hears of the switches.
#include "ClapAbi.h"
#include "ParameterLayout.h"
#include "Qrv7AudioProcessor.h"
#include "Qrv7ClapIds.h"
#include "common/LatencyChecks.h"
#include "common/TestRiffPlayback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

extern "C" const clapabi::clap_plugin_entry clap_entry;

namespace
{
using namespace clapabi;

constexpr int switches = 40; // even: both tests start at 4x (the default) and end at 2x

// Runs the message loop until the condition holds, for at most a few seconds.
template <typename Condition>
bool pumpUntil (Condition&& condition)
{
    for (int i = 0; i < 500 && !condition(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    return condition();
}

TEST (LatencyRace, ProcessorSwitchesOnTheAudioThreadWhileTheMainThreadReadsTheLatency)
{
    auto processor = std::make_unique<Qrv7AudioProcessor>();
    LatencyListener listener;
    processor->addListener (&listener);
    startTestRiff (*processor);
    auto* oversampling = processor->apvts.getParameter (ParameterIds::os);

    SilentAudioThread audio (*processor);

    // Each switch (by the editor or a host on this thread) is taken by a block or two on the audio
    // thread while this thread reads the latency and runs the message loop.
    for (int i = 0; i < switches; ++i)
    {
        oversampling->setValueNotifyingHost (static_cast<float> ((i + 1) % 2));
        const auto target = audio.blocks.load() + 3;
        while (audio.blocks.load() < target)
        {
            [[maybe_unused]] const volatile auto latency = processor->getLatencySamples();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
    }

    audio.stop();

    // The last switch (to 2x) reaches the host from the message loop.
    EXPECT_TRUE (pumpUntil ([&] { return processor->getLatencySamples() == roundedLatency (1); }));
    EXPECT_GE (listener.changes.load(), 1);
    processor->releaseResources();
    processor->removeListener (&listener);
}

//==================================================================================================
// A host that counts its restart requests and latency announcements.

struct CountingHost
{
    clap_host host{};
    std::atomic<int> restartRequests{0}, latencyAnnouncements{0};

    CountingHost()
    {
        host.clap_version = clapVersion;
        host.host_data = this;
        host.name = "latency race host";
        host.vendor = "tests";
        host.url = "";
        host.version = "1";
        host.get_extension = [] (const clap_host*, const char* id) -> const void*
        {
            static const clap_host_latency latency{[] (const clap_host* h) { self (h).latencyAnnouncements++; }};
            return std::strcmp (id, extLatency) == 0 ? &latency : nullptr;
        };
        host.request_restart = [] (const clap_host* h) { self (h).restartRequests++; };
        host.request_process = [] (const clap_host*) {};
        host.request_callback = [] (const clap_host*) {};
    }

    static CountingHost& self (const clap_host* h) { return *static_cast<CountingHost*> (h->host_data); }
};

struct OsChange
{
    clap_event_param_value event{};
    clap_input_events list{this, [] (const clap_input_events*) { return 1u; },
                           [] (const clap_input_events* l, uint32_t) -> const clap_event_header*
                           { return &static_cast<OsChange*> (l->ctx)->event.header; }};

    explicit OsChange (double choice)
    {
        event.header = {sizeof (event), 0, coreEventSpaceId, eventParamValue, 0};
        event.param_id = static_cast<clap_id> (juce::String (ParameterIds::os).hashCode()) & 0x7fffffffu;
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = choice;
    }
};

TEST (LatencyRace, ClapInstanceSwitchesOnTheAudioThreadWhileTheHostAsksForTheLatency)
{
    const auto* factory = static_cast<const clap_plugin_factory*> (clap_entry.get_factory (pluginFactoryId));
    ASSERT_NE (factory, nullptr);
    CountingHost host;
    const auto* plugin = factory->create_plugin (factory, &host.host, Qrv7ClapIds::pluginId);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->init (plugin));
    const auto* latency = static_cast<const clap_plugin_latency*> (plugin->get_extension (plugin, extLatency));
    ASSERT_NE (latency, nullptr);

    constexpr uint32_t frames = 256;
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, frames));
    ASSERT_EQ (latency->get (plugin), static_cast<uint32_t> (roundedLatency (2))); // 4x by default
    const auto announcedAtStart = host.latencyAnnouncements.load();

    // The host's automation switches the oversampling every eight blocks, ending at 2x.
    constexpr int blockCount = 8 * switches;
    std::atomic<int> blocks{0};
    std::thread audio (
        [&]
        {
            std::vector<float> left (frames), right (frames);
            float* channels[2] = {left.data(), right.data()};
            clap_audio_buffer buffer{channels, nullptr, 2, 0, 0};
            plugin->start_processing (plugin);

            for (int b = 0; b < blockCount; ++b)
            {
                for (uint32_t i = 0; i < frames; ++i)
                    left[i] = right[i] = 0.25f * std::sin (0.01f * static_cast<float> (b * frames + i));

                OsChange change ((b / 8) % 2 == 0 ? 1.0 : 0.0);
                clap_process process{-1, frames, nullptr, &buffer, &buffer, 1, 1, &change.list, nullptr};
                plugin->process (plugin, &process);
                blocks.fetch_add (1);
            }

            plugin->stop_processing (plugin);
        });

    while (blocks.load() < blockCount)
    {
        [[maybe_unused]] const volatile auto value = latency->get (plugin);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    audio.join();

    // The host was asked to restart, and learns the 2x latency when it activates again.
    EXPECT_GE (host.restartRequests.load(), 1);
    plugin->deactivate (plugin);
    ASSERT_TRUE (plugin->activate (plugin, 48000.0, 1, frames));
    EXPECT_EQ (latency->get (plugin), static_cast<uint32_t> (roundedLatency (1)));
    EXPECT_EQ (host.latencyAnnouncements.load(), announcedAtStart + 1);
    plugin->deactivate (plugin);
    plugin->destroy (plugin);
}
} // namespace
