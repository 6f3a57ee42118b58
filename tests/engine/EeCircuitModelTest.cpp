/*
 * Checks the shared circuit table from getEeCircuitModel() and its three mappings:
 * cutoffToTransconductance, resonanceToBiasCurrent and responseDb. The table is one process-wide
 * instance: one test races two threads on its first use, and another pins every stored double by
 * offset and exact value. The mapping tests feed ordinary, clamped and non-finite inputs and
 * compare against recorded figures with stated tolerances. The response tests also bound the
 * resonance peak over a swept grid.
 */
#include "EeCircuitModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <thread>

namespace
{
// Non-finite inputs for the mapping tests; each mapping is expected to pass NaN through or floor
// it, never to throw.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Returns a const reference, so no test can change the shared table that the other tests read.
const EeCircuitModel& model()
{
    return getEeCircuitModel();
}
} // namespace

// Two threads race on the first use of the shared table; exits with 0 when both saw the same,
// complete table.
[[noreturn]] static void raceOnFirstUseAndExit()
{
    // Start flag: both threads spin on it, so their first calls to getEeCircuitModel() overlap as
    // closely as the scheduler allows.
    std::atomic<bool> go{false};
    const EeCircuitModel* seen[2] = {nullptr, nullptr};
    bool complete[2] = {false, false};
    // Each racer records the address it got and whether the table was fully built when it looked.
    // Each writes only its own slot, so the two threads share no writes.
    const auto racer = [&] (int i)
    {
        while (!go.load (std::memory_order_acquire))
        {
        }
        const EeCircuitModel& m = getEeCircuitModel();
        // A default-constructed table holds the values a finished shared table must match byte for
        // byte.
        const EeCircuitModel reference{};
        seen[i] = &m;
        // The three spot checks pin known values, so matching the reference alone is not enough if
        // the reference itself were wrong.
        complete[i] = std::memcmp (&m, &reference, sizeof (EeCircuitModel)) == 0 && m.inputScale == 1.39 &&
                      m.referenceVoltageCopy == -6.8 && m.outputGain == 1.0 / 0.54;
    };
    std::thread a (racer, 0);
    std::thread b (racer, 1);
    // The release store pairs with the acquire load in the spin loop.
    go.store (true, std::memory_order_release);
    a.join();
    b.join();
    // The exit code is the verdict: 0 only if both threads got the same address, that address is
    // the one a later call returns, and both saw a complete table.
    std::exit (seen[0] == seen[1] && seen[0] == &getEeCircuitModel() && complete[0] && complete[1] ? 0 : 1);
}

// The race must be the first use of the table in its process. A threadsafe death test re-runs this
// binary with only this test selected and runs the race there, so that holds whatever other tests have
// already used the table in this process.
TEST (EeCircuitModelDeathTest, TwoThreadsRacingOnFirstUseBothGetTheCompleteTable)
{
    // The threadsafe style makes the child re-execute the test binary instead of forking, so the
    // child's table has not been touched yet.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (raceOnFirstUseAndExit(), ::testing::ExitedWithCode (0), "");
}

TEST (EeCircuitModel, SharedInstanceHoldsTheCircuitValuesInDeclaredOrder)
{
    const EeCircuitModel& m = model();
    EXPECT_EQ (&m, &getEeCircuitModel());
    // 45 doubles with no padding or other members is what lets the offset walk below cover the
    // whole object.
    ASSERT_EQ (sizeof (EeCircuitModel), 45 * sizeof (double)); // 45 values, nothing else

    struct Field
    {
        std::size_t offset;
        double value;
    };
// Pairs each member's offset with its expected value. It is undefined right after the table so the
// name does not leak into later code.
#define QRV7_FIELD(name, value)                                                                                        \
    Field                                                                                                              \
    {                                                                                                                  \
        offsetof (EeCircuitModel, name), value                                                                         \
    }
    // Listed in declaration order. The last seven entries are derived values, stored to the last
    // digit.
    const Field fields[] = {
        QRV7_FIELD (positiveSupply, 15),
        QRV7_FIELD (negativeSupply, -15),
        QRV7_FIELD (temperature, 300.15),
        QRV7_FIELD (inputResistor, 15000),
        QRV7_FIELD (section1ShuntResistor, 900),
        QRV7_FIELD (section1FeedbackResistor, 8100),
        QRV7_FIELD (section2InputResistor, 8100),
        QRV7_FIELD (section2FeedbackResistor, 8100),
        QRV7_FIELD (section2ShuntResistor, 900),
        QRV7_FIELD (section1LagCapacitor, 1e-8),
        QRV7_FIELD (section1IntegratorCapacitor, 3.3e-9),
        QRV7_FIELD (section2LagCapacitor, 1e-8),
        QRV7_FIELD (section2IntegratorCapacitor, 6.8e-10),
        QRV7_FIELD (couplingCapacitor, 1e-5),
        QRV7_FIELD (couplingResistor, 100000),
        QRV7_FIELD (auxiliaryResistor, 56000),
        QRV7_FIELD (referenceLoadResistor, 1000),
        QRV7_FIELD (referenceFeedResistor, 1200),
        QRV7_FIELD (referenceVoltage, -6.8),
        QRV7_FIELD (resonanceResistorA, 22000),
        QRV7_FIELD (resonanceResistorB, 1800),
        QRV7_FIELD (resonanceControlSpan, 5.34),
        QRV7_FIELD (vcaInputSeriesResistor, 10000),
        QRV7_FIELD (vcaInputShuntResistor, 910),
        QRV7_FIELD (vcaControlResistorA, 10000),
        QRV7_FIELD (vcaControlResistorB, 450),
        QRV7_FIELD (vcaOutputResistor, 5652),
        QRV7_FIELD (vcaOutputCapacitor, 5e-11),
        QRV7_FIELD (transconductancePerKilohertz, 9.018e-5),
        QRV7_FIELD (transconductanceLimit, 0.0024),
        QRV7_FIELD (auxiliaryConstant, 19.3),
        QRV7_FIELD (otaLinearRange, 0.105),
        QRV7_FIELD (resonanceOtaLinearRange, 0.392),
        QRV7_FIELD (resonanceOtaGain, 2.5487),
        QRV7_FIELD (resonanceTapWeight, 2.0 / 3.0),
        QRV7_FIELD (vcaLinearRange, 0.1224),
        QRV7_FIELD (vcaOtaGain, 8.17),
        QRV7_FIELD (otaAsymmetryCurrent, 0.00075),
        QRV7_FIELD (inputScale, 1.39),
        QRV7_FIELD (section1NodeConductance, 0.0013012345679012346),
        QRV7_FIELD (section2NodeConductance, 0.0013580246913580246),
        QRV7_FIELD (vcaInputDivider, 0.08340971585701192),
        QRV7_FIELD (outputGain, 1.8518518518518516),
        QRV7_FIELD (referenceDerivedVoltage, 6.833333333333333),
        QRV7_FIELD (referenceVoltageCopy, -6.8),
    };
#undef QRV7_FIELD
    // Guards against a member being added to the struct without being added to this list.
    ASSERT_EQ (std::size (fields), 45u);
    for (std::size_t i = 0; i < std::size (fields); ++i)
    {
        SCOPED_TRACE (i);
        // Field i must sit at i doubles from the start. A reordered declaration fails here even if
        // every value is right.
        EXPECT_EQ (fields[i].offset, i * sizeof (double)); // declared order
        double stored;
        // memcpy reads the double at a raw offset without aliasing an unrelated pointer type.
        std::memcpy (&stored, reinterpret_cast<const char*> (&m) + fields[i].offset, sizeof (double));
        EXPECT_EQ (stored, fields[i].value); // exact, derived values included
    }

    // The section-2 node divides by exactly 11, and the output gain is 1/0.54, one ulp below 15000/8100.
    EXPECT_EQ (m.section2InputResistor * m.section2NodeConductance, 11.0);
    // The two expressions differ by one ulp, so this catches outputGain being recomputed as
    // 15000/8100 instead of 1/0.54.
    EXPECT_NE (m.outputGain, 15000.0 / 8100.0);
}

TEST (EeCircuitModel, CutoffToTransconductanceIsProportionalThenSoftLimited)
{
    struct Case
    {
        double cutoffHz, expectedSiemens, relTol;
    };
    // The expected values show the clamps. Inputs of 5, 1 and -100 Hz all give 4.509e-7 S, which
    // is 9.018e-5 S per kHz times 0.005 kHz, so cutoff is clamped up to 5 Hz. Inputs of 64000 Hz,
    // 1e9 and infinity all give the same 0.00238 S, so cutoff is clamped down to 64 kHz before the
    // soft limit. At 1000 Hz the result is just under 9.018e-5 S, because the soft limit already
    // bends the line slightly.
    const Case cases[] = {
        {5.0, 4.50900e-7, 1e-5},         {1.0, 4.50900e-7, 1e-5},        {-100.0, 4.50900e-7, 1e-5},
        {1000.0, 9.01799551e-5, 1e-8},   {64000.0, 0.00238238740, 1e-8}, {1e9, 0.00238238740, 1e-8},
        {infinity, 0.00238238740, 1e-8},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.cutoffHz);
        EXPECT_NEAR (model().cutoffToTransconductance (c.cutoffHz), c.expectedSiemens, c.expectedSiemens * c.relTol);
    }
    // Effective cutoff at the upper clamp.
    const double fe = 1000.0 * model().cutoffToTransconductance (64000.0) / model().transconductancePerKilohertz;
    EXPECT_NEAR (fe, 26418.13, 0.01);
    EXPECT_TRUE (std::isnan (model().cutoffToTransconductance (notANumber)));
}

TEST (EeCircuitModel, ResonanceToBiasCurrentHasAThresholdNearZeroPointOneOneSeven)
{
    struct Case
    {
        double resonance, expectedAmperes;
    };
    // Resonance up to 0.11704 gives zero current, and 0.118 gives some. Values 1.0 and 5.0 give
    // the same current, so resonance is capped at 1.
    const Case cases[] = {
        {-1.0, 0.0}, {0.0, 0.0}, {0.117, 0.0}, {0.11704, 0.0}, {1.0, 0.000198109243697479}, {5.0, 0.000198109243697479},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.resonance);
        EXPECT_DOUBLE_EQ (model().resonanceToBiasCurrent (c.resonance), c.expectedAmperes);
    }
    EXPECT_GT (model().resonanceToBiasCurrent (0.118), 0.0);
    EXPECT_TRUE (std::isnan (model().resonanceToBiasCurrent (notANumber)));
}

TEST (EeCircuitModel, ResponseDbMatchesTheCircuitsKnownFigures)
{
    struct Case
    {
        double frequencyHz, resonance;
        bool vcaIn;
        double expectedDb, tolDb;
    };
    // Cutoff 1000 Hz throughout. Figures given to two decimals are held to 0.01 dB, to one decimal to 0.05 dB.
    const Case cases[] = {
        {20.0, 0.0, false, 0.00, 0.01},     {100.0, 0.0, false, -0.09, 0.01},     {1000.0, 0.0, false, -6.33, 0.01},
        {20000.0, 0.0, false, -99.8, 0.05}, {20.0, 0.75, false, -5.9, 0.05},      {100.0, 0.75, false, -5.85, 0.01},
        {1000.0, 0.75, false, 15.6, 0.05},  {20000.0, 0.75, false, -99.83, 0.01}, {20.0, 0.25, false, -1.62, 0.01},
        {20.0, 0.25, true, -1.76, 0.01},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message()
                      << c.frequencyHz << " Hz, resonance " << c.resonance << ", vcaIn " << c.vcaIn);
        // Cutoff is fixed at 1000 Hz. Each case varies frequency, resonance and whether the
        // amplifier path is in.
        EXPECT_NEAR (model().responseDb (c.frequencyHz, 1000.0, c.resonance, c.vcaIn), c.expectedDb, c.tolDb);
    }
    // The amplifier path sits 0.14 dB below the direct output at low frequencies.
    EXPECT_NEAR (model().responseDb (20.0, 1000.0, 0.25, false) - model().responseDb (20.0, 1000.0, 0.25, true), 0.14,
                 0.005);
}

TEST (EeCircuitModel, ResponseDbClampsFrequencyAndFloorsAtMinus160)
{
    const EeCircuitModel& m = model();
    // Reference value: every frequency at or below 1 Hz, or non-finite on the low side, must give
    // exactly this.
    const double at1Hz = m.responseDb (1.0, 1000.0, 0.5, false);
    for (double f : {0.5, 0.0, -20.0, notANumber, -infinity})
        EXPECT_EQ (m.responseDb (f, 1000.0, 0.5, false), at1Hz) << f;

    // A NaN cutoff or resonance does not propagate into the result; the response drops to the -160
    // dB floor.
    EXPECT_EQ (m.responseDb (1000.0, notANumber, 0.5, false), -160.0);
    EXPECT_EQ (m.responseDb (1000.0, notANumber, 0.5, true), -160.0);
    EXPECT_EQ (m.responseDb (1000.0, 1000.0, notANumber, false), -160.0);
    // A cutoff of 5 Hz read at 1 GHz would fall far below -160 dB, so this checks the floor is a
    // clamp and not just a typical value.
    EXPECT_EQ (m.responseDb (1e9, 5.0, 0.0, true), -160.0); // far above a low cutoff: floored, never below
    EXPECT_EQ (m.responseDb (infinity, 1000.0, 0.0, false), -160.0);

    // Below the resonance threshold the curve is that of resonance 0.
    for (double f : {20.0, 900.0, 1000.0, 5000.0})
        EXPECT_EQ (m.responseDb (f, 1000.0, 0.11, false), m.responseDb (f, 1000.0, 0.0, false)) << f;
}

TEST (EeCircuitModel, ResponsePeakIsBoundedAtEveryResonance)
{
    // The loop floor keeps the resonance peak finite and moderate, also around the oscillation threshold.
    for (int r = 0; r <= 100; ++r)
    {
        const double resonance = r / 100.0;
        double peak = -200.0;
        for (int i = 0; i <= 600; ++i)
        {
            // 601 log-spaced points from 100 Hz to 10 kHz (100 * 100^(i/600)), two decades centred
            // on the 1 kHz cutoff.
            const double f = 100.0 * std::pow (100.0, i / 600.0);
            const double db = model().responseDb (f, 1000.0, resonance, false);
            ASSERT_TRUE (std::isfinite (db));
            peak = std::max (peak, db);
        }
        // The bound is 25 dB for every resonance from 0 to 1 in steps of 0.01; at 0.75 the
        // recorded peak near cutoff is 15.6 dB.
        EXPECT_LT (peak, 25.0) << resonance;
    }
}
