/*
 * Supplies the hover help and inline editor shared by the widgets, and keeps one process-wide list
 * of edits in progress. An owner registers a closer when its edit starts and withdraws it when the
 * edit ends; closeWithin runs the closers that belong to one component tree. The list has no lock,
 * so every call must come from the same thread.
 */
#include "ui/Widgets/Control.h"
#include "ui/Look.h"
#include <algorithm>
#include <vector>

namespace mvx::ui
{
Control::Control(HelpTarget& h, const juce::String& title, const juce::String& tooltip) : help(h), accent(col::sample)
{
    setTitle(title);
    setDescription(tooltip);
    setTooltip(tooltip);
    setWantsKeyboardFocus(false);
    setMouseClickGrabsKeyboardFocus(false);
}

void Control::mouseEnter(const juce::MouseEvent&)
{
    help.showHelp(getTitle() + "  -  " + getTooltip());
    repaint();
}

void Control::mouseExit(const juce::MouseEvent&)
{
    help.showHelp({});
    repaint();
}

std::unique_ptr<juce::TextEditor> makeValueEditor(const juce::String& title, juce::Justification justification, int leftIndent,
                                                  int topIndent)
{
    auto editor = std::make_unique<juce::TextEditor>();
    editor->setPasswordCharacter(0);
    editor->setFont(font(11.5f, Weight::demiBold, 0.0f));
    editor->setJustification(justification);
    editor->setIndents(leftIndent, topIndent);
    editor->setTitle(title);
    return editor;
}

// ---- OpenEdits -------------------------------------------------------------------------------

namespace
{
struct OpenEdit
{
    const void* owner;
    // Tells an entry registered without a component from one whose component was deleted later;
    // the weak reference is null in both cases.
    bool hasComponent;
    // Weak, so an edit whose component has gone is never followed up its parent chain.
    juce::WeakReference<juce::Component> component;
    std::function<void()> close;
};

std::vector<OpenEdit>& registry()
{
    static std::vector<OpenEdit> edits;
    return edits;
}

void removeOwner(const void* owner)
{
    auto& edits = registry();
    edits.erase(std::remove_if(edits.begin(), edits.end(), [owner](const OpenEdit& e) { return e.owner == owner; }),
                edits.end());
}

bool reaches(const OpenEdit& e, const juce::Component* root)
{
    if (!e.hasComponent)
        return true;
    const juce::Component* c = e.component.get();
    if (c == nullptr)
        return false;   // its component was deleted: nothing of it is left to close
    if (root == nullptr || c == root)
        return true;
    return root->isParentOf(c);
}
} // namespace

void OpenEdits::opened(const void* owner, const juce::Component* component, std::function<void()> close)
{
    removeOwner(owner);
    registry().push_back({ owner, component != nullptr, const_cast<juce::Component*>(component), std::move(close) });
}

void OpenEdits::closed(const void* owner)
{
    removeOwner(owner);
}

void OpenEdits::closeWithin(const juce::Component* root)
{
    // The copy can still hold an entry that an earlier closer has removed, so a closer must cope
    // with an edit that has already ended.
    const auto copy = registry();
    for (const auto& e : copy)
    {
        if (!reaches(e, root))
            continue;
        // Removed before the call, so that an edit the closer opens for the same owner stays
        // registered.
        removeOwner(e.owner);
        if (e.close)
            e.close();
    }
}
} // namespace mvx::ui
