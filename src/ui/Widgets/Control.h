#pragma once
// The base of the editor's widgets and views, and the registry of edits that span several mouse events.
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

namespace mvx::ui
{
// Receives hover help: the content shows it in its help strip; an empty text clears it.
class HelpTarget
{
public:
    virtual ~HelpTarget() = default;
    virtual void showHelp(const juce::String& text) = 0;
};

// A component that sends "title  -  tooltip" as hover help, carries an accent and never takes the
// keyboard focus. The title is the accessibility title; the tooltip is also the description.
class Control : public juce::Component, public juce::SettableTooltipClient
{
public:
    Control(HelpTarget& help, const juce::String& title, const juce::String& tooltip);

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;

    HelpTarget& help;
    juce::Colour accent;
    // Pages clear it together with the alpha when the control does not apply; the control draws the same.
    bool active = true;
};

// The one popup-menu click of every widget and view: JUCE's, the right button here (Ctrl-click only on
// macOS), so a Ctrl-click is a plain click on Linux everywhere.
inline bool isPopupClick(const juce::MouseEvent& e) { return e.mods.isPopupMenu(); }

// The inline editor of a typed value: no password character, font(11.5, demiBold), the look's colours.
std::unique_ptr<juce::TextEditor> makeValueEditor(const juce::String& title, juce::Justification justification, int leftIndent,
                                                  int topIndent);

// Process-wide registry of open edits (gestures, drags, compound edits) shared by every editor window.
// Before undo, redo and A/B the editor closes the edits inside its window so they are recorded first.
// Message thread only.
class OpenEdits
{
public:
    // Replaces any entry of owner (without calling its closer). component may be null: then every
    // closeWithin reaches the entry.
    static void opened(const void* owner, const juce::Component* component, std::function<void()> close);
    // The owner ended its edit itself: drops its entries without calling their closers.
    static void closed(const void* owner);
    // Ends the edits whose component is root, lies inside it, or is null; every edit for a null root.
    // Walks a copy, so closers may open, close or close within again.
    static void closeWithin(const juce::Component* root);
};
} // namespace mvx::ui
