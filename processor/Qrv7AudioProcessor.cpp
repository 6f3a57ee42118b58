#include "Qrv7AudioProcessor.h"

#include "PluginIdentity.h"
#include "Qrv7AudioProcessorEditor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace
{
// Test riff: eight steps of 0.135 s, a loop of 1.08 s.
constexpr double riffNotesHz[8] = {55.0, 55.0, 110.0, 82.41, 55.0, 98.0, 110.0, 146.83};
constexpr double riffStepSeconds = 0.135;
constexpr double riffLoopSeconds = 8 * riffStepSeconds;

// The largest magnitude a sample may have on its way into either oversampler. Their half-band filters
// are cascades of recursive all-pass sections whose states grow past the sample on the way through; a
// sample near the float limit overflows them to infinity, and an infinite state turns into NaN and
// never decays again. Far below the limit they cannot overflow, and ordinary audio lies many orders
// of magnitude below it, so it passes unchanged. A NaN or infinity becomes 0.
constexpr float oversamplerSampleLimit = 1.0e20f;

float limitedForOversampler (float sample) noexcept
{
    if (!std::isfinite (sample))
        return 0.0f;

    return std::clamp (sample, -oversamplerSampleLimit, oversamplerSampleLimit);
}

// How often a latency published by the audio thread is looked for on the message thread, in ms.
constexpr int latencyReportIntervalMs = 20;

// 20 ms linear ramps counted at the oversampled rate.
double smootherStepCount (int factor, double sampleRate) noexcept
{
    return std::floor ((factor * sampleRate) * 0.02);
}

int smootherSteps (int factor, double sampleRate) noexcept
{
    return static_cast<int> (smootherStepCount (factor, sampleRate));
}

// Whether smootherSteps has an int for this rate at either oversampling factor (false for a rate
// that is not a number or infinite).
bool smootherStepsFit (double sampleRate) noexcept
{
    return smootherStepCount (4, sampleRate) <= static_cast<double> (std::numeric_limits<int>::max());
}
} // namespace

Qrv7AudioProcessor::Qrv7AudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "TVQRV7", createParameterLayout())
{
    for (size_t i = 0; i < parameterTable.size(); ++i)
        parameterValues[i] = apvts.getRawParameterValue (parameterTable[i].id);
}

Qrv7AudioProcessor::~Qrv7AudioProcessor()
{
    stopTimer();
}

template <std::size_t index>
float Qrv7AudioProcessor::liveValue() const noexcept
{
    static_assert (index < parameterTable.size());
    return parameterValues[index]->load();
}

const juce::String Qrv7AudioProcessor::getName() const
{
    return QRV7_PLUGIN_NAME;
}

std::optional<float> Qrv7AudioProcessor::normalisedValueForText (const juce::AudioProcessorParameter& parameter,
                                                                 const juce::String& text)
{
    const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (&parameter);
    if (ranged == nullptr)
        return parameter.getValueForText (text);

    if (const auto plain = plainValueForText (*ranged, text))
        return ranged->convertTo0to1 (*plain);
    return std::nullopt;
}

void Qrv7AudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    prepare (sampleRate, samplesPerBlock);
}

bool Qrv7AudioProcessor::prepare (double sampleRate, int samplesPerBlock)
{
    preparingThread = juce::Thread::getCurrentThreadId();

    // A new stream: nothing of the last one is delayed into a bypass or warms an oversampler.
    forgetRecentSound();
    bypassedSinceLastBlock = false;

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        startTimer (latencyReportIntervalMs);

    // A rate the smoothers cannot count their ramps at is refused, leaving the processor unprepared.
    if (!smootherStepsFit (sampleRate))
    {
        preparedBlockSize = 0;
        return false;
    }

    preparedSampleRate = sampleRate;

    // Unprepared (audio passes through) until both oversamplers hold the new block size.
    preparedBlockSize = 0;
    const int largestBlock = std::max (samplesPerBlock, 1);

    // The 4x oversampler's work buffer holds four times the block in an int.
    if (largestBlock > std::numeric_limits<int>::max() / 4)
        return false;

    // Both are prepared so that a later switch of "os" needs no allocation. They are made anew and take
    // the place of the present ones only once both hold the block: a buffer that cannot be had has
    // already given up its old storage while keeping its new size, so an oversampler whose preparation
    // fails is thrown away, leaving the present ones as they were and the processor unprepared.
    try
    {
        auto new2x = makeOversampler (1);
        auto new4x = makeOversampler (2);

        for (auto* oversampler : {new2x.get(), new4x.get()})
            oversampler->initProcessing (static_cast<size_t> (largestBlock));

        // The spares are made once; they up-sample no more than a history at a time.
        for (auto* spare : {spare2x.get(), spare4x.get()})
            spare->initProcessing (static_cast<size_t> (historyLength));

        // 20 ms at the host rate (a whole number of samples, so at most 20 ms; none at a rate below 50 Hz).
        const auto fadeLength =
            static_cast<int> (std::clamp (std::floor (sampleRate * 0.02), 0.0, double (maxBypassFadeLength)));
        bypassFadeDry.setSize (2, std::max (fadeLength, 1));

        oversampler2x = std::move (new2x);
        oversampler4x = std::move (new4x);
        bypassFadeLength = fadeLength;
        bypassFadePosition = bypassFadeLength;

        // The bypass delays the input by the latency of either one.
        jassert (std::max (oversampler2x->getLatencyInSamples(), oversampler4x->getLatencyInSamples()) <=
                 static_cast<float> (historyLength));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    preparedBlockSize = largestBlock;

    filterCore.reset();

    riffTime = 0.0;
    riffSquarePhase = 0.0;
    riffSawPhase = 0.0;

    oversamplingFactor = static_cast<int> (liveValue<parameterIndex (ParameterIds::os)>()) != 0 ? 4 : 2;

    resetSmoothers (smootherSteps (oversamplingFactor, preparedSampleRate));

    // The first block ramps from the defaults to the live values.
    for (const auto& [smoother, id] : smoothedParameters())
        smoother->setCurrentAndTargetValue (findParameterRow (id)->defaultValue);

    reportLatency();
    return true;
}

void Qrv7AudioProcessor::releaseResources()
{
    stopTimer();
    reportPublishedLatency();
}

void Qrv7AudioProcessor::reset()
{
    silenceFilter();
    forgetRecentSound();

    riffTime = 0.0;
    riffSquarePhase = 0.0;
    riffSawPhase = 0.0;
}

void Qrv7AudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto controls = readControls();
    followOversamplingChoice (controls.osChoice);
    setSmootherTargets (controls);
    publishControls (controls);

    if (bypassedSinceLastBlock)
        resumeAfterBypass();

    // The path holds two channels at most: further channels of a wider block are left alone.
    const int numChannels = std::min (buffer.getNumChannels(), 2);
    const int numSamples = buffer.getNumSamples();

    fillChannelsWithoutInput (buffer, numChannels);
    const int fadeSamples = keepDryForBypassFade (buffer, numChannels);
    remember (recentInput, buffer, numChannels);

    BlockMeters meters;
    meters.cutoffOutL = controls.cutL;
    meters.cutoffOutR = controls.cutR;
    meters.peakL = peakL.load (std::memory_order_relaxed);
    meters.peakR = peakR.load (std::memory_order_relaxed);

    // Until prepareToPlay the oversamplers are not ready and the audio passes through untouched.
    if (preparedBlockSize > 0 && numSamples > 0)
    {
        limitInput (buffer, numChannels);

        // The oversamplers' buffers hold preparedBlockSize samples; a longer host block goes through
        // in slices of that size, exactly as if the host had sent the slices as blocks (the
        // oversamplers snap their tiny states to zero at the end of each call, so it is not quite the
        // same as one long call).
        for (int sliceStart = 0; sliceStart < numSamples; sliceStart += preparedBlockSize)
        {
            const int sliceLength = std::min (preparedBlockSize, numSamples - sliceStart);
            juce::dsp::AudioBlock<float> hostBlock (buffer.getArrayOfWritePointers(), static_cast<size_t> (numChannels),
                                                    static_cast<size_t> (sliceStart),
                                                    static_cast<size_t> (sliceLength));
            renderSlice (hostBlock, controls, meters);
        }
    }

    fadeFromBypass (buffer, numChannels, fadeSamples);
    remember (recentOutput, buffer, numChannels);
    pathAgeSamples += std::min (numSamples, historyLength - pathAgeSamples);
    publishMeters (meters);
}

void Qrv7AudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto controls = readControls();
    followOversamplingChoice (controls.osChoice);

    // The response display follows the controls, as after an empty block; the meters keep their values.
    publishControls (controls);
    displayCutoffL.store (controls.cutL, std::memory_order_relaxed);
    displayCutoffR.store (controls.cutR, std::memory_order_relaxed);

    const int numChannels = std::min (buffer.getNumChannels(), 2);
    fillChannelsWithoutInput (buffer, numChannels);
    delayInput (buffer, numChannels, publishedLatencySamples());
    remember (recentOutput, buffer, numChannels);

    bypassedSinceLastBlock = true;
}

Qrv7AudioProcessor::BlockControls Qrv7AudioProcessor::readControls() const noexcept
{
    namespace id = ParameterIds;

    BlockControls c;
    c.link = liveValue<parameterIndex (id::link)>() > 0.5f;
    c.stereoInv = liveValue<parameterIndex (id::stereoinv)>() > 0.5f;
    c.vcaIn = liveValue<parameterIndex (id::vcain)>() > 0.5f;
    c.gateMode = liveValue<parameterIndex (id::gatemode)>() > 0.5f;
    c.cutL = liveValue<parameterIndex (id::cutL)>();
    c.resL = liveValue<parameterIndex (id::resL)>();
    c.cutR = c.link ? c.cutL : liveValue<parameterIndex (id::cutR)>();
    c.resR = c.link ? c.resL : liveValue<parameterIndex (id::resR)>();
    c.envSensitivity = liveValue<parameterIndex (id::envsens)>();
    c.envAttackMs = liveValue<parameterIndex (id::envatt)>();
    c.envReleaseMs = liveValue<parameterIndex (id::envrel)>();
    c.envSweep = liveValue<parameterIndex (id::envdepth)>();
    c.lfoDepth = liveValue<parameterIndex (id::lfodepth)>();
    c.lfoRateHz = liveValue<parameterIndex (id::lforate)>();
    c.drive = liveValue<parameterIndex (id::drive)>();
    c.mix = liveValue<parameterIndex (id::mix)>();
    c.testGain = liveValue<parameterIndex (id::test)>();
    c.level = liveValue<parameterIndex (id::level)>();
    c.lfoWave = static_cast<int> (liveValue<parameterIndex (id::lfowave)>());
    c.osChoice = static_cast<int> (liveValue<parameterIndex (id::os)>());
    c.engineMode = static_cast<int> (liveValue<parameterIndex (id::engine)>());
    return c;
}

void Qrv7AudioProcessor::followOversamplingChoice (int osChoice)
{
    // A switch: the oversampler coming into use takes up the sound of the moment, the smoothers jump to
    // their targets and the new latency is published.
    const int factor = osChoice != 0 ? 4 : 2;

    if (factor != oversamplingFactor)
    {
        oversamplingFactor = factor;

        // Unprepared, the oversamplers hold nothing that sounds.
        if (preparedBlockSize > 0)
        {
            if (factor == 2)
                warmOversampler (*oversampler2x, *spare2x);
            else
                warmOversampler (*oversampler4x, *spare4x);
        }

        resetSmoothers (smootherSteps (oversamplingFactor, preparedSampleRate));
        publishLatency();
    }
}

void Qrv7AudioProcessor::setSmootherTargets (const BlockControls& c) noexcept
{
    smoothedCutoffL.setTargetValue (c.cutL);
    smoothedCutoffR.setTargetValue (c.cutR);
    smoothedResonanceL.setTargetValue (c.resL);
    smoothedResonanceR.setTargetValue (c.resR);
    smoothedDrive.setTargetValue (c.drive);
    smoothedMix.setTargetValue (c.mix);
    smoothedLevel.setTargetValue (c.level);
}

void Qrv7AudioProcessor::publishControls (const BlockControls& c) noexcept
{
    displayResonanceL.store (c.resL, std::memory_order_relaxed);
    displayResonanceR.store (c.resR, std::memory_order_relaxed);
    vcaInActive.store (c.vcaIn, std::memory_order_relaxed);
}

void Qrv7AudioProcessor::fillChannelsWithoutInput (juce::AudioBuffer<float>& buffer, int numChannels) const noexcept
{
    // The host writes only the input bus's channels; an output channel beyond them holds whatever the
    // buffer held before. It hears the left input, as the right channel of a one-channel block does, or
    // silence when there is no input at all.
    const int numInputChannels = std::min (getTotalNumInputChannels(), buffer.getNumChannels());

    for (int channel = numInputChannels; channel < numChannels; ++channel)
    {
        if (numInputChannels > 0)
            buffer.copyFrom (channel, 0, buffer, 0, 0, buffer.getNumSamples());
        else
            buffer.clear (channel, 0, buffer.getNumSamples());
    }
}

void Qrv7AudioProcessor::remember (ChannelHistories& histories, const juce::AudioBuffer<float>& buffer,
                                   int numChannels) noexcept
{
    for (int channel = 0; channel < 2; ++channel)
    {
        const float* samples = nullptr;
        if (numChannels > 0)
            samples = buffer.getReadPointer (std::min (channel, numChannels - 1));

        pushSamples (histories[static_cast<size_t> (channel)], samples, buffer.getNumSamples());
    }
}

int Qrv7AudioProcessor::keepDryForBypassFade (const juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    const int fadeSamples = std::min (buffer.getNumSamples(), bypassFadeLength - bypassFadePosition);
    const int delay = std::clamp (publishedLatencySamples(), 0, historyLength);

    // The fade is started only while prepared, when its buffer holds the whole fade.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto& before = recentInput[static_cast<size_t> (channel)];
        const float* input = buffer.getReadPointer (channel);
        float* dry = bypassFadeDry.getWritePointer (channel);

        // The path hears a sample that is no number as silence, and so does the fade.
        for (int i = 0; i < fadeSamples; ++i)
        {
            const float sample = delayedSample (before, input, delay, i);
            dry[i] = std::isfinite (sample) ? sample : 0.0f;
        }
    }

    return fadeSamples;
}

void Qrv7AudioProcessor::limitInput (juce::AudioBuffer<float>& buffer, int numChannels) noexcept
{
    // A NaN, an infinity or a sample near the float limit would stick in the up-sampler's recursive
    // filters and silence every later block.
    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            samples[i] = limitedForOversampler (samples[i]);
    }
}

void Qrv7AudioProcessor::renderSlice (juce::dsp::AudioBlock<float>& hostBlock, const BlockControls& c,
                                      BlockMeters& meters) noexcept
{
    const double oversampledRate = oversamplingFactor * preparedSampleRate;
    const double dt = 1.0 / (oversamplingFactor * preparedSampleRate);
    const auto numChannels = hostBlock.getNumChannels();

    auto& oversampler = activeOversampler();
    auto workBlock = oversampler.processSamplesUp (hostBlock);
    const auto sliceWorkSamples = workBlock.getNumSamples();

    float* workL = numChannels >= 1 ? workBlock.getChannelPointer (0) : nullptr;
    float* workR = numChannels == 2 ? workBlock.getChannelPointer (1) : nullptr;

    // The meters in locals for the loop, stored back after it.
    double cutoffOutL = meters.cutoffOutL;
    double cutoffOutR = meters.cutoffOutR;
    double residualSum = meters.residualSum;
    float runningPeakL = meters.peakL;
    float runningPeakR = meters.peakR;
    int writePos = scopeWritePos.load (std::memory_order_relaxed);

    for (size_t i = 0; i < sliceWorkSamples; ++i)
    {
        const float cutoffLeft = smoothedCutoffL.getNextValue();
        const float cutoffRight = smoothedCutoffR.getNextValue();
        const float resonanceLeft = smoothedResonanceL.getNextValue();
        const float resonanceRight = smoothedResonanceR.getNextValue();
        const float driveNow = smoothedDrive.getNextValue();
        const float mixNow = smoothedMix.getNextValue();
        const float levelNow = smoothedLevel.getNextValue();

        const double riff = c.testGain > 0.001f ? nextRiffSample (c.testGain, dt) : 0.0;

        float xL = workL != nullptr ? workL[i] : 0.0f;
        float xR = workR != nullptr ? workR[i] : xL;

        if (!std::isfinite (xL))
            xL = 0.0f;

        if (!std::isfinite (xR))
            xR = 0.0f;

        const double inL = static_cast<double> (xL) + riff;
        const double inR = static_cast<double> (xR) + riff;

        double outL = 0.0;
        double outR = 0.0;
        double residualOut = 0.0;

        if (!useExactReferenceEngine)
            filterCore.processSample (inL, inR, cutoffLeft, resonanceLeft, cutoffRight, resonanceRight, c.link,
                                      c.stereoInv, c.vcaIn, c.gateMode, c.envSweep, c.envSensitivity, c.envAttackMs,
                                      c.envReleaseMs, c.lfoDepth, c.lfoRateHz, c.lfoWave, driveNow, mixNow,
                                      c.engineMode, oversampledRate, &outL, &outR, &cutoffOutL, &cutoffOutR,
                                      &residualOut);
        else
            filterCore.processSampleExact (inL, inR, cutoffLeft, resonanceLeft, cutoffRight, resonanceRight, c.link,
                                           c.stereoInv, c.vcaIn, c.gateMode, c.envSweep, c.envSensitivity,
                                           c.envAttackMs, c.envReleaseMs, c.lfoDepth, c.lfoRateHz, c.lfoWave, driveNow,
                                           mixNow, c.engineMode, oversampledRate, &outL, &outR, &cutoffOutL,
                                           &cutoffOutR, &residualOut);

        // The same limit for the down-sampler: a huge dry signal at up to twice the level can leave the
        // float range.
        const float yL = limitedForOversampler (static_cast<float> (outL * static_cast<double> (levelNow)));
        const float yR = limitedForOversampler (static_cast<float> (outR * static_cast<double> (levelNow)));

        if (workL != nullptr)
            workL[i] = yL;

        if (workR != nullptr)
            workR[i] = yR;

        residualSum += residualOut * residualOut;

        // The decayed peak goes first so that a NaN sample can never stick in the peak.
        const float yS = workR != nullptr ? yR : yL;
        runningPeakL = std::max (runningPeakL * 0.9995f, std::abs (yL));
        runningPeakR = std::max (runningPeakR * 0.9995f, std::abs (yS));

        // One scope value per base-rate sample; ">=" keeps the count bounded after a 4x to 2x switch.
        if (++scopeDecimationCounter >= oversamplingFactor)
        {
            scopeDecimationCounter = 0;
            scopeBufferL[static_cast<size_t> (writePos)].store (yL, std::memory_order_relaxed);
            scopeBufferR[static_cast<size_t> (writePos)].store (yS, std::memory_order_relaxed);
            writePos = (writePos + 1) % scopeSize;
            scopeWritePos.store (writePos, std::memory_order_relaxed);
        }
    }

    oversampler.processSamplesDown (hostBlock);

    meters.cutoffOutL = cutoffOutL;
    meters.cutoffOutR = cutoffOutR;
    meters.residualSum = residualSum;
    meters.numWorkSamples += sliceWorkSamples;
    meters.peakL = runningPeakL;
    meters.peakR = runningPeakR;
}

void Qrv7AudioProcessor::fadeFromBypass (juce::AudioBuffer<float>& buffer, int numChannels, int fadeSamples) noexcept
{
    // A smooth step from the delayed input to the path: it starts and ends without a bend, so the path's
    // own start from silence comes in at a vanishing weight, and no more than 20 ms of both are heard.
    const double steps = static_cast<double> (bypassFadeLength) + 1.0;

    for (int channel = 0; channel < numChannels; ++channel)
    {
        const float* dry = bypassFadeDry.getReadPointer (channel);
        float* samples = buffer.getWritePointer (channel);

        for (int i = 0; i < fadeSamples; ++i)
        {
            const double t = static_cast<double> (bypassFadePosition + i + 1) / steps;
            const double wet = t * t * (3.0 - 2.0 * t);
            samples[i] = static_cast<float> (dry[i] + wet * (static_cast<double> (samples[i]) - dry[i]));
        }
    }

    bypassFadePosition += fadeSamples;
}

void Qrv7AudioProcessor::publishMeters (const BlockMeters& meters) noexcept
{
    displayCutoffL.store (static_cast<float> (meters.cutoffOutL), std::memory_order_relaxed);
    displayCutoffR.store (static_cast<float> (meters.cutoffOutR), std::memory_order_relaxed);

    const auto& follower = filterCore.envelopeFollowers[0];
    envelopeLevel.store (static_cast<float> (follower.envelope), std::memory_order_relaxed);
    detectorLevel.store (static_cast<float> (follower.detectorLevel), std::memory_order_relaxed);
    gateOpen.store (follower.gateOpen, std::memory_order_relaxed);

    peakL.store (meters.peakL, std::memory_order_relaxed);
    peakR.store (meters.peakR, std::memory_order_relaxed);

    if (meters.numWorkSamples >= 1)
    {
        const auto v =
            static_cast<float> (std::sqrt (meters.residualSum / static_cast<double> (meters.numWorkSamples)));
        // A NaN v fails the test and gives the floor.
        residualDb.store (v > 0.0f ? std::max (20.0f * std::log10 (v), -120.0f) : -120.0f, std::memory_order_relaxed);
    }
}

// A filter left ringing when the bypass went on would come back from that moment when it goes off. The path
// starting from silence would drop out for its latency and then come in with a step: the output fades over
// to it from the delayed input the bypass was playing.
void Qrv7AudioProcessor::resumeAfterBypass() noexcept
{
    bypassedSinceLastBlock = false;
    silenceFilter();
    pathAgeSamples = 0;

    // Unprepared, the path is the input itself, undelayed.
    if (preparedBlockSize > 0)
        bypassFadePosition = 0;

    for (const auto& [smoother, id] : smoothedParameters())
        smoother->setCurrentAndTargetValue (smoother->getTargetValue());
}

void Qrv7AudioProcessor::forgetRecentSound() noexcept
{
    recentInput = {};
    recentOutput = {};
    bypassFadePosition = bypassFadeLength;
}

void Qrv7AudioProcessor::silenceFilter() noexcept
{
    filterCore.reset();

    // Unprepared, the oversamplers hold nothing that sounds.
    if (preparedBlockSize > 0)
    {
        oversampler2x->reset();
        oversampler4x->reset();
    }
}

// An oversampler out of use keeps what it held when it was last in use, which would sound again, however
// old, when it comes back into use. Instead it starts as if it had been running all along: its up-sampler
// takes the remembered input and its down-sampler the remembered output, up-sampled by the spare of its
// kind. The filter core goes on as it is, so the path neither drops out for its latency nor brings back
// old sound.
void Qrv7AudioProcessor::warmOversampler (Oversampler& oversampler, Oversampler& spare) noexcept
{
    // The histories hold the host's samples as they came, or a bypass's delay of them. What came before the
    // path last started from silence (leaving bypass) stays out of it: the filter, started anew, would
    // take it up and a resonance ring with it long after.
    auto input = recentInput;
    auto output = recentOutput;
    for (auto* histories : {&input, &output})
        for (auto& history : *histories)
            for (int i = 0; i < historyLength; ++i)
                history[static_cast<size_t> (i)] = i < historyLength - pathAgeSamples
                                                       ? 0.0f
                                                       : limitedForOversampler (history[static_cast<size_t> (i)]);

    oversampler.reset();
    spare.reset();

    // In slices that the oversampler holds too; what the down-sampler gives back is not heard.
    const int sliceLength = std::min (preparedBlockSize, historyLength);
    ChannelHistories discarded{};

    for (int start = 0; start < historyLength; start += sliceLength)
    {
        const auto length = static_cast<size_t> (std::min (sliceLength, historyLength - start));
        float* inputSlice[] = {input[0].data() + start, input[1].data() + start};
        float* outputSlice[] = {output[0].data() + start, output[1].data() + start};
        float* discardedSlice[] = {discarded[0].data(), discarded[1].data()};

        const auto upsampledOutput = spare.processSamplesUp (juce::dsp::AudioBlock<float> (outputSlice, 2, length));
        auto work = oversampler.processSamplesUp (juce::dsp::AudioBlock<float> (inputSlice, 2, length));
        work.copyFrom (upsampledOutput);

        juce::dsp::AudioBlock<float> discardedBlock (discardedSlice, 2, length);
        oversampler.processSamplesDown (discardedBlock);
    }
}

void Qrv7AudioProcessor::delayInput (juce::AudioBuffer<float>& buffer, int numChannels, int delaySamples) noexcept
{
    const int delay = std::clamp (delaySamples, 0, historyLength);

    // The block's input joins the history as a processed block's does; its channels are delayed in place
    // from the history as it was before, last sample first, so that each reads an input not yet replaced.
    const auto before = recentInput;
    remember (recentInput, buffer, numChannels);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        for (int i = buffer.getNumSamples() - 1; i >= 0; --i)
            samples[i] = delayedSample (before[static_cast<size_t> (channel)], samples, delay, i);
    }
}

float Qrv7AudioProcessor::delayedSample (const SampleHistory& before, const float* input, int delay, int i) noexcept
{
    return i < delay ? before[static_cast<size_t> (historyLength - delay + i)] : input[i - delay];
}

void Qrv7AudioProcessor::pushSamples (SampleHistory& history, const float* samples, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // The newest samples go to the end; the older ones that still fit move forward.
    const int taken = std::min (numSamples, historyLength);
    std::copy (history.begin() + taken, history.end(), history.begin());

    const auto newest = history.end() - taken;
    if (samples != nullptr)
        std::copy (samples + numSamples - taken, samples + numSamples, newest);
    else
        std::fill (newest, history.end(), 0.0f);
}

double Qrv7AudioProcessor::getTailLengthSeconds() const
{
    return 2.0;
}

bool Qrv7AudioProcessor::acceptsMidi() const
{
    return true;
}

bool Qrv7AudioProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorEditor* Qrv7AudioProcessor::createEditor()
{
    return new Qrv7AudioProcessorEditor (*this);
}

bool Qrv7AudioProcessor::hasEditor() const
{
    return true;
}

int Qrv7AudioProcessor::getCurrentProgram()
{
    return currentProgram;
}

void Qrv7AudioProcessor::changeProgramName (int, const juce::String&) {}

bool Qrv7AudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    return output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
}

std::unique_ptr<Qrv7AudioProcessor::Oversampler> Qrv7AudioProcessor::makeOversampler (size_t numStages)
{
    return std::make_unique<Oversampler> (2, numStages, Oversampler::filterHalfBandPolyphaseIIR, true, false);
}

Qrv7AudioProcessor::Oversampler& Qrv7AudioProcessor::activeOversampler() noexcept
{
    return oversamplingFactor == 2 ? *oversampler2x : *oversampler4x;
}

std::array<std::pair<Qrv7AudioProcessor::Smoother*, const char*>, 7> Qrv7AudioProcessor::smoothedParameters() noexcept
{
    namespace id = ParameterIds;
    return {{{&smoothedCutoffL, id::cutL},
             {&smoothedCutoffR, id::cutR},
             {&smoothedResonanceL, id::resL},
             {&smoothedResonanceR, id::resR},
             {&smoothedDrive, id::drive},
             {&smoothedMix, id::mix},
             {&smoothedLevel, id::level}}};
}

void Qrv7AudioProcessor::resetSmoothers (int steps) noexcept
{
    for (const auto& [smoother, id] : smoothedParameters())
        smoother->reset (steps);
}

int Qrv7AudioProcessor::activeOversamplerLatency() noexcept
{
    return static_cast<int> (std::lround (activeOversampler().getLatencyInSamples()));
}

int Qrv7AudioProcessor::publishedLatencySamples() const noexcept
{
    return latencyInUse;
}

// Supersedes a switch published before the preparation.
void Qrv7AudioProcessor::reportLatency()
{
    latencyReportPending = false;
    latencyInUse = activeOversamplerLatency();
    setLatencySamples (latencyInUse); // tells the host only when it changes
}

// The audio thread stores the new latency and leaves the reporting, which takes the listeners' lock
// and calls the host, to the message thread. A block processed on the thread that prepared (a host
// that renders on its main thread) reports it at once, as the preparation did.
void Qrv7AudioProcessor::publishLatency()
{
    latencyInUse = activeOversamplerLatency();
    latencyReportPending = true;

    if (juce::Thread::getCurrentThreadId() == preparingThread.load())
        reportPublishedLatency();
}

void Qrv7AudioProcessor::reportPublishedLatency()
{
    if (latencyReportPending.exchange (false))
        setLatencySamples (latencyInUse);
}

void Qrv7AudioProcessor::timerCallback()
{
    reportPublishedLatency();
}

double Qrv7AudioProcessor::nextRiffSample (float gain, double dt) noexcept
{
    // A sample longer than the whole loop (a host rate below about half a hertz; an infinite one at the
    // smallest rates) moves the riff on by one loop, which keeps its clock and phases finite. Ordinary
    // rates step far less and pass unchanged.
    dt = std::clamp (dt, -riffLoopSeconds, riffLoopSeconds);

    riffTime += dt;

    // The number of whole steps elapsed, modulo the eight of the loop, taken without converting the
    // count itself to an integer (a clock run backwards at a negative rate counts from the loop's end).
    auto stepInLoop = std::fmod (std::trunc (riffTime / riffStepSeconds), 8.0);
    if (stepInLoop < 0.0)
        stepInLoop += 8.0;

    const auto step = static_cast<int> (stepInLoop);
    const double noteHz = riffNotesHz[step];

    // A phase past one wraps to its fraction; an ordinary step never takes it as far as two.
    riffSawPhase += noteHz * dt;
    if (riffSawPhase >= 1.0)
        riffSawPhase -= std::floor (riffSawPhase);

    riffSquarePhase += (noteHz * 1.501) * dt;
    if (riffSquarePhase >= 1.0)
        riffSquarePhase -= std::floor (riffSquarePhase);

    // Steps 2 and 6 (110 Hz) ring longer.
    const double decayPerSecond = (step == 2 || step == 6) ? 3.5 : 22.0;
    const double envelope = std::exp (-(std::fmod (riffTime, riffStepSeconds)) * decayPerSecond);
    const double square = riffSquarePhase < 0.5 ? 0.35 : -0.35;

    return ((2.0 * riffSawPhase - 1.0) * 0.6 + square) * envelope * static_cast<double> (gain);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Qrv7AudioProcessor();
}
