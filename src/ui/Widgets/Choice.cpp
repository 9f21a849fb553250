/*
 * Turns a choice parameter into a box with the current entry's text and a menu of all entries. A
 * click builds the menu from choices and hands the result to pick, which writes a real value
 * through setOutsideDrag. pick does not repaint: the new value comes back through the base class's
 * attachment. Indices count from 0, menu ids from 1 and real values from info->min.
 */
#include "ui/Widgets/Choice.h"
#include "ui/Look.h"
#include "ui/Widgets/ParamHelp.h"
#include <algorithm>
#include <cmath>

namespace mvx::ui
{
Choice::Choice(juce::AudioProcessorValueTreeState& state, HelpTarget& h, const juce::String& id, juce::Colour colour)
    : ParamControl(state, h, id, colour), choices(paramChoices(id))
{
}

int Choice::currentIndex() const
{
    // With a minimum of 1, a value of 3 gives index 2, the third entry.
    return (int) std::nearbyint(value - (info != nullptr ? info->min : 0.0f));
}

juce::PopupMenu Choice::choiceMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    const int current = currentIndex();
    for (int i = 0; i < choices.size(); ++i)
        menu.addItem(i + 1, choices[i], true, i == current);
    return menu;
}

void Choice::pick(int result)
{
    if (result <= 0 || info == nullptr)
        return;
    // Undoes the id offset: in a range of 1 to 4, result 3 gives 1 + 3 - 1 = 3, and anything past
    // the end is held at 4.
    setOutsideDrag((float) std::min((int) info->max, (int) info->min + result - 1));
}

void Choice::mouseDown(const juce::MouseEvent&)
{
    // any button, a popup-menu click included: the choices are this control's menu
    if (!canShowMenus())
        return;
    // The control may be deleted while its menu is open; the weak pointer lets the callback
    // notice.
    juce::Component::SafePointer<Choice> self(this);
    showMenu(choiceMenu(), juce::PopupMenu::Options().withTargetComponent(this).withMinimumWidth(getWidth()),
             [self](int result) {
                 if (self != nullptr)
                     self->pick(result);
             });
}

void Choice::paint(juce::Graphics& g)
{
    const auto box = boxOf(*this);
    const float w = box.getWidth(), h = box.getHeight();
    drawBox(g, box, col::panelDeep, isMouseOver() ? col::borderLight.brighter(0.25f) : col::borderLight);

    const float cx = 0.5f + w - 10.0f, cy = 0.5f * h + 0.5f;
    juce::Path chevron;
    chevron.startNewSubPath(cx - 3.5f, cy - 1.8f);
    chevron.lineTo(cx, cy + 1.8f);
    chevron.lineTo(cx + 3.5f, cy - 1.8f);
    g.setColour(accent);
    g.strokePath(chevron, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    if (choices.isEmpty())
        return;
    g.setColour(col::text);
    g.setFont(font(11.5f, Weight::demiBold, 0.0f));
    g.drawText(choices[juce::jlimit(0, choices.size() - 1, currentIndex())],
               juce::Rectangle<float>(8.5f, 0.5f, std::max(std::max(w - 8.0f, 0.0f) - 20.0f, 0.0f), h),
               juce::Justification::centredLeft, true);
}
} // namespace mvx::ui
