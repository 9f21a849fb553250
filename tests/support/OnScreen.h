#pragma once
// The few editor tests that need a real window (menus, focus, tooltips) are named
// "<Suite>OnScreen.*"; ctest runs them under xvfb-run (mvx-onscreen). Run alone without a
// display, they skip.
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include "support/MessagePump.h"
#include "support/XDisplay.h"

#define MVX_REQUIRE_DISPLAY()                                                                   \
    do                                                                                          \
    {                                                                                           \
        if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty()                 \
            || juce::Desktop::getInstance().getDisplays().displays.isEmpty())                   \
            GTEST_SKIP() << mvx::test::kNeedsDisplay;                                          \
        mvx::test::ignoreXErrors();                                                             \
    } while (false)

namespace mvx::test
{
// Why a test that needs a window skipped: one sentence for all of them, which scripts/test.sh's
// summary groups them by.
inline constexpr const char* kNeedsDisplay = "needs a display: run under xvfb-run (ctest's mvx-onscreen does)";

// Puts a component on the desktop as its own window at topLeft, in front (tooltips show only for
// the active application), and lets the window system catch up.
inline void showOnDesktop(juce::Component& c, juce::Point<int> topLeft)
{
    c.addToDesktop(0);
    c.setTopLeftPosition(topLeft);
    c.setVisible(true);
    c.toFront(true);
    pumpMessages(200);
}
} // namespace mvx::test
