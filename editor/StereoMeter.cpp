#include "Qrv7AudioProcessorEditor.h"

Qrv7AudioProcessorEditor::StereoMeter::StereoMeter (Qrv7AudioProcessorEditor& owner) : editor (&owner)
{
    setInterceptsMouseClicks (false, false);
}

Qrv7AudioProcessorEditor::StereoMeter::~StereoMeter() = default;

void Qrv7AudioProcessorEditor::StereoMeter::paint (juce::Graphics&) {}
