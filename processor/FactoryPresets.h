/*
 * Holds the 24 factory programs as a compile-time table whose row position is the program number,
 * and turns one row into the (parameter id, plain value) pairs that a program change pushes into
 * the parameter tree. Rows store each setting in the parameter's plain units.
 * getFactoryPresetValues pairs every field with its ParameterIds constant, mapping booleans to 0
 * or 1 and enum indexes to floats. The processor's setCurrentProgram sets those pairs one after
 * another, and each value is snapped to its parameter's range.
 */
#pragma once

#include "ParameterLayout.h"

#include <array>

// The 24 read-only factory programs. Each one sets 19 of the 21 parameters in plain units;
// "test" and "os" are never part of a program.
struct FactoryPreset
{
    // Returned by getProgramName. Each name starts with its two-digit program number.
    const char* name;
    // The parameter spans 18 to 18500 Hz on a skewed range. A value outside it would be snapped
    // when set.
    float cutL; // Hz
    float resL; // 0..1
    float cutR; // Hz
    float resR; // 0..1
    // Stored as bool and pushed as 1 or 0. Unlinked programs such as 07 and 09 give the two
    // channels different cutoffs.
    bool link;
    bool stereoinv;
    bool vcain;
    bool gatemode;
    // Signed, within the parameter's -48 to 48. Program 08 uses -32.
    float envdepth; // semitones
    // A plain multiplier from 0 to 6, shown as "x". Programs 21 and 24 use 0.
    float envsens;
    float envatt;   // ms
    float envrel;   // ms
    float lfodepth; // semitones
    float lforate;  // Hz
    // Pushed as a float that the choice reads as an item index from 0 to 3. Programs 10 and 11 use
    // 1.
    int lfowave;    // LfoWave index
    // Within the parameter's 0.25 to 4 and shown in decibels, so 2.0 shows "+6.0 dB".
    float drive;    // linear gain
    // Shown as a percentage, so program 14's 0.52 shows "52 %".
    float mix;      // 0..1
    // Within 0 to 2. Program 23's 1.5 shows "+3.5 dB".
    float level;    // linear gain
    // A choice index from 0 to 3. Programs 22 and 23 use 2 and 3, and every other program uses 1.
    int engine;     // EngineMode index
};

// getNumPrograms returns this value, and both program-index checks compare against it. It also
// sizes the array, so fewer rows would leave trailing entries value-initialised with a null name,
// and more rows fail to compile.
constexpr int numFactoryPresets = 24;

// The position in the table is the program index.
// clang-format off
inline constexpr std::array<FactoryPreset, numFactoryPresets> factoryPresets { {
    // name, cutL, resL, cutR, resR, link, stereoinv, vcain, gatemode, envdepth, envsens, envatt, envrel,
    // lfodepth, lforate, lfowave, drive, mix, level, engine
    { "01 Init - 2045 Stereo VCF (EE)", 1000.0f, 0.25f, 1000.0f, 0.25f, true, false, false, false, 0.0f, 1.5f, 6.5f, 140.0f, 0.0f, 0.6f, 0, 1.0f, 1.0f, 1.0f, 1 },
    { "02 French Touch - 1997 Loop Filter", 380.0f, 0.68f, 380.0f, 0.68f, true, true, true, false, 28.0f, 2.3f, 4.5f, 165.0f, 4.5f, 0.28f, 0, 1.65f, 1.0f, 0.94f, 1 },
    { "03 Chemical Breakbeat VCA-IN Pump", 260.0f, 0.72f, 260.0f, 0.72f, true, false, true, false, 36.0f, 2.8f, 3.0f, 95.0f, 0.0f, 0.8f, 0, 2.15f, 1.0f, 0.9f, 1 },
    { "04 Link Invert Stereo Pan Swirl", 920.0f, 0.66f, 920.0f, 0.66f, true, true, false, false, 8.0f, 1.4f, 8.0f, 150.0f, 18.0f, 0.42f, 0, 1.35f, 1.0f, 0.95f, 1 },
    { "05 <75 Hz Clav & Bass Auto-Twang", 240.0f, 0.71f, 240.0f, 0.71f, true, false, false, false, 34.0f, 2.6f, 2.5f, 115.0f, 0.0f, 1.0f, 0, 1.7f, 1.0f, 0.92f, 1 },
    { "06 Slow LF442 Attack Brass Bloom", 290.0f, 0.62f, 290.0f, 0.62f, true, false, true, false, 30.0f, 2.5f, 185.0f, 420.0f, 0.0f, 0.5f, 0, 1.4f, 1.0f, 0.95f, 1 },
    { "07 Bristol Trip-Hop Class-A Glue", 780.0f, 0.44f, 815.0f, 0.46f, false, true, true, false, 14.0f, 1.85f, 12.0f, 260.0f, 2.5f, 0.19f, 0, 2.1f, 0.85f, 0.92f, 1 },
    { "08 Negative Sweep Ducking Sub", 2800.0f, 0.56f, 2800.0f, 0.56f, true, false, false, false, -32.0f, 2.4f, 4.0f, 180.0f, 0.0f, 0.6f, 0, 1.55f, 1.0f, 0.96f, 1 },
    { "09 Dual Unlinked Formant Stereo", 620.0f, 0.74f, 1480.0f, 0.72f, false, true, false, false, 16.0f, 1.95f, 6.0f, 140.0f, 6.0f, 0.33f, 0, 1.5f, 1.0f, 0.92f, 1 },
    { "10 Schmitt Gate Drum Trigger Chop", 420.0f, 0.66f, 420.0f, 0.66f, true, false, true, true, 28.0f, 2.4f, 2.2f, 78.0f, 0.0f, 1.0f, 1, 1.75f, 1.0f, 0.92f, 1 },
    { "11 Square Chopper Stereo Tremolo", 520.0f, 0.64f, 520.0f, 0.64f, true, true, true, false, 6.0f, 1.5f, 5.0f, 110.0f, 22.0f, 4.2f, 1, 1.65f, 1.0f, 0.92f, 1 },
    { "12 Rising Ramp Barberpole Sweep", 640.0f, 0.73f, 640.0f, 0.73f, true, true, false, false, 0.0f, 1.0f, 8.0f, 150.0f, 24.0f, 1.6f, 2, 1.4f, 1.0f, 0.92f, 1 },
    { "13 Falling Saw Percussive Stepper", 480.0f, 0.74f, 480.0f, 0.74f, true, false, true, false, 8.0f, 1.8f, 3.5f, 95.0f, 24.0f, 5.5f, 3, 1.6f, 1.0f, 0.92f, 1 },
    { "14 Parallel VCA-IN Drum Crush (52%)", 440.0f, 0.64f, 440.0f, 0.64f, true, false, true, false, 26.0f, 3.0f, 2.8f, 88.0f, 0.0f, 0.8f, 0, 2.9f, 0.52f, 0.96f, 1 },
    { "15 Liquid 2045 Biquad Pad Warmer", 1850.0f, 0.42f, 1850.0f, 0.42f, true, true, false, false, 6.0f, 1.2f, 45.0f, 380.0f, 9.0f, 0.16f, 0, 1.4f, 1.0f, 0.98f, 1 },
    { "16 Guitar Funk Envelope Snap", 340.0f, 0.73f, 340.0f, 0.73f, true, false, false, false, 32.0f, 2.9f, 2.4f, 92.0f, 0.0f, 0.8f, 0, 1.35f, 1.0f, 0.94f, 1 },
    { "17 Cinema - Stereo 2045 Horizon", 520.0f, 0.84f, 520.0f, 0.84f, true, true, false, false, 0.0f, 1.0f, 10.0f, 200.0f, 20.0f, 0.24f, 0, 1.25f, 1.0f, 0.86f, 1 },
    { "18 Cinema - -6 dB Bass Retention", 145.0f, 0.74f, 150.0f, 0.74f, false, true, true, false, 18.0f, 2.5f, 24.0f, 520.0f, 3.0f, 0.12f, 0, 2.4f, 1.0f, 0.88f, 1 },
    { "19 Rhodes Anti-Phase Silk Veil", 1250.0f, 0.54f, 1250.0f, 0.54f, true, true, true, false, 12.0f, 1.6f, 18.0f, 280.0f, 11.0f, 0.55f, 0, 1.25f, 0.78f, 0.98f, 1 },
    { "20 Techno Master Bus Filter Sweep", 4200.0f, 0.48f, 4200.0f, 0.48f, true, false, false, false, 6.0f, 1.4f, 5.0f, 130.0f, 0.0f, 0.5f, 0, 1.3f, 1.0f, 0.98f, 1 },
    { "21 Pure 2045 Self-Osc Sine Pair", 440.0f, 0.92f, 442.0f, 0.92f, false, false, false, false, 0.0f, 0.0f, 10.0f, 200.0f, 0.0f, 0.5f, 0, 1.0f, 1.0f, 0.82f, 1 },
    { "22 Lab - 2045 VA|EE Split (L/R)", 1000.0f, 0.72f, 1000.0f, 0.72f, true, false, true, false, 28.0f, 2.4f, 5.0f, 140.0f, 0.0f, 0.8f, 0, 1.85f, 1.0f, 0.94f, 2 },
    { "23 Lab - Solo Silicon Residual (DLT)", 1000.0f, 0.72f, 1000.0f, 0.72f, true, false, true, false, 28.0f, 2.4f, 5.0f, 140.0f, 0.0f, 0.8f, 0, 2.2f, 1.0f, 1.5f, 3 },
    { "24 Lab - Hardware Bench Match Init", 1000.0f, 0.0f, 1000.0f, 0.0f, true, false, false, false, 0.0f, 0.0f, 6.5f, 140.0f, 0.0f, 0.6f, 0, 1.0f, 1.0f, 1.0f, 1 },
} };
// clang-format on

// One parameter value of a program, as it is pushed into the parameter tree.
struct FactoryPresetValue
{
    // One of the ParameterIds constants. setParameterValue skips an id the tree does not hold.
    const char* id;
    // A plain value that convertTo0to1 maps into the parameter's range before the host is told.
    float value; // plain value; a switch is 0 or 1, a choice its index
};

// The 21 parameters minus "test" and "os". It must equal the number of entries
// getFactoryPresetValues lists.
constexpr int numFactoryPresetValues = 19;

// The program's 19 values in the order a program change sets them.
constexpr std::array<FactoryPresetValue, numFactoryPresetValues> getFactoryPresetValues (const FactoryPreset& p)
{
    // Switches are float parameters to the tree only through this mapping: true becomes 1 and
    // false becomes 0.
    const auto onOff = [] (bool on) { return on ? 1.0f : 0.0f; };

    // The order follows the struct, not the parameter table's host order. Because each value is a
    // separate host-notified change, the cutoffs and resonances are already set when link changes,
    // and engine changes last.
    return {{{ParameterIds::cutL, p.cutL},
             {ParameterIds::resL, p.resL},
             {ParameterIds::cutR, p.cutR},
             {ParameterIds::resR, p.resR},
             {ParameterIds::link, onOff (p.link)},
             {ParameterIds::stereoinv, onOff (p.stereoinv)},
             {ParameterIds::vcain, onOff (p.vcain)},
             {ParameterIds::gatemode, onOff (p.gatemode)},
             {ParameterIds::envdepth, p.envdepth},
             {ParameterIds::envsens, p.envsens},
             {ParameterIds::envatt, p.envatt},
             {ParameterIds::envrel, p.envrel},
             {ParameterIds::lfodepth, p.lfodepth},
             {ParameterIds::lforate, p.lforate},
             {ParameterIds::lfowave, static_cast<float> (p.lfowave)},
             {ParameterIds::drive, p.drive},
             {ParameterIds::mix, p.mix},
             {ParameterIds::level, p.level},
             {ParameterIds::engine, static_cast<float> (p.engine)}}};
}
