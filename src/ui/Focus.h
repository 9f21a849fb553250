#pragma once
// Where the editor's keyboard focus goes when no click of the musician decides it: back after a popup
// menu, into the main view when the editor's window itself gets it, back to a drag's source after the
// drop. The editor's shortcuts (Ctrl+Z and the rest) reach it only through the focused component.
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

namespace mvx::ui
{
// For a popup menu of window that has just closed (chosen: an item was picked); then is the menu's
// own result handling. While window is still the active one, the focus goes back to focused (what
// had it when the menu opened), and only then does `then` run, so a field that the menu's choice
// opens keeps the focus it takes. When a click into another application's window closed the menu,
// the focus stays there and `then` runs at once.
void returnFocusAfterMenu(juce::Component* focused, juce::Component* window, bool chosen, std::function<void()> then);

// The focus of one editor window, kept by the component at its root (the frame). When the window
// itself takes the focus (the Standalone's window does, a host's may), home takes it. Where JUCE picks
// a component by itself (the window gets the focus with none remembered, or a focused child is
// hidden), it picks home, or during a drag the component the drag came from.
class FocusKeeper : private juce::FocusChangeListener
{
public:
    FocusKeeper(juce::Component& root, juce::Component& home);
    ~FocusKeeper() override;

    // what the root's createKeyboardFocusTraverser returns
    std::unique_ptr<juce::ComponentTraverser> makeTraverser();
    void dragStarted(juce::Component* source);
    void dragEnded();
    // home takes the focus when a component around the root (its window) holds it
    void claimFromWindow();

private:
    void globalFocusChanged(juce::Component*) override { claimFromWindow(); }
    juce::Component* defaultComponent() const;

    juce::Component& root;
    juce::Component& home;
    juce::Component::SafePointer<juce::Component> dragSource;
};
} // namespace mvx::ui
