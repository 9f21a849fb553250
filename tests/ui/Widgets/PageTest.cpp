/*
 * Checks the page base class that lays out cards and rows, creates the parameter controls in them
 * and owns those controls. Data runs from card(), which records a card and returns its inner area,
 * through row(), which cuts that area into cells, to the builders, which place a control in a cell
 * and file it under its parameter id. The fixture supplies the parameter tree and the help target.
 * The last tests paint the cards and check the order in which controls are destroyed.
 */
#include "support/Snapshot.h"
#include "ui/Widgets/Choice.h"
#include "ui/Widgets/Knob.h"
#include "ui/Widgets/Page.h"
#include "ui/Widgets/Toggle.h"
#include "ui/Widgets/WidgetFixture.h"

using namespace mvx;
using namespace mvx::ui;
using namespace mvx::test;

namespace
{
using Pages = WidgetTest;
}

TEST_F(Pages, CardsGiveTheirInnerArea)
{
    Page page(tree(), help);
    // The inner area loses 8 px left, right and below and 30 px above: 300 - 16 = 284 and 120 - 38
    // = 82.
    EXPECT_EQ(page.card({ 12, 0, 300, 120 }, "FILTER", col::filter), juce::Rectangle<int>(20, 30, 284, 82));
    // A card smaller than its margins yields an area of size 0, not a negative one (10 - 16 and 20
    // - 38). The untitled card keeps the 30 px header offset and is recorded as well.
    EXPECT_EQ(page.card({ 0, 0, 10, 20 }, "", col::env), juce::Rectangle<int>(8, 30, 0, 0));
    ASSERT_EQ(page.cards.size(), 2u);
    EXPECT_EQ(page.cards[0].title, "FILTER");
    EXPECT_EQ(page.cards[1].colour, col::env);
}

// Cell edges are rounded and widths are taken as the difference of neighbouring edges, so the
// cells meet without gaps and sum to the full width. For 100 px in 3 from x 12 the edges are 12,
// 45.33, 78.67 and 112, giving widths 33, 34 and 33. A count of 0 acts like 1.
TEST_F(Pages, RowsSplitTheWidthExactlyWithTiesToEven)
{
    struct Case
    {
        juce::Rectangle<int> area;
        int n;
        std::vector<std::pair<int, int>> cells;   // x, width
    };
    const Case cases[] = {
        { { 12, 40, 100, 10 }, 3, { { 12, 33 }, { 45, 34 }, { 79, 33 } } },
        { { 0, 0, 5, 0 }, 2, { { 0, 2 }, { 2, 3 } } },   // 2.5 rounds to 2
        { { 0, 0, 7, 0 }, 2, { { 0, 4 }, { 4, 3 } } },   // 3.5 rounds to 4
        { { 30, 5, 250, 200 }, 1, { { 30, 250 } } },
        { { 30, 5, 250, 200 }, 0, { { 30, 250 } } },
    };
    for (auto& c : cases)
    {
        const auto cells = Page::row(c.area, c.n);
        // An assertion rather than an expectation, because the loop below indexes both lists with
        // the same i.
        ASSERT_EQ(cells.size(), c.cells.size()) << c.area.toString() << " / " << c.n;
        for (size_t i = 0; i < cells.size(); ++i)
        {
            EXPECT_EQ(cells[i].getX(), c.cells[i].first);
            EXPECT_EQ(cells[i].getWidth(), c.cells[i].second);
            EXPECT_EQ(cells[i].getY(), c.area.getY());
            // The height is a fixed 80 whatever the area offers, even for areas 0 or 10 high, so
            // callers wanting another height change the cell themselves.
            EXPECT_EQ(cells[i].getHeight(), 80);
        }
    }
}

TEST_F(Pages, BuildersPlaceControlsInTheComputedCellsAndFileThemById)
{
    Page page(tree(), help);
    page.setSize(600, 200);
    const auto inner = page.card({ 12, 0, 300, 120 }, "DRIVE", col::fx);
    // The inner area starts at x 20 and is 284 wide, so the edges 20, 114.67, 209.33 and 304 round
    // to cells of 95, 94 and 95 px.
    const auto cells = Page::row(inner, 3);
    auto* amount = page.knob("drvAmount", "AMOUNT", col::fx, cells[0]);
    auto* on = page.toggle("drvOn", "ON", col::fx, cells[1].withHeight(22));
    auto* type = page.choice("drvType", col::fx, cells[2].withHeight(22));

    EXPECT_EQ(amount->getBounds(), juce::Rectangle<int>(20, 30, 95, 80));
    EXPECT_EQ(on->getBounds(), juce::Rectangle<int>(115, 30, 94, 22));
    EXPECT_EQ(type->getBounds(), juce::Rectangle<int>(209, 30, 95, 22));
    EXPECT_EQ(amount->label, "AMOUNT");
    EXPECT_EQ(amount->accent, col::fx);
    EXPECT_EQ(on->label, "ON");
    EXPECT_EQ(type->choices, juce::StringArray({ "Tape", "Tube", "Clip", "Fold" }));
    // The casts give the list one common element type; the three pointers have different classes
    // and the initializer list could not be deduced otherwise.
    for (auto* c : { (juce::Component*) amount, (juce::Component*) on, (juce::Component*) type })
    {
        EXPECT_EQ(c->getParentComponent(), &page);
        EXPECT_TRUE(c->isVisible());
    }
    EXPECT_EQ(page.controls.size(), 3u);
    EXPECT_EQ(page.controlsById.at("drvType"), type);

    // a second control for one id: both stay, the map points to the later one
    auto* again = page.knob("drvAmount", "AMT", col::fx, cells[0]);
    EXPECT_EQ(page.controls.size(), 4u);
    EXPECT_EQ(page.getNumChildComponents(), 4);
    EXPECT_EQ(page.controlsById.at("drvAmount"), again);
    EXPECT_EQ(amount->getParentComponent(), &page);
}

// value() reads the parameter in its own units, with no control on the page for it. An unknown id
// gives 0 instead of failing.
TEST_F(Pages, ValueReadsTheTreeWhateverThePageShows)
{
    Page page(tree(), help);
    automate("volume", -12.5f);
    EXPECT_NEAR(page.value("volume"), -12.5f, 1e-4f);
    EXPECT_EQ(page.value("noSuchParameter"), 0.0f);
    page.refresh();   // the base has nothing to re-read
    EXPECT_NEAR(value("volume"), -12.5f, 1e-4f);
}

TEST_F(Pages, CardsPaintPanelAccentBarAndTitle)
{
    Page page(tree(), help);
    page.setSize(320, 140);
    page.card({ 10, 10, 300, 120 }, "REVERB", col::fx);
    page.card({ 200, 60, 100, 60 }, "", col::env);
    const auto image = snapshotOn(page, col::background, "page-cards");
    // The accent bar sits 10 px right of and 9 px below the card's corner, so the card at (10, 10)
    // has it at (20, 19) and the one at (200, 60) at (210, 69).
    EXPECT_TRUE(near(image.getPixelAt(21, 25), col::fx, 2));                  // bar at (20, 19, 3, 11)
    EXPECT_TRUE(near(image.getPixelAt(10, 70), col::border, 3));              // the panel's outline
    EXPECT_TRUE(near(image.getPixelAt(5, 70), col::background, 2));
    EXPECT_TRUE(near(image.getPixelAt(211, 75), col::env, 2));                // the untitled card's bar only
    float title = 0.0f, untitled = 0.0f;
    for (int y = 15; y < 33; ++y)
    {
        for (int x = 29; x < 90; ++x)
            title = std::max(title, image.getPixelAt(x, y).getBrightness());
    }
    // The same offsets from the card's corner as the title scan above, so an empty title is
    // compared over the place where text would be.
    for (int y = 65; y < 83; ++y)
        for (int x = 219; x < 290; ++x)
            untitled = std::max(untitled, image.getPixelAt(x, y).getBrightness());
    EXPECT_GT(title, 0.8f);
    EXPECT_LT(untitled, 0.2f);
}

TEST_F(Pages, ControlsGoWithThePageLastFirst)
{
    // Declared outside the inner scope because the destructors write to it while the page goes
    // away.
    std::vector<juce::String> order;
    struct Watched : juce::Component
    {
        Watched(std::vector<juce::String>& o, const juce::String& n) : order(o) { setName(n); }
        ~Watched() override { order.push_back(getName()); }
        std::vector<juce::String>& order;
    };
    struct Sub : Page
    {
        Sub(juce::AudioProcessorValueTreeState& s, HelpTarget& h, std::vector<juce::String>& o) : Page(s, h)
        {
            adopt(std::make_unique<Watched>(o, "first"), "a", { 0, 0, 10, 10 });
            adopt(std::make_unique<Watched>(o, "second"), "b", { 0, 0, 10, 10 });
        }
    };
    {
        // The braces end the page's life before the order is checked. Controls must go in reverse
        // order of adoption, so one adopted later is gone before those adopted earlier.
        Sub page(tree(), help, order);
        EXPECT_EQ(page.controlsById.size(), 2u);
    }
    EXPECT_EQ(order, std::vector<juce::String>({ "second", "first" }));
}
