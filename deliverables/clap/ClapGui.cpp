// The editor embedded in the host's window, and the framework's event loop driven by the host's
// timer and file-descriptor support on its main thread.

#include "ClapPluginInstance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if JUCE_LINUX || JUCE_BSD
namespace juce
{
// Part of the framework's Linux message loop: dispatches pending messages and file-descriptor
// callbacks; returns false when nothing was pending.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
#endif

namespace clapjuce
{
namespace
{
constexpr uint32_t eventLoopTimerPeriodMs = 10;

// The host window the editor embeds in: an X11 window on Linux (the framework also embeds in an
// HWND or an NSView on the other systems).
#if JUCE_WINDOWS
constexpr const char* nativeWindowApi = windowApiWin32;
#elif JUCE_MAC
constexpr const char* nativeWindowApi = windowApiCocoa;
#else
constexpr const char* nativeWindowApi = windowApiX11;
#endif
constexpr int maxEditorPixels = 1 << 15; // the largest editor side a host can ask for
} // namespace

//==================================================================================================
// Event loop: the host's main thread runs the framework's messages, timers and X11 events.

#if JUCE_LINUX || JUCE_BSD
bool ClapPluginInstance::eventLoopDriven() const noexcept
{
    return timerId != invalidId;
}

void ClapPluginInstance::attachEventLoop()
{
    if (hostTimers == nullptr || hostTimers->register_timer == nullptr)
        return;

    if (!hostTimers->register_timer (host, eventLoopTimerPeriodMs, &timerId))
        timerId = invalidId;

    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
    listeningForFds = true;
    fdCallbacksChanged();
}

void ClapPluginInstance::detachEventLoop()
{
    if (listeningForFds)
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
    listeningForFds = false;

    if (hostFds != nullptr)
        for (auto fd : registeredFds)
            hostFds->unregister_fd (host, fd);
    registeredFds.clear();

    if (timerId != invalidId && hostTimers != nullptr)
        hostTimers->unregister_timer (host, timerId);
    timerId = invalidId;
}

// Keeps the host's set of watched descriptors equal to the framework's.
void ClapPluginInstance::fdCallbacksChanged()
{
    if (hostFds == nullptr)
        return;

    auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::sort (wanted.begin(), wanted.end());

    for (auto fd : registeredFds)
        if (!std::binary_search (wanted.begin(), wanted.end(), fd))
            hostFds->unregister_fd (host, fd);

    std::vector<int> now;
    for (auto fd : wanted)
    {
        if (std::binary_search (registeredFds.begin(), registeredFds.end(), fd) ||
            hostFds->register_fd (host, fd, posixFdRead | posixFdError))
            now.push_back (fd);
    }

    registeredFds = std::move (now);
}

void ClapPluginInstance::onTimer (clap_id id)
{
    if (id != timerId)
        return;

    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    for (int i = 0; i < 64 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}

// Only a descriptor the plug-in asked the host to watch has a callback to run.
void ClapPluginInstance::onFd (int fd, uint32_t)
{
    if (std::find (registeredFds.begin(), registeredFds.end(), fd) != registeredFds.end())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}
#else
bool ClapPluginInstance::eventLoopDriven() const noexcept
{
    return true;
}

void ClapPluginInstance::attachEventLoop() {}

void ClapPluginInstance::detachEventLoop() {}
#endif

//==================================================================================================
// Editor

bool ClapPluginInstance::guiApiSupported (const char* api, bool floating) const
{
    return api != nullptr && std::strcmp (api, nativeWindowApi) == 0 && !floating && processor->hasEditor() &&
           eventLoopDriven();
}

// No preference where no editor can be made (no host event loop to drive it).
bool ClapPluginInstance::guiPreferredApi (const char** api, bool* floating) const
{
    if (api == nullptr || floating == nullptr || !guiApiSupported (nativeWindowApi, false))
        return false;
    *api = nativeWindowApi;
    *floating = false;
    return true;
}

bool ClapPluginInstance::createGui (const char* api, bool floating)
{
    if (!guiApiSupported (api, floating) || editor != nullptr)
        return false;

    editor.reset (processor->createEditorIfNeeded());
    if (editor == nullptr)
        return false;

    editor->addComponentListener (this);
    return true;
}

void ClapPluginInstance::destroyEditor()
{
    if (editor == nullptr)
        return;

    editor->removeComponentListener (this);
    editor->removeFromDesktop();
    editor.reset(); // the editor tells the processor as it goes
}

bool ClapPluginInstance::getGuiSize (uint32_t* width, uint32_t* height) const
{
    if (editor == nullptr || width == nullptr || height == nullptr)
        return false;

    *width = static_cast<uint32_t> (editor->getWidth());
    *height = static_cast<uint32_t> (editor->getHeight());
    return true;
}

bool ClapPluginInstance::guiCanResize() const
{
    return editor != nullptr && editor->isResizable();
}

bool ClapPluginInstance::getResizeHints (clap_gui_resize_hints* hints) const
{
    if (editor == nullptr || hints == nullptr)
        return false;

    const auto resizable = editor->isResizable();
    hints->can_resize_horizontally = resizable;
    hints->can_resize_vertically = resizable;
    hints->preserve_aspect_ratio = false;
    hints->aspect_ratio_width = 1;
    hints->aspect_ratio_height = 1;

    if (auto* constrainer = editor->getConstrainer())
    {
        const auto ratio = constrainer->getFixedAspectRatio();
        if (ratio > 0.0)
        {
            // The ratio in its smallest terms (a canvas of 1240 x 740 gives 62:37), so that a host
            // that keeps to the hint proposes sizes the editor takes.
            uint32_t height = 1;
            while (height < 10000 && std::abs (ratio * height - std::round (ratio * height)) > 1e-9 * ratio * height)
                ++height;
            hints->preserve_aspect_ratio = true;
            hints->aspect_ratio_width = static_cast<uint32_t> (std::max (1.0, std::round (ratio * height)));
            hints->aspect_ratio_height = height;
        }
    }

    return true;
}

// The size nearest to the one asked for that the editor takes: at least one pixel each way, inside
// its constrainer's limits, at its aspect ratio.
juce::Rectangle<int> ClapPluginInstance::nearestGuiSize (uint32_t width, uint32_t height) const
{
    const auto toPixels = [] (uint32_t v)
    { return static_cast<int> (std::clamp (v, 1u, static_cast<uint32_t> (maxEditorPixels))); };
    juce::Rectangle<int> bounds (0, 0, toPixels (width), toPixels (height));

    if (auto* constrainer = editor->getConstrainer())
        constrainer->checkBounds (bounds, editor->getBounds().withZeroOrigin(),
                                  {0, 0, maxEditorPixels, maxEditorPixels}, false, false, true, true);
    return bounds;
}

bool ClapPluginInstance::adjustGuiSize (uint32_t* width, uint32_t* height) const
{
    if (editor == nullptr || width == nullptr || height == nullptr || !editor->isResizable())
        return false;

    const auto bounds = nearestGuiSize (*width, *height);
    if (bounds.isEmpty())
        return false;

    *width = static_cast<uint32_t> (bounds.getWidth());
    *height = static_cast<uint32_t> (bounds.getHeight());
    return true;
}

// Takes a size the editor can have: its present one, or for a resizable editor one that the
// constrainer keeps (give or take the pixel that rounding to its aspect ratio may move).
bool ClapPluginInstance::setGuiSize (uint32_t width, uint32_t height)
{
    if (editor == nullptr)
        return false;

    const auto w = static_cast<int64_t> (width), h = static_cast<int64_t> (height);
    bool takes = w == editor->getWidth() && h == editor->getHeight();

    if (!takes && editor->isResizable())
    {
        const auto nearest = nearestGuiSize (width, height);
        takes = w > 0 && h > 0 && std::abs (nearest.getWidth() - w) <= 1 && std::abs (nearest.getHeight() - h) <= 1;

        if (const auto* constrainer = editor->getConstrainer())
            takes = takes && w >= constrainer->getMinimumWidth() && w <= constrainer->getMaximumWidth() &&
                    h >= constrainer->getMinimumHeight() && h <= constrainer->getMaximumHeight();
    }

    if (!takes)
        return false;

    const juce::ScopedValueSetter<bool> fromHost (resizingFromHost, true);
    editor->setSize (static_cast<int> (width), static_cast<int> (height));
    return true;
}

bool ClapPluginInstance::setGuiParent (const clap_window* window)
{
    if (editor == nullptr || window == nullptr || window->api == nullptr ||
        std::strcmp (window->api, nativeWindowApi) != 0)
        return false;

#if JUCE_LINUX || JUCE_BSD
    auto* parent = reinterpret_cast<void*> (window->x11);
#else
    auto* parent = window->ptr; // HWND or NSView
#endif
    if (parent == nullptr)
        return false;

    // Embedded hidden: the host shows and hides the editor itself.
    editor->setVisible (false);
    editor->setOpaque (true);
    editor->addToDesktop (0, parent);
    return true;
}

bool ClapPluginInstance::showGui (bool visible)
{
    if (editor == nullptr)
        return false;

    editor->setVisible (visible);
    return true;
}

bool ClapPluginInstance::showEditor()
{
    return showGui (true);
}

bool ClapPluginInstance::hideEditor()
{
    return showGui (false);
}

// The editor resized itself (its corner or its own logic): ask the host to follow.
void ClapPluginInstance::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (wasResized && !resizingFromHost && hostGui != nullptr && &component == editor.get())
        hostGui->request_resize (host, static_cast<uint32_t> (component.getWidth()),
                                 static_cast<uint32_t> (component.getHeight()));
}

const clap_plugin_gui ClapPluginInstance::guiExtension{
    HostCall<&ClapPluginInstance::guiApiSupported>::call,
    HostCall<&ClapPluginInstance::guiPreferredApi>::call,
    HostCall<&ClapPluginInstance::createGui>::call,
    HostCall<&ClapPluginInstance::destroyEditor>::call,
    [] (const clap_plugin*, double) noexcept { return false; }, // the framework reads the display scale itself
    HostCall<&ClapPluginInstance::getGuiSize>::call,
    HostCall<&ClapPluginInstance::guiCanResize>::call,
    HostCall<&ClapPluginInstance::getResizeHints>::call,
    HostCall<&ClapPluginInstance::adjustGuiSize>::call,
    HostCall<&ClapPluginInstance::setGuiSize>::call,
    HostCall<&ClapPluginInstance::setGuiParent>::call,
    [] (const clap_plugin*, const clap_window*) noexcept { return false; }, // embedded only: no transient window
    [] (const clap_plugin*, const char*) noexcept {},                       // embedded only: no title of its own
    HostCall<&ClapPluginInstance::showEditor>::call,
    HostCall<&ClapPluginInstance::hideEditor>::call};

#if JUCE_LINUX || JUCE_BSD
const clap_plugin_timer_support ClapPluginInstance::timerExtension{HostCall<&ClapPluginInstance::onTimer>::call};

const clap_plugin_posix_fd_support ClapPluginInstance::fdExtension{HostCall<&ClapPluginInstance::onFd>::call};
#endif
} // namespace clapjuce
