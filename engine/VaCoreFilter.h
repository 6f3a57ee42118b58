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

// Feedback gain of the four-stage loop models for a resonance 0 to 1, by the model's law: 0 for the tanh
// ladder, 1 (and 5) for the OTA cascade, 4 for the wide-rail ladder, any other for the AC-coupled cascade.
double resonanceLaw (std::int32_t law, double resonance);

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
    // The same with the maths of a solve (SolveMaths.h); lanes::ExactMaths gives settleSample.
    template <typename Maths>
    SampleSettings settleSampleWith (double input, double cutoffHz, double resonance, double sampleRate) const;

    // Clears every state of every model type; settings, tolerance and the noise generator stay.
    void reset();

    // The cutoff that a model type is tuned with, bending high cutoffs towards the model's corner.
    static double compensateCutoff (VaModelType modelType, double cutoffHz, bool modelVariant);
    // The same with the maths of a solve (SolveMaths.h); lanes::ExactMaths gives compensateCutoff.
    template <typename Maths>
    static double compensateCutoffWith (VaModelType modelType, double cutoffHz, bool modelVariant);

    // Per-sample constants of a four-stage feedback loop (model types 0, 1, 2, 4, 5): the stage coefficients
    // and what the model's input, feedback and output filters need. Each model reads the fields it uses.
    struct FourStageLoop
    {
        double stageCoeffs[4] = {};
        double feedbackGain = 0.0;         // k, by the model's resonance law
        double inputGain = 0.0;            // OTA cascade input stage: 0.212, or 0.28 AC-coupled
        double feedbackLowpassCoeff = 0.0; // one-pole low-pass inside the feedback shelf
        double shelf = 0.0;                // lift of the fed-back signal above the shelf's corner
        double outputCoeff = 0.0;          // output low-pass or DC blocker
        double stageOffset = 0.0;          // ladder stage offset voltage
        double asymmetries[4] = {};        // OTA cascade: charge/discharge current-limit asymmetry per stage
        bool acCoupled = false;
    };

    // One evaluation of a four-stage loop at a trial output value.
    struct FourStageEvaluation
    {
        double output = 0.0;
        double slope = 0.0; // derivative of output with respect to the trial value
        double stageValues[4] = {};
        double feedbackLowpass = 0.0; // value of the low-pass inside the feedback shelf
        double outputFilter = 0.0;    // value of the output low-pass or DC blocker
    };

    // Four-stage loop models on prepared values. Each solves for the output that, fed back, reproduces
    // itself, then moves its own states. stageCoeffs are the pre-warped stage coefficients.
    double processTanhLadder (double input, double resonance, const double (&stageCoeffs)[4], double sampleRate);
    double processTanhLadderWideRail (double input, double resonance, const double (&stageCoeffs)[4],
                                      double sampleRate);
    double processOtaCascade (double input, double resonance, const double (&stageCoeffs)[4], double sampleRate,
                              bool acCoupled);

    // The per-sample constants of each four-stage model.
    FourStageLoop tanhLadderLoop (double resonance, const double (&stageCoeffs)[4], double sampleRate) const;
    FourStageLoop tanhLadderWideRailLoop (double resonance, const double (&stageCoeffs)[4], double sampleRate) const;
    FourStageLoop otaCascadeLoop (double resonance, const double (&stageCoeffs)[4], double sampleRate,
                                  bool acCoupled) const;

    // The models' outputs for a trial output value fed back; they read the states and never write them.
    FourStageEvaluation evaluateTanhLadder (double trial, double input, const FourStageLoop& loop) const;
    FourStageEvaluation evaluateTanhLadderWideRail (double trial, double input, const FourStageLoop& loop) const;
    FourStageEvaluation evaluateOtaCascade (double trial, double input, const FourStageLoop& loop) const;

    // Diode-damped loop model (model type 3) on prepared values; tolerance is already scaled.
    double processDiodeDampedLoop (double input, double resonance, double cutoffHz, double sampleRate, double tolerance,
                                   double driftPhase);

    // Dual-biquad model (model types 6, 7, 8) on prepared values; tolerance is already scaled.
    double processDualBiquad (double input, double resonance, double cutoffHz, double sampleRate, double tolerance,
                              double driftPhase, bool vcaStage);
    // The same for both channels of the stereo core, their resonance loops as the two lanes of one solve,
    // on settled settings; each filter's vcaGain and modelType choose its VCA stage. The results are not
    // yet checked for finiteness.
    template <typename Maths>
    static void processDualBiquadPair (VaCoreFilter& left, VaCoreFilter& right, const SampleSettings (&settings)[2],
                                       double driftPhase, double (&out)[2]);

    // Solves one two-pole section (lag stage into a tanh-limited integrating OTA) for one sample.
    // sectionSlope is the derivative of sectionOutput with respect to the input.
    static void solveBiquadSection (double input, double lagCoeff, double integratorCoeff, double lagState,
                                    double integratorState, double& lagOutput, double& sectionOutput,
                                    double& sectionSlope);

    // OTA section models (model types 9, 10, 11) on prepared values: a 16 Hz input section that
    // high-passes the input, the resonant main section at the cutoff, and the type's output stage.
    double processOtaSectionPair (double input, double resonance, double cutoffHz, double sampleRate, double tolerance,
                                  double driftPhase);

    // One sample of one two-integrator OTA section with its diode clamp, output filters and feedback
    // shelf; works only on the given state. noiseIn is a voltage, noiseOut an OTA current noise.
    static double processOtaSection (double sectionInput, double cutoffHz, double resonance, double sampleRate,
                                     bool isInputSection, bool scaled, double trimA, double trimB, double gainRatio,
                                     OtaSectionState& state, double noiseIn, double noiseOut);

    // One standard normal sample (Box-Muller, cosine branch); advances noiseState.
    double nextGaussianNoise();

    // Four-pole OTA model (model types 12, 13, 14) on prepared values: the 16 Hz input section, a DC
    // blocker, the resonant main section at the cutoff, a second DC blocker and the output saturation.
    double processOtaFourPole (double input, double resonance, double cutoffHz, double sampleRate, double tolerance,
                               double driftPhase);
};

// Output ratio of the resonance potentiometer network for a wiper position 0 to 1 (0 up to about 0.5495).
double potTaper (double position);
