#include "StereoFilterCore.h"

#include "SolveMaths.h"

#include <algorithm>
#include <cmath>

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

void StereoFilterCore::processSample (double inL, double inR, double cutoffL, double resonanceL, double cutoffR,
                                      double resonanceR, bool stereoLink, bool antiPhaseR, bool vcaIn, bool gateMode,
                                      double envSweep, double envSensitivity, double envAttackMs, double envReleaseMs,
                                      double lfoDepth, double lfoRateHz, std::int32_t lfoWave, double drive, double mix,
                                      std::int32_t engineMode, double sampleRate, double* outL, double* outR,
                                      double* cutoffOutL, double* cutoffOutR, double* residualOut)
{
    processSampleWith<PairedEngines> (inL, inR, cutoffL, resonanceL, cutoffR, resonanceR, stereoLink, antiPhaseR, vcaIn,
                                      gateMode, envSweep, envSensitivity, envAttackMs, envReleaseMs, lfoDepth,
                                      lfoRateHz, lfoWave, drive, mix, engineMode, sampleRate, outL, outR, cutoffOutL,
                                      cutoffOutR, residualOut);
}

void StereoFilterCore::processSampleExact (double inL, double inR, double cutoffL, double resonanceL, double cutoffR,
                                           double resonanceR, bool stereoLink, bool antiPhaseR, bool vcaIn,
                                           bool gateMode, double envSweep, double envSensitivity, double envAttackMs,
                                           double envReleaseMs, double lfoDepth, double lfoRateHz, std::int32_t lfoWave,
                                           double drive, double mix, std::int32_t engineMode, double sampleRate,
                                           double* outL, double* outR, double* cutoffOutL, double* cutoffOutR,
                                           double* residualOut)
{
    processSampleWith<ExactEngines> (inL, inR, cutoffL, resonanceL, cutoffR, resonanceR, stereoLink, antiPhaseR, vcaIn,
                                     gateMode, envSweep, envSensitivity, envAttackMs, envReleaseMs, lfoDepth, lfoRateHz,
                                     lfoWave, drive, mix, engineMode, sampleRate, outL, outR, cutoffOutL, cutoffOutR,
                                     residualOut);
}

template <typename Engines>
void StereoFilterCore::processSampleWith (double inL, double inR, double cutoffL, double resonanceL, double cutoffR,
                                          double resonanceR, bool stereoLink, bool antiPhaseR, bool vcaIn,
                                          bool gateMode, double envSweep, double envSensitivity, double envAttackMs,
                                          double envReleaseMs, double lfoDepth, double lfoRateHz, std::int32_t lfoWave,
                                          double drive, double mix, std::int32_t engineMode, double sampleRate,
                                          double* outL, double* outR, double* cutoffOutL, double* cutoffOutR,
                                          double* residualOut)
{
    const double sr = sampleRate < 8000.0 ? 8000.0 : sampleRate;
    const double r = std::clamp (lfoRateHz, 0.01, 40.0);

    // Both phases advance before anything reads them: the first call after a reset sees r / sr.
    const double p = lfoPhase + r / sr;
    lfoPhase = p - std::floor (p);
    driftPhase += 0.11 / sr;

    const double phi = lfoPhase - std::floor (lfoPhase);
    const double w = lfoWaveValue (lfoWave, phi);
    const double lfo[2] = {w, antiPhaseR ? -w : w};

    const double baseCutoff[2] = {cutoffL, stereoLink ? cutoffL : cutoffR};
    const double resonance[2] = {std::clamp (resonanceL, 0.0, 1.0),
                                 std::clamp (stereoLink ? resonanceL : resonanceR, 0.0, 1.0)};

    // The followers listen to the input before drive; while linked the right one rests where it is.
    double env[2];
    env[0] = envelopeFollowers[0].processSample (inL, envSensitivity, envAttackMs, envReleaseMs, gateMode, sr);
    if (stereoLink)
        env[1] = env[0];
    else
        env[1] = envelopeFollowers[1].processSample (inR, envSensitivity, envAttackMs, envReleaseMs, gateMode, sr);

    const double in[2] = {inL, inR};
    double f[2] = {};
    double driven[2] = {};
    double eeIn[2] = {};
    double vcaControl[2] = {};
    for (int i = 0; i < 2; ++i)
    {
        eeFilters[i].vcaIn = vcaIn;
        vaFilters[i].modelType = vcaIn ? VaModelType::vcfVcaIn : VaModelType::vcfDirect;

        // Cutoff modulated in semitones, limited below Nyquist and above the audible floor.
        double fc = baseCutoff[i] * Engines::semitoneRatio (lfo[i] * lfoDepth + env[i] * envSweep);
        if (fc > 0.44 * sr)
            fc = 0.44 * sr;
        else if (fc < 15.0)
            fc = 15.0;
        f[i] = fc;

        // Class-A VCA gain: the envelope opens it when it sweeps or gates, the LFO adds a tremolo of up
        // to 28 % at full depth (36 semitones).
        double k = 1.0;
        if (vcaIn)
        {
            const double level = (std::abs (envSweep) >= 0.05 || gateMode) ? 0.14 + 0.86 * env[i] : 1.0;
            const double d = std::clamp (lfoDepth / 36.0, 0.0, 1.0);
            k = std::clamp ((1.0 + 0.28 * d * lfo[i]) * level, 0.0, 1.25);
        }
        const double gain = std::clamp (k, 0.0, 1.35);
        vaFilters[i].vcaGain = gain;

        driven[i] = std::clamp (in[i] * drive, -12.0, 12.0);
        eeIn[i] = eeFilters[i].model->inputScale * driven[i];
        // Control voltage of the amplifier: 0.615 V threshold plus the gain times 5.56 V less the
        // threshold (4.944999999999999 is the double result of 5.56 - 0.615).
        vcaControl[i] = 0.615 + 4.944999999999999 * gain;
    }

    double vaOut[2] = {};
    if (engineMode != eePhysicalMode)
        Engines::va (vaFilters, driven, f, resonance, sr, driftPhase, vaOut);

    double eeOut[2] = {};
    if (engineMode != vaCoreMode)
    {
        Engines::ee (eeFilters, eeIn, f, resonance, sr, driftPhase, vcaControl, eeOut);
        for (int i = 0; i < 2; ++i)
            eeOut[i] /= eeFilters[i].model->inputScale;
    }

    double y[2] = {};
    double residualLeft = 0.0;
    for (int i = 0; i < 2; ++i)
    {
        const double x = in[i];
        const auto dryWet = [x, mix] (double z) { return (1.0 - mix) * x + mix * z; };

        double residual;
        switch (engineMode)
        {
            case vaCoreMode:
                y[i] = dryWet (vaOut[i]);
                residual = 0.0;
                break;
            case eePhysicalMode:
                y[i] = dryWet (eeOut[i]);
                residual = eeOut[i];
                break;
            case splitMode:
                y[i] = i == 0 ? dryWet (vaOut[i]) : dryWet (eeOut[i]);
                residual = eeOut[i] - vaOut[i];
                break;
            case deltaMode:
                y[i] = eeOut[i] - vaOut[i];
                residual = eeOut[i] - vaOut[i];
                break;
            default: // unknown modes run both engines and play the physical one
                y[i] = dryWet (eeOut[i]);
                residual = eeOut[i] - vaOut[i];
                break;
        }
        if (i == 0)
            residualLeft = residual;
    }

    *outL = y[0];
    *outR = y[1];
    if (cutoffOutL != nullptr)
        *cutoffOutL = f[0];
    if (cutoffOutR != nullptr)
        *cutoffOutR = f[1];
    if (residualOut != nullptr)
        *residualOut = residualLeft;
}
