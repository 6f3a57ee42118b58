#pragma once

#include "EePhysicalFilter.h"
#include "EnvelopeFollower.h"
#include "VaCoreFilter.h"

#include <cstdint>

// Which engine computes the filter; carried by the "engine" choice parameter as its index.
enum class EngineMode : std::int32_t
{
    vaCore = 0,        // virtual-analogue filters only
    eePhysical = 1,    // physical circuit filters only
    splitVaEe = 2,     // both; left output virtual-analogue, right output physical
    deltaEeMinusVa = 3 // both; each output is physical minus virtual-analogue, without dry/wet
};

// Choice labels in index order.
inline constexpr const char* engineModeLabels[] = {"VA Core (ZDF)", "EE Physical (MNA)", "Split L/R (VA | EE)",
                                                   "Delta (EE - VA)"};

// LFO wave shape; carried by the "lfowave" choice parameter as its index. Any other value plays sawDown.
enum class LfoWave : std::int32_t
{
    triangle = 0,
    square = 1,
    rampUp = 2,
    sawDown = 3
};

inline constexpr const char* lfoWaveLabels[] = {"Triangle", "Square", "Ramp (+)", "Saw (-)"};

// The filter engine's stereo core: one oversampled stereo sample per call. Per channel (0 left, 1 right)
// it owns a physical filter, a virtual-analogue filter and an envelope follower; the LFO phase and the
// slow drift phase are shared by both channels. Each engine solves its two channels together, as the two
// lanes of one computation. A plain object: no allocation, lock or virtual call.
struct StereoFilterCore
{
    EePhysicalFilter eeFilters[2];
    VaCoreFilter vaFilters[2];
    EnvelopeFollower envelopeFollowers[2];
    double lfoPhase = 0.0;   // cycles, kept in [0, 1)
    double driftPhase = 0.0; // radians, grows without wrapping

    StereoFilterCore();

    // Returns every filter and follower to silence and both phases to 0.
    void reset();

    // One oversampled stereo sample. outL and outR must not be null; cutoffOutL, cutoffOutR (modulated
    // cutoffs in Hz) and residualOut (left channel's engine residual) are skipped when null.
    void processSample (double inL, double inR, double cutoffL, double resonanceL, double cutoffR, double resonanceR,
                        bool stereoLink, bool antiPhaseR, bool vcaIn, bool gateMode, double envSweep,
                        double envSensitivity, double envAttackMs, double envReleaseMs, double lfoDepth,
                        double lfoRateHz, std::int32_t lfoWave, double drive, double mix, std::int32_t engineMode,
                        double sampleRate, double* outL, double* outR, double* cutoffOutL, double* cutoffOutR,
                        double* residualOut)
    {
        processSampleWith<Solves::shipped> ({cutoffL, resonanceL, cutoffR, resonanceR, stereoLink, antiPhaseR, vcaIn,
                                             gateMode, envSweep, envSensitivity, envAttackMs, envReleaseMs, lfoDepth,
                                             lfoRateHz, lfoWave, drive, mix, engineMode, sampleRate},
                                            inL, inR, {outL, outR, cutoffOutL, cutoffOutR, residualOut});
    }

    // The same sample with each engine's two channels solved one after the other by the exact one-channel
    // solves (std::tanh, the written arithmetic): the reference processSample is held to, within
    // 1e-9 * max (1, |reference|) in every output. Slower; for tests and benchmarks.
    void processSampleExact (double inL, double inR, double cutoffL, double resonanceL, double cutoffR,
                             double resonanceR, bool stereoLink, bool antiPhaseR, bool vcaIn, bool gateMode,
                             double envSweep, double envSensitivity, double envAttackMs, double envReleaseMs,
                             double lfoDepth, double lfoRateHz, std::int32_t lfoWave, double drive, double mix,
                             std::int32_t engineMode, double sampleRate, double* outL, double* outR, double* cutoffOutL,
                             double* cutoffOutR, double* residualOut)
    {
        processSampleWith<Solves::exact> ({cutoffL, resonanceL, cutoffR, resonanceR, stereoLink, antiPhaseR, vcaIn,
                                           gateMode, envSweep, envSensitivity, envAttackMs, envReleaseMs, lfoDepth,
                                           lfoRateHz, lfoWave, drive, mix, engineMode, sampleRate},
                                          inL, inR, {outL, outR, cutoffOutL, cutoffOutR, residualOut});
    }

    // Value of an LFO wave at phase 0 <= phase < 1, between -1 and 1.
    static double lfoWaveValue (std::int32_t lfoWave, double phase);

private:
    // One call's settings, packed once by the two entry points above, in their order.
    struct Controls
    {
        double cutoffL, resonanceL, cutoffR, resonanceR;
        bool stereoLink, antiPhaseR, vcaIn, gateMode;
        double envSweep, envSensitivity, envAttackMs, envReleaseMs, lfoDepth, lfoRateHz;
        std::int32_t lfoWave;
        double drive, mix;
        std::int32_t engineMode;
        double sampleRate;
    };

    // Where one call's results go: outL and outR always, the others when not null.
    struct Results
    {
        double* outL;
        double* outR;
        double* cutoffOutL;
        double* cutoffOutR;
        double* residualOut;
    };

    // Which solves run the engines: both channels as two lanes with the shipped maths, or the exact
    // one-channel solves one after the other.
    enum class Solves
    {
        shipped,
        exact
    };

    // The call itself, as a list of steps; defined (and made for both kinds of solves) in the source.
    template <Solves solves>
    void processSampleWith (const Controls& c, double inL, double inR, const Results& results);

    void advancePhases (double lfoRateHz, double sr);
    void followEnvelopes (const Controls& c, double inL, double inR, double sr, double (&env)[2]);
    void setChannelEngines (int channel, bool vcaIn, double vcaGain);
};
