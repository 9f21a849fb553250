#pragma once
// Helpers for the tests that open real windows under xvfb-run.
#include <juce_gui_basics/juce_gui_basics.h>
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

// Runs an X tool (xdotool, import) to its end; false when it could not start or failed.
inline bool runTool(const juce::StringArray& args)
{
    juce::ChildProcess p;
    return p.start(args, 0) && p.waitForProcessToFinish(10000) && p.getExitCode() == 0;
}

// What the X server shows in a screen area now (the root window's pixels, as a screenshot takes
// them): unlike a component snapshot, it keeps what nobody has repainted. Invalid when import failed.
inline juce::Image grabScreen(juce::Rectangle<int> area)
{
    const auto file = juce::File::createTempFile(".png");
    runTool({ "import", "-window", "root", "-crop",
              juce::String(area.getWidth()) + "x" + juce::String(area.getHeight()) + "+" + juce::String(area.getX())
                  + "+" + juce::String(area.getY()),
              file.getFullPathName() });
    auto image = juce::ImageFileFormat::loadFrom(file);
    file.deleteFile();
    return image;
}

// A press and release of button at a point of target, delivered through its window's peer as the
// windowing system delivers them (so focus, hover and menus behave as for a person's click).
inline void click(juce::Component& target, juce::Point<int> local, juce::ModifierKeys button = juce::ModifierKeys::leftButtonModifier)
{
    auto* top = target.getTopLevelComponent();
    auto* peer = top->getPeer();
    jassert(peer != nullptr);
    const auto at = top->getLocalPoint(&target, local).toFloat();
    const auto now = juce::Time::currentTimeMillis();
    using Source = juce::MouseInputSource;
    peer->handleMouseEvent(Source::InputSourceType::mouse, at, {}, Source::defaultPressure, 0.0f, now);
    peer->handleMouseEvent(Source::InputSourceType::mouse, at, button, Source::defaultPressure, 0.0f, now + 1);
    peer->handleMouseEvent(Source::InputSourceType::mouse, at, {}, Source::defaultPressure, 0.0f, now + 2);
}

// The popup menu window on the desktop, if one is showing: the showing desktop window that is not
// one of the given windows.
inline juce::Component* shownMenu(std::initializer_list<const juce::Component*> windows)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* c = desktop.getComponent(i);
        if (c->isShowing() && dynamic_cast<juce::TooltipWindow*>(c) == nullptr
            && std::find(windows.begin(), windows.end(), c) == windows.end())
            return c;
    }
    return nullptr;
}
} // namespace mvx::test
