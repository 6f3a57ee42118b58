// Writes a PNG of the whole editor at its opening size (1091 x 651), with the test riff playing, rendered
// in-process without a display: `qrv7_editor_snapshot <file.png>`. scripts/editor_png.sh makes
// docs/editor.png with it.
#include "Qrv7AudioProcessorEditor.h"
#include "common/TestRiffPlayback.h"

#include <iostream>
#include <memory>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: qrv7_editor_snapshot <file.png>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File target = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    auto processor = std::make_unique<Qrv7AudioProcessor>();

    // The test riff plays for a second first, so the displays show live values.
    startTestRiff (*processor);
    runSilentBlocks (*processor, 94);

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditorIfNeeded());

    const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    editor.reset();

    target.deleteFile();
    juce::FileOutputStream out (target);
    if (!out.openedOk() || !juce::PNGImageFormat().writeImageToStream (image, out))
    {
        std::cerr << "cannot write " << target.getFullPathName() << "\n";
        return 1;
    }
    std::cout << target.getFullPathName() << " (" << image.getWidth() << " x " << image.getHeight() << ")\n";
    return 0;
}
