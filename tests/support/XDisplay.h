#pragma once
// Helpers for the tests that open real windows under xvfb-run.
#include "support/MessagePump.h"
#include "support/XClient.h"
#include "ui/WindowFocus.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <algorithm>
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

// pumpUntil for tests that drive real windows. JUCE reads its X connection only when the socket has
// data; a round trip made meanwhile (done() asking whether a window shows, JUCE's own pointer queries)
// pulls arrived input into Xlib's queue, where it waits for the next event. So every 50 ms the X server
// is asked for one (the editor's own wakeWindowEvents), and the loop runs before done() is asked again.
inline bool waitOnScreen(const std::function<bool()>& done, int milliseconds = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    for (;;)
    {
        if (juce::ComponentPeer::getNumPeers() > 0)
            mvx::ui::wakeWindowEvents(*juce::ComponentPeer::getPeer(0));
        pumpMessages(5);
        if (done())
            return true;
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        pumpMessages(45);
    }
}

// Lets the windows run for a while (waking as waitOnScreen does), for checks that something does not happen.
inline void settleOnScreen(int milliseconds)
{
    waitOnScreen([] { return false; }, milliseconds);
}

// One xdotool command line (mousemove, click, key, type ...): real events through the X server, as a
// person's mouse and keyboard make them.
inline bool xdotool(juce::StringArray args)
{
    args.insert(0, "xdotool");
    return runTool(args);
}

// A real click of button (1 left, 3 right) at a screen point, after the pointer has rested there a
// moment, held as long as a person holds it: JUCE sees a click into another application's window only
// by polling the buttons, and misses one that is over at once.
inline bool clickScreen(juce::Point<int> screen, int button = 1)
{
    const auto b = juce::String(button);
    if (!xdotool({ "mousemove", juce::String(screen.x), juce::String(screen.y) }))
        return false;
    settleOnScreen(250);
    if (!xdotool({ "mousedown", b }))
        return false;
    settleOnScreen(120);
    return xdotool({ "mouseup", b });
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

// Chooses item `index` (counting every child of the menu window: section headers and separators too)
// of the popup menu showing over the given windows, with real mouse events: the pointer goes onto the
// item, the click waits until the menu shows the item highlighted (the menu follows the mouse on a
// timer) and is made again when a loaded machine lost it. True once the menu has closed.
inline bool chooseMenuItem(std::initializer_list<const juce::Component*> windows, int index)
{
    auto* menu = shownMenu(windows);
    if (menu == nullptr || index < 0 || index >= menu->getNumChildComponents())
        return false;
    juce::Component::SafePointer<juce::Component> item(menu->getChildComponent(index));
    const auto looks = [&] { return item->createComponentSnapshot(item->getLocalBounds()); };
    const auto plain = looks();
    const auto highlighted = [&] {
        if (item == nullptr)
            return true;
        const auto now = looks();
        int differing = 0;
        for (int x = 0; x < std::min(now.getWidth(), plain.getWidth()); ++x)
            differing += now.getPixelAt(x, now.getHeight() / 2) != plain.getPixelAt(x, plain.getHeight() / 2) ? 1 : 0;
        return differing > 3;
    };
    const auto closed = [&] { return shownMenu(windows) == nullptr; };
    const auto centre = item->getScreenBounds().getCentre();
    // a menu takes no click in its first 250 ms (the one that opened it may still be ending)
    settleOnScreen(300);
    for (int attempt = 0; attempt < 4 && !closed(); ++attempt)
    {
        xdotool({ "mousemove", juce::String(centre.x + attempt % 2), juce::String(centre.y) });
        waitOnScreen(highlighted, 1500);
        xdotool({ "mousedown", "1" });
        settleOnScreen(100);
        xdotool({ "mouseup", "1" });
        if (waitOnScreen(closed, 1500))
            return true;
    }
    return closed();
}
} // namespace mvx::test
