#include "Qrv7AudioProcessorEditor.h"

Qrv7AudioProcessorEditor::RackPanel::RackPanel (Qrv7AudioProcessorEditor& owner) : editor (&owner)
{
    setInterceptsMouseClicks (false, false);
}

Qrv7AudioProcessorEditor::RackPanel::~RackPanel() = default;

void Qrv7AudioProcessorEditor::RackPanel::paint (juce::Graphics&) {}
