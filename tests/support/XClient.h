#pragma once
// Plain Xlib for the on-screen tests, on connections of their own (other X clients than JUCE's).
#include <memory>

namespace mvx::test
{
// A window of another X client, as a host's own window is to the editor: its own connection and its
// own thread. Clicked, it takes the keyboard focus as toolkits do (with a window manager the manager
// does it too).
class ForeignWindow
{
public:
    struct Area
    {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // Opens on $DISPLAY at area (asked as the user's placement, so a window manager keeps it) and
    // waits until it shows; isOpen() is false when that failed.
    explicit ForeignWindow(Area area);
    ~ForeignWindow();

    bool isOpen() const;
    // the display's keyboard focus is on this window now
    bool hasFocus() const;
    // where its inside is on the screen now
    Area screenArea() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace mvx::test
