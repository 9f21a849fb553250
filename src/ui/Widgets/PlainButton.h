#pragma once
// The editor's one push button: a flat rounded box with a text, a small vector icon, or both, and an
// optional lit state in the accent.
#include "ui/Widgets/Control.h"

namespace mvx::ui
{
class PlainButton : public juce::Button
{
public:
    // 11, 12, 13 and 21 are reserved and draw nothing.
    enum class Icon : int32_t
    {
        none = 0,
        previous = 1,
        next = 2,
        undo = 3,
        redo = 4,
        menu = 5,
        save = 6,
        exportPackage = 7,
        zoomIn = 8,
        zoomOut = 9,
        zoomAll = 10,
        folder = 14,
        random = 15,
        favourite = 16,
        recent = 17,
        up = 18,
        play = 19,
        stop = 20,
    };

    // Named after the text, or without one after the tooltip's first sentence (without its full stop).
    PlainButton(HelpTarget& help, const juce::String& text, const juce::String& tooltip, Icon icon = Icon::none);

    void setLit(bool on);
    void setIcon(Icon newIcon);

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    HelpTarget& help;
    juce::String text;
    Icon icon;
    juce::Colour accent;
    bool lit = false;
    float textHeight = 9.5f;
};
} // namespace mvx::ui
