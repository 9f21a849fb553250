/*
 * Builds parameter controls in one call each, owns them and paints the cards behind them. The
 * factories pass each new control to adopt, which stores it, shows it and files a plain pointer
 * under its id, so controlsById never owns anything. Controls keep using state and help, so both
 * must outlive the page.
 */
#include "ui/Widgets/Page.h"
#include "ui/Look.h"
#include "ui/Widgets/Choice.h"
#include "ui/Widgets/Knob.h"
#include "ui/Widgets/Toggle.h"
#include <cmath>

namespace mvx::ui
{
Page::Page(juce::AudioProcessorValueTreeState& s, HelpTarget& h) : state(s), help(h) {}

Page::~Page()
{
    // The map's plain pointers go before the controls they point to. The controls are then
    // destroyed in a fixed order while the page is still a complete parent component.
    controlsById.clear();
    cards.clear();
    while (!controls.empty())
        controls.pop_back();   // the last created first
}

Knob* Page::knob(const char* id, const juce::String& label, juce::Colour accent, juce::Rectangle<int> bounds)
{
    const auto key = juce::String::fromUTF8(id);
    return adopt(std::make_unique<Knob>(state, help, key, label, accent), key, bounds);
}

Toggle* Page::toggle(const char* id, const juce::String& label, juce::Colour accent, juce::Rectangle<int> bounds)
{
    const auto key = juce::String::fromUTF8(id);
    return adopt(std::make_unique<Toggle>(state, help, key, label, accent), key, bounds);
}

Choice* Page::choice(const char* id, juce::Colour accent, juce::Rectangle<int> bounds)
{
    const auto key = juce::String::fromUTF8(id);
    return adopt(std::make_unique<Choice>(state, help, key, accent), key, bounds);
}

juce::Rectangle<int> Page::card(juce::Rectangle<int> bounds, const juce::String& title, juce::Colour colour)
{
    cards.push_back({ bounds, title, colour });
    // A card of 200 by 120 at (10, 10) returns (18, 40, 184, 82): the 38 px are 30 for the title
    // and 8 at the bottom. A card too small for that gives a zero size, not a negative one.
    return { bounds.getX() + 8, bounds.getY() + 30, std::max(bounds.getWidth() - 16, 0), std::max(bounds.getHeight() - 38, 0) };
}

std::vector<juce::Rectangle<int>> Page::row(juce::Rectangle<int> area, int n)
{
    n = std::max(n, 1);
    // Rounding the shared edges, not the widths, avoids gaps: 100 px in 3 cells puts edges at 0,
    // 33, 67 and 100, so the widths are 33, 34 and 33.
    const double c = (double) area.getWidth() / n;
    // ties to even, so the cells of one row are as even as the pixels allow
    const auto at = [&](int i) { return (int) std::nearbyint(i * c); };
    std::vector<juce::Rectangle<int>> cells;
    for (int i = 0; i < n; ++i)
        cells.push_back({ area.getX() + at(i), area.getY(), at(i + 1) - at(i), 80 });
    return cells;
}

float paramValue(const juce::AudioProcessorValueTreeState& state, const char* id)
{
    auto* p = state.getParameter(juce::String::fromUTF8(id));
    return p != nullptr ? p->convertFrom0to1(p->getValue()) : 0.0f;
}

float Page::value(const char* id) const
{
    return paramValue(state, id);
}

void Page::paint(juce::Graphics& g)
{
    // The page paints before its child components, so cards lie beneath the controls; a later card
    // covers an earlier one where they overlap.
    for (const auto& c : cards)
    {
        const auto b = c.bounds.toFloat();
        drawPanel(g, b, 8.0f);
        g.setColour(c.colour);
        g.fillRoundedRectangle(b.getX() + 10.0f, b.getY() + 9.0f, 3.0f, 11.0f, 1.5f);
        if (c.title.isNotEmpty())
        {
            g.setColour(col::text.withAlpha((juce::uint8) 0xeb));
            g.setFont(font(10.5f, Weight::demiBold, 0.16f));
            g.drawText(c.title, juce::Rectangle<float>(b.getX() + 19.0f, b.getY() + 4.0f, b.getWidth() - 24.0f, 20.0f),
                       juce::Justification::centredLeft, false);
        }
    }
}
} // namespace mvx::ui
