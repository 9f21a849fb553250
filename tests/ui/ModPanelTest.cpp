/*
 * Sets matrix parameters, builds or refreshes a ModPage on the same parameter tree, and compares
 * its widgets, busy mask, repaint requests and rendered pixels with the expected state. A
 * parameter change reaches the page's mask and dimming through refresh(), so every test that
 * automates after building a page calls it before checking. Parameter names count slots from 1,
 * while the page's slots and mask bits count from 0.
 */
#include "support/RepaintLog.h"
#include "support/Snapshot.h"
#include "ui/ModPanel.h"
#include "ui/Widgets/AmountBar.h"
#include "ui/Widgets/Choice.h"
#include "ui/Widgets/WidgetFixture.h"

using namespace mvx;
using namespace mvx::ui;
using namespace mvx::test;

namespace
{
class ModPanel : public WidgetTest
{
protected:
    // Fills one slot. n counts from 1, so route(3, ...) shows up in slots[2] and as bit 2 of the
    // mask. Source and target are choice positions, with 0 as None.
    void route(int n, float source, float target, float amount)
    {
        automate(("mx" + juce::String(n) + "Src").toRawUTF8(), source);
        automate(("mx" + juce::String(n) + "Dst").toRawUTF8(), target);
        automate(("mx" + juce::String(n) + "Amt").toRawUTF8(), amount);
    }
};
} // namespace

TEST_F(ModPanel, EightSlotsInTwoColumnsWithAllWidgetsFiledById)
{
    ModPage page(tree(), help);
    EXPECT_EQ(page.getBounds(), juce::Rectangle<int>(0, 0, 1176, 284));
    ASSERT_EQ(page.cards.size(), 1u);
    EXPECT_EQ(page.cards[0].title, "MODULATION MATRIX");
    // Rows are 48 apart and slots 40 high, leaving a gap of 8. Index 5 is the right column's
    // second row: x 600, y 104.
    const int rows[] = { 56, 104, 152, 200 };
    for (int i = 0; i < 8; ++i)
    {
        SCOPED_TRACE(i + 1);
        const auto& s = page.slots[(size_t) i];
        const int x = i < 4 ? 8 : 600, y = rows[i % 4];
        EXPECT_EQ(s.area, juce::Rectangle<int>(x, y, 568, 40));
        EXPECT_EQ(s.source->getBounds(), juce::Rectangle<int>(x + 34, y + 7, 150, 26));
        EXPECT_EQ(s.target->getBounds(), juce::Rectangle<int>(x + 210, y + 7, 150, 26));
        // The bar ends at 372 + 196 = 568, flush with the slot's right edge.
        EXPECT_EQ(s.amount->getBounds(), juce::Rectangle<int>(x + 372, y + 7, 196, 26));
        const auto n = juce::String(i + 1);
        // Compares pointers: the map must hold the very widget of the slot, not another one with
        // the same id.
        EXPECT_EQ(page.controlsById.at("mx" + n + "Src"), s.source);
        EXPECT_EQ(page.controlsById.at("mx" + n + "Dst"), s.target);
        EXPECT_EQ(page.controlsById.at("mx" + n + "Amt"), s.amount);
        EXPECT_EQ(s.source->accent, col::mod);
        EXPECT_EQ(s.amount->getTooltip(), "Strength and direction of modulation slot " + n + ".");
    }
    // 8 slots x 3 widgets; the lookups above would not notice a surplus control.
    EXPECT_EQ(page.controls.size(), 24u);
}

TEST_F(ModPanel, AmountsThatRouteNothingAreDimmed)
{
    // Routed needs a source and a target; busy also needs an amount whose magnitude is above
    // 0.0001. Only routing decides the dimming, so a routed bar at 0 keeps full strength.
    struct Case
    {
        const char* name;
        float source, target, amount;
        bool routed, busy;
    };
    const Case cases[] = {
        { "source None", 0.0f, 2.0f, 0.8f, false, false },
        { "target None", 3.0f, 0.0f, 0.8f, false, false },
        { "routed, amount 0", 3.0f, 2.0f, 0.0f, true, false },
        { "amount exactly 0.0001", 3.0f, 2.0f, 0.0001f, true, false },
        { "amount 0.00011", 3.0f, 2.0f, 0.00011f, true, true },
        { "negative amount", 11.0f, 12.0f, -0.5f, true, true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        route(3, c.source, c.target, c.amount);
        ModPage page(tree(), help);
        auto& amount = *page.slots[2].amount;
        // the threshold itself, past the parameter's own rounding of the stored value
        amount.value = c.amount;
        // The page has to judge the value held by the bar, since that is all that was changed
        // here.
        page.refresh();
        EXPECT_EQ(page.isRouted(2), c.routed);
        EXPECT_EQ(page.isBusy(2), c.busy);
        EXPECT_EQ(amount.active, c.routed);
        // Exact comparison works because JUCE keeps alpha in 255 steps and 0.4 x 255 is exactly
        // 102.
        EXPECT_EQ(amount.getAlpha(), c.routed ? 1.0f : 0.4f);
        EXPECT_EQ(page.activeMask, c.busy ? 1 << 2 : 0);
        // the choices are never dimmed
        EXPECT_EQ(page.slots[2].source->getAlpha(), 1.0f);
    }
}

TEST_F(ModPanel, TheBusyMaskChangesOnlyWhenASlotStartsOrStopsWorking)
{
    route(1, 3.0f, 2.0f, 0.0f);
    ModPage page(tree(), help);
    EXPECT_EQ(page.activeMask, 0);   // the first refresh always stores, from -1

    // A negative amount works as well as a positive one, so bit 0 is set.
    automate("mx1Amt", -0.5f);
    page.refresh();
    EXPECT_EQ(page.activeMask, 1);
    // Passing from -0.5 to 0.3 and on to 0.6 changes sign and size but never stops the slot, so
    // the mask stays 1.
    automate("mx1Amt", 0.3f);
    page.refresh();
    automate("mx1Amt", 0.6f);
    page.refresh();
    EXPECT_EQ(page.activeMask, 1);

    // undo and host changes reach the page on the next tick: source None dims again
    automate("mx1Src", 0.0f);
    page.refresh();
    EXPECT_EQ(page.activeMask, 0);
    EXPECT_FALSE(page.slots[0].amount->active);
    EXPECT_EQ(page.slots[0].amount->getAlpha(), 0.4f);
}

TEST_F(ModPanel, RepaintsOnlyWhenTheBusySlotsChange)
{
    route(1, 3.0f, 2.0f, 0.3f);
    ModPage page(tree(), help);
    // JUCE drops repaint requests of hidden components, so the page must be visible for the log to
    // receive them.
    page.setVisible(true);
    auto& log = RepaintLog::on(page);

    automate("mx1Amt", 0.6f);   // still busy: only the bar repaints itself
    page.refresh();
    // The second refresh finds nothing new and must not add a repaint.
    page.refresh();
    EXPECT_EQ(log.whole, 0);
    // Without an entry the loop below would pass without checking anything.
    ASSERT_FALSE(log.areas.empty());
    for (auto& area : log.areas)
        EXPECT_TRUE(page.slots[0].amount->getBounds().contains(area)) << area.toString();

    automate("mx1Amt", 0.0f);   // no longer busy: the badge and the arrow change, once
    page.refresh();
    page.refresh();
    // The log was not cleared, so this 1 is the total for all four refreshes.
    EXPECT_EQ(log.whole, 1);
}

TEST_F(ModPanel, BadgesAndArrowsLightForBusySlots)
{
    route(1, 3.0f, 2.0f, 0.5f);    // busy
    route(2, 0.0f, 2.0f, 0.5f);    // source None
    route(5, 6.0f, 1.0f, -0.25f);  // busy, right column
    ModPage page(tree(), help);
    const auto image = snapshotOn(page, col::background, "mod-page");

    struct Case
    {
        int slot;
        bool busy;
    };
    for (auto c : { Case { 0, true }, Case { 1, false }, Case { 4, true }, Case { 5, false } })
    {
        SCOPED_TRACE(c.slot + 1);
        const auto& s = page.slots[(size_t) c.slot];
        const int cy = s.area.getY() + s.area.getHeight() / 2;
        // the badge's outline at its left edge, the arrow's shaft between the two choices
        EXPECT_TRUE(near(image.getPixelAt(s.area.getX(), cy), c.busy ? col::mod : col::borderLight, 12));
        // The gap between the choices is 26 wide; the sample lies 11 into it. For slot 1 the
        // source ends at 192, so the arrow is read at x 203.
        const int x0 = s.source->getRight() + 6;
        const auto arrow = image.getPixelAt(x0 + 5, cy);
        // Sum of the channel differences. The shaft only has to be nearer to one colour than to
        // the other, so a pixel blended with the background still counts.
        const auto distance = [arrow](juce::Colour k) {
            return std::abs(arrow.getRed() - k.getRed()) + std::abs(arrow.getGreen() - k.getGreen()) + std::abs(arrow.getBlue() - k.getBlue());
        };
        EXPECT_LT(distance(c.busy ? col::mod : col::dim), distance(c.busy ? col::dim : col::mod)) << arrow.toDisplayString(true);
    }
    // the footer line under slot 4, in hint
    float footer = 0.0f;
    // Takes the brightest pixel of the strip, because the softened edges of text are darker than
    // its colour; slot 4 ends at y 240, above the strip.
    for (int y = 244; y < 262; ++y)
        for (int x = 8; x < 300; ++x)
            footer = std::max(footer, image.getPixelAt(x, y).getBrightness());
    EXPECT_NEAR(footer, col::hint.getBrightness(), 0.1f);
}

TEST_F(ModPanel, SnapshotWithAFactoryPresetThatUsesTheMatrix)
{
    const auto name = loadFactoryPresetWhere([this] {
        ModPage probe(tree(), help);
        // The cast is needed for counting bits in a signed mask. An untouched -1 would count as
        // 32, so this relies on the constructor having refreshed once.
        return juce::countNumberOfBits((juce::uint32) probe.activeMask) >= 2;
    });
    ASSERT_TRUE(name.isNotEmpty()) << "no factory preset routes two slots";
    SCOPED_TRACE(name);
    ModPage page(tree(), help);
    const auto image = snapshotOn(page, col::background, "mod-page-preset");
    int lit = 0;
    for (int k = 0; k < 8; ++k)
    {
        const auto& s = page.slots[(size_t) k];
        // Reads the badge's left edge at half the slot height of 40.
        const bool on = near(image.getPixelAt(s.area.getX(), s.area.getY() + 20), col::mod, 12);
        EXPECT_EQ(on, page.isBusy(k)) << k;
        lit += on;
    }
    // Ties the picture to the mask as a whole, after each slot was compared on its own.
    EXPECT_EQ(lit, juce::countNumberOfBits((juce::uint32) page.activeMask));
}
