#pragma once
// The on-screen keyboard along the bottom of the main view: 85 keys (50 white) from a lowest key
// of 0..36. So far its key geometry and the key a file drag would drop on.
#include <juce_gui_basics/juce_gui_basics.h>

namespace mvx::ui
{
// The white key at or left of a pitch class: 0 0 1 1 2 3 3 4 4 5 5 6.
int whiteIndex(int pitchClass);
bool isBlackKey(int key);

class KeyboardView : public juce::Component
{
public:
    KeyboardView();

    // The key under p (view coordinates), black keys first; -1 outside the keys.
    int keyAt(juce::Point<float> p) const;
    // The key's drawn rectangle; empty for a key that is not shown.
    juce::Rectangle<float> keyRect(int key) const;

    int lowestKey = 24;
    int dropKey = -1;

    void paint(juce::Graphics& g) override;

private:
    float whiteWidth() const { return std::max((float) getWidth() - 48.0f, 0.0f) / 50.0f; }
    float keyHeight() const { return std::max((float) getHeight() - 10.0f, 0.0f); }
};
} // namespace mvx::ui
