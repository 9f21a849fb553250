/*
 * Lays out eight modulation rows in two columns of four, gives each a source, a target and an
 * amount widget, and paints badges, arrows and captions around them. The constructor has to fill
 * every slot before anything else runs, because isRouted and isBusy follow the widget pointers
 * unchecked. refresh reads the widgets' values, dims the unrouted amounts and packs the busy slots
 * into activeMask. paint asks isBusy again for its colours, so a repaint is due when that mask
 * changes.
 */
#include "ui/ModPanel.h"
#include "ui/Look.h"
#include "ui/Widgets/AmountBar.h"
#include "ui/Widgets/Choice.h"
#include <cmath>

namespace mvx::ui
{
namespace
{
// The choice's index: its plain value less the table minimum, rounded.
int indexOf(const Choice& c)
{
    // A value of 2.9999998 with a minimum of 0 gives 3, where a bare cast would give 2. A null
    // info counts as a minimum of 0.
    return (int) std::nearbyint(c.value - (c.info != nullptr ? c.info->min : 0.0f));
}

juce::String slotId(int n, const char* part)
{
    // slotId(1, "Src") gives "mx1Src"; the number counts from 1, while slots counts from 0.
    return "mx" + juce::String(n) + part;
}
} // namespace

ModPage::ModPage(juce::AudioProcessorValueTreeState& s, HelpTarget& h) : Page(s, h)
{
    setSize(1176, 284);
    const auto inner = card({ 0, 0, 1176, 284 }, "MODULATION MATRIX", col::mod);
    const int half = (inner.getWidth() - 24) / 2;
    for (int i = 0; i < 8; ++i)
    {
        auto& slot = slots[(size_t) i];
        const int n = i + 1;
        // i / 4 picks the column and i % 4 the row: slot 5 lands in the second column, 26 + 48
        // below the card's inner top. The 26 leaves room for the captions that paint puts 22 above
        // the first row.
        slot.area = { inner.getX() + (i / 4) * (half + 24), inner.getY() + 26 + (i % 4) * 48, half, 40 };

        // The first 34 pixels stay free for the badge. removeFromLeft shortens strip each time, so
        // the pieces must be cut in reading order; the amount takes what is left.
        auto strip = slot.area.withTrimmedLeft(34).withWidth(std::max(half - 34, 0));
        const auto sourcePiece = strip.removeFromLeft(150);
        strip.removeFromLeft(26);
        const auto targetPiece = strip.removeFromLeft(150);
        strip.removeFromLeft(12);
        const auto amountPiece = strip;
        const int y = slot.area.getY() + 7;
        const auto centred = [y](juce::Rectangle<int> piece) {
            return juce::Rectangle<int>(piece.getX() + (piece.getWidth() - 150) / 2, y, 150, 26);
        };

        slot.source = choice(slotId(n, "Src").toRawUTF8(), col::mod, centred(sourcePiece));
        slot.target = choice(slotId(n, "Dst").toRawUTF8(), col::mod, centred(targetPiece));
        const auto amountId = slotId(n, "Amt");
        slot.amount = adopt(std::make_unique<AmountBar>(state, help, amountId, col::mod), amountId,
                            { amountPiece.getX(), y, amountPiece.getWidth(), 26 });
    }
    refresh();
}

bool ModPage::isRouted(int i) const
{
    const auto& slot = slots[(size_t) i];
    // Index 0 of either list counts as not set.
    return indexOf(*slot.source) != 0 && indexOf(*slot.target) != 0;
}

bool ModPage::isBusy(int i) const
{
    // The magnitude is tested, so an inverted amount of -0.5 is busy too.
    return isRouted(i) && std::abs(slots[(size_t) i].amount->value) > 0.0001f;
}

void ModPage::refresh()
{
    int mask = 0;
    for (int i = 0; i < 8; ++i)
    {
        auto& amount = *slots[(size_t) i].amount;
        const bool routed = isRouted(i);
        if (amount.active != routed)
        {
            amount.active = routed;
            amount.setAlpha(routed ? 1.0f : 0.4f);
        }
        // Bit i stands for slot i: slots 0 and 2 busy give 5.
        if (isBusy(i))
            mask |= 1 << i;
    }
    if (mask != activeMask)
    {
        activeMask = mask;
        repaint();
    }
}

void ModPage::paint(juce::Graphics& g)
{
    Page::paint(g);

    // Slots 0 and 4 are the top rows of the two columns.
    for (int i : { 0, 4 })
    {
        const auto& s = slots[(size_t) i];
        const int y = s.area.getY() - 22;
        const std::pair<const juce::Component*, const char*> headings[] = { { s.source, "SOURCE" }, { s.target, "TARGET" }, { s.amount, "AMOUNT" } };
        for (auto& [widget, text] : headings)
            drawCaption(g, text, juce::Rectangle<int>(widget->getX() + 2, y, 100, 14).toFloat(), col::label, 8.5f,
                        juce::Justification::centredLeft, 0.12f);
    }

    for (int i = 0; i < 8; ++i)
    {
        const auto& s = slots[(size_t) i];
        const bool busy = isBusy(i);
        const float x = (float) s.area.getX();
        const float cy = (float) (s.area.getY() + s.area.getHeight() / 2);

        const juce::Rectangle<float> badge(x, cy - 12.0f, 24.0f, 24.0f);
        g.setColour(busy ? col::mod.withAlpha((juce::uint8) 0x33) : col::panelDeep);
        g.fillRoundedRectangle(badge, 5.0f);
        g.setColour(busy ? col::mod : col::borderLight);
        // The half-pixel inset keeps the one-pixel outline inside the badge and on whole pixels.
        g.drawRoundedRectangle(x + 0.5f, cy - 11.5f, 23.0f, 23.0f, 5.0f, 1.0f);
        drawCaption(g, juce::String(i + 1), badge, busy ? col::text : col::label, 10.0f, juce::Justification::centred, 0.0f);

        const float x0 = (float) s.source->getRight() + 6.0f;
        juce::Path arrow;
        arrow.startNewSubPath(x0, cy);
        arrow.lineTo(x0 + 14.0f, cy);
        arrow.startNewSubPath(x0 + 10.0f, cy - 4.0f);
        arrow.lineTo(x0 + 14.0f, cy);
        arrow.lineTo(x0 + 10.0f, cy + 4.0f);
        g.setColour(busy ? col::mod : col::dim);
        g.strokePath(arrow, juce::PathStrokeType(1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour(col::hint);
    g.setFont(font(11.5f, Weight::medium, 0.0f));
    g.drawText("Each slot sends a source to a target. Drag the amount left of centre to invert it.",
               juce::Rectangle<int>(slots[0].area.getX(), slots[7].area.getBottom() + 4, 900, 18), juce::Justification::centredLeft,
               false);
}
} // namespace mvx::ui
