#pragma once
// The few editor tests that need a real window (menus, focus, tooltips) are named
// "<Suite>OnScreen.*"; ctest runs them under xvfb-run (mvx-onscreen). Run alone without a
// display, they skip.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <dlfcn.h>

namespace mvx::test
{
// Xlib's default error handler ends the process on a harmless BadAtom from window properties
// under Xvfb; a window test installs a quiet one (libX11 is already loaded by JUCE).
inline void quietXErrors()
{
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    if (void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
        if (auto set = (SetHandler) dlsym(x11, "XSetErrorHandler"))
            set([](void*, void*) { return 0; });
}
} // namespace mvx::test

#define MVX_REQUIRE_DISPLAY()                                                                   \
    do                                                                                          \
    {                                                                                           \
        if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty()                 \
            || juce::Desktop::getInstance().getDisplays().displays.isEmpty())                   \
            GTEST_SKIP() << "needs a display: run under xvfb-run (ctest's mvx-onscreen does)"; \
        mvx::test::quietXErrors();                                                              \
    } while (false)
