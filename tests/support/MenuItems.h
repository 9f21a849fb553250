#pragma once
// Reading a popup menu the way a person reads it: item texts, ids, ticks and submenus.
#include <juce_gui_basics/juce_gui_basics.h>

namespace mvx::test
{
// The texts of the items (not section headers or separators), in order.
inline juce::StringArray itemTexts(const juce::PopupMenu& menu)
{
    juce::StringArray out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (!it.getItem().isSectionHeader && !it.getItem().isSeparator)
            out.add(it.getItem().text);
    return out;
}

// One line per item: "id text" with " [ticked]", " [disabled]", " >" for a submenu; headers as "# text",
// separators as "--".
inline juce::StringArray itemLines(const juce::PopupMenu& menu)
{
    juce::StringArray out;
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            out.add("--");
        else if (item.isSectionHeader)
            out.add("# " + item.text);
        else
            out.add(juce::String(item.itemID) + " " + item.text + (item.isTicked ? " [ticked]" : "")
                    + (item.isEnabled ? "" : " [disabled]") + (item.subMenu != nullptr ? " >" : ""));
    }
    return out;
}

inline const juce::PopupMenu* subMenu(const juce::PopupMenu& menu, const juce::String& text)
{
    for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
        if (it.getItem().text == text)
            return it.getItem().subMenu.get();
    return nullptr;
}
} // namespace mvx::test
