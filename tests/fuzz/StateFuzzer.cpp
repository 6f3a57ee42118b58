// Hostile saved-state blocks: setStateInformation must never crash, hang or leak, and whatever it is
// given, every parameter ends inside its range and finite. A block the processor saves then restores
// to the same values.
#include "FactoryPresets.h"
#include "Qrv7AudioProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace
{
Qrv7AudioProcessor& processor()
{
    // Made once and kept for the whole run (reachable, so not a leak).
    static auto* juceInitialiser = new juce::ScopedJuceInitialiser_GUI();
    static auto* instance = new Qrv7AudioProcessor();
    juce::ignoreUnused (juceInitialiser);
    return *instance;
}

[[noreturn]] void fail (const char* what, const juce::String& id, double value)
{
    std::fprintf (stderr, "state fuzzer: %s (%s = %.9g)\n", what, id.toRawUTF8(), value);
    std::abort();
}

std::vector<float> checkedValues (Qrv7AudioProcessor& p)
{
    std::vector<float> values;

    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        const auto normalised = ranged->getValue();
        if (!(normalised >= 0.0f && normalised <= 1.0f))
            fail ("normalised value outside 0..1", ranged->paramID, normalised);

        const auto plain = p.apvts.getRawParameterValue (ranged->paramID)->load();
        const auto& range = ranged->getNormalisableRange();
        if (!std::isfinite (plain) || plain < range.start || plain > range.end)
            fail ("plain value outside the range", ranged->paramID, plain);

        values.push_back (plain);
    }

    if (p.getCurrentProgram() < 0 || p.getCurrentProgram() >= numFactoryPresets)
        fail ("program index outside the programs", "presetIndex", p.getCurrentProgram());

    return values;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return 0;

    auto& p = processor();
    p.setStateInformation (data, static_cast<int> (size));
    const auto restored = checkedValues (p);
    const auto program = p.getCurrentProgram();

    juce::MemoryBlock block;
    p.getStateInformation (block);
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    const auto again = checkedValues (p);

    // Re-announcing a value converts it to normalised and back, which may move it by a rounding step.
    for (size_t i = 0; i < restored.size(); ++i)
        if (std::abs (again[i] - restored[i]) > 1.0e-5f * std::max (1.0f, std::abs (restored[i])))
            fail ("saved block restored to another value", p.getParameters()[(int) i]->getName (64), again[i]);

    if (p.getCurrentProgram() != program)
        fail ("saved block restored to another program", "presetIndex", p.getCurrentProgram());

    return 0;
}
