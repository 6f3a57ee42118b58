#pragma once

#include "ParameterLayout.h"

#include <array>

// The 24 read-only factory programs. Each one sets 19 of the 21 parameters in plain units;
// "test" and "os" are never part of a program.
struct FactoryPreset
{
    const char* name;
    float cutL; // Hz
    float resL; // 0..1
    float cutR; // Hz
    float resR; // 0..1
    bool link;
    bool stereoinv;
    bool vcain;
    bool gatemode;
    float envdepth; // semitones
    float envsens;
    float envatt;   // ms
    float envrel;   // ms
    float lfodepth; // semitones
    float lforate;  // Hz
    int lfowave;    // LfoWave index
    float drive;    // linear gain
    float mix;      // 0..1
    float level;    // linear gain
    int engine;     // EngineMode index
};

constexpr int numFactoryPresets = 24;

// The position in the table is the program index.
extern const std::array<FactoryPreset, numFactoryPresets> factoryPresets;

// One parameter value of a program, as it is pushed into the parameter tree.
struct FactoryPresetValue
{
    const char* id;
    float value; // plain value; a switch is 0 or 1, a choice its index
};

constexpr int numFactoryPresetValues = 19;

// The program's 19 values in the order a program change sets them.
constexpr std::array<FactoryPresetValue, numFactoryPresetValues> getFactoryPresetValues (const FactoryPreset& p)
{
    const auto onOff = [] (bool on) { return on ? 1.0f : 0.0f; };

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
