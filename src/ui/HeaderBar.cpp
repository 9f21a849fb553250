/*
 * Draws the editor's top bar and turns its clicks into actions. Preset stepping, undo, redo and
 * the A/B slots go straight to the host, while the preset menu, save, export, main menu and
 * browser go out through callbacks that the owner may leave unset. Preset and voice data are
 * pushed in through setters that repaint only on a real change. The layout is in fixed pixels and
 * has two variants, chosen once in the constructor by whether the host has a library.
 */
#include "ui/HeaderBar.h"

namespace mvx::ui
{
using Icon = PlainButton::Icon;

// ---- PresetBox ---------------------------------------------------------------------------------

PresetBox::PresetBox(HelpTarget& h)
    : Control(h, "Preset", "Current preset; click to browse by category. The arrows step through all presets.")
{
}

// Exact, case-sensitive match; an unknown or empty category gets the neutral label colour.
juce::Colour PresetBox::categoryColour(const juce::String& c)
{
    struct Pair
    {
        const char* name;
        juce::Colour colour;
    };
    const Pair pairs[] = { { "Keys", col::sample }, { "Bass", col::pitch }, { "Pad", col::mod },
                           { "Pluck", col::env },   { "Lead", col::filter }, { "Drums", col::fx },
                           { "Loop", col::output }, { "FX", col::loop } };
    for (auto& p : pairs)
        if (c == p.name)
            return p.colour;
    return col::label;
}

// Cheap to call repeatedly: nothing is repainted unless one of the four values differs.
void PresetBox::setPreset(const juce::String& n, const juce::String& c, const juce::String& d, bool m)
{
    if (n == name && c == category && d == description && m == modified)
        return;
    name = n;
    category = c;
    description = d;
    modified = m;
    repaint();
}

void PresetBox::mouseEnter(const juce::MouseEvent& e)
{
    // Without a description the base class handles the hover. Otherwise the help line is put
    // together here from the current preset, with "  (changed)" at its end when modified.
    if (description.isEmpty())
    {
        Control::mouseEnter(e);
        return;
    }
    help.showHelp(name + "  -  " + description + (modified ? "  (changed)" : ""));
    // The outline is brighter under the mouse, so entering needs a repaint.
    repaint();
}

// Acts on the press, not on the release.
void PresetBox::mouseDown(const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void PresetBox::paint(juce::Graphics& g)
{
    auto r = getLocalBounds().toFloat().reduced(0.5f);
    r.setSize(std::max(r.getWidth(), 0.0f), std::max(r.getHeight(), 0.0f));
    const float right = r.getRight(), cy = r.getCentreY();
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(r, 6.0f);
    g.setColour(isMouseOver() ? col::borderLight.brighter(0.25f) : col::borderLight);
    g.drawRoundedRectangle(r, 6.0f, 1.0f);

    g.setColour(categoryColour(category));
    g.fillEllipse(11.5f, cy - 3.5f, 7.0f, 7.0f);

    // The caption is measured before the name is laid out, because it takes its width from the
    // right and the name gets what remains.
    const auto caption = category.isEmpty() ? juce::String("INIT") : category.toUpperCase();
    const auto captionFont = font(8.5f, Weight::demiBold, 0.12f);
    const float cw = captionFont.getStringWidthFloat(caption) + 6.0f;
    drawCaption(g, caption, { right - 26.0f - cw, 0.5f, cw, r.getHeight() }, col::label, 8.5f,
                juce::Justification::centredRight, 0.12f);

    const auto shown = name.isEmpty() ? juce::String("Init") : name;
    const auto nameFont = font(13.5f, Weight::demiBold, 0.0f);
    // The 42 are 26 for the chevron's side and 16 for the modified dot. In a box 238 wide, right
    // is 237.5; with cw = 40 the name gets 211 - 82 = 129 and ends at 155.5, while the caption
    // starts at 171.5.
    const float nw = std::max(std::max(right - 26.5f, 0.0f) - (cw + 42.0f), 0.0f);
    g.setColour(col::text);
    g.setFont(nameFont);
    g.drawText(shown, juce::Rectangle<float>(26.5f, 0.5f, nw, r.getHeight()), juce::Justification::centredLeft, true);

    if (modified)
    {
        // The dot follows the text as drawn: a short name pulls it left, and a name cut with an
        // ellipsis counts as nw. In the example above it sits at 164.5 at most, and its halo ends
        // at 170, still clear of the caption.
        const float x = 26.5f + std::min(nameFont.getStringWidthFloat(shown), nw) + 9.0f;
        g.setColour(col::pitch.withAlpha((juce::uint8) 0x4c));
        g.fillEllipse(x - 5.5f, cy - 5.5f, 11.0f, 11.0f);
        g.setColour(col::pitch);
        g.fillEllipse(x - 3.0f, cy - 3.0f, 6.0f, 6.0f);
    }

    juce::Path chevron;
    chevron.startNewSubPath(right - 18.0f, cy - 2.0f);
    chevron.lineTo(right - 14.0f, cy + 2.0f);
    chevron.lineTo(right - 10.0f, cy - 2.0f);
    g.setColour(col::label);
    g.strokePath(chevron, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// ---- HeaderBar ---------------------------------------------------------------------------------

juce::Font HeaderBar::wordmarkFont(float width)
{
    // The geometry was drawn for a narrower typeface: the embedded one would run into the badge, so
    // the word is narrowed to what is left of it. Tracking follows the last letter too; it is no ink.
    auto f = font(17.0f, Weight::bold, 0.14f);
    const float ink = f.getStringWidthFloat("MORVESSA") - f.getExtraKerningFactor() * f.getHeight();
    // Only ever narrows. An ink of 75 in a width of 60 gives a scale of 0.8; a word that fits
    // keeps its normal shape. The check for ink above zero guards the division.
    if (ink > width && ink > 0.0f)
        f.setHorizontalScale(std::max(width, 0.0f) / ink);
    return f;
}

HeaderBar::HeaderBar(juce::AudioProcessorValueTreeState& s, UiHost& h, HelpTarget& help)
    : host(h), state(s), presetBox(help),
      previousButton(help, "", "Loads the previous preset.", Icon::previous),
      nextButton(help, "", "Loads the next preset.", Icon::next),
      saveButton(help, "SAVE", "Saves your own preset; the samples stay where they are.", Icon::save),
      exportButton(help, "EXPORT", "Exports the preset together with copies of all its samples, ready to share.",
                   Icon::exportPackage),
      undoButton(help, "", "Undoes your last change (Ctrl+Z).", Icon::undo),
      redoButton(help, "", "Redoes the change you undid (Shift+Ctrl+Z).", Icon::redo),
      aButton(help, "A", "Two versions of the sound to compare; click to switch to A."),
      bButton(help, "B", "Two versions of the sound to compare; click to switch to B."),
      copyButton(help, "COPY", "Copies the current slot into the other one."),
      menuButton(help, "", "Init, preset folder, missing samples and window size.", Icon::menu),
      browserButton(help, "BROWSER", "Opens the sample browser on the left: find, hear and swap samples while you play."),
      outputMeter(help, "Output", "Output level after the effects, left and right; the dot lights when the limiter works."),
      volumeKnob(s, help, "volume", "VOLUME", col::output)
{
    // The buttons' lambdas copy this helper, as it is a local of the constructor. They reach the
    // callbacks through this at the time of the click, so the owner can set them after
    // construction.
    auto call = [](const std::function<void()>& f) {
        if (f)
            f();
    };
    presetBox.onClick = [this, call] { call(onPresetMenu); };
    previousButton.onClick = [this] { host.stepPreset(-1); };
    nextButton.onClick = [this] { host.stepPreset(+1); };
    saveButton.onClick = [this, call] { call(onSave); };
    exportButton.onClick = [this, call] { call(onExport); };
    // Open edits are closed before the host acts, so that none is still open while the state
    // changes underneath it. The same order holds for redo, both slot buttons and copy.
    undoButton.onClick = [this] {
        closeAllEdits();
        host.undo();
    };
    redoButton.onClick = [this] {
        closeAllEdits();
        host.redo();
    };
    aButton.onClick = [this] {
        closeAllEdits();
        host.switchAB(0);
    };
    bButton.onClick = [this] {
        closeAllEdits();
        host.switchAB(1);
    };
    copyButton.onClick = [this] {
        closeAllEdits();
        host.copyAB();
    };
    menuButton.onClick = [this, call] { call(onMenu); };
    browserButton.onClick = [this, call] { call(onBrowser); };
    // Asked once: a library that appears later changes neither the layout nor the browser button.
    hasLibrary = host.getLibrary() != nullptr;

    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &presetBox, &previousButton, &nextButton, &saveButton, &exportButton, &undoButton, &redoButton, &aButton,
             &bButton, &copyButton, &menuButton, &outputMeter, &volumeKnob })
        addAndMakeVisible(c);
    // Without a library the browser button is never added, so it stays unseen although resized
    // still gives it bounds.
    if (hasLibrary)
    {
        browserButton.accent = col::browser;
        addAndMakeVisible(browserButton);
    }
    volumeKnob.compact = true;
}

HeaderBar::~HeaderBar() = default;

// Starts from the top-level component, so edits open elsewhere in the window are closed too, not
// just the volume knob's.
void HeaderBar::closeAllEdits()
{
    OpenEdits::closeWithin(getTopLevelComponent());
}

void HeaderBar::setVoices(int active, int maximum)
{
    if (active == voices && maximum == maxVoices)
        return;
    voices = active;
    maxVoices = maximum;
    // The voice count is painted text and no component, so only its area is redrawn.
    repaint(voicesArea);
}

// With a library the preset box gives up 58 pixels and the buttons after it move left, which ends
// COPY at 828 and makes room for the browser button at 836. Without one, COPY ends at 896 and the
// voice display starts at 906. From the output meter on, both variants are the same.
void HeaderBar::resized()
{
    const bool lib = hasLibrary;
    previousButton.setBounds(236, 12, 30, 32);
    presetBox.setBounds(270, 12, lib ? 180 : 238, 32);
    nextButton.setBounds(lib ? 454 : 512, 12, 30, 32);
    saveButton.setBounds(lib ? 492 : 554, 12, 62, 32);
    exportButton.setBounds(lib ? 558 : 620, 12, 76, 32);
    undoButton.setBounds(lib ? 644 : 708, 12, 30, 32);
    redoButton.setBounds(lib ? 678 : 742, 12, 30, 32);
    aButton.setBounds(lib ? 716 : 784, 12, 28, 32);
    bButton.setBounds(lib ? 746 : 814, 12, 28, 32);
    copyButton.setBounds(lib ? 778 : 846, 12, 50, 32);
    browserButton.setBounds(836, 12, 70, 32);
    menuButton.setBounds(1158, 12, 30, 32);
    outputMeter.setBounds(976, 16, 76, 24);
    volumeKnob.setBounds(1060, 12, 92, 32);
    voicesArea = lib ? juce::Rectangle<int>(914, 12, 56, 32) : juce::Rectangle<int>(906, 12, 62, 32);
}

void HeaderBar::paint(juce::Graphics& g)
{
    g.setColour(col::text);
    g.setFont(font(17.0f, Weight::medium, 0.2f));
    g.drawText("SAMPLER", juce::Rectangle<float>(20.0f, 11.0f, 100.0f, 22.0f), juce::Justification::centredLeft, false);
    const juce::Rectangle<float> badge(190.0f, 13.0f, 34.0f, 17.0f);
    // The word starts at 112 and has to end kWordmarkGap before the badge at 190, so it may be 78
    // minus that gap wide. The rectangle it is drawn in is wider and does not limit it.
    g.setFont(wordmarkFont(badge.getX() - kWordmarkGap - 112.0f));
    g.drawText("MORVESSA", juce::Rectangle<float>(112.0f, 11.0f, 90.0f, 22.0f), juce::Justification::centredLeft, false);

    g.setColour(col::sample.withAlpha((juce::uint8) 0x24));
    g.fillRoundedRectangle(badge, 4.0f);
    g.setColour(col::sample.withAlpha((juce::uint8) 0xe6));
    g.drawRoundedRectangle(badge, 4.0f, 1.0f);
    drawCaption(g, "PRO", badge, col::sample, 9.5f, juce::Justification::centred, 0.12f);
    drawCaption(g, "SMART SAMPLER  /  QUELLIN AUDIO", { 20.0f, 32.0f, 210.0f, 13.0f }, col::hint, 8.0f,
                juce::Justification::centredLeft, 0.16f);

    const auto v = voicesArea.toFloat();
    // The upper half holds the caption and the lower half the numbers; at a height of 32 each gets
    // 16, with one pixel taken off the top of the lower one.
    const float half = (float) (voicesArea.getHeight() / 2);
    drawCaption(g, "VOICES", v.withHeight(half), col::label, 8.5f, juce::Justification::bottomLeft, 0.12f);
    g.setColour(voices > 0 ? col::text : col::label);
    g.setFont(font(11.5f, Weight::demiBold, 0.0f));
    // Negative counts are shown as 0.
    g.drawText(juce::String(std::max(voices, 0)) + " / " + juce::String(std::max(maxVoices, 0)),
               v.withTrimmedTop(half + 1.0f), juce::Justification::topLeft, false);

    g.setColour(col::border);
    // A one pixel line, 12 in from either side; the only part of the bar that follows its actual
    // width.
    g.fillRect(12, 55, getWidth() - 24, 1);
}
} // namespace mvx::ui
