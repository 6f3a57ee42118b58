// The standalone program's settings file: the framework's plug-in holder in-process on a temporary
// file, and the built program itself under the test run's X display with a temporary home folder.

#include "ParameterLayout.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <gtest/gtest.h>

#include "common/TestXDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

juce::AudioProcessor* createPluginFilter();

namespace
{
const juce::String appName = "Trevik Varnell QRV-7";

// Non-default values that a restore must bring back: plain values by identifier.
const std::vector<std::pair<const char*, float>>& plantedValues()
{
    static const std::vector<std::pair<const char*, float>> values{
        {ParameterIds::cutL, 2500.0f}, {ParameterIds::resR, 0.8f},    {ParameterIds::envdepth, -12.0f},
        {ParameterIds::link, 0.0f},    {ParameterIds::lfowave, 2.0f}, {ParameterIds::engine, 3.0f},
        {ParameterIds::drive, 2.0f},   {ParameterIds::mix, 0.4f}};
    return values;
}

juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->paramID == id)
            return ranged;
    return nullptr;
}

void plant (juce::AudioProcessor& processor)
{
    for (auto& [id, value] : plantedValues())
        if (auto* p = findParameter (processor, id))
            p->setValueNotifyingHost (p->convertTo0to1 (value));
}

std::vector<float> valuesOf (juce::AudioProcessor& processor)
{
    std::vector<float> values;
    for (auto* p : processor.getParameters())
        values.push_back (p->getValue());
    return values;
}

std::vector<float> defaultValues()
{
    std::unique_ptr<juce::AudioProcessor> fresh (createPluginFilter());
    return valuesOf (*fresh);
}

std::vector<float> plantedState()
{
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    plant (*p);
    return valuesOf (*p);
}

juce::String plantedBlockBase64()
{
    std::unique_ptr<juce::AudioProcessor> p (createPluginFilter());
    plant (*p);
    juce::MemoryBlock block;
    p->getStateInformation (block);
    return block.toBase64Encoding();
}

// The options the standalone application gives its settings file.
juce::PropertiesFile::Options settingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = appName;
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    options.folderName = "~/.config";
    return options;
}

struct TemporaryFolder
{
    juce::File folder = juce::File::createTempFile ("qrv7-standalone");
    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }
};

std::unique_ptr<juce::StandalonePluginHolder> makeHolder (juce::PropertiesFile& settings)
{
    // Settings as the application passes them: no preferred device or setup, the buses decide
    // the channels, MIDI devices not opened automatically.
    return std::make_unique<juce::StandalonePluginHolder> (
        &settings, false, juce::String(), nullptr, juce::Array<juce::StandalonePluginHolder::PluginInOuts>(), false);
}

//==================================================================================================
// In-process plug-in holder

TEST (StandaloneHolder, SavesFilterStateThatASecondHolderRestores)
{
    TemporaryFolder temp;
    const auto file = temp.folder.getChildFile (appName + ".settings");

    {
        juce::PropertiesFile settings (file, settingsOptions());
        auto holder = makeHolder (settings);
        ASSERT_NE (holder->processor, nullptr);
        plant (*holder->processor);
        holder->savePluginState();
        ASSERT_TRUE (settings.saveIfNeeded());
    }

    ASSERT_TRUE (file.existsAsFile());
    const auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));

    juce::PropertiesFile settings (file, settingsOptions());
    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (settings.getValue ("filterState")));
    EXPECT_EQ (juce::String::fromUTF8 (static_cast<const char*> (block.getData()), 4), "VC2!");

    auto second = makeHolder (settings);
    ASSERT_NE (second->processor, nullptr);
    const auto restored = valuesOf (*second->processor);
    const auto expected = plantedState();
    ASSERT_EQ (restored.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ (restored[i], expected[i]) << ParameterIds::hostOrder[i];
    EXPECT_NE (restored, defaultValues());
}

TEST (StandaloneHolder, EmptyOrUndecodableFilterStateIsIgnored)
{
    const auto junkBlock = juce::MemoryBlock ("VC2!\x05\0\0\0<abc\0", 13).toBase64Encoding();

    for (const juce::String& value : {juce::String(), juce::String ("%%% not base64 %%%"), junkBlock})
    {
        TemporaryFolder temp;
        juce::PropertiesFile settings (temp.folder.getChildFile (appName + ".settings"), settingsOptions());
        settings.setValue ("filterState", value);

        auto holder = makeHolder (settings);
        ASSERT_NE (holder->processor, nullptr);
        EXPECT_EQ (valuesOf (*holder->processor), defaultValues()) << value;
    }
}

//==================================================================================================
// The built program

// The window's title, from _NET_WM_NAME or WM_NAME, whatever text type it is stored as.
std::optional<std::string> windowName (Display* display, Window window)
{
    for (const auto property : {XInternAtom (display, "_NET_WM_NAME", False), XA_WM_NAME})
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;

        if (XGetWindowProperty (display, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                                &remaining, &data) == Success &&
            data != nullptr)
        {
            std::string name (reinterpret_cast<char*> (data), format == 8 ? count : 0);
            XFree (data);
            if (!name.empty())
                return name;
        }
    }

    return std::nullopt;
}

// Whether a row of the window, as the X server shows it, holds more than one colour.
bool rowHasDetail (Display* display, Window window, int width, int y)
{
    auto* row = XGetImage (display, window, 0, y, (unsigned) width, 1, AllPlanes, ZPixmap);
    if (row == nullptr)
        return false;
    bool detail = false;
    for (int x = 1; x < width && !detail; ++x)
        detail = XGetPixel (row, x, 0) != XGetPixel (row, 0, 0);
    XDestroyImage (row);
    return detail;
}

// Whether the window is on screen and drawn, as a person sees it before reaching for it: its title bar
// (title and buttons) and the rack across its middle.
bool shownAndDrawn (Display* display, Window window)
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes (display, window, &attributes) != 0 && attributes.map_state == IsViewable &&
           attributes.height > 24 && rowHasDetail (display, window, attributes.width, 12) &&
           rowHasDetail (display, window, attributes.width, attributes.height / 2);
}

// The program's window once it is on screen and drawn, or 0. The program names its window before it makes
// the plug-in, sizes the window and shows it, and the framework may make the window afresh on the way;
// windows of other clients may go away at any moment of the walk (the failed requests report nothing).
Window findShownWindow (Display* display, Window from)
{
    if (windowName (display, from) == appName.toStdString())
        return shownAndDrawn (display, from) ? from : 0;

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;

    if (XQueryTree (display, from, &root, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count && found == 0; ++i)
            found = findShownWindow (display, children[i]);
        if (children != nullptr)
            XFree (children);
    }

    return found;
}

// Clicks the close button at the right end of the window's own title bar, as the user does (the
// framework draws the title bar itself, so there is no window-manager close to ask for).
void clickCloseButton (Display* display, Window window)
{
    XRaiseWindow (display, window);
    XSync (display, False);

    XWindowAttributes attributes{};
    if (XGetWindowAttributes (display, window, &attributes) == 0)
        return; // gone already

    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates (display, window, DefaultRootWindow (display), attributes.width - 14, 12, &x, &y, &child);

    XTestFakeMotionEvent (display, -1, x, y, CurrentTime);
    XFlush (display);
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    XTestFakeButtonEvent (display, 1, True, CurrentTime);
    XFlush (display);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    XTestFakeButtonEvent (display, 1, False, CurrentTime);
    XFlush (display);
}

struct ProgramRun
{
    bool windowShown = false;
    bool exitedCleanly = false;
    int closeClicks = 0;
};

// The started program: whether it has ended, and how.
struct ChildProgram
{
    pid_t pid = 0;
    bool ended = false;
    int status = 0;

    bool hasEnded()
    {
        if (!ended && waitpid (pid, &status, WNOHANG) == pid)
            ended = true;
        return ended;
    }

    bool endsBefore (std::chrono::steady_clock::time_point deadline)
    {
        while (!hasEnded() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        return ended;
    }
};

// Starts the program with the given home folder and acts as a person does: waits until its window is on
// screen and drawn, lets `whileShown` look at it, clicks its close button, and clicks again while the
// program has not ended, until it ends or the deadline passes.
ProgramRun runProgram (Display* display, const juce::File& home,
                       const std::function<void (Display*, Window)>& whileShown = {})
{
    ProgramRun run;

    // The environment is built before fork: the child only calls exec.
    std::vector<std::string> environment{"HOME=" + home.getFullPathName().toStdString()};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp (*e, "HOME=", 5) != 0)
            environment.emplace_back (*e);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back (entry.data());
    envp.push_back (nullptr);
    char* argv[] = {const_cast<char*> (QRV7_STANDALONE_PATH), nullptr};

    ChildProgram program;
    const auto testPid = getpid();
    program.pid = fork();
    if (program.pid == 0)
    {
        // Should the test itself die, its program goes with it rather than keep a window on the display
        // that a later test could take for its own.
        prctl (PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != testPid)
            _exit (127);
        execve (QRV7_STANDALONE_PATH, argv, envp.data());
        _exit (127);
    }
    if (program.pid < 0)
    {
        ADD_FAILURE() << "cannot start the program";
        return run;
    }

    using Clock = std::chrono::steady_clock;
    const auto root = DefaultRootWindow (display);
    Window window = 0;
    const auto showDeadline = Clock::now() + std::chrono::seconds (60);
    while (window == 0 && !program.hasEnded() && Clock::now() < showDeadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        window = findShownWindow (display, root);
    }

    run.windowShown = window != 0;
    if (run.windowShown)
    {
        if (whileShown)
            whileShown (display, window);

        const auto exitDeadline = Clock::now() + std::chrono::seconds (30);
        while (!program.hasEnded() && Clock::now() < exitDeadline)
        {
            // The window as it is now; none while the program closes it.
            if (const auto shown = findShownWindow (display, root))
            {
                clickCloseButton (display, shown);
                ++run.closeClicks;
            }
            program.endsBefore (std::min (exitDeadline, Clock::now() + std::chrono::seconds (5)));
        }
        if (run.closeClicks > 1)
            std::cerr << "the program ended after " << run.closeClicks << " clicks on its close button\n";
    }

    if (!program.hasEnded())
    {
        kill (program.pid, SIGKILL);
        waitpid (program.pid, nullptr, 0);
    }
    else
    {
        run.exitedCleanly = WIFEXITED (program.status) && WEXITSTATUS (program.status) == 0;
    }

    return run;
}

TEST (StandaloneProgram, ShowsItsWindowAndRestoresTheLastFilterStateAtTheNextStart)
{
    // One connection for the whole test: the virtual X server of a test run resets itself whenever its last
    // client leaves.
    const auto display = openScopedTestDisplay();
    if (display == nullptr)
        GTEST_SKIP() << "no X display";

    TemporaryFolder home;
    const auto settingsFile = home.folder.getChildFile (".config").getChildFile (appName + ".settings");

    // A first start writes the settings file where the framework keeps it for this name.
    const auto first = runProgram (display.get(), home.folder);
    EXPECT_TRUE (first.windowShown) << "no window named \"" << appName << "\"";
    EXPECT_TRUE (first.exitedCleanly);
    ASSERT_TRUE (settingsFile.existsAsFile()) << settingsFile.getFullPathName();

    {
        juce::PropertiesFile settings (settingsFile, settingsOptions());
        for (auto* key : {"filterState", "shouldMuteInput", "windowX", "windowY"})
            EXPECT_TRUE (settings.containsKey (key)) << key;

        // Plant a state as a previous session would have left it.
        settings.setValue ("filterState", plantedBlockBase64());
        ASSERT_TRUE (settings.saveIfNeeded());
    }

    // The next start reads it into the processor; closing the window saves what it holds.
    const auto second = runProgram (display.get(), home.folder);
    EXPECT_TRUE (second.windowShown);
    EXPECT_TRUE (second.exitedCleanly);

    juce::PropertiesFile settings (settingsFile, settingsOptions());
    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (settings.getValue ("filterState")));
    std::unique_ptr<juce::AudioProcessor> restored (createPluginFilter());
    restored->setStateInformation (block.getData(), static_cast<int> (block.getSize()));
    const auto values = valuesOf (*restored);
    const auto expected = plantedState();
    EXPECT_NE (expected, defaultValues());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ (values[i], expected[i]) << ParameterIds::hostOrder[i];
}

// The window's contents as the X server shows them.
juce::Image screenshot (Display* display, Window window)
{
    XWindowAttributes attributes{};
    XGetWindowAttributes (display, window, &attributes);
    juce::Image image (juce::Image::RGB, attributes.width, attributes.height, true);
    if (auto* x = XGetImage (display, window, 0, 0, (unsigned) attributes.width, (unsigned) attributes.height,
                             AllPlanes, ZPixmap))
    {
        for (int py = 0; py < attributes.height; ++py)
            for (int px = 0; px < attributes.width; ++px)
                image.setPixelAt (px, py, juce::Colour ((juce::uint32) (0xff000000 | XGetPixel (x, px, py))));
        XDestroyImage (x);
    }
    return image;
}

// The program's window shows the rack editor: its faces, lit segments and value boxes in their own
// colours (a picture of the window is left in the test's folder as standalone-editor.png).
TEST (StandaloneProgram, ShowsTheRackEditorInItsWindow)
{
    // One connection for the whole test: the virtual X server of a test run resets itself whenever its last
    // client leaves.
    const auto display = openScopedTestDisplay();
    if (display == nullptr)
        GTEST_SKIP() << "no X display";

    TemporaryFolder home;
    juce::Image shot;
    const auto run = runProgram (display.get(), home.folder,
                                 [&] (Display* display, Window window)
                                 {
                                     XRaiseWindow (display, window);
                                     XSync (display, False);
                                     std::this_thread::sleep_for (std::chrono::milliseconds (300));
                                     shot = screenshot (display, window);
                                 });
    ASSERT_TRUE (run.windowShown);
    ASSERT_TRUE (shot.isValid());
    EXPECT_GE (shot.getWidth(), 1091);
    EXPECT_GE (shot.getHeight(), 651);

    juce::File picture = juce::File::getCurrentWorkingDirectory().getChildFile ("standalone-editor.png");
    picture.deleteFile();
    juce::FileOutputStream out (picture);
    juce::PNGImageFormat().writeImageToStream (shot, out);

    std::map<juce::uint32, int> counts;
    for (int y = 0; y < shot.getHeight(); ++y)
        for (int x = 0; x < shot.getWidth(); ++x)
            ++counts[shot.getPixelAt (x, y).getARGB()];

    const struct
    {
        const char* what;
        juce::uint32 colour;
        int atLeast;
    } colours[] = {
        {"cyan: lit segments, cap lines, LED, program text", 0xff47e5ff, 3000},
        {"unlit button faces", 0xff202634, 8000},
        {"fader value boxes", 0xff070a11, 5000},
        {"program box", 0xff080c14, 5000},
        {"fader slots", 0xff06080e, 500},
    };
    for (const auto& c : colours)
        EXPECT_GE (counts[c.colour], c.atLeast) << c.what;
}
} // namespace
