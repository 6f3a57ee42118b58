#pragma once

// The processor's built-in test riff as the audio source: silent input blocks, the riff at full level,
// 48 kHz and 512-sample blocks. For the editor's tests, picture and benchmark, which want live display
// values.
#include "Qrv7AudioProcessor.h"

#include <atomic>
#include <thread>

inline constexpr int testRiffBlockSize = 512;

// Turns the riff on and prepares the processor.
inline void startTestRiff (Qrv7AudioProcessor& processor)
{
    auto* riff = processor.apvts.getParameter (ParameterIds::test);
    riff->setValueNotifyingHost (1.0f);
    processor.prepareToPlay (48000.0, testRiffBlockSize);
}

// Runs `blocks` silent stereo blocks through the processor (94 blocks are about a second).
inline void runSilentBlocks (Qrv7AudioProcessor& processor, int blocks)
{
    juce::AudioBuffer<float> buffer (2, testRiffBlockSize);
    juce::MidiBuffer midi;
    for (int block = 0; block < blocks; ++block)
    {
        buffer.clear();
        processor.processBlock (buffer, midi);
    }
}

// Runs silent blocks through the processor on a thread of its own, as a host's audio thread does, until
// stopped (or destroyed), counting them.
struct SilentAudioThread
{
    explicit SilentAudioThread (Qrv7AudioProcessor& processor)
        : thread (
              [this, &processor]
              {
                  while (running.load())
                  {
                      runSilentBlocks (processor, 1);
                      blocks.fetch_add (1);
                  }
              })
    {
    }

    ~SilentAudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<bool> running{true};
    std::atomic<long> blocks{0};
    std::thread thread; // last: it starts once the counters are made
};
