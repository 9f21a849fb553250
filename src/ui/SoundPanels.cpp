/*
 * Builds the page once in the constructor, at fixed coordinates, then keeps it in step with the
 * parameters through refresh(). Each card is laid out from the inner area that card() returns, and
 * the raw pointers kept from building are what later calls work on. refresh() first updates the
 * views and vintage buttons, then folds the switches and modes into a bit mask and touches
 * visibility and dimming only when that mask differs from the last one. Envelope selection is
 * separate: showEnvelope() swaps three knob sets that lie on the same cells. The vintage buttons
 * only write parameters; their lit state follows at the next refresh.
 */
#include "ui/SoundPanels.h"
#include "ui/Look.h"
#include "ui/MultiEdit.h"
#include "ui/SoundViews.h"
#include "ui/Widgets/Choice.h"
#include "ui/Widgets/Knob.h"
#include "ui/Widgets/PlainButton.h"
#include "ui/Widgets/SegmentBar.h"
#include "ui/Widgets/Toggle.h"
#include <cmath>

namespace mvx::ui
{
namespace
{
// A card's knob row: 80 high, centred in the inner area, from x over width.
std::vector<juce::Rectangle<int>> knobRow(juce::Rectangle<int> inner, int n, int x, int width)
{
    // An inner area 100 high puts the row 10 below its top.
    return Page::row({ x, inner.getY() + (inner.getHeight() - 80) / 2, width, 80 }, n);
}

// Where a card holds a view at its left: the view's area and the knob row's cells beside it.
struct Split
{
    juce::Rectangle<int> view;
    std::vector<juce::Rectangle<int>> cells;
};
// The view takes its width first, then the gap, and the knobs get what is left, so no width goes
// negative while the inner width is not. With 300 wide, view 210 and gap 6, the row is 84 wide;
// with 200 wide, the view takes all 200 and gap and row are 0.
Split splitCard(juce::Rectangle<int> inner, int viewWidth, int gapWidth, int n)
{
    const int w = std::min(inner.getWidth(), viewWidth);
    const int gap = std::min(inner.getWidth() - w, gapWidth);
    return { inner.withWidth(w), knobRow(inner, n, inner.getX() + w + gap, inner.getWidth() - w - gap) };
}

// The tolerances absorb rounding in stored float values: 26040.4 still matches 26040, while 26042
// does not. With the switch off, nothing is lit even if rate and bits match.
bool lit(float on, float rate, float bits, float wantRate, float wantBits)
{
    return on >= 0.5f && std::abs(rate - wantRate) < 1.0f && std::abs(bits - wantBits) < 0.01f;
}

// Ties one bit of relevanceMask() to the controls that are dimmed while that bit is clear.
struct Dim
{
    int bit;
    std::initializer_list<const char*> ids;
};
// Bits 1 and 2 are absent because LFO sync swaps knobs instead of dimming them. The controls that
// set these bits (warpMode, vintOn, filtType) are not listed either, so a section that is off can
// still be seen to be switched on.
const Dim kDims[] = {
    { 4, { "warpSpeed", "warpGrain", "warpSync" } },
    { 8, { "vintRate", "vintBits" } },
    { 16, { "filtCutoff", "filtReso", "filtDrive", "filtKeyTrack", "filtEnvAmt", "filtVelAmt" } },
};
} // namespace

SoundPage::SoundPage(juce::AudioProcessorValueTreeState& s, UiHost& h, HelpTarget& helpTarget) : Page(s, helpTarget), host(h)
{
    // The card rectangles below are absolute and fill this size: the rightmost ends at 936 + 240 =
    // 1176, the lower row at 146 + 138 = 284.
    setSize(1176, 284);
    using Knobs = std::initializer_list<std::pair<const char*, const char*>>;
    // Pairs list entries with cells in order and returns the knobs made. The index is unchecked,
    // so cells must hold at least as many entries as the list; spare cells stay empty.
    const auto knobs = [&](const std::vector<juce::Rectangle<int>>& cells, Knobs list, juce::Colour c) {
        std::vector<juce::Component*> made;
        size_t i = 0;
        for (auto& [id, label] : list)
            made.push_back(knob(id, label, c, cells[i++]));
        return made;
    };

    // PITCH & VOICE
    auto inner = card({ 0, 0, 400, 138 }, "PITCH & VOICE", col::pitch);
    choice("quality", col::pitch, { 314, 5, 78, 20 });
    adopt(std::make_unique<ParamSegments>(state, help, "voiceMode", col::pitch), "voiceMode", { 158, 5, 150, 20 });
    knobs(knobRow(inner, 7, inner.getX(), inner.getWidth()),
          { { "transpose", "SEMI" }, { "fine", "FINE" }, { "glide", "GLIDE" }, { "bendRange", "BEND" }, { "voices", "VOICES" },
            { "velAmp", "VEL" }, { "startOffset", "START" } },
          col::pitch);

    // FILTER
    inner = card({ 408, 0, 520, 138 }, "FILTER", col::filter);
    choice("filtType", col::filter, { 820, 5, 100, 20 });
    auto split = splitCard(inner, 190, 8, 6);
    filterCurve = own(std::make_unique<FilterCurve>(state, host, help), split.view);
    filterCurve->refresh();
    knobs(split.cells,
          { { "filtCutoff", "CUTOFF" }, { "filtReso", "RESO" }, { "filtDrive", "DRIVE" }, { "filtKeyTrack", "KEY" },
            { "filtEnvAmt", "ENV" }, { "filtVelAmt", "VEL" } },
          col::filter);

    // WARP
    inner = card({ 936, 0, 240, 138 }, "WARP", col::pitch);
    choice("warpMode", col::pitch, { 1064, 5, 104, 20 });
    // The row takes up to 116, the gap up to 8, and the toggle gets the remaining width.
    const int warpRow = std::min(inner.getWidth(), 116);
    knobs(knobRow(inner, 2, inner.getX(), warpRow), { { "warpSpeed", "SPEED" }, { "warpGrain", "GRAIN" } }, col::pitch);
    const int warpGap = std::min(inner.getWidth() - warpRow, 8);
    toggle("warpSync", "TEMPO SYNC", col::pitch,
           { inner.getX() + warpRow + warpGap, inner.getY() + (inner.getHeight() - 24) / 2, inner.getWidth() - warpRow - warpGap, 24 });

    // ENVELOPE
    inner = card({ 0, 146, 500, 138 }, "ENVELOPE", col::env);
    envelopeSelector = own(std::make_unique<SegmentBar>(help, "Envelope", "Choose which envelope to edit: amplitude, filter or modulation.",
                                                        juce::StringArray { "Amp", "Filter", "Mod" }, col::env),
                           { 312, 151, 180, 20 });
    envelopeSelector->segmentHelp = { "Amp  -  Shapes the volume of every note.",
                                      "Filter  -  Moves the cutoff; set its depth with ENV in the filter.",
                                      "Mod  -  Free envelope for the matrix and for pitch." };
    envelopeSelector->onChange = [this](int index) { showEnvelope(index); };
    split = splitCard(inner, 210, 6, 5);
    envelopeView = own(std::make_unique<EnvelopeView>(state, host, help), split.view);
    envelopeView->refresh(true);
    ampEnvKnobs = knobs(split.cells,
                        { { "aenvAttack", "ATTACK" }, { "aenvHold", "HOLD" }, { "aenvDecay", "DECAY" }, { "aenvSustain", "SUSTAIN" },
                          { "aenvRelease", "RELEASE" } },
                        col::env);
    // Same cells as the amp set, so only one set may be visible at a time. This one has four knobs
    // and leaves the fifth cell empty.
    filterEnvKnobs = knobs(split.cells,
                           { { "fenvAttack", "ATTACK" }, { "fenvDecay", "DECAY" }, { "fenvSustain", "SUSTAIN" }, { "fenvRelease", "RELEASE" } },
                           col::env);
    modEnvKnobs = knobs(split.cells,
                        { { "menvAttack", "ATTACK" }, { "menvDecay", "DECAY" }, { "menvSustain", "SUSTAIN" }, { "menvRelease", "RELEASE" },
                          { "menvPitch", "PITCH" } },
                        col::env);
    // Needs the selector, the view and all three knob sets in place; it hides the two sets that
    // would otherwise overlap the amp knobs.
    showEnvelope(0);

    // LFO 1 and LFO 2: the second is the first moved 244 to the right
    for (int k = 0; k < 2; ++k)
    {
        const int dx = 244 * k;
        const auto n = juce::String(k + 1);
        // Returns a temporary string, so the pointer from toRawUTF8() below is valid only until
        // the end of the statement that uses it.
        const auto id = [&n](const char* suffix) { return ("lfo" + n + suffix); };
        inner = card({ 508 + dx, 146, 236, 138 }, "LFO " + n, col::mod);
        toggle(id("Retrig").toRawUTF8(), "RETRIG", col::mod, { 668 + dx, 151, 68, 20 });
        toggle(id("Sync").toRawUTF8(), "SYNC", col::mod, { 604 + dx, 151, 58, 20 });
        split = splitCard(inner, 112, 4, 2);
        lfoViews[(size_t) k] = adopt(std::make_unique<LfoView>(state, help, k + 1), id("Shape"), split.view);
        lfoRateKnobs[(size_t) k] = knob(id("Rate").toRawUTF8(), "RATE", col::mod, split.cells[0]);
        lfoDivKnobs[(size_t) k] = knob(id("Div").toRawUTF8(), "RATE", col::mod, split.cells[0]);   // one of the two shows
        knob(id("Fade").toRawUTF8(), "FADE", col::mod, split.cells[1]);
    }

    // VINTAGE
    inner = card({ 996, 146, 180, 138 }, "VINTAGE", col::pitch);
    toggle("vintOn", "ON", col::pitch, { 1120, 151, 48, 20 });
    const int vintRow = std::min(inner.getWidth(), 104);
    knobs(knobRow(inner, 2, inner.getX(), vintRow), { { "vintRate", "RATE" }, { "vintBits", "BITS" } }, col::pitch);
    const int vintGap = std::min(inner.getWidth() - vintRow, 4);
    // 56 is the height of both buttons together: 24 + 8 + 24. The second is this one moved down by
    // 32.
    const juce::Rectangle<int> button(inner.getX() + vintRow + vintGap, inner.getY() + (inner.getHeight() - 56) / 2,
                                      inner.getWidth() - vintRow - vintGap, 24);
    // Rate and bits are captured by value because the click comes long after the constructor has
    // returned.
    const auto vintageButton = [&](const char* text, const char* tip, juce::Rectangle<int> b, float rate, float bits) {
        auto* v = own(std::make_unique<PlainButton>(help, text, tip), b);
        v->accent = col::pitch;
        v->onClick = [this, rate, bits] { applyVintage(rate, bits); };
        return v;
    };
    // refresh() compares against the same rate and bits, so a change here has to be made there too
    // or the button will not light.
    vintage12Button = vintageButton("12-BIT", "Classic 12-bit sampler: 26 kHz and 12 bits, switched on in one step.", button, 26040.0f, 12.0f);
    vintage8Button = vintageButton("8-BIT", "Raw 8-bit sampler: 16 kHz and 8 bits, switched on in one step.", button.translated(0, 32),
                                   16000.0f, 8.0f);

    // Comes last because refresh() uses the views, buttons and LFO knobs without null checks.
    refresh();
}

// The lists hold raw pointers, so clearing them destroys no component.
SoundPage::~SoundPage()
{
    ampEnvKnobs.clear();
    filterEnvKnobs.clear();
    modEnvKnobs.clear();
}

// Switches count as on from 0.5 and choices are rounded to their index, with 0 as off. LFO 2
// synced plus a filter type chosen gives 2 + 16 = 18; the result stays within 0 to 31.
int SoundPage::relevanceMask() const
{
    int mask = 0;
    if (value("lfo1Sync") >= 0.5f)
        mask |= 1;
    if (value("lfo2Sync") >= 0.5f)
        mask |= 2;
    if (std::lround(value("warpMode")) != 0)
        mask |= 4;
    if (value("vintOn") >= 0.5f)
        mask |= 8;
    if (std::lround(value("filtType")) != 0)
        mask |= 16;
    return mask;
}

void SoundPage::refresh()
{
    filterCurve->refresh();
    envelopeView->refresh(false);
    for (auto* v : lfoViews)
        v->refresh();

    // Done before the early return below, since turning the rate or bits knob changes the lit
    // state but not the mask.
    const float on = value("vintOn"), rate = value("vintRate"), bits = value("vintBits");
    vintage12Button->setLit(lit(on, rate, bits, 26040.0f, 12.0f));
    vintage8Button->setLit(lit(on, rate, bits, 16000.0f, 8.0f));

    const int mask = relevanceMask();
    if (mask == dimMask)
        return;
    dimMask = mask;

    for (size_t k = 0; k < 2; ++k)
    {
        // k = 0 tests bit value 1 and k = 1 tests 2, matching the LFO order in relevanceMask().
        // Rate and division knobs share a cell, so exactly one is shown.
        const bool synced = (mask & (1 << k)) != 0;
        lfoRateKnobs[k]->setVisible(!synced);
        lfoDivKnobs[k]->setVisible(synced);
    }
    for (const auto& d : kDims)
    {
        const bool wanted = (mask & d.bit) != 0;
        for (const char* id : d.ids)
        {
            // An id that is not found, or whose component is not a Control, is skipped silently,
            // so a misspelt id in kDims just never dims.
            const auto entry = controlsById.find(id);
            auto* c = entry != controlsById.end() ? dynamic_cast<Control*>(entry->second) : nullptr;
            if (c != nullptr && c->active != wanted)
            {
                c->active = wanted;
                c->setAlpha(wanted ? 1.0f : 0.4f);
            }
        }
    }
}

// The raw type and the clamped k agree: -3 shows the amp knobs and k is 0, 7 shows the mod knobs
// and k is 2.
void SoundPage::showEnvelope(int type)
{
    const int k = std::clamp(type, 0, 2);
    envelopeSelector->setSelected(k);
    for (auto* c : ampEnvKnobs)
        c->setVisible(type < 1);
    for (auto* c : filterEnvKnobs)
        c->setVisible(type == 1);
    for (auto* c : modEnvKnobs)
        c->setVisible(type > 1);
    // Set before the refresh so that it works with the new choice.
    envelopeView->envelope = k;
    envelopeView->refresh(true);
}

// After the 12-bit button the values are 1, 26040 and 12; the next refresh lights that button and,
// if vintage was off, restores the RATE and BITS knobs to full strength.
void SoundPage::applyVintage(float rate, float bits)
{
    MultiEdit edit(state, host);
    edit.set("vintOn", 1.0f);
    edit.set("vintRate", rate);
    edit.set("vintBits", bits);
    edit.finish();
}
} // namespace mvx::ui
