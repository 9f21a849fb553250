/*
 * Checks the sound page's layout and how its controls follow the parameters. Tests set a parameter
 * with automate, call refresh, and read the page's public members, or look for colours in a
 * snapshot. The constructor applies the current parameters by itself, so values set before the
 * page is built need no refresh. A fake host serves except where undo steps are counted, which
 * takes the real processor.
 */
#include "support/FakeUiHost.h"
#include "support/Pixels.h"
#include "support/Snapshot.h"
#include "ui/SoundPanels.h"
#include "ui/SoundViews.h"
#include "ui/Widgets/Knob.h"
#include "ui/Widgets/PlainButton.h"
#include "ui/Widgets/SegmentBar.h"
#include "ui/Widgets/WidgetFixture.h"

using namespace mvx;
using namespace mvx::ui;
using namespace mvx::test;

namespace
{
// Adds to the widget fixture the lookups that the tests share. The fake host is a member, so it
// outlives the pages the tests create on the stack.
class SoundPanels : public WidgetTest
{
protected:
    Control& control(SoundPage& page, const char* id) { return *dynamic_cast<Control*>(page.controlsById.at(id)); }
    // Checks that the alpha agrees with the control's active flag before returning it, so each use
    // tests both. The exact comparison holds because alpha is stored as a byte and 0.4 * 255 is
    // exactly 102.
    bool dimmed(SoundPage& page, const char* id)
    {
        auto& c = control(page, id);
        EXPECT_EQ(c.getAlpha(), c.active ? 1.0f : 0.4f) << id;
        return !c.active;
    }
    // With false it asks whether all are hidden, not whether some are. An empty list passes either
    // way, so the selector test also checks the sizes of two of the lists.
    static bool allVisible(const std::vector<juce::Component*>& list, bool visible)
    {
        return std::all_of(list.begin(), list.end(), [visible](auto* c) { return c->isVisible() == visible; });
    }
    FakeUiHost fake;
};

// The filter type is left out, because it is the switch that dims these six and must itself stay
// usable.
const char* const kFilterKnobs[] = { "filtCutoff", "filtReso", "filtDrive", "filtKeyTrack", "filtEnvAmt", "filtVelAmt" };
} // namespace

TEST_F(SoundPanels, CardsAndControlsWhereTheLayoutPutsThem)
{
    SoundPage page(tree(), fake, help);
    EXPECT_EQ(page.getBounds(), juce::Rectangle<int>(0, 0, 1176, 284));
    // Cards are 8 apart and fill the page exactly: 408 + 520 + 8 = 936 and 936 + 240 = 1176
    // across, 138 + 8 + 138 = 284 down.
    const std::pair<const char*, juce::Rectangle<int>> cards[] = {
        { "PITCH & VOICE", { 0, 0, 400, 138 } }, { "FILTER", { 408, 0, 520, 138 } }, { "WARP", { 936, 0, 240, 138 } },
        { "ENVELOPE", { 0, 146, 500, 138 } },    { "LFO 1", { 508, 146, 236, 138 } }, { "LFO 2", { 752, 146, 236, 138 } },
        { "VINTAGE", { 996, 146, 180, 138 } },
    };
    // Stops the test on a wrong count, since the loop below indexes all seven.
    ASSERT_EQ(page.cards.size(), 7u);
    for (size_t i = 0; i < 7; ++i)
    {
        EXPECT_EQ(page.cards[i].title, cards[i].first);
        EXPECT_EQ(page.cards[i].bounds, cards[i].second);
    }
    // Some bounds repeat on purpose: lfo1Rate and lfo1Div share one place, as do aenvRelease and
    // menvPitch, because only one of each pair shows at a time. The LFO 2 controls are those of
    // LFO 1 moved right by 244, a card's 236 plus the gap.
    const std::pair<const char*, juce::Rectangle<int>> controls[] = {
        { "quality", { 314, 5, 78, 20 } },       { "voiceMode", { 158, 5, 150, 20 } },     { "transpose", { 8, 40, 55, 80 } },
        { "bendRange", { 173, 40, 54, 80 } },    { "startOffset", { 337, 40, 55, 80 } },   { "filtType", { 820, 5, 100, 20 } },
        { "filtCutoff", { 614, 40, 51, 80 } },   { "filtVelAmt", { 869, 40, 51, 80 } },    { "warpMode", { 1064, 5, 104, 20 } },
        { "warpGrain", { 1002, 40, 58, 80 } },   { "warpSync", { 1068, 68, 100, 24 } },    { "aenvHold", { 278, 186, 53, 80 } },
        { "aenvRelease", { 438, 186, 54, 80 } }, { "fenvRelease", { 385, 186, 53, 80 } },  { "menvPitch", { 438, 186, 54, 80 } },
        { "lfo1Retrig", { 668, 151, 68, 20 } },  { "lfo1Sync", { 604, 151, 58, 20 } },     { "lfo1Shape", { 516, 176, 112, 100 } },
        { "lfo1Rate", { 632, 186, 52, 80 } },    { "lfo1Div", { 632, 186, 52, 80 } },      { "lfo2Fade", { 928, 186, 52, 80 } },
        { "lfo2Shape", { 760, 176, 112, 100 } }, { "vintOn", { 1120, 151, 48, 20 } },      { "vintBits", { 1056, 186, 52, 80 } },
    };
    for (auto& [id, bounds] : controls)
        EXPECT_EQ(page.controlsById.at(id)->getBounds(), bounds) << id;
    EXPECT_EQ(page.filterCurve->getBounds(), juce::Rectangle<int>(416, 30, 190, 100));
    EXPECT_EQ(page.envelopeView->getBounds(), juce::Rectangle<int>(8, 176, 210, 100));
    EXPECT_EQ(page.envelopeSelector->getBounds(), juce::Rectangle<int>(312, 151, 180, 20));
    EXPECT_EQ(page.vintage12Button->getBounds(), juce::Rectangle<int>(1112, 198, 56, 24));
    EXPECT_EQ(page.vintage8Button->getBounds(), juce::Rectangle<int>(1112, 230, 56, 24));
    // The LFO previews are filed as the controls of their shape parameters, so the map must hold
    // the view itself.
    EXPECT_EQ(page.controlsById.at("lfo2Shape"), page.lfoViews[1]);
    // Both knobs of a pair read RATE, so the label stays the same when sync swaps them.
    EXPECT_EQ(page.lfoDivKnobs[0]->label, "RATE");
    EXPECT_EQ(page.lfoRateKnobs[1]->label, "RATE");
    EXPECT_EQ(page.vintage8Button->accent, col::pitch);
    EXPECT_EQ(page.vintage12Button->getTooltip(), "Classic 12-bit sampler: 26 kHz and 12 bits, switched on in one step.");
    EXPECT_EQ(page.envelopeSelector->segmentHelp[1], "Filter  -  Moves the cutoff; set its depth with ENV in the filter.");
    // the views, the selector and the buttons are owned but filed under no id
    for (auto* c : { (juce::Component*) page.filterCurve, (juce::Component*) page.envelopeView, (juce::Component*) page.envelopeSelector,
                     (juce::Component*) page.vintage8Button })
        for (auto& [id, filed] : page.controlsById)
            EXPECT_NE(filed, c) << id;
}

TEST_F(SoundPanels, TheSelectorShowsOneEnvelopeAtATime)
{
    SoundPage page(tree(), fake, help);
    // after construction: the amp envelope
    EXPECT_EQ(page.envelopeSelector->selected, 0);
    EXPECT_TRUE(allVisible(page.ampEnvKnobs, true));
    EXPECT_TRUE(allVisible(page.filterEnvKnobs, false));
    EXPECT_TRUE(allVisible(page.modEnvKnobs, false));
    EXPECT_EQ(page.ampEnvKnobs.size(), 5u);
    EXPECT_EQ(page.filterEnvKnobs.size(), 4u);

    // Changed while the filter envelope is hidden. No refresh follows, so switching to it has to
    // fetch the current value.
    automate("fenvDecay", 1234.0f);
    page.envelopeSelector->onChange(1);   // what a click on "Filter" does
    EXPECT_EQ(page.envelopeView->envelope, 1);
    // The tolerance allows for the rounding of a stored parameter value.
    EXPECT_NEAR(page.envelopeView->decay, 1234.0f, 0.5f);
    EXPECT_TRUE(allVisible(page.filterEnvKnobs, true));
    EXPECT_TRUE(allVisible(page.ampEnvKnobs, false));

    struct Case
    {
        int type, shown;
    };
    // Numbers outside 0 to 2 are clamped to the nearest envelope: 7 shows the last and -3 the
    // first.
    for (auto c : { Case { 2, 2 }, Case { 7, 2 }, Case { -3, 0 } })
    {
        SCOPED_TRACE(c.type);
        page.showEnvelope(c.type);
        // A direct call must move the selector as well, or it would name a different envelope from
        // the one shown.
        EXPECT_EQ(page.envelopeSelector->selected, c.shown);
        EXPECT_EQ(page.envelopeView->envelope, c.shown);
        EXPECT_TRUE(allVisible(page.ampEnvKnobs, c.shown == 0));
        EXPECT_TRUE(allVisible(page.modEnvKnobs, c.shown == 2));
    }
}

TEST_F(SoundPanels, ControlsThatDoNotApplyAreDimmed)
{
    struct Case
    {
        const char* name;
        const char* param;
        float off, on;
        std::vector<const char*> dim;
    };
    // Each row names a switch parameter, a value that turns its section off, one that turns it on,
    // and the controls that depend on it.
    const Case cases[] = {
        { "filter type Off", "filtType", 0.0f, 2.0f, { std::begin(kFilterKnobs), std::end(kFilterKnobs) } },
        { "warp Off", "warpMode", 0.0f, 1.0f, { "warpSpeed", "warpGrain", "warpSync" } },
        { "vintage off", "vintOn", 0.0f, 1.0f, { "vintRate", "vintBits" } },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        automate(c.param, c.on);
        // Built while the section is on, so this first check covers the state set by the
        // constructor. The two refreshes below then cover both directions.
        SoundPage page(tree(), fake, help);
        for (auto* id : c.dim)
            EXPECT_FALSE(dimmed(page, id)) << id;
        automate(c.param, c.off);
        page.refresh();
        for (auto* id : c.dim)
            EXPECT_TRUE(dimmed(page, id)) << id;
        // the switch itself, the views and everything else stay at full alpha
        EXPECT_FALSE(dimmed(page, c.param));
        for (auto* id : { "transpose", "aenvAttack", "lfo1Rate", "lfo1Shape" })
            EXPECT_FALSE(dimmed(page, id)) << id;
        EXPECT_EQ(page.filterCurve->getAlpha(), 1.0f);
        automate(c.param, c.on);
        page.refresh();
        for (auto* id : c.dim)
            EXPECT_FALSE(dimmed(page, id)) << id;
    }
}

TEST_F(SoundPanels, SyncSwapsEachLfoRateKnobForItsDivision)
{
    // The two LFOs get opposite settings and then trade them, so a page that used one LFO's sync
    // for both would fail.
    automate("lfo1Sync", 1.0f);
    automate("lfo2Sync", 0.0f);
    SoundPage page(tree(), fake, help);
    EXPECT_FALSE(page.lfoRateKnobs[0]->isVisible());
    EXPECT_TRUE(page.lfoDivKnobs[0]->isVisible());
    EXPECT_TRUE(page.lfoRateKnobs[1]->isVisible());
    EXPECT_FALSE(page.lfoDivKnobs[1]->isVisible());
    automate("lfo1Sync", 0.0f);
    automate("lfo2Sync", 1.0f);
    page.refresh();
    EXPECT_TRUE(page.lfoRateKnobs[0]->isVisible());
    EXPECT_FALSE(page.lfoDivKnobs[0]->isVisible());
    EXPECT_FALSE(page.lfoRateKnobs[1]->isVisible());
    EXPECT_TRUE(page.lfoDivKnobs[1]->isVisible());
    // The two lowest bits of the mask hold the sync states, bit 0 for LFO 1 and bit 1 for LFO 2.
    // With only LFO 2 synced they read 2.
    EXPECT_EQ(page.dimMask & 3, 2);
}

TEST_F(SoundPanels, ARefreshWhileHiddenAppliesAndAnUnchangedMaskTouchesNothing)
{
    automate("filtType", 2.0f);
    SoundPage page(tree(), fake, help);
    page.setVisible(false);   // the modulation page is showing
    automate("filtType", 0.0f);
    automate("filtCutoff", 300.0f);
    page.refresh();
    EXPECT_TRUE(dimmed(page, "filtReso"));
    EXPECT_EQ(page.filterCurve->filterType, 0.0f);
    // Compared with the stored parameter and not with 300, which may be rounded on the way in.
    EXPECT_EQ(page.filterCurve->cutoff, value("filtCutoff"));

    // only vintRate changes: the buttons follow, but no alpha is applied again
    automate("vintOn", 1.0f);
    page.refresh();
    auto& knob = control(page, "transpose");
    // A marker value: a refresh that applied the alphas again would put this active knob back to
    // 1.
    knob.setAlpha(0.7f);
    const float alpha = knob.getAlpha();   // stored as a byte
    automate("vintRate", 16000.0f);
    automate("vintBits", 8.0f);
    const int mask = page.dimMask;
    page.refresh();
    EXPECT_EQ(page.dimMask, mask);
    EXPECT_EQ(knob.getAlpha(), alpha);
    // The lit state is not part of the mask, so the button must follow its settings even when the
    // mask is unchanged.
    EXPECT_TRUE(page.vintage8Button->lit);
}

TEST_F(SoundPanels, VintageButtonsLightForTheirSettings)
{
    // A button lights only if vintage is on and both rate and bits fit. The rate has some
    // tolerance: 26039.5 still counts as 26040, but 26042 does not.
    struct Case
    {
        const char* name;
        float on, rate, bits;
        bool lit12, lit8;
    };
    const Case cases[] = {
        { "defaults with vintage on", 1.0f, 26040.0f, 12.0f, true, false },
        // the parameter stores 26041 as 26040.998: 2 Hz shows the rule without the rounding
        { "rate 2 Hz away", 1.0f, 26042.0f, 12.0f, false, false },
        { "rate 0.5 Hz away", 1.0f, 26039.5f, 12.0f, true, false },
        { "vintage off", 0.0f, 26040.0f, 12.0f, false, false },
        { "8-bit", 1.0f, 16000.0f, 8.0f, false, true },
        { "8-bit rate, 12 bits", 1.0f, 16000.0f, 12.0f, false, false },
    };
    // One page serves all cases, so the 12-bit button has to go out again as well as light up.
    SoundPage page(tree(), fake, help);
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        automate("vintOn", c.on);
        automate("vintRate", c.rate);
        automate("vintBits", c.bits);
        page.refresh();
        EXPECT_EQ(page.vintage12Button->lit, c.lit12) << value("vintRate");
        EXPECT_EQ(page.vintage8Button->lit, c.lit8);
    }
}

TEST_F(SoundPanels, EightBitIsOneUndoStepAndARepeatedPressNone)
{
    automate("vintOn", 0.0f);
    // The real processor is the host here, because the undo steps are counted on it.
    SoundPage page(tree(), p, help);
    // Counts how often a change gesture on this parameter begins and ends. The two must match, and
    // a press may open only one.
    auto& bits = log("vintBits");
    const auto steps = undoSteps();
    page.vintage8Button->onClick();
    EXPECT_EQ(value("vintOn"), 1.0f);
    EXPECT_NEAR(value("vintRate"), 16000.0f, 0.5f);
    EXPECT_NEAR(value("vintBits"), 8.0f, 1e-4f);
    // Three parameters changed, but a single undo must take them all back.
    EXPECT_EQ(undoSteps(), steps + 1);
    EXPECT_EQ(bits.begins, 1);
    EXPECT_EQ(bits.ends, 1);
    // The settings are already in place, so this press must not add an empty undo step or open a
    // gesture.
    page.vintage8Button->onClick();
    EXPECT_EQ(undoSteps(), steps + 1);
    EXPECT_EQ(bits.begins, 1);
    // The light follows the parameters at a refresh, so one is needed before it is checked.
    page.refresh();
    EXPECT_TRUE(page.vintage8Button->lit);

    // 12-BIT from there changes rate and bits only, still one step
    page.vintage12Button->onClick();
    EXPECT_EQ(undoSteps(), steps + 2);
    EXPECT_NEAR(value("vintRate"), 26040.0f, 0.5f);
}

TEST_F(SoundPanels, SnapshotsOfTwoFactoryPresets)
{
    // one preset with its filter on, one with another LFO shape or the filter off
    const auto a = loadFactoryPresetWhere([&] { return std::lround(value("filtType")) != 0; });
    ASSERT_TRUE(a.isNotEmpty()) << "no factory preset uses the filter";
    const float firstType = value("filtType"), firstShape = value("lfo1Shape");
    // Any one difference is enough. The long amp release is a further way to match when type and
    // shape are the same.
    const auto b = loadFactoryPresetWhere([&] {
        return value("filtType") != firstType || value("lfo1Shape") != firstShape || value("aenvRelease") > 1000.0f;
    });
    ASSERT_TRUE(b.isNotEmpty()) << "no second factory preset differs";

    int shot = 0;
    for (const auto& name : { a, b })
    {
        SCOPED_TRACE(name);
        // The second search left its own preset loaded, so each one is loaded again by name before
        // its page is built.
        for (int i = 0; i < p.getNumPresets(); ++i)
            if (p.getPreset(i).name == name)
                p.loadPreset(i);
        SoundPage page(tree(), fake, help);
        // The counter goes up before use, so the pictures are numbered 1 and 2.
        const auto image = snapshotOn(page, col::background, "sound-page-preset-" + juce::String(++shot));
        const auto curve = page.filterCurve->getBounds();
        const int type = (int) std::lround(value("filtType"));
        // the curve's stroke in filter somewhere along the plot, or the "FILTER OFF" caption
        int filterPixels = 0;
        for (int y = curve.getY(); y < curve.getBottom(); ++y)
            for (int x = curve.getX(); x < curve.getRight(); ++x)
                filterPixels += near(image.getPixelAt(x, y), col::filter, 40);
        // With the filter off, not one pixel may be near the filter colour, so the caption has to
        // use a different one.
        if (type != 0)
            EXPECT_GT(filterPixels, 60);
        else
            EXPECT_EQ(filterPixels, 0);
        // each LFO view names its shape; the envelope is drawn in env
        for (auto* lfo : page.lfoViews)
            EXPECT_GT(brightPixels(image, lfo->getBounds().withTrimmedTop(4).withHeight(14).withWidth(60), 0.7f), 8);
        int envPixels = 0;
        const auto env = page.envelopeView->getBounds();
        for (int y = env.getY(); y < env.getBottom(); ++y)
            for (int x = env.getX(); x < env.getRight(); ++x)
                envPixels += near(image.getPixelAt(x, y), col::env, 30);
        EXPECT_GT(envPixels, 100);
        // dimmed filter knobs when the filter is off
        EXPECT_EQ(page.controlsById.at("filtReso")->getAlpha(), type != 0 ? 1.0f : 0.4f);
    }
}
