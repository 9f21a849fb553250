/*
 * Builds the effects page once, in the constructor: cards and controls get fixed pixel positions,
 * and each module's on/off parameter is listed in modules with the controls it dims. After that,
 * refresh compares a bit mask of the parameter values with the one last applied, and on a change
 * dims controls, swaps the two delay time knobs and repaints the signal chain. paint reads the
 * parameters itself instead of the mask, so whatever the diagram shows needs a bit in stateMask
 * too, or a change would not repaint it.
 */
#include "ui/FxPanel.h"
#include "ui/Look.h"
#include "ui/Widgets/Choice.h"
#include "ui/Widgets/Knob.h"
#include "ui/Widgets/Meters.h"
#include "ui/Widgets/Toggle.h"
#include <cmath>

namespace mvx::ui
{
namespace
{
// The knob row of a card: 80 high, centred in the card's inner area.
std::vector<juce::Rectangle<int>> knobRow(juce::Rectangle<int> inner, int n, int width)
{
    return Page::row({ inner.getX(), inner.getY() + (inner.getHeight() - 80) / 2, width, 80 }, n);
}

// Shared by the mask and the diagram, so both agree on when the width stage counts as used. The
// tolerance ignores tiny offsets: 1.004 is still neutral, 1.01 and 0.99 are in use.
bool widthInUse(float width)
{
    return std::abs(width - 1.0f) > 0.005f;
}

struct Stage
{
    const char* text;
    const char* enable;   // null: the width stage
};
// In drawing order, four to a row. The indices are not those of modules: width has no entry there,
// so the limiter is stage 7 here but module 6 in the mask.
const Stage kStages[8] = { { "DRV", "drvOn" }, { "EQ", "eqOn" },   { "CMP", "cmpOn" }, { "MOD", "mfxOn" },
                           { "DLY", "dlyOn" }, { "REV", "revOn" }, { "WID", nullptr }, { "LIM", "limOn" } };
} // namespace

// The order of the push_back calls fixes the mask bits, drive being 0 and the limiter 6. An eighth
// module would collide with bit 7, which stands for the delay sync.
FxPage::FxPage(juce::AudioProcessorValueTreeState& s, HelpTarget& h) : Page(s, h)
{
    setSize(1176, 284);
    const auto fx = col::fx;
    using Knobs = std::initializer_list<std::pair<const char*, const char*>>;
    // a card with its ON toggle in the title line; returns the cells of its knob row
    const auto moduleCard = [&](juce::Rectangle<int> c, const char* title, const char* enable, int cells) {
        const auto inner = card(c, title, fx);
        // 48 wide from 56 left of the card's edge, so 8 pixels stay free at the right. On the
        // drive card that is x 170 to 218, just past the type choice, which ends at 164.
        toggle(enable, "ON", fx, { c.getRight() - 56, c.getY() + 5, 48, 20 });
        return knobRow(inner, cells, inner.getWidth());
    };
    // Fills consecutive cells from index first on; the row must have at least first plus the
    // list's length, as nothing checks it here.
    const auto knobs = [&](const std::vector<juce::Rectangle<int>>& cells, size_t first, Knobs list) {
        for (auto& [id, label] : list)
            knob(id, label, fx, cells[first++]);
    };

    auto cells = moduleCard({ 0, 0, 226, 138 }, "DRIVE", "drvOn", 3);
    choice("drvType", fx, { 88, 5, 76, 20 });
    knobs(cells, 0, { { "drvAmount", "AMOUNT" }, { "drvTone", "TONE" }, { "drvMix", "MIX" } });
    // The enable toggle is left out of the list, so it keeps its full brightness while the module
    // is off.
    modules.push_back({ "drvOn", { "drvType", "drvAmount", "drvTone", "drvMix" } });

    cells = moduleCard({ 234, 0, 370, 138 }, "EQ", "eqOn", 7);
    knobs(cells, 0, { { "eqLowGain", "LOW" }, { "eqLowFreq", "FREQ" }, { "eqMidGain", "MID" }, { "eqMidFreq", "FREQ" },
                      { "eqMidQ", "Q" }, { "eqHighGain", "HIGH" }, { "eqHighFreq", "FREQ" } });
    modules.push_back({ "eqOn", { "eqLowGain", "eqLowFreq", "eqMidGain", "eqMidFreq", "eqMidQ", "eqHighGain", "eqHighFreq" } });

    cells = moduleCard({ 612, 0, 316, 138 }, "COMPRESSOR", "cmpOn", 6);
    // the meters are owned and shown, but no parameter's control
    compressorMeter = own(std::make_unique<ReductionMeter>(help, "Compressor reduction",
                                                           "How much the compressor turns the level down right now.", fx),
                          { 762, 5, 104, 20 });
    knobs(cells, 0, { { "cmpThresh", "THRESH" }, { "cmpRatio", "RATIO" }, { "cmpAttack", "ATTACK" }, { "cmpRelease", "RELEASE" },
                      { "cmpMakeup", "MAKEUP" }, { "cmpMix", "MIX" } });
    modules.push_back({ "cmpOn", { "cmpThresh", "cmpRatio", "cmpAttack", "cmpRelease", "cmpMakeup", "cmpMix" } });

    cells = moduleCard({ 936, 0, 240, 138 }, "MOD FX", "mfxOn", 4);
    choice("mfxType", fx, { 1028, 5, 86, 20 });
    knobs(cells, 0, { { "mfxRate", "RATE" }, { "mfxDepth", "DEPTH" }, { "mfxFeedback", "FEEDBK" }, { "mfxMix", "MIX" } });
    modules.push_back({ "mfxOn", { "mfxType", "mfxRate", "mfxDepth", "mfxFeedback", "mfxMix" } });

    cells = moduleCard({ 0, 146, 430, 138 }, "DELAY", "dlyOn", 6);
    toggle("dlyPingPong", "PING PONG", fx, { 276, 151, 92, 20 });
    toggle("dlySync", "SYNC", fx, { 208, 151, 62, 20 });
    delayTimeKnob = knob("dlyTime", "TIME", fx, cells[0]);
    delayDivKnob = knob("dlyDiv", "TIME", fx, cells[0]);   // the same cell: one of the two shows
    // Starts at cell 1, since cell 0 is taken by the two time knobs.
    knobs(cells, 1, { { "dlyFeedback", "FEEDBACK" }, { "dlyLowCut", "LOW CUT" }, { "dlyHighCut", "HIGH CUT" }, { "dlyMod", "MOD" },
                      { "dlyMix", "MIX" } });
    modules.push_back({ "dlyOn", { "dlySync", "dlyPingPong", "dlyTime", "dlyDiv", "dlyFeedback", "dlyLowCut", "dlyHighCut", "dlyMod",
                                   "dlyMix" } });

    cells = moduleCard({ 438, 146, 360, 138 }, "REVERB", "revOn", 6);
    knobs(cells, 0, { { "revSize", "SIZE" }, { "revDecay", "DECAY" }, { "revPreDelay", "PRE" }, { "revDamp", "DAMP" },
                      { "revLowCut", "LOW CUT" }, { "revMix", "MIX" } });
    modules.push_back({ "revOn", { "revSize", "revDecay", "revPreDelay", "revDamp", "revLowCut", "revMix" } });

    // OUTPUT: a narrower knob row, the signal chain and the limiter's meter to its right
    const juce::Rectangle<int> output(806, 146, 370, 138);
    const auto inner = card(output, "OUTPUT", fx);
    toggle("limOn", "LIMITER", fx, { output.getRight() - 8 - 80, output.getY() + 5, 80, 20 });
    // The knobs take at most 192 and the gap at most 12; the diagram gets the rest. The clamps
    // keep that rest from going negative: an inner width of 200 gives 192, 8 and 0.
    const int r = std::min(inner.getWidth(), 192);
    const int gap = std::min(inner.getWidth() - r, 12);
    knobs(knobRow(inner, 3, r), 0, { { "width", "WIDTH" }, { "pan", "PAN" }, { "limCeiling", "CEILING" } });
    chainArea = { inner.getX() + r + gap, inner.getY() + 2, inner.getWidth() - r - gap, 54 };
    // The diagram ends 56 below the inner top, so the meter at 60 leaves 4 pixels between them.
    limiterMeter = own(std::make_unique<ReductionMeter>(help, "Limiter reduction", "How much the limiter turns the level down right now.", fx),
                       { chainArea.getX(), inner.getY() + 60, chainArea.getWidth(), 20 });
    // Width and pan belong to no module and are never dimmed, though they share the card with the
    // limiter.
    modules.push_back({ "limOn", { "limCeiling" } });

    // Has to come last: it goes through modules and uses both delay time knobs without a null
    // check.
    refresh();
}

int FxPage::stateMask() const
{
    int mask = 0;
    // The index in modules is the bit number. With only drive and delay on, the result is 1 + 16 =
    // 17; delay sync would add 128.
    for (size_t k = 0; k < modules.size(); ++k)
        if (value(modules[k].enable) >= 0.5f)
            mask |= 1 << k;
    if (value("dlySync") >= 0.5f)
        mask |= 1 << 7;
    if (widthInUse(value("width")))
        mask |= 1 << 8;
    return mask;
}

void FxPage::refresh()
{
    const int mask = stateMask();
    if (mask == dimMask)
        return;
    dimMask = mask;

    for (size_t k = 0; k < modules.size(); ++k)
    {
        const bool on = (mask & (1 << k)) != 0;
        // An id whose entry is no Control is skipped, and one already in the right state is left
        // alone, so only the modules that switched are touched.
        for (const char* id : modules[k].ids)
            if (auto* c = dynamic_cast<Control*>(controlsById[id]); c != nullptr && c->active != on)
            {
                c->active = on;
                c->setAlpha(on ? 1.0f : 0.4f);
            }
    }

    const bool synced = (mask & (1 << 7)) != 0;
    // Both knobs sit in the same cell, so their visibility must stay opposite.
    delayDivKnob->setVisible(synced);
    delayTimeKnob->setVisible(!synced);

    // Two pixels of margin around the diagram, cut to the page. A change of width alone has no
    // control to dim and ends up only here.
    const auto dirty = chainArea.expanded(2).getIntersection(getLocalBounds());
    if (!dirty.isEmpty())
        repaint(dirty);
}

void FxPage::paint(juce::Graphics& g)
{
    Page::paint(g);

    const auto c = chainArea.toFloat();
    drawCaption(g, "SIGNAL CHAIN", c.withHeight(12.0f), col::label, 8.5f, juce::Justification::centredLeft, 0.12f);
    const float H = std::max(c.getHeight() - 16.0f, 0.0f);
    // For the usual height of 54, the 16 for the caption leave 38: two rows of 17 with 4 between.
    // Across, four cells and three gaps of 3 fill the width exactly, hence the + 3 before
    // dividing.
    const float ch = (H - 4.0f) / 2.0f, px = (c.getWidth() + 3.0f) / 4.0f;
    for (int k = 0; k < 8; ++k)
    {
        const auto& stage = kStages[k];
        const bool on = stage.enable != nullptr ? value(stage.enable) >= 0.5f : widthInUse(value("width"));
        // Column from the remainder, row from the quotient: k = 5 (REV) lands in the second column
        // of the second row.
        const juce::Rectangle<float> cell(c.getX() + (float) (k % 4) * px, c.getY() + 16.0f + (float) (k / 4) * (ch + 4.0f), px - 3.0f, ch);
        g.setColour(on ? col::fx.withAlpha((juce::uint8) 0x2e) : col::panelDeep);
        g.fillRoundedRectangle(cell, 3.0f);
        g.setColour(on ? col::fx.withAlpha((juce::uint8) 0xd9) : col::borderLight);
        // Moved in by half a pixel, so the one pixel wide outline stays inside the cell.
        g.drawRoundedRectangle(cell.getX() + 0.5f, cell.getY() + 0.5f, std::max(cell.getWidth() - 1.0f, 0.0f),
                               std::max(cell.getHeight() - 1.0f, 0.0f), 3.0f, 1.0f);
        drawCaption(g, stage.text, cell, on ? col::text : col::label, 8.0f, juce::Justification::centred, 0.04f);
    }
}
} // namespace mvx::ui
