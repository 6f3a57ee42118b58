#include "StereoFilterCore.h"

#include "SolveMaths.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace
{
constexpr std::int32_t vaCoreMode = static_cast<std::int32_t> (EngineMode::vaCore);
constexpr std::int32_t eePhysicalMode = static_cast<std::int32_t> (EngineMode::eePhysical);
constexpr std::int32_t splitMode = static_cast<std::int32_t> (EngineMode::splitVaEe);
constexpr std::int32_t deltaMode = static_cast<std::int32_t> (EngineMode::deltaEeMinusVa);

// How the two channels' filters of one engine run: as the two lanes of one solve with the shipped maths (the
// shipped engine), or one after the other by the one-channel solves with the exact maths (the reference).
struct PairedEngines
{
    // Frequency ratio of an interval in semitones.
    static double semitoneRatio (double semitones) { return std::exp2 (semitones / 12.0); }

    static void va (VaCoreFilter (&f)[2], const double (&input)[2], const double (&cutoffHz)[2],
                    const double (&resonance)[2], double sampleRate, double driftPhase, double (&out)[2])
    {
        VaCoreFilter::processSamplePair<lanes::ShippedMaths> (f[0], f[1], input, cutoffHz, resonance, sampleRate,
                                                              driftPhase, out);
    }

    static void ee (EePhysicalFilter (&f)[2], const double (&input)[2], const double (&cutoffHz)[2],
                    const double (&resonance)[2], double sampleRate, double driftPhase,
                    const double (&vcaControlVolts)[2], double (&out)[2])
    {
        EePhysicalFilter::processPair<lanes::ShippedMaths> (f[0], f[1], input, cutoffHz, resonance, sampleRate,
                                                            driftPhase, vcaControlVolts, out);
    }
};

struct ExactEngines
{
    static double semitoneRatio (double semitones) { return std::pow (2.0, semitones / 12.0); }

    static void va (VaCoreFilter (&f)[2], const double (&input)[2], const double (&cutoffHz)[2],
                    const double (&resonance)[2], double sampleRate, double driftPhase, double (&out)[2])
    {
        for (int i = 0; i < 2; ++i)
            out[i] = f[i].processSample (input[i], cutoffHz[i], resonance[i], sampleRate, driftPhase);
    }

    static void ee (EePhysicalFilter (&f)[2], const double (&input)[2], const double (&cutoffHz)[2],
                    const double (&resonance)[2], double sampleRate, double driftPhase,
                    const double (&vcaControlVolts)[2], double (&out)[2])
    {
        for (int i = 0; i < 2; ++i)
            out[i] =
                f[i].processSample (input[i], cutoffHz[i], resonance[i], sampleRate, driftPhase, vcaControlVolts[i]);
    }
};

// Calls slower than 8 kHz are computed as at 8 kHz.
double workingRate (double sampleRate)
{
    return sampleRate < 8000.0 ? 8000.0 : sampleRate;
}

// Cutoff modulated in semitones, limited below Nyquist and above the audible floor.
template <typename Engines>
double modulatedCutoff (double baseCutoff, double lfo, double env, double lfoDepth, double envSweep, double sr)
{
    double fc = baseCutoff * Engines::semitoneRatio (lfo * lfoDepth + env * envSweep);
    if (fc > 0.44 * sr)
        fc = 0.44 * sr;
    else if (fc < 15.0)
        fc = 15.0;
    return fc;
}

// Class-A VCA gain as the filters take it: the envelope opens it when it sweeps or gates, the LFO adds a
// tremolo of up to 28 % at full depth (36 semitones); without the stage the gain is 1.
double vcaGain (bool vcaIn, bool gateMode, double envSweep, double lfoDepth, double lfo, double env)
{
    double k = 1.0;
    if (vcaIn)
    {
        const double level = (std::abs (envSweep) >= 0.05 || gateMode) ? 0.14 + 0.86 * env : 1.0;
        const double d = std::clamp (lfoDepth / 36.0, 0.0, 1.0);
        k = std::clamp ((1.0 + 0.28 * d * lfo) * level, 0.0, 1.25);
    }
    return std::clamp (k, 0.0, 1.35);
}

// Control voltage of the amplifier: 0.615 V threshold plus the gain times 5.56 V less the threshold
// (4.944999999999999 is the double result of 5.56 - 0.615).
double vcaControlVolts (double gain)
{
    return 0.615 + 4.944999999999999 * gain;
}

struct ChannelOutput
{
    double y;        // the channel's output
    double residual; // what the physical engine adds to the virtual-analogue one, as the mode reports it
};

// One channel's output by engine mode from its input before drive (x) and the engines' results; dry/wet
// mixes x with an engine's result.
ChannelOutput mixChannel (std::int32_t engineMode, int channel, double mix, double x, double va, double ee)
{
    const auto dryWet = [x, mix] (double z) { return (1.0 - mix) * x + mix * z; };
    switch (engineMode)
    {
        case vaCoreMode:
            return {dryWet (va), 0.0};
        case eePhysicalMode:
            return {dryWet (ee), ee};
        case splitMode:
            return {channel == 0 ? dryWet (va) : dryWet (ee), ee - va};
        case deltaMode:
            return {ee - va, ee - va};
        default: // unknown modes run both engines and play the physical one
            return {dryWet (ee), ee - va};
    }
}
} // namespace

StereoFilterCore::StereoFilterCore()
{
    // The two channels of the dual chip differ only in component spread, wider on the right.
    eeFilters[0].tolerance = EePhysicalFilter::leftTolerance;
    eeFilters[1].tolerance = EePhysicalFilter::rightTolerance;
    vaFilters[0].tolerance = VaCoreFilter::leftChannelTolerance;
    vaFilters[1].tolerance = VaCoreFilter::rightChannelTolerance;
    for (auto& f : eeFilters)
        f.model = &getEeCircuitModel();
    reset();
}

void StereoFilterCore::reset()
{
    for (int i = 0; i < 2; ++i)
    {
        eeFilters[i].reset();
        vaFilters[i].reset();
        envelopeFollowers[i].reset();
    }
    lfoPhase = 0.0;
    driftPhase = 0.0;
}

double StereoFilterCore::lfoWaveValue (std::int32_t lfoWave, double phase)
{
    switch (lfoWave)
    {
        case static_cast<std::int32_t> (LfoWave::triangle):
            return phase < 0.5 ? 4.0 * phase - 1.0 : 3.0 - 4.0 * phase;
        case static_cast<std::int32_t> (LfoWave::square):
            return phase < 0.5 ? 1.0 : -1.0;
        case static_cast<std::int32_t> (LfoWave::rampUp):
            return 2.0 * phase - 1.0;
        default: // sawDown and any unknown value
            return 1.0 - 2.0 * phase;
    }
}

// Both phases advance before anything reads them: the first call after a reset sees r / sr.
void StereoFilterCore::advancePhases (double lfoRateHz, double sr)
{
    const double r = std::clamp (lfoRateHz, 0.01, 40.0);
    const double p = lfoPhase + r / sr;
    lfoPhase = p - std::floor (p);
    driftPhase += 0.11 / sr;
}

// The followers listen to the input before drive; while linked the right one rests where it is.
void StereoFilterCore::followEnvelopes (const Controls& c, double inL, double inR, double sr, double (&env)[2])
{
    env[0] = envelopeFollowers[0].processSample (inL, c.envSensitivity, c.envAttackMs, c.envReleaseMs, c.gateMode, sr);
    if (c.stereoLink)
        env[1] = env[0];
    else
        env[1] =
            envelopeFollowers[1].processSample (inR, c.envSensitivity, c.envAttackMs, c.envReleaseMs, c.gateMode, sr);
}

// The settings both engines of a channel take on every call, whether they run or not.
void StereoFilterCore::setChannelEngines (int channel, bool vcaIn, double vcaGain)
{
    eeFilters[channel].vcaIn = vcaIn;
    vaFilters[channel].modelType = vcaIn ? VaModelType::vcfVcaIn : VaModelType::vcfDirect;
    vaFilters[channel].vcaGain = vcaGain;
}

template <StereoFilterCore::Solves solves>
void StereoFilterCore::processSampleWith (const Controls& c, double inL, double inR, const Results& results)
{
    using Engines = std::conditional_t<solves == Solves::shipped, PairedEngines, ExactEngines>;

    const double sr = workingRate (c.sampleRate);
    advancePhases (c.lfoRateHz, sr);

    const double w = lfoWaveValue (c.lfoWave, lfoPhase - std::floor (lfoPhase));
    const double lfo[2] = {w, c.antiPhaseR ? -w : w};
    const double baseCutoff[2] = {c.cutoffL, c.stereoLink ? c.cutoffL : c.cutoffR};
    const double resonance[2] = {std::clamp (c.resonanceL, 0.0, 1.0),
                                 std::clamp (c.stereoLink ? c.resonanceL : c.resonanceR, 0.0, 1.0)};
    double env[2];
    followEnvelopes (c, inL, inR, sr, env);

    const double in[2] = {inL, inR};
    double f[2] = {};
    double driven[2] = {};
    double eeIn[2] = {};
    double vcaControl[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        f[i] = modulatedCutoff<Engines> (baseCutoff[i], lfo[i], env[i], c.lfoDepth, c.envSweep, sr);
        const double gain = vcaGain (c.vcaIn, c.gateMode, c.envSweep, c.lfoDepth, lfo[i], env[i]);
        setChannelEngines (i, c.vcaIn, gain);
        driven[i] = std::clamp (in[i] * c.drive, -12.0, 12.0);
        eeIn[i] = eeFilters[i].model->inputScale * driven[i];
        vcaControl[i] = vcaControlVolts (gain);
    }

    double vaOut[2] = {};
    if (c.engineMode != eePhysicalMode)
        Engines::va (vaFilters, driven, f, resonance, sr, driftPhase, vaOut);

    double eeOut[2] = {};
    if (c.engineMode != vaCoreMode)
    {
        Engines::ee (eeFilters, eeIn, f, resonance, sr, driftPhase, vcaControl, eeOut);
        for (int i = 0; i < 2; ++i)
            eeOut[i] /= eeFilters[i].model->inputScale;
    }

    const ChannelOutput left = mixChannel (c.engineMode, 0, c.mix, inL, vaOut[0], eeOut[0]);
    const ChannelOutput right = mixChannel (c.engineMode, 1, c.mix, inR, vaOut[1], eeOut[1]);
    *results.outL = left.y;
    *results.outR = right.y;
    if (results.cutoffOutL != nullptr)
        *results.cutoffOutL = f[0];
    if (results.cutoffOutR != nullptr)
        *results.cutoffOutR = f[1];
    if (results.residualOut != nullptr)
        *results.residualOut = left.residual;
}

template void StereoFilterCore::processSampleWith<StereoFilterCore::Solves::shipped> (const Controls&, double, double,
                                                                                      const Results&);
template void StereoFilterCore::processSampleWith<StereoFilterCore::Solves::exact> (const Controls&, double, double,
                                                                                    const Results&);
