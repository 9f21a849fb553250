#pragma once
// The on-screen keyboard along the bottom of the main view: 85 keys (50 white) from a lowest key
// of 0..36 that the octave buttons and the wheel move. Plays through UiHost with a velocity from
// how far down a key is hit, and shows the zones, the selected zone or the slices, the sounding
// keys and the key a file drag would drop on.
#include "processor/UiHost.h"
#include "ui/Widgets/Control.h"
#include "ui/Widgets/PlainButton.h"
#include <juce_gui_basics/juce_gui_basics.h>

namespace mvx::ui
{
// The white key at or left of a pitch class: 0 0 1 1 2 3 3 4 4 5 5 6.
int whiteIndex(int pitchClass);
bool isBlackKey(int key);

// 128 keys, bit n of the pair is key n (the engine status' two masks).
struct KeySet
{
    uint64_t low = 0;    // keys 0..63
    uint64_t high = 0;   // keys 64..127
    bool has(int key) const noexcept
    {
        return key >= 0 && key < 128 && (((key < 64 ? low : high) >> (key & 63)) & 1u) != 0;
    }
    bool operator==(const KeySet& o) const noexcept { return low == o.low && high == o.high; }
    bool operator!=(const KeySet& o) const noexcept { return !(*this == o); }
};

class KeyboardView : public Control
{
public:
    static constexpr int kHighestLowestKey = 36;

    KeyboardView(UiHost& host, HelpTarget& help);
    ~KeyboardView() override;

    // The key under p (view coordinates), black keys first; -1 outside the keys.
    int keyAt(juce::Point<float> p) const;
    // The key's drawn rectangle; empty for a key that is not shown.
    juce::Rectangle<float> keyRect(int key) const;
    // 0.08 at the top of the key to 1 at its bottom.
    float velocityAt(int key, float y) const;

    void setModel(ModelPtr newModel, uint32_t selected);
    // Repaints only the shown keys whose state changed.
    void setSoundingKeys(KeySet keys);
    void shiftOctave(int direction);

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    UiHost& host;
    ModelPtr model;
    uint32_t selectedZone = 0;
    int lowestKey = 24;
    int heldKey = -1;
    // written by the drop preview, which repaints
    int dropKey = -1;
    KeySet soundingKeys;
    PlainButton octaveDown;
    PlainButton octaveUp;

private:
    float whiteWidth() const { return std::max(std::max((float) getWidth() - 24.0f, 0.0f) - 24.0f, 0.0f) / 50.0f; }
    float keyHeight() const { return std::max((float) getHeight() - 10.0f, 0.0f); }
    int lastShownKey() const { return std::min(127, lowestKey + 84); }
    void repaintKey(int key);
    void play(int key, float y);
    void release();
    // The keys inside any zone of the model: one pass over the zones, kept until another model comes
    // (every white key of every paint asks).
    const KeySet& zoneKeys();

    ModelPtr zoneKeysFor;
    KeySet zoneKeySet;
};
} // namespace mvx::ui
