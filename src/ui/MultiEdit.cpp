#include "ui/MultiEdit.h"
#include "ui/Widgets/Control.h"
#include <algorithm>
#include <cmath>

namespace mvx::ui
{
MultiEdit::MultiEdit(juce::AudioProcessorValueTreeState& s, UiHost& h) : state(s), host(h) {}

MultiEdit::~MultiEdit()
{
    finish();
}

void MultiEdit::set(const char* paramID, float value)
{
    auto* p = state.getParameter(juce::String::fromUTF8(paramID));
    if (p == nullptr)
        return;
    // snapped to a legal step of the parameter before it is compared
    const float n = p->convertTo0to1(p->convertFrom0to1(p->convertTo0to1(value)));
    if (std::abs(n - p->getValue()) < 1e-7f)
        return;
    if (!open)
    {
        host.beginCompoundEdit();
        open = true;
        // no component: closing the open edits anywhere in the editor finishes this one
        OpenEdits::opened(this, nullptr, [this] { finish(); });
    }
    if (std::find(params.begin(), params.end(), p) == params.end())
    {
        params.push_back(p);
        p->beginChangeGesture();
    }
    p->setValueNotifyingHost(n);
}

void MultiEdit::finish()
{
    OpenEdits::closed(this);
    const auto begun = std::move(params);
    params.clear();
    for (auto* p : begun)
        p->endChangeGesture();
    if (open)
    {
        open = false;
        host.endCompoundEdit();
    }
}
} // namespace mvx::ui
