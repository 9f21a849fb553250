/*
 * Connects a widget to one parameter in both directions. Changes arrive through the attachment,
 * which stores value and calls valueChanged. Drags and wheel turns leave through dragToNormalised,
 * which opens a host gesture at the first real change; resets, menu picks and typed values use
 * setOutsideDrag, which wraps a single write in its own gesture. An open gesture lasts until
 * endGesture, called on release, by the wheel timer, by OpenEdits or on destruction.
 */
#include "ui/Widgets/ParamControl.h"
#include "ui/Look.h"
#include "ui/Widgets/ParamHelp.h"
#include <cmath>

namespace mvx::ui
{
namespace
{
// Takes the state because it runs while the base class is being constructed, before param is set.
juce::String nameOf(juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    auto* p = state.getParameter(id);
    jassert(p != nullptr);   // callers pass fixed ids of the table
    return p != nullptr ? p->getName(64) : id;
}

// Null for an id without a table row, so users of info must check it.
const ParamInfo* rowOf(const juce::String& id)
{
    const int index = paramIndex(id.toRawUTF8());
    return index >= 0 ? &kParamInfo[index] : nullptr;
}
} // namespace

ParamControl::ParamControl(juce::AudioProcessorValueTreeState& state, HelpTarget& h, const juce::String& id, juce::Colour colour)
    : Control(h, nameOf(state, id), paramDescription(id)), param(state.getParameter(id)), info(rowOf(id)), paramID(id)
{
    accent = colour;
    if (param == nullptr)
        return;
    attachment = std::make_unique<juce::ParameterAttachment>(*param, [this](float v) {
        value = v;
        valueChanged();
    });
    // Fills value at once. A subclass does not exist yet at this point, so this call reaches only
    // ParamControl's own valueChanged.
    attachment->sendInitialUpdate();
}

ParamControl::~ParamControl()
{
    stopTimer();
    // Needs the attachment, so it comes before the reset, and it withdraws the closer that
    // captured this from OpenEdits.
    endGesture();
    valueEditor.reset();
    attachment.reset();
}

float ParamControl::normalised(float real) const
{
    return param != nullptr ? param->convertTo0to1(real) : 0.0f;
}

float ParamControl::defaultValue() const
{
    return param != nullptr ? param->convertFrom0to1(param->getDefaultValue()) : 0.0f;
}

void ParamControl::valueChanged()
{
    repaint();
}

void ParamControl::sendNormalised(float n)
{
    if (!juce::approximatelyEqual(param->getValue(), n))
        param->setValueNotifyingHost(n);
}

void ParamControl::dragToNormalised(float n)
{
    if (param == nullptr)
        return;
    // Converting to the real value and back snaps n to a legal step: with steps at 0, 0.5 and 1,
    // 0.2 becomes 0 and 0.3 becomes 0.5.
    const float v = param->convertFrom0to1(juce::jlimit(0.0f, 1.0f, n));
    if (std::abs(param->convertTo0to1(v) - normalisedValue()) < 1e-7f)
        return;   // a move that changes nothing opens no gesture
    if (!gestureOpen)
    {
        attachment->beginGesture();
        gestureOpen = true;
        // Lets others end this gesture early; the timer stops too, as there is nothing left for it
        // to end.
        OpenEdits::opened(this, this, [this] {
            stopTimer();
            endGesture();
        });
    }
    sendNormalised(param->convertTo0to1(v));
}

void ParamControl::endGesture()
{
    OpenEdits::closed(this);
    if (gestureOpen)
    {
        // Cleared before the call, so a nested endGesture cannot end the same gesture twice. With
        // no gesture open the whole method does no harm.
        gestureOpen = false;
        attachment->endGesture();
    }
}

void ParamControl::setOutsideDrag(float real)
{
    if (param == nullptr)
        return;
    const float n = param->convertTo0to1(real);
    // Joins the running gesture, since a second begin inside it would break the pairing of begin
    // and end.
    if (gestureOpen)
    {
        sendNormalised(n);
        return;
    }
    // An unchanged value sends the host no empty gesture.
    if (juce::approximatelyEqual(param->getValue(), n))
        return;
    attachment->beginGesture();
    param->setValueNotifyingHost(n);
    attachment->endGesture();
}

void ParamControl::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // consumed here: a turn over a control never scrolls its parent
    if (param == nullptr)
        return;
    // The larger axis decides: deltaX 0.1 with deltaY -0.3 gives -0.3, one step down.
    float d = std::abs(wheel.deltaX) >= std::abs(wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;
    if (wheel.isReversed)
        d = -d;
    if (d == 0.0f)
        return;

    // one event is one step, whatever its size (trackpads send many small ones)
    const int steps = param->getNumSteps();
    // Five steps move by 0.25 per event. Shift matters only for parameters outside 2 to 199 steps.
    const float step = steps >= 2 && steps <= 199 ? 1.0f / (float) (steps - 1) : e.mods.isShiftDown() ? 0.002f : 0.02f;
    // Within a gesture the unsnapped sum carries on, so steps finer than the parameter's own still
    // add up.
    const float start = gestureOpen ? gestureValue : normalisedValue();
    gestureValue = juce::jlimit(0.0f, 1.0f, d > 0.0f ? start + step : start - step);
    dragToNormalised(gestureValue);
    // A wheel has no release event, so 400 ms without a turn ends the gesture; each event restarts
    // the wait and a whole turn stays one gesture.
    startTimer(400);
}

void ParamControl::timerCallback()
{
    stopTimer();
    endGesture();
}

juce::PopupMenu ParamControl::contextMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    menu.addSectionHeader(param != nullptr ? param->getName(64) : paramID);
    menu.addItem(1, "Enter value...");
    menu.addItem(2, "Reset to default");
    return menu;
}

void ParamControl::showContextMenu()
{
    if (!canShowMenus())
        return;
    juce::Component::SafePointer<ParamControl> self(this);
    showMenu(contextMenu(), juce::PopupMenu::Options().withTargetComponent(this), [self](int result) {
        if (self != nullptr)
            self->contextMenuResult(result);
    });
}

void ParamControl::contextMenuResult(int result)
{
    if (result == 1)
        openValueEditor();
    else if (result == 2)
        setOutsideDrag(defaultValue());
}

void ParamControl::openValueEditor()
{
    if (param == nullptr)
        return;
    // Made on first use, then hidden and reused.
    if (valueEditor == nullptr)
    {
        valueEditor = makeValueEditor(param->getName(64) + " value", juce::Justification::centred, 2, 1);
        valueEditor->onReturnKey = [this] { closeValueEditor(true); };
        valueEditor->onEscapeKey = [this] { closeValueEditor(false); };
        valueEditor->onFocusLost = [this] { closeValueEditor(true); };
        addChildComponent(*valueEditor);
    }
    valueEditor->setText(param->getText(normalisedValue(), 32), false);
    const int h = std::min(18, getHeight());
    valueEditor->setBounds(0, getHeight() - h, getWidth(), h);
    valueEditor->setVisible(true);
    valueEditor->grabKeyboardFocus();
    valueEditor->selectAll();
}

void ParamControl::closeValueEditor(bool commit)
{
    if (valueEditor == nullptr || !valueEditor->isVisible())
        return;
    const auto text = valueEditor->getText();
    valueEditor->setVisible(false);   // first: the focus loss this causes finds a hidden editor
    if (!commit || text.isEmpty())
        return;
    const float n = param->getValueForText(text);
    // A NaN would pass through jlimit, because its comparisons are all false.
    if (!std::isfinite(n))
        return;
    // The parsed text is a normalised value, while setOutsideDrag expects a real one.
    setOutsideDrag(param->convertFrom0to1(juce::jlimit(0.0f, 1.0f, n)));
}
} // namespace mvx::ui
