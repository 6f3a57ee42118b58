#include "Qrv7AudioProcessorEditor.h"

Qrv7AudioProcessorEditor::StereoScopeCrt::StereoScopeCrt (Qrv7AudioProcessorEditor& owner) : editor (&owner)
{
    setInterceptsMouseClicks (false, false);
}

Qrv7AudioProcessorEditor::StereoScopeCrt::~StereoScopeCrt() = default;

void Qrv7AudioProcessorEditor::StereoScopeCrt::paint (juce::Graphics&) {}
