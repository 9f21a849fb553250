#pragma once
// Where the windowing system's keyboard focus is now, seen from one of the editor's windows. JUCE
// tells only whether a window of its own has it; telling "no window at all" from "another
// application's window" takes the display's own answer.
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
} // namespace mvx::ui
