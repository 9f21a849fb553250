/*
 * Builds an FxPage over a parameter tree and checks its layout, dimming, state mask, repaints and
 * painted signal chain. A test writes parameters with automate and then calls refresh, which
 * brings the page up to date; a newly built page already reflects the tree. The mask links the
 * parts: its bits follow the module switches, delay sync and width, and chain and controls are
 * redone only when it changes. Painted results are read back from snapshots at fixed pixels.
 */
#include "support/RepaintLog.h"
#include "support/Snapshot.h"
#include "ui/FxPanel.h"
#include "ui/Widgets/Knob.h"
#include "ui/Widgets/Meters.h"
#include "ui/Widgets/Toggle.h"
#include "ui/Widgets/WidgetFixture.h"

using namespace mvx;
using namespace mvx::ui;
using namespace mvx::test;

namespace
{
class FxPanel : public WidgetTest
{
protected:
    // The test framework builds a new fixture for each test, so every test starts with seven
    // modules on and a neutral width and changes only what it is about.
    FxPanel()
    {
        for (auto* id : { "drvOn", "eqOn", "cmpOn", "mfxOn", "dlyOn", "revOn", "limOn" })
            automate(id, 1.0f);
        automate("width", 1.0f);
    }
    // The id must belong to a Control; at() throws for an id the page has not filed.
    Control& control(FxPage& page, const char* id) { return *dynamic_cast<Control*>(page.controlsById.at(id)); }
    // Also checks that opacity and the active flag agree, so a control that changed only one of
    // them fails here.
    bool dimmed(FxPage& page, const char* id)
    {
        auto& c = control(page, id);
        EXPECT_EQ(c.getAlpha(), c.active ? 1.0f : 0.4f) << id;
        return !c.active;
    }
};

// The chain cell k's fill, read in the middle of its left third (away from the text).
juce::Colour chainCell(const juce::Image& image, const FxPage& page, int k)
{
    const auto c = page.chainArea.toFloat();
    // With the chain area at 1018, 178 and 150 by 54, a cell is (54 - 16 - 4) / 2 = 17 high and
    // the column pitch is 153 / 4 = 38.25.
    const float ch = (std::max(c.getHeight() - 16.0f, 0.0f) - 4.0f) / 2.0f, px = (c.getWidth() + 3.0f) / 4.0f;
    // Four cells to a row: k = 5 is column 1, row 1, so x = 1018 + 38.25 + 4 = 1060.25 and y = 178
    // + 16 + 21 + 8.5 = 223.5, read at pixel 1060, 223.
    const float x = c.getX() + (float) (k % 4) * px + 4.0f, y = c.getY() + 16.0f + (float) (k / 4) * (ch + 4.0f) + ch / 2.0f;
    return image.getPixelAt((int) x, (int) y);
}
} // namespace

TEST_F(FxPanel, CardsAndControlsWhereTheLayoutPutsThem)
{
    FxPage page(tree(), help);
    ASSERT_EQ(page.cards.size(), 7u);
    const char* titles[] = { "DRIVE", "EQ", "COMPRESSOR", "MOD FX", "DELAY", "REVERB", "OUTPUT" };
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(page.cards[i].title, titles[i]);
    // Bounds are in page coordinates. dlyTime and dlyDiv share one rectangle because only one of
    // them is visible at a time.
    const std::pair<const char*, juce::Rectangle<int>> cases[] = {
        { "drvOn", { 170, 5, 48, 20 } },       { "drvType", { 88, 5, 76, 20 } },     { "drvAmount", { 8, 40, 70, 80 } },
        { "drvMix", { 148, 40, 70, 80 } },     { "eqLowGain", { 242, 40, 51, 80 } },  { "eqLowFreq", { 293, 40, 50, 80 } },
        { "eqHighFreq", { 545, 40, 51, 80 } }, { "eqOn", { 548, 5, 48, 20 } },        { "cmpThresh", { 620, 40, 50, 80 } },
        { "cmpMix", { 870, 40, 50, 80 } },     { "mfxType", { 1028, 5, 86, 20 } },    { "mfxMix", { 1112, 40, 56, 80 } },
        { "dlyOn", { 374, 151, 48, 20 } },     { "dlyPingPong", { 276, 151, 92, 20 } }, { "dlySync", { 208, 151, 62, 20 } },
        { "dlyTime", { 8, 186, 69, 80 } },     { "dlyDiv", { 8, 186, 69, 80 } },      { "dlyMix", { 353, 186, 69, 80 } },
        { "revDecay", { 503, 186, 58, 80 } },  { "revMix", { 733, 186, 57, 80 } },    { "limOn", { 1088, 151, 80, 20 } },
        { "width", { 814, 186, 64, 80 } },     { "pan", { 878, 186, 64, 80 } },       { "limCeiling", { 942, 186, 64, 80 } },
    };
    for (auto& [id, bounds] : cases)
        EXPECT_EQ(page.controlsById.at(id)->getBounds(), bounds) << id;
    EXPECT_EQ(page.chainArea, juce::Rectangle<int>(1018, 178, 150, 54));
    // Fatal on failure, since the next line dereferences the pointer.
    ASSERT_NE(page.compressorMeter, nullptr);
    EXPECT_EQ(page.compressorMeter->getBounds(), juce::Rectangle<int>(762, 5, 104, 20));
    EXPECT_EQ(page.limiterMeter->getBounds(), juce::Rectangle<int>(1018, 236, 150, 20));
    EXPECT_EQ(page.limiterMeter->getTitle(), "Limiter reduction");
    EXPECT_EQ(page.modules.size(), 7u);
    // 47 parameter controls; the two meters are owned but not filed under an id
    EXPECT_EQ(page.controls.size(), 49u);
    EXPECT_EQ(page.controlsById.size(), 47u);
}

TEST_F(FxPanel, AModuleSwitchedOffDimsItsControlsOnly)
{
    struct Case
    {
        const char* off;
        std::vector<const char*> dim, keep;
    };
    const Case cases[] = {
        { "cmpOn", { "cmpThresh", "cmpRatio", "cmpAttack", "cmpRelease", "cmpMakeup", "cmpMix" }, { "cmpOn", "drvAmount" } },
        { "limOn", { "limCeiling" }, { "width", "pan", "limOn" } },
        { "dlyOn", { "dlySync", "dlyPingPong", "dlyTime", "dlyDiv", "dlyMix" }, { "dlyOn", "revMix" } },
        { "drvOn", { "drvType", "drvAmount", "drvTone", "drvMix" }, { "drvOn", "eqLowGain" } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.off);
        // A new page for each case; the switch is turned back on at the end of the pass, so the
        // next case again starts with everything on.
        FxPage page(tree(), help);
        for (auto* id : c.dim)
            EXPECT_FALSE(dimmed(page, id)) << id;
        automate(c.off, 0.0f);
        page.refresh();
        for (auto* id : c.dim)
            EXPECT_TRUE(dimmed(page, id)) << id;
        // The switch itself must stay active, or it would look unavailable when it is needed to
        // turn the module on again. For limOn, width and pan stay active too.
        for (auto* id : c.keep)
            EXPECT_FALSE(dimmed(page, id)) << id;
        EXPECT_EQ(page.compressorMeter->getAlpha(), 1.0f);
        EXPECT_EQ(page.limiterMeter->getAlpha(), 1.0f);
        automate(c.off, 1.0f);
        page.refresh();
        for (auto* id : c.dim)
            EXPECT_FALSE(dimmed(page, id)) << id;
    }

    // modules already off at construction show their controls dimmed at once
    automate("revOn", 0.0f);
    FxPage page(tree(), help);
    EXPECT_TRUE(dimmed(page, "revSize"));
    EXPECT_FALSE(dimmed(page, "revOn"));
}

TEST_F(FxPanel, DelaySyncSwapsTheTimeKnobsAlsoWhileTheDelayIsOff)
{
    // Both are set before the page is built, so the first checks cover the visibility chosen at
    // construction, without a refresh.
    automate("dlySync", 0.0f);
    automate("dlyOn", 0.0f);
    FxPage page(tree(), help);
    EXPECT_TRUE(page.delayTimeKnob->isVisible());
    EXPECT_FALSE(page.delayDivKnob->isVisible());
    automate("dlySync", 1.0f);
    page.refresh();
    EXPECT_FALSE(page.delayTimeKnob->isVisible());
    EXPECT_TRUE(page.delayDivKnob->isVisible());
    EXPECT_EQ(page.delayDivKnob->getBounds(), page.delayTimeKnob->getBounds());
    EXPECT_EQ(page.delayDivKnob->label, "TIME");
    // The hidden knob is dimmed along with the visible one, so a later sync change cannot bring up
    // a bright knob while the delay is off.
    EXPECT_TRUE(dimmed(page, "dlyDiv"));
    EXPECT_TRUE(dimmed(page, "dlyTime"));
}

TEST_F(FxPanel, TheStateMaskTracksModulesSyncAndWidth)
{
    FxPage page(tree(), help);
    // Bits 0 to 6 are the modules and bit 7 is delay sync: 0xff with sync on, 0x7f with it off.
    // Bit 8, for width, is clear at 1.0.
    const int allOn = 0x7f | (1 << 7) * (value("dlySync") >= 0.5f);
    EXPECT_EQ(page.dimMask, allOn);
    struct Case
    {
        float width;
        bool wid;
    };
    // Width counts as in use once it is clearly away from 1.0 in either direction: 0.004 off
    // leaves the bit clear, 0.006 sets it.
    for (auto c : { Case { 1.004f, false }, Case { 1.006f, true }, Case { 0.994f, true }, Case { 0.996f, false }, Case { 1.5f, true } })
    {
        automate("width", c.width);
        page.refresh();
        EXPECT_EQ((page.dimMask >> 8) & 1, c.wid ? 1 : 0) << c.width;
    }
    // width moving between two "in use" values leaves the mask, so nothing is redone
    automate("width", 1.2f);
    page.refresh();
    const int before = page.dimMask;
    automate("width", 1.5f);
    // There is no refresh after the last change: the mask is asked for directly and compared with
    // the one stored by the previous refresh.
    EXPECT_EQ(page.stateMask(), before);
}

TEST_F(FxPanel, RepaintsTheChainOnceWhenTheStateChanges)
{
    // Set before construction so the width bit is already on; going to 1.5 then changes the value
    // but not the mask.
    automate("width", 1.2f);
    FxPage page(tree(), help);
    // JUCE ignores repaint calls on an invisible component, so without this the log would stay
    // empty and the zero counts would prove nothing.
    page.setVisible(true);
    auto& log = RepaintLog::on(page);
    const auto chain = page.chainArea.expanded(2);
    // Only exact matches count, here 1016, 176, 154 by 58, so the repaints of fading knobs are
    // left out.
    const auto chainRepaints = [&] { return std::count(log.areas.begin(), log.areas.end(), chain); };

    automate("width", 1.5f);   // the mask stays: nothing is redone
    page.refresh();
    EXPECT_EQ(chainRepaints(), 0);
    EXPECT_EQ(log.whole, 0);

    // the compressor goes off: its knobs fade (each repaints itself), the chain repaints once
    automate("cmpOn", 0.0f);
    page.refresh();
    // The second refresh finds the same mask and must add no repaint; the count of one below
    // covers both calls.
    page.refresh();
    EXPECT_EQ(chainRepaints(), 1);
    EXPECT_EQ(log.whole, 0);
}

TEST_F(FxPanel, SignalChainCellsLightForStagesInUse)
{
    automate("cmpOn", 0.0f);
    // Just far enough from 1.0 to light the width cell; 1.004 further down darkens it again.
    automate("width", 1.006f);
    FxPage page(tree(), help);
    auto image = snapshotOn(page, col::background, "fx-chain");
    // DRV EQ CMP MOD / DLY REV WID LIM: lit cells are tinted with fx over the card, the others panelDeep
    const bool expected[] = { true, true, false, true, true, true, true, true };
    for (int k = 0; k < 8; ++k)
    {
        const auto cell = chainCell(image, page, k);
        if (expected[k])
            EXPECT_GT(cell.getGreen(), col::panelDeep.getGreen() + 20) << k << " " << cell.toDisplayString(true);
        else
            EXPECT_TRUE(near(cell, col::panelDeep, 3)) << k;
    }
    automate("width", 1.004f);
    automate("limOn", 0.0f);
    page.refresh();
    image = snapshotOn(page, col::background, "fx-chain-2");
    EXPECT_TRUE(near(chainCell(image, page, 6), col::panelDeep, 3));
    EXPECT_TRUE(near(chainCell(image, page, 7), col::panelDeep, 3));
}

TEST_F(FxPanel, SnapshotWithAFactoryPresetThatUsesTheRack)
{
    const auto name = loadFactoryPresetWhere([this] {
        FxPage probe(tree(), help);
        // Keeps bits 0 to 5, so the seventh module, delay sync and width do not count towards the
        // three.
        return juce::countNumberOfBits((juce::uint32) (probe.dimMask & 0x3f)) >= 3;
    });
    ASSERT_TRUE(name.isNotEmpty()) << "no factory preset uses three effect modules";
    SCOPED_TRACE(name);
    // Built after the search, so it shows the preset that the search left loaded.
    FxPage page(tree(), help);
    // Set by hand to give the meter a bar to paint; the pixel read at the end lies 3 px inside the
    // track's right end, at x = 815.
    page.compressorMeter->reductionDb = 6.0f;
    const auto image = snapshotOn(page, col::background, "fx-page-preset");
    for (size_t k = 0; k < page.modules.size(); ++k)
    {
        const bool on = (page.dimMask >> k & 1) != 0;
        // Relies on the last id of each module being a control that dims, not its switch.
        EXPECT_EQ(page.controlsById.at(page.modules[k].ids.back())->getAlpha(), on ? 1.0f : 0.4f) << k;
    }
    // the compressor's reading shows in its meter: the bar grows from the track's right end
    EXPECT_TRUE(near(image.getPixelAt(762 + 24 + 32 - 3, 15), col::fx, 8));
}
