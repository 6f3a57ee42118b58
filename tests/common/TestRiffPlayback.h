#pragma once

// The processor's built-in test riff as the audio source: silent input blocks, the riff at full level,
// 48 kHz and 512-sample blocks. For the editor's tests, picture and benchmark, which want live display
// values.
#include "Qrv7AudioProcessor.h"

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
