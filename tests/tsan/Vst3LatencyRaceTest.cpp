// A VST3 host with no editor open, as it runs on Linux: its main thread asks for the latency
// (IAudioProcessor::getLatencySamples) while its audio thread automates the oversampling in process and the
// plug-in's own message thread reports each switch. This host program and a copy of the VST3 module are built
// with ThreadSanitizer (the patched client, the framework's core, events and audio processors modules and the
// system's sources in the module): the host's reads must not race with the reports. And the host, told of
// each switch through restartComponent (kLatencyChanged), then reads the new latency.
#include "hosting/Vst3SdkHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace
{
using namespace Steinberg;
using namespace vst3host;

constexpr int switches = 20; // even: from 4x (the default) to 2x and back, ending at 4x
constexpr int32 blockSize = 256;
constexpr double choice2x = 0.0, choice4x = 1.0; // normalised values of the "Oversampling" parameter

Vst::ParamID parameterTitled (Vst::IEditController& controller, const char* title)
{
    const std::u16string wanted (title, title + std::strlen (title));
    for (int32 i = 0; i < controller.getParameterCount(); ++i)
    {
        Vst::ParameterInfo info{};
        if (controller.getParameterInfo (i, info) == kResultOk && std::u16string (info.title) == wanted)
            return info.id;
    }
    ADD_FAILURE() << "no parameter is titled " << title;
    return Vst::kNoParamId;
}

// Waits until the condition holds, for at most ten seconds, doing `meanwhile` between looks.
template <typename Condition, typename Meanwhile>
bool waitUntil (Condition&& condition, Meanwhile&& meanwhile)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        meanwhile();
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
    return true;
}

// A host's audio thread: silent stereo blocks, about as often as they play, each carrying the oversampling
// choice when the host's automation changes it.
struct AudioThread
{
    AudioThread (Vst3Instance& vst3, Vst::ParamID oversampling)
        : thread (
              [this, &vst3, oversampling]
              {
                  double sent = choice4x; // the plug-in's at start, whatever the host asks by now
                  while (running.load())
                  {
                      HostBlock block (blockSize, 2, 2);
                      auto changes = make<HostParameterChanges>();
                      if (const auto wanted = choice.load(); wanted != sent)
                      {
                          changes->add (oversampling, wanted);
                          sent = wanted;
                      }
                      EXPECT_EQ (vst3.process (block, changes.get()), kResultTrue);
                      std::this_thread::sleep_for (std::chrono::milliseconds (2));
                  }
              })
    {
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<double> choice{choice4x};
    std::atomic<bool> running{true};
    std::thread thread; // last: it starts once the others are made
};

TEST (Vst3LatencyRace, HostReadsTheLatencyWhileTheAudioThreadSwitchesOversampling)
{
    auto handler = make<HostComponentHandler>();
    Vst3Instance vst3 (HostApplication::get());
    ASSERT_NE (vst3.controller, nullptr);
    ASSERT_EQ (vst3.controller->setComponentHandler (handler.get()), kResultTrue);
    const auto oversampling = parameterTitled (*vst3.controller, "Oversampling");
    ASSERT_TRUE (vst3.start (Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo, blockSize));

    // Activation set the latency of 4x, and the host hears of it.
    const auto read = [&] { [[maybe_unused]] const volatile auto latency = vst3.processor->getLatencySamples(); };
    ASSERT_TRUE (waitUntil ([&] { return handler->latencyRestarts.load() >= 1; }, read));
    const auto latency4x = vst3.processor->getLatencySamples();
    uint32 latency2x = 0;

    AudioThread audio (vst3, oversampling);
    for (int i = 0; i < switches; ++i)
    {
        const bool to2x = i % 2 == 0;
        const auto told = handler->latencyRestarts.load();
        audio.choice = to2x ? choice2x : choice4x;

        // The host reads the latency while the switch is processed and reported, until it is told of it.
        ASSERT_TRUE (waitUntil ([&] { return handler->latencyRestarts.load() > told; }, read))
            << "switch " << i << " was not reported";
        const auto latency = vst3.processor->getLatencySamples();
        if (i == 0)
            latency2x = latency;
        EXPECT_EQ (latency, to2x ? latency2x : latency4x) << "switch " << i;
    }

    audio.stop();
    EXPECT_GT (latency2x, 0u);
    EXPECT_LT (latency2x, latency4x);
}
} // namespace
