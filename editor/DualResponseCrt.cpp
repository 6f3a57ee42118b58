#include "Qrv7AudioProcessorEditor.h"

Qrv7AudioProcessorEditor::DualResponseCrt::DualResponseCrt (Qrv7AudioProcessorEditor& owner) : editor (&owner)
{
    setInterceptsMouseClicks (false, false);
}

Qrv7AudioProcessorEditor::DualResponseCrt::~DualResponseCrt() = default;

void Qrv7AudioProcessorEditor::DualResponseCrt::paint (juce::Graphics&) {}
