#pragma once
// Helpers for the tests that open real windows under xvfb-run.
#include <juce_core/juce_core.h>
#include <dlfcn.h>

namespace mvx::test
{
// Xvfb lacks some window-manager atoms that JUCE sets on new windows; Xlib's default error handler would
// end the test process over them. Call before the first window opens.
inline void ignoreXErrors()
{
    using Handler = int (*)(void*, void*);
    using SetHandler = Handler (*)(Handler);
    if (void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD))
        if (auto set = (SetHandler) dlsym(lib, "XSetErrorHandler"))
            set([](void*, void*) { return 0; });
}

// Moves the X pointer as a person would (xdotool sends real motion events; a warp sends no crossing).
inline bool moveMouse(juce::Point<int> screen)
{
    juce::ChildProcess p;
    juce::StringArray args;
    args.add("xdotool");
    args.add("mousemove");
    args.add(juce::String(screen.x));
    args.add(juce::String(screen.y));
    return p.start(args) && p.waitForProcessToFinish(5000) && p.getExitCode() == 0;
}
} // namespace mvx::test
