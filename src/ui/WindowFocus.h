#pragma once
// The windowing system's side of the keyboard focus, for one of the editor's windows: where the
// focus is (JUCE tells only whether a window of its own has it; "no window at all" and "another
// application's window" take the display's own answer), and a way to have waiting events read.
#include <juce_gui_basics/juce_gui_basics.h>

namespace mvx::ui
{
enum class WindowFocus
{
    inside,     // on the window or on a window inside it
    nowhere,    // on no window: the screen itself, as after a focused popup went away
    elsewhere   // on another window, such as a host's
};

WindowFocus windowFocusOf(juce::ComponentPeer& peer);

// Has the windowing system send the window an event that means nothing. JUCE reads its connection
// only when data arrives on it; a round trip made in the meantime (a timer asking where the pointer
// is) pulls events that had arrived into the connection's buffer, where they wait for the next one.
void wakeWindowEvents(juce::ComponentPeer& peer);
} // namespace mvx::ui
