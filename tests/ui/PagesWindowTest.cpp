// What the modulation and effects pages repaint, seen in a real window (ctest runs these under
// xvfb-run; without a display they skip).
#include "support/MessagePump.h"
#include "support/XDisplay.h"
#include "ui/FxPanel.h"
#include "ui/ModPanel.h"
#include "ui/Widgets/WidgetFixture.h"

using namespace mvx;
using namespace mvx::ui;
using namespace mvx::test;

namespace
{
// Records the clip of every paint of the page itself.
template <class P>
struct Watched : P
{
    using P::P;
    void paint(juce::Graphics& g) override
    {
        clips.push_back(g.getClipBounds());
        P::paint(g);
    }
    std::vector<juce::Rectangle<int>> clips;
};

class PageWindow : public WidgetTest
{
protected:
    void SetUp() override
    {
        if (!canShowMenus())
            GTEST_SKIP() << "no display: run under xvfb-run";
        ignoreXErrors();
    }
    template <class P>
    void show(P& page)
    {
        page.setOpaque(true);
        page.addToDesktop(0);
        page.setTopLeftPosition(50, 50);
        page.setVisible(true);
        pumpMessages(300);
        page.clips.clear();
    }
    // Paints whose clip is the whole page.
    template <class P>
    int wholePaints(P& page)
    {
        pumpMessages(150);
        const auto n = std::count(page.clips.begin(), page.clips.end(), page.getLocalBounds());
        return (int) n;
    }
};
} // namespace

TEST_F(PageWindow, TheModulationPageRepaintsOnlyWhenTheBusySlotsChange)
{
    automate("mx1Src", 3.0f);
    automate("mx1Dst", 2.0f);
    automate("mx1Amt", 0.3f);
    Watched<ModPage> page(tree(), help);
    show(page);

    automate("mx1Amt", 0.6f);   // still busy: only the bar repaints itself
    page.refresh();
    page.refresh();
    EXPECT_EQ(wholePaints(page), 0);
    EXPECT_FALSE(page.clips.empty());

    automate("mx1Amt", 0.0f);   // no longer busy: the badge and the arrow change
    page.refresh();
    page.refresh();
    EXPECT_EQ(wholePaints(page), 1);
}

TEST_F(PageWindow, TheEffectsPageRepaintsItsChainWhenAModuleSwitches)
{
    automate("cmpOn", 1.0f);
    automate("width", 1.2f);
    Watched<FxPage> page(tree(), help);
    show(page);

    automate("width", 1.5f);   // the mask stays: nothing
    page.refresh();
    pumpMessages(150);
    const auto chain = page.chainArea.expanded(2);
    EXPECT_EQ(std::count_if(page.clips.begin(), page.clips.end(), [&](auto r) { return r.intersects(chain); }), 0);

    automate("cmpOn", 0.0f);
    page.refresh();
    page.refresh();
    pumpMessages(150);
    EXPECT_EQ(wholePaints(page), 0);
    EXPECT_GE(std::count_if(page.clips.begin(), page.clips.end(), [&](auto r) { return r.contains(chain); }), 1);
}
