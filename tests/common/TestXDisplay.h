#pragma once

// The test run's X display for tests that walk or drive windows. Such a test acts as a host or a user:
// windows of other clients may go away between two of its requests (a tree query and a property read),
// and a plug-in's window may ask for properties a bare X server has no atom for. Hosts own the X error
// handler; like them, the tests log nothing and go on, and the failed request reports its failure.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

inline int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}

// The run's display with the silent error handler installed, or null where there is none. The caller
// closes it with XCloseDisplay. A virtual X server resets itself when its last client leaves and drops a
// connection that comes in meanwhile, so a refused connection is tried again for a moment.
inline Display* openTestDisplay()
{
    if (std::getenv ("DISPLAY") == nullptr)
        return nullptr;
    Display* display = XOpenDisplay (nullptr);
    for (int attempt = 0; display == nullptr && attempt < 20; ++attempt)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        display = XOpenDisplay (nullptr);
    }
    if (display != nullptr)
        XSetErrorHandler (ignoreXError);
    return display;
}

struct TestDisplayCloser
{
    void operator() (Display* display) const { XCloseDisplay (display); }
};

// The same display, closed when the owner goes.
using TestDisplay = std::unique_ptr<Display, TestDisplayCloser>;

inline TestDisplay openScopedTestDisplay()
{
    return TestDisplay (openTestDisplay());
}
