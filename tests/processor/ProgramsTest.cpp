/*
 * Checks the processor's factory programs as a host sees them: how many there are, their names,
 * the values each one sets, and what a program change reports. HostRecorder listens to a processor
 * for the span of a scope. For each parameter change it records the parameter's id and the program
 * index current at that moment, and it counts gesture begins. Tests compare stored values with the
 * factory preset tables through parameterValue, using a tolerance that grows with the size of the
 * value. allValues snapshots every parameter in host order, so a whole state can be compared
 * before and after.
 */
#include "FactoryPresets.h"
#include "ProcessorTestHelpers.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace
{
// Records what the processor tells its host.
struct HostRecorder : juce::AudioProcessorListener
{
    // Registers in the constructor and unregisters in the destructor, so a recorder must not
    // outlive its processor; each test scope makes a new one so the records start empty.
    explicit HostRecorder (Qrv7AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
    {
        changedIds.push_back (parameterId (index));
        // The program is read inside the callback, which shows whether the new index was already
        // current when each value was pushed.
        programSeenAtChange.push_back (processor.getCurrentProgram());
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }

    std::string parameterId (int index) const
    {
        // A parameter without an id is recorded as an empty string instead of failing the cast.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]);
        return withId != nullptr ? withId->paramID.toStdString() : std::string();
    }

    Qrv7AudioProcessor& processor;
    std::vector<std::string> changedIds;
    std::vector<int> programSeenAtChange;
    int gestures = 0;
};

// Tolerance of a plain value after the trip through the normalised range (skewed ranges round).
float roundTripTolerance (float value)
{
    // The tolerance is relative to the value, with a floor of 1: 815 gets 0.0163, while 0.5 and 0
    // both get 2e-5.
    return 2.0e-5f * std::max (1.0f, std::abs (value));
}

std::vector<float> allValues (const Qrv7AudioProcessor& p)
{
    std::vector<float> values;
    for (auto* id : ParameterIds::hostOrder)
        values.push_back (parameterValue (p, id));
    return values;
}
} // namespace

TEST (FactoryPrograms, HostSeesTwentyFourNamedPrograms)
{
    Qrv7AudioProcessor p;
    ASSERT_EQ (p.getNumPrograms(), 24);

    std::set<std::string> names;
    for (int i = 0; i < p.getNumPrograms(); ++i)
    {
        const auto name = p.getProgramName (i);
        EXPECT_TRUE (name.isNotEmpty()) << i; // hosts and validators reject an empty program name
        // Programs are numbered from 01: index 0 must start "01", index 8 "09", index 9 "10".
        EXPECT_EQ (name.toStdString().substr (0, 2), (i < 9 ? "0" : "") + std::to_string (i + 1)) << name;
        names.insert (name.toStdString());
    }
    // Twenty-four distinct names in the set show that no two programs share a name.
    EXPECT_EQ (names.size(), 24u);

    EXPECT_EQ (p.getProgramName (0), "01 Init - 2045 Stereo VCF (EE)");
    EXPECT_EQ (p.getProgramName (21), "22 Lab - 2045 VA|EE Split (L/R)");
    EXPECT_EQ (p.getProgramName (23), "24 Lab - Hardware Bench Match Init");

    // Out-of-range indices, including the int limits, must give an empty name rather than reading
    // past the table.
    for (int outside : {-1, 24, INT_MIN, INT_MAX})
        EXPECT_TRUE (p.getProgramName (outside).isEmpty()) << outside;

    // A host's rename is ignored, so the factory name stays.
    p.changeProgramName (3, "Renamed");
    EXPECT_EQ (p.getProgramName (3), "04 Link Invert Stereo Pan Swirl");
}

TEST (FactoryPrograms, EveryProgramSetsItsValuesAndLeavesTestAndOversampling)
{
    Qrv7AudioProcessor p;
    // These two values are checked after every program below; a program must set neither of them.
    setParameter (p, ParameterIds::test, 0.5f);
    setParameter (p, ParameterIds::os, 0.0f);

    for (int index = 0; index < numFactoryPresets; ++index)
    {
        SCOPED_TRACE (factoryPresets[static_cast<size_t> (index)].name);
        p.setCurrentProgram (index);
        EXPECT_EQ (p.getCurrentProgram(), index);

        for (const auto& v : getFactoryPresetValues (factoryPresets[static_cast<size_t> (index)]))
        {
            // Every stored value lies inside its range, so it reads back as stored.
            const auto range = p.apvts.getParameter (v.id)->getNormalisableRange();
            EXPECT_GE (v.value, range.start) << v.id;
            EXPECT_LE (v.value, range.end) << v.id;
            // A stored value inside its range must read back within the skew rounding tolerance.
            EXPECT_NEAR (parameterValue (p, v.id), v.value, roundTripTolerance (v.value)) << v.id;
        }

        EXPECT_EQ (parameterValue (p, ParameterIds::test), 0.5f);
        EXPECT_EQ (parameterValue (p, ParameterIds::os), 0.0f);
    }
}

TEST (FactoryPrograms, FirstProgramIsTheDefaultsAndLastDiffersOnlyInResonanceAndSensitivity)
{
    Qrv7AudioProcessor fresh;
    for (const auto& v : getFactoryPresetValues (factoryPresets[0]))
        EXPECT_NEAR (parameterValue (fresh, v.id), v.value, roundTripTolerance (v.value)) << v.id;

    const auto first = getFactoryPresetValues (factoryPresets[0]);
    const auto last = getFactoryPresetValues (factoryPresets[23]);
    for (size_t i = 0; i < first.size(); ++i)
    {
        const std::string id = first[i].id;
        // The last program must zero both resonances and the envelope sensitivity; every other
        // value must equal program 0's exactly.
        if (id == "resL" || id == "resR" || id == "envsens")
            EXPECT_EQ (last[i].value, 0.0f) << id;
        else
            EXPECT_EQ (last[i].value, first[i].value) << id;
    }
}

TEST (FactoryPrograms, ProgramsSelectTheirSwitchesAndChoices)
{
    Qrv7AudioProcessor p;

    p.setCurrentProgram (6);
    EXPECT_NEAR (parameterValue (p, ParameterIds::cutR), 815.0f, roundTripTolerance (815.0f));
    EXPECT_NEAR (parameterValue (p, ParameterIds::cutL), 780.0f, roundTripTolerance (780.0f));
    EXPECT_EQ (parameterValue (p, ParameterIds::link), 0.0f);

    p.setCurrentProgram (12);
    EXPECT_EQ (p.apvts.getParameter (ParameterIds::lfowave)->getCurrentValueAsText(), "Saw (-)");
    EXPECT_EQ (p.apvts.getParameter (ParameterIds::engine)->getCurrentValueAsText(), "EE Physical (MNA)");

    p.setCurrentProgram (21);
    EXPECT_EQ (p.apvts.getParameter (ParameterIds::engine)->getCurrentValueAsText(), "Split L/R (VA | EE)");

    p.setCurrentProgram (22);
    EXPECT_EQ (p.apvts.getParameter (ParameterIds::engine)->getCurrentValueAsText(), "Delta (EE - VA)");

    p.setCurrentProgram (9);
    // Choice parameters are compared as plain indices here: program 9 selects index 1 of both
    // gatemode and lfowave.
    EXPECT_EQ (parameterValue (p, ParameterIds::gatemode), 1.0f);
    EXPECT_EQ (parameterValue (p, ParameterIds::lfowave), 1.0f);
}

TEST (FactoryPrograms, IndexOutsideTheProgramsChangesNothing)
{
    Qrv7AudioProcessor p;
    p.setCurrentProgram (3);
    setParameter (p, ParameterIds::cutL, 2500.0f); // edited after the program was chosen
    const auto before = allValues (p);

    HostRecorder host (p);
    // The int limits are included so that no conversion or wrap can land on a valid index.
    for (int outside : {-1, 24, 25, INT_MIN, INT_MAX})
        p.setCurrentProgram (outside);

    EXPECT_TRUE (host.changedIds.empty());
    EXPECT_EQ (p.getCurrentProgram(), 3); // still names the program chosen last, edits or not
    EXPECT_EQ (allValues (p), before);
}

TEST (FactoryPrograms, SelectingNotifiesTheHostOfAllNineteenWithoutGesture)
{
    Qrv7AudioProcessor p;
    p.setCurrentProgram (14);

    // The order in which a host sees the values of a program arrive.
    const std::vector<std::string> pushOrder{
        "cutL",   "resL",   "cutR",     "resR",    "link",    "stereoinv", "vcain", "gatemode", "envdepth", "envsens",
        "envatt", "envrel", "lfodepth", "lforate", "lfowave", "drive",     "mix",   "level",    "engine"};

    {
        // Re-selecting the current program changes no value, yet every one is sent again.
        HostRecorder host (p);
        p.setCurrentProgram (14);
        EXPECT_EQ (host.changedIds, pushOrder);
        // Values are pushed without gesture begins, so a host does not treat a program change as a
        // user edit.
        EXPECT_EQ (host.gestures, 0);
    }
    {
        // The new index is visible to the host from the first value on.
        HostRecorder host (p);
        p.setCurrentProgram (2);
        EXPECT_EQ (host.changedIds, pushOrder);
        // Each of the 19 changes already sees program 2 as current.
        EXPECT_EQ (host.programSeenAtChange, std::vector<int> (19, 2));
    }
}
