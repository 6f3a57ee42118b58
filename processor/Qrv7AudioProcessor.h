#pragma once

#include "ParameterLayout.h"
#include "StereoFilterCore.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>

// The plug-in's audio processor: parameters, 2x/4x oversampling around the stereo filter core,
// parameter smoothing, the test riff, programs, state, and the display values the editor polls.
//
// Latency: hosts read getLatencySamples on their main thread, so an audio thread never sets it. A
// preparation reports its latency at once, on the preparing thread. A switch of oversampling while
// processing is published (publishedLatencySamples) and reported on the message thread by a timer that
// runs while prepared, or at once when the block runs on the preparing thread itself.
class Qrv7AudioProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    static constexpr int scopeSize = 1024; // length of each scope ring, in base-rate samples

    Qrv7AudioProcessor();
    ~Qrv7AudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    // prepareToPlay that tells whether it succeeded: false when the oversamplers cannot hold the block
    // size (too long, or out of memory) or the rate is beyond what the smoothers count (not a number,
    // infinite, or above about 2.7e10 Hz), leaving the processor unprepared, passing audio through.
    bool prepare (double sampleRate, int samplesPerBlock);
    void releaseResources() override;
    // Silences what still sounds: the filter core, the oversamplers' filter states, the input the bypass
    // delays (and a fade from it in progress) and the riff's voices.
    // Parameters, the program, the smoothers and the display values stay as they are.
    void reset() override;

    // The latency of the oversampler in use, in whole samples, as the last preparation or switch of
    // oversampling left it; safe to read on any thread, the audio thread included. getLatencySamples
    // follows it once the change is reported.
    int publishedLatencySamples() const noexcept;

    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    // The host's bypass (this processor has no bypass parameter of its own): the input delayed by the
    // published latency, so that a bypassed track stays aligned with the others. The oversampling choice
    // is followed and the controls and raw cutoffs are published; the filter does not run. The first
    // processed block after bypassed ones starts it again from silence and fades over to it from the
    // delayed input within 20 ms, so that leaving bypass makes no click.
    using juce::AudioProcessor::processBlockBypassed;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    // Factory programs (FactoryPresets.cpp).
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    // Saved state (State.cpp).
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    // setStateInformation that answers whether the block was taken; false leaves everything unchanged.
    bool restoreState (const void* data, int sizeInBytes);
    // The longest block a restore reads: what a save can write at the reader's bounds, with room to spare.
    // A block whose text is longer is refused before it is parsed; a host layer reading a state from a
    // stream can stop once it has read more.
    static std::size_t maxStateBlockBytes() noexcept;

    // Typed text read as one of this processor's parameters reads it, as a normalised value; nothing
    // when the text is no value of that parameter (its own getValueForText then keeps the present value).
    static std::optional<float> normalisedValueForText (const juce::AudioProcessorParameter& parameter,
                                                        const juce::String& text);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The 21 parameters in host order (ParameterLayout.cpp).
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    juce::AudioProcessorValueTreeState apvts;

    // Published display values: written only by the audio thread, polled by the editor. Each value
    // (and each ring element) is a relaxed atomic; no ordering between values is implied.
    std::array<std::atomic<float>, scopeSize> scopeBufferL{}; // left output, one value per base-rate sample
    std::array<std::atomic<float>, scopeSize> scopeBufferR{}; // right output (left on a one-channel block)
    std::atomic<int> scopeWritePos{0};                        // next write index, also the oldest sample
    std::atomic<float> displayCutoffL{1000.0f};               // effective cutoff, Hz, after modulation
    std::atomic<float> displayCutoffR{1000.0f};
    std::atomic<float> displayResonanceL{0.25f}; // the block's "resL"
    std::atomic<float> displayResonanceR{0.25f}; // the block's effective right resonance
    std::atomic<float> envelopeLevel{0.0f};      // left follower's envelope, 0 to 1
    std::atomic<float> detectorLevel{0.0f};      // left follower's detector level, 0 to 1
    std::atomic<float> residualDb{-120.0f};      // RMS of the engine residual over the block, dB, floor -120
    std::atomic<bool> vcaInActive{false};        // the block's "vcain"
    std::atomic<bool> gateOpen{false};           // left follower's gate
    std::atomic<float> peakL{0.0f};              // decaying linear output peaks
    std::atomic<float> peakR{0.0f};

    // For benchmarks only: run the stereo core's exact reference (processSampleExact) instead of the shipped
    // engine, so both can be measured through the whole processor in one run. Set before processing.
    bool useExactReferenceEngine = false;

private:
    friend struct Qrv7AudioProcessorTestAccess; // lets the tests inspect the smoothers and the riff

    double preparedSampleRate = 48000.0; // host rate, Hz
    int oversamplingFactor = 4;          // 2 or 4
    double riffSawPhase = 0.0;           // cycles, [0, 1)
    double riffSquarePhase = 0.0;        // cycles, [0, 1)
    double riffTime = 0.0;               // seconds
    int scopeDecimationCounter = 0;      // oversampled samples since the last scope write

    StereoFilterCore filterCore;

    int currentProgram = 0; // program last set or restored

    // The last step of a restore: makes a checked tree the state and the program current (State.cpp).
    void commitRestoredState (const juce::ValueTree& newState, int program);

    using Oversampler = juce::dsp::Oversampling<float>;
    // Two channels of half-band IIR stages: one stage for 2x, two for 4x.
    static std::unique_ptr<Oversampler> makeOversampler (size_t numStages);
    // Made with the processor and made anew by each preparation, never on the audio thread.
    std::unique_ptr<Oversampler> oversampler2x = makeOversampler (1);
    std::unique_ptr<Oversampler> oversampler4x = makeOversampler (2);
    // Spares of the same kinds, prepared for historyLength samples: they up-sample the remembered output
    // when an oversampler comes into use (warmOversampler).
    std::unique_ptr<Oversampler> spare2x = makeOversampler (1);
    std::unique_ptr<Oversampler> spare4x = makeOversampler (2);

    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    Smoother smoothedCutoffL;
    Smoother smoothedCutoffR;
    Smoother smoothedResonanceL;
    Smoother smoothedResonanceR;
    Smoother smoothedDrive;
    Smoother smoothedMix;
    Smoother smoothedLevel;

    int preparedBlockSize = 0; // largest block the oversamplers are sized for; 0 until prepareToPlay

    // The last input and output samples of each channel of the path, oldest first, written by every
    // block, so that a bypass delays the input from its first sample on and an oversampler coming into use
    // starts from the sound of the moment. They hold far more than either oversampler's latency: enough
    // for the half-band filters' ringing at the edge of their band to die away before a warmed oversampler
    // reaches the present, so that where its history begins is not heard.
    static constexpr int historyLength = 64;
    using SampleHistory = std::array<float, historyLength>;
    using ChannelHistories = std::array<SampleHistory, 2>;
    ChannelHistories recentInput{};
    ChannelHistories recentOutput{};
    int pathAgeSamples = 0; // host samples the path has run since it last started from silence, up to historyLength
    bool bypassedSinceLastBlock = false; // a bypassed block came after the last processed one

    // Leaving bypass fades from the delayed input over to the path, which starts again from silence.
    static constexpr int maxBypassFadeLength = 8192; // samples: 20 ms up to 409.6 kHz, shorter above
    int bypassFadeLength = 0;                        // samples at the host rate, at most 20 ms
    int bypassFadePosition = 0;                      // samples of the fade played; it runs while below the length
    juce::AudioBuffer<float> bypassFadeDry;          // the delayed input under a block's part of the fade

    std::atomic<int> latencyInUse{0};              // samples, what publishedLatencySamples answers
    std::atomic<bool> latencyReportPending{false}; // published by a switch, not yet reported
    std::atomic<juce::Thread::ThreadID> preparingThread{nullptr};

    // Each parameter's live value, in table order, found once.
    std::array<std::atomic<float>*, parameterTable.size()> parameterValues{};

    // One block's parameter values, read at its start.
    struct BlockControls
    {
        bool link, stereoInv, vcaIn, gateMode;
        float cutL, resL, cutR, resR; // the right pair is the left one while linked
        float envSensitivity, envAttackMs, envReleaseMs, envSweep, lfoDepth, lfoRateHz;
        float drive, mix, testGain, level;
        int lfoWave, osChoice, engineMode;
    };

    // What a block's slices gather for the displays.
    struct BlockMeters
    {
        double cutoffOutL = 0.0, cutoffOutR = 0.0; // Hz, the core's last effective cutoffs
        double residualSum = 0.0;                  // sum of squared residuals
        size_t numWorkSamples = 0;                 // oversampled samples summed
        float peakL = 0.0f, peakR = 0.0f;          // running decayed peaks
    };

    // The live value of the parameter at this table index.
    template <std::size_t index>
    float liveValue() const noexcept;

    // The steps of processBlock, in order.
    BlockControls readControls() const noexcept;
    void followOversamplingChoice (int osChoice);
    void setSmootherTargets (const BlockControls& controls) noexcept;
    void publishControls (const BlockControls& controls) noexcept;
    // Gives each of the first numChannels channels that the input bus does not fill the left input, or
    // silence when the bus has no channel.
    void fillChannelsWithoutInput (juce::AudioBuffer<float>& buffer, int numChannels) const noexcept;
    // Keeps the last samples of the path's two channels (the left one in a channel the block lacks,
    // silence without any) in a history: the input before processing, the output after it.
    static void remember (ChannelHistories& histories, const juce::AudioBuffer<float>& buffer,
                          int numChannels) noexcept;
    // Keeps the delayed input under the part of the block that the fade after bypass covers, from the input
    // history before the block; answers that part's length.
    int keepDryForBypassFade (const juce::AudioBuffer<float>& buffer, int numChannels) noexcept;
    static void limitInput (juce::AudioBuffer<float>& buffer, int numChannels) noexcept;
    // Up-samples one slice, runs the core over it sample by sample and down-samples it in place.
    void renderSlice (juce::dsp::AudioBlock<float>& hostBlock, const BlockControls& controls,
                      BlockMeters& meters) noexcept;
    // Mixes the fade's part of the block from the kept delayed input over to the processed output.
    void fadeFromBypass (juce::AudioBuffer<float>& buffer, int numChannels, int fadeSamples) noexcept;
    void publishMeters (const BlockMeters& meters) noexcept;

    // The first processed block after bypassed ones: the filter silenced, the smoothers at their targets,
    // the fade from the delayed input started.
    void resumeAfterBypass() noexcept;
    // The filter core and both oversamplers' filter states silenced; the riff is left as it is.
    void silenceFilter() noexcept;
    // The input and output histories cleared and a fade from bypass ended: nothing that sounded before is
    // delayed into a bypass, faded from or warms an oversampler.
    void forgetRecentSound() noexcept;
    // Replaces the path's channels by their input delayed by delaySamples, continuing the remembered input.
    void delayInput (juce::AudioBuffer<float>& buffer, int numChannels, int delaySamples) noexcept;
    // Sample i of a block's input delayed by delay samples: from the history before the block, then the block.
    static float delayedSample (const SampleHistory& before, const float* input, int delay, int i) noexcept;
    // Moves numSamples samples into the history, or as many zeros when samples is null.
    static void pushSamples (SampleHistory& history, const float* samples, int numSamples) noexcept;
    // An oversampler coming into use, made to hold the remembered sound instead of what it held when last used.
    void warmOversampler (Oversampler& oversampler, Oversampler& spare) noexcept;

    Oversampler& activeOversampler() noexcept;
    // The active oversampler's latency to the nearest whole sample, halves away from zero.
    int activeOversamplerLatency() noexcept;
    // Each smoother with the parameter it follows (whose default it starts from).
    std::array<std::pair<Smoother*, const char*>, 7> smoothedParameters() noexcept;
    void resetSmoothers (int steps) noexcept;
    // A preparation's latency, reported on the preparing thread when it differs from the last one.
    void reportLatency();
    // A switch's latency while processing: published, and reported at once only on the preparing thread.
    void publishLatency();
    // Reports a published latency that has not been reported yet.
    void reportPublishedLatency();
    void timerCallback() override;
    double nextRiffSample (float gain, double dt) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Qrv7AudioProcessor)
};
