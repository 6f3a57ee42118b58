#pragma once

#include <cstdint>

namespace lanes
{
struct ExactMaths;
struct ShippedMaths;
} // namespace lanes

// Circuit models that one channel of the virtual-analogue engine can run. The stereo core uses only
// vcfDirect and vcfVcaIn; any other stored value is allowed and dispatched as the default model.
enum class VaModelType : std::int32_t
{
    tanhLadder = 0,
    otaCascade = 1,
    otaCascadeAcCoupled = 2,
    diodeDampedLoop = 3,
    tanhLadderWideRail = 4,
    otaCascadeWide = 5,
    vcfDirect = 6,
    vcfVcaIn = 7,
    vcfDirectAlt = 8,
    otaSectionsVca = 9,
    otaSections = 10,
    otaSectionsScaled = 11,
    otaFourPole = 12,
    otaFourPoleAlt = 13,
    otaFourPoleAlt2 = 14
};

// Memory of one two-integrator OTA section with its diode clamp, output filters and feedback shelf.
struct OtaSectionState
{
    double integratorHistoryA = 0.0;  // trapezoidal history of integrator A, [-1, 1]
    double integratorHistoryB = 0.0;  // trapezoidal history of integrator B, [-1, 1]
    double gainModulationA = 0.0;     // last section value b, modulates both integrator gains, [-0.35, 0.35]
    double gainModulationB = 0.0;     // last diode-branch current term, modulates gain B, [-0.35, 0.35]
    double diodeVoltage = 0.0;        // last solved diode voltage in units of 0.0453153048 V, [-22, 22]
    double outputLowpassState = 0.0;  // [-16, 16]
    double shelfLowpassState = 0.0;   // low-pass inside the feedback shelf, [-16, 16]
    double dcBlockLowpassState = 0.0; // low-pass of the DC blocker, [-16, 16]
};

// One channel of the zero-delay-feedback virtual-analogue filter: an input coupling high-pass, two
// cascaded two-pole OTA sections inside a tanh-limited resonance loop, output compression, an optional
// class-A VCA stage and a soft clip, all solved per sample by bounded Newton iterations. The owner
// writes vcaGain and modelType before every call. A plain object: no allocation, no virtual call.
struct VaCoreFilter
{
    // Component tolerance of the two channels of the dual filter chip (the right one is the wider).
    static constexpr double leftChannelTolerance = 0.08;
    static constexpr double rightChannelTolerance = 0.16;

    // OTA transfer scale of the section integrators: current = 1.4 * tanh (v / 1.4).
    static constexpr double otaOutputScale = 1.4;
    static constexpr double otaInputScale = 0.7142857142857143;

    // Seed of the section models' noise generator; the same in every filter, so both channels draw the
    // same sequence.
    static constexpr std::uint64_t noiseSeed = 0x9E3779B97F4A7C15ull;

    double ladderStates[4] = {};
    double wideRailLadderStates[4] = {};
    double cascadeStates[4] = {};
    double sectionStates[4] = {}; // section-1 lag, section-1 integrator, section-2 lag, section-2 integrator
    double fourPoleIntegratorStates[4] = {};
    double fourPoleNodeVoltages[4] = {};
    double fourPoleDcBlockers[4] = {};
    double diodeLoopStates[2] = {};
    double diodeLoopVoltages[2] = {};
    double sectionOutputs[2] = {}; // last outputs of sections 1 and 2: start of the next resonance solve
    double ladderFeedbackLowpassState = 0.0;
    double ladderOutputLowpassState = 0.0;
    double wideRailDcBlockState = 0.0;
    double couplingState = 0.0; // input coupling high-pass
    double cascadeFeedbackLowpassState = 0.0;
    double cascadeDcBlockState = 0.0;
    double ladderLastOutput = 0.0;
    double wideRailLastOutput = 0.0;
    double cascadeLastOutput = 0.0;
    OtaSectionState inputSectionState;
    OtaSectionState mainSectionState;
    double vcaOutputFilterStates[3] = {};
    double trackingLowpassState = 0.0;
    double inputSectionCutoffHz = 16.0;
    double inputSectionResonance = 0.0;
    bool noiseEnabled = true;
    std::uint64_t noiseState = noiseSeed; // not cleared by reset: the noise sequence runs on
    std::uint64_t sampleCounter = 0;
    double tolerance = leftChannelTolerance;
    double vcaGain = 1.0; // class-A VCA gain, 0 to 1.35, written by the owner every sample
    VaModelType modelType = VaModelType::tanhLadder;
    bool modelVariant = false; // alternative compensation corner of otaCascade and otaCascadeAcCoupled

    // One sample: the driven input, the modulated cutoff, resonance 0 to 1, the working sample rate and
    // the slow drift phase in radians. Non-finite settings fall back to fixed values; a non-finite result
    // resets the filter and gives 0.
    double processSample (double input, double cutoffHz, double resonance, double sampleRate, double driftPhase);

    // Both channels of the stereo core in one pass. While both filters run a dual-biquad model their
    // resonance loops advance as the two lanes of one computation; any other model type runs processSample
    // per filter. input, cutoffHz and resonance hold the left and right values; out receives the two outputs.
    // With lanes::ShippedMaths (the stereo core's choice) each filter ends where its own processSample would,
    // up to rounding; with lanes::ExactMaths bit for bit.
    template <typename Maths>
    static void processSamplePair (VaCoreFilter& left, VaCoreFilter& right, const double (&input)[2],
                                   const double (&cutoffHz)[2], const double (&resonance)[2], double sampleRate,
                                   double driftPhase, double (&out)[2]);

    // A sample's settings as every model takes them: the working rate, then input, cutoff (compensated for
    // the model type), resonance and tolerance with their limits and fallbacks applied.
    struct SampleSettings
    {
        double sampleRate = 48000.0;
        double input = 0.0;
        double cutoffHz = 1000.0;
        double resonance = 0.0;
        double scaledTolerance = 0.0;
    };
    SampleSettings settleSample (double input, double cutoffHz, double resonance, double sampleRate) const;

    // Clears every state of every model type; settings, tolerance and the noise generator stay.
    void reset();

    // The cutoff that a model type is tuned with, bending high cutoffs towards the model's corner.
    static double compensateCutoff (VaModelType modelType, double cutoffHz, bool modelVariant);

    // Dual-biquad model (model types 6, 7, 8) on prepared values; tolerance is already scaled.
    double processDualBiquad (double input, double resonance, double cutoffHz, double sampleRate, double tolerance,
                              double driftPhase, bool vcaStage);

    // Solves one two-pole section (lag stage into a tanh-limited integrating OTA) for one sample.
    // sectionSlope is the derivative of sectionOutput with respect to the input.
    static void solveBiquadSection (double input, double lagCoeff, double integratorCoeff, double lagState,
                                    double integratorState, double& lagOutput, double& sectionOutput,
                                    double& sectionSlope);
};
