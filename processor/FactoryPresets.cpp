#include "FactoryPresets.h"

#include "Qrv7AudioProcessor.h"

namespace
{
// Sets one parameter from a plain value (snapped to its range) and tells the host and every listener,
// also when the value does not change. An id the tree does not hold is skipped.
void setParameterValue (juce::AudioProcessorValueTreeState& state, const char* id, float plainValue)
{
    if (auto* parameter = state.getParameter (id))
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}
} // namespace

int Qrv7AudioProcessor::getNumPrograms()
{
    return numFactoryPresets;
}

const juce::String Qrv7AudioProcessor::getProgramName (int index)
{
    if (static_cast<unsigned int> (index) >= static_cast<unsigned int> (numFactoryPresets))
        return {};

    return factoryPresets[static_cast<size_t> (index)].name;
}

void Qrv7AudioProcessor::setCurrentProgram (int index)
{
    if (static_cast<unsigned int> (index) > static_cast<unsigned int> (numFactoryPresets - 1))
        return;

    // The index is stored first: a host or editor asked from a parameter callback already sees the new program.
    currentProgram = index;

    // No change gesture: each value is a separate host-notified change, "test" and "os" are left alone.
    for (const auto& v : getFactoryPresetValues (factoryPresets[static_cast<size_t> (index)]))
        setParameterValue (apvts, v.id, v.value);
}
