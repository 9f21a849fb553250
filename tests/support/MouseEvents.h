/*
 * Builds mouse events by hand, so a test can pass them straight to a component's handlers, with
 * ready-made modifier sets for the usual buttons and keys.
 */
#pragma once
// Mouse events for driving widgets directly, without a window.
#include <juce_gui_basics/juce_gui_basics.h>

namespace mvx::test
{
// c is both the event's component and its originator, and press and event share one time. For a
// drag, pass downAt too: position (30, 10) with downAt (10, 10) is 20 to the right.
inline juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> position = {}, juce::ModifierKeys mods = {},
                                   int clicks = 1, juce::Point<float> downAt = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                            juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downAt, now,
                            clicks, false);
}

inline const juce::ModifierKeys kLeft { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys kLeftShift { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier };
inline const juce::ModifierKeys kRight { juce::ModifierKeys::rightButtonModifier };
inline const juce::ModifierKeys kLeftCtrl { juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier };
} // namespace mvx::test
