/*
 * Divides a box into equal segments, maps the mouse position to one of them, and reports clicks
 * through a callback. The plain bar keeps just the selected and hovered index. The parameter-bound
 * bar fills in that callback: a click goes to the parameter as one complete gesture, and the
 * parameter's report comes back through setSelected, as do changes made elsewhere. The selection
 * is already updated by then, so the returning report ends at the equality test and no loop
 * arises.
 */
#include "ui/Widgets/SegmentBar.h"
#include "processor/model/Parameters.h"
#include "ui/Look.h"
#include "ui/Widgets/ParamHelp.h"
#include <cmath>

namespace mvx::ui
{
SegmentBar::SegmentBar(HelpTarget& h, const juce::String& title, const juce::String& tooltip, const juce::StringArray& names,
                       juce::Colour colour)
    : Control(h, title, tooltip), segments(names), defaultHelp(title + "  -  " + tooltip)
{
    accent = colour;
}

// The index is not limited to the segments; one outside them, such as -1, simply leaves nothing
// drawn as selected.
void SegmentBar::setSelected(int index)
{
    if (index == selected)
        return;
    selected = index;
    repaint();
}

int SegmentBar::segmentAt(int x) const
{
    const int n = segments.size();
    // Multiplying before dividing keeps the integer arithmetic exact enough: four segments on 200
    // px give 4 * 150 / 200 = 3 for x = 150. x = 200 would give 4 and is limited to 3. An empty
    // bar gives 0, so the result is not proof that the segment exists.
    return std::max(0, std::min(n - 1, n * x / std::max(getWidth(), 1)));
}

void SegmentBar::mouseMove(const juce::MouseEvent& e)
{
    const int segment = segmentAt(e.getPosition().x);
    // Help and repaint are triggered when the mouse crosses into another segment, not on each
    // pixel.
    if (segment == hovered)
        return;
    hovered = segment;
    help.showHelp(segmentHelp.size() == segments.size() ? segmentHelp[segment] : defaultHelp);
    repaint();
}

void SegmentBar::mouseExit(const juce::MouseEvent&)
{
    hovered = -1;
    help.showHelp({});
    repaint();
}

void SegmentBar::mouseDown(const juce::MouseEvent& e)
{
    if (isPopupClick(e))
        return;
    const int segment = segmentAt(e.getPosition().x);
    // The selection changes before onChange runs, so the callback already sees the new index in
    // selected.
    if (!momentary && segment != selected)
    {
        selected = segment;
        repaint();
    }
    if (onChange)
        onChange(segment);
}

void SegmentBar::paint(juce::Graphics& g)
{
    const auto box = boxOf(*this);
    const float w = box.getWidth(), h = box.getHeight();
    drawBox(g, box, col::panelDeep, col::borderLight);

    const int n = segments.size();
    if (n == 0)
        return;
    const float s = w / (float) std::max(n, 1);
    const auto isSelected = [this](int i) { return !momentary && i == selected; };
    for (int i = 0; i < n; ++i)
    {
        const float x = (float) i * s + 0.5f;
        const juce::Rectangle<float> inner(x + 2.0f, 2.5f, std::max(s - 4.0f, 0.0f), std::max(h - 4.0f, 0.0f));
        // A divider is left out on both sides of the selected segment, whose own outline marks the
        // edge. With segment 1 of four selected, just the divider before segment 3 remains.
        if (i >= 1 && !isSelected(i) && !isSelected(i - 1))
        {
            g.setColour(col::border);
            g.fillRect(x, 5.5f, 1.0f, h - 10.0f);
        }
        juce::Colour textColour = col::label;
        if (isSelected(i))
        {
            g.setColour(accent.withAlpha((juce::uint8) 0x2b));
            g.fillRoundedRectangle(inner, 3.5f);
            g.setColour(accent.withAlpha((juce::uint8) 0xd9));
            g.drawRoundedRectangle(inner, 3.5f, 1.0f);
            textColour = col::text;
        }
        else if (i == hovered)
        {
            g.setColour(col::borderLight.withAlpha((juce::uint8) 0x80));
            g.fillRoundedRectangle(inner, 3.5f);
            textColour = col::text;
        }
        drawCaption(g, segments[i].toUpperCase(), { x, 0.5f, s, h }, textColour, 9.0f, juce::Justification::centred, 0.08f);
    }
}

// ---- ParamSegments ---------------------------------------------------------------------------

namespace
{
// Runs while the base class is being constructed, before the param member is set, and so looks the
// parameter up itself. An unknown id serves as its own title in release builds.
juce::String titleOf(juce::AudioProcessorValueTreeState& state, const juce::String& id)
{
    auto* p = state.getParameter(id);
    jassert(p != nullptr);
    return p != nullptr ? p->getName(64) : id;
}
} // namespace

ParamSegments::ParamSegments(juce::AudioProcessorValueTreeState& state, HelpTarget& h, const juce::String& id, juce::Colour colour,
                             const juce::StringArray& names)
    : SegmentBar(h, titleOf(state, id), paramDescription(id), names.isEmpty() ? paramChoices(id) : names, colour),
      param(state.getParameter(id)), paramID(id)
{
    if (param == nullptr)
        return;
    // The parameter reports real values, not indices: with a minimum of 1, a value of 3 selects
    // segment 2. Rounding absorbs small float errors that a plain cast would turn into the segment
    // below.
    attachment = std::make_unique<juce::ParameterAttachment>(*param, [this](float v) {
        setSelected((int) std::nearbyint(v - minimum()));
    });
    onChange = [this](int index) { attachment->setValueAsCompleteGesture(minimum() + (float) index); };
    // Shows the current value at once; until the first report the bar would display segment 0.
    attachment->sendInitialUpdate();
}

ParamSegments::~ParamSegments()
{
    // Ends the parameter's reports before the rest of the object goes, since the callback uses
    // this.
    attachment.reset();
}

// Falls back to 0 for an id missing from the table, which makes value and segment index the same.
float ParamSegments::minimum() const
{
    const int index = paramIndex(paramID.toRawUTF8());
    return index >= 0 ? kParamInfo[index].min : 0.0f;
}
} // namespace mvx::ui
