/*
 * Opens the editor's header over a fake host, or over a real Processor for the undo test, and
 * checks layout, button commands, displayed values and painted pixels. With the fake host, a test
 * fills in the state first, and opening or refreshNow carries it into the header; button clicks
 * come back as a list of recorded commands. The snapshot tests render only the header's area, so
 * at scale 1 image pixels equal layout coordinates.
 */
#include "processor/PluginProcessor.h"
#include "support/EditorRig.h"
#include "support/HelpRecorder.h"
#include "support/TestProcessor.h"
#include "support/MouseEvents.h"
#include "support/Pixels.h"
#include "support/Snapshot.h"
#include <gtest/gtest.h>

using namespace mvx;
using test::EditorRig;

namespace
{
// A processor whose parameter tree has none of the parameters the refresh reads.
struct BareProcessor : test::TestProcessor
{
    // The tree needs a processor to attach to, so it is a member built after the base class;
    // looking up any id but "other" yields null.
    juce::AudioProcessorValueTreeState tree { *this, nullptr, "bare",
                                              { std::make_unique<juce::AudioParameterFloat>("other", "Other", 0.0f, 1.0f, 0.5f) } };
};
} // namespace

TEST(HeaderBar, TwoFixedLayouts)
{
    EditorRig with;
    with.open();
    auto& a = with.content().header;
    EXPECT_EQ(a.presetBox.getBounds(), juce::Rectangle<int>(270, 12, 180, 32));
    EXPECT_EQ(a.browserButton.getParentComponent(), &a);
    EXPECT_EQ(a.browserButton.accent, ui::col::browser);
    EXPECT_EQ(a.copyButton.getBounds(), juce::Rectangle<int>(778, 12, 50, 32));

    // Without the browser button the preset box is 58 px wider, 238 instead of 180, and the copy
    // button moves right by 68 px.
    EditorRig without(false);
    without.open();
    auto& b = without.content().header;
    EXPECT_EQ(b.presetBox.getBounds(), juce::Rectangle<int>(270, 12, 238, 32));
    // The button still exists as a member but has no parent, so it is neither drawn nor clickable.
    EXPECT_EQ(b.browserButton.getParentComponent(), nullptr);
    EXPECT_EQ(b.copyButton.getBounds(), juce::Rectangle<int>(846, 12, 50, 32));
    EXPECT_EQ(b.getVoicesArea(), juce::Rectangle<int>(906, 12, 62, 32));
}

TEST(HeaderBar, ButtonsActOnTheProcessorAfterClosingOpenEdits)
{
    struct Case
    {
        // A pointer to member lets one loop click a different button of each case's own header.
        ui::PlainButton ui::HeaderBar::*button;
        const char* command;
        bool closesEdits;
    };
    const Case cases[] = {
        { &ui::HeaderBar::undoButton, "undo", true },      { &ui::HeaderBar::redoButton, "redo", true },
        { &ui::HeaderBar::aButton, "switchAB(0)", true },  { &ui::HeaderBar::bButton, "switchAB(1)", true },
        { &ui::HeaderBar::copyButton, "copyAB", true },    { &ui::HeaderBar::previousButton, "stepPreset(-1)", false },
        { &ui::HeaderBar::nextButton, "stepPreset(1)", false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.command);
        EditorRig rig;
        rig.open();
        auto& header = rig.content().header;
        int token = 0;
        // Stands in for a control with an unfinished edit: the token's address identifies it, and
        // the callback is what closing the edit runs.
        ui::OpenEdits::opened(&token, &header.presetBox, [&rig] { rig.host.endCompoundEdit(); });
        // Drops whatever opening the editor sent, so the comparison sees only the click's
        // commands.
        rig.host.clear();
        (header.*(c.button)).onClick();
        // The comparison includes order: the edit must end before the command, or undo and the A/B
        // actions would run in the middle of an unfinished step. The preset arrows send their
        // command alone.
        if (c.closesEdits)
            EXPECT_EQ(rig.host.commands(), juce::StringArray("endCompoundEdit", c.command));
        else
            EXPECT_EQ(rig.host.commands(), juce::StringArray(c.command));
        // Token and rig end with this pass, so the entry must be removed before they do; the
        // preset arrows leave it open.
        ui::OpenEdits::closed(&token);
    }
}

TEST(HeaderBar, RefreshWritesPresetVoicesAndButtons)
{
    EditorRig rig;
    // The second preset has a text of its own but false in its last field; the end of the test
    // expects the default status line for it, not that text.
    rig.host.presets = { { "Velvet Tines", "Keys", "Soft electric piano.", true }, { "Mine", "Pad", "Own text", false } };
    rig.host.currentPreset = 0;
    rig.host.presetName = "Velvet Tines";
    rig.host.presetCategory = "Keys";
    rig.host.abSlot = 1;
    rig.host.undoable = true;
    rig.host.engineStatus.activeVoices = 3;
    // Opened only after the host is filled, because the checks that follow read what opening put
    // into the header, with no explicit refresh.
    rig.open();
    auto& header = rig.content().header;
    EXPECT_EQ(header.presetBox.description, "Soft electric piano.");
    EXPECT_EQ(rig.content().getStatusText(), "Velvet Tines  -  Soft electric piano.");
    EXPECT_FALSE(header.aButton.lit);
    EXPECT_TRUE(header.bButton.lit);
    EXPECT_TRUE(header.undoButton.isEnabled());
    EXPECT_FALSE(header.redoButton.isEnabled());
    EXPECT_EQ(header.getVoices(), 3);
    // getValue is normalised to 0..1, so it is converted to the parameter's own range and rounded
    // before it is compared with the whole number shown.
    EXPECT_EQ(header.getMaxVoices(), (int) std::lround(rig.processor.getParameterTree().getParameter("voices")->convertFrom0to1(
                                         rig.processor.getParameterTree().getParameter("voices")->getValue())));

    // hover help of a factory preset is its description, with the changed mark
    rig.host.presetDirty = true;
    rig.content().refreshNow();
    EXPECT_EQ(rig.content().getStatusText(), "Velvet Tines  -  Soft electric piano.  (changed)");
    // A separate box with a recorder shows the hover text by itself, without the rest of the
    // editor.
    test::HelpRecorder help;
    ui::PresetBox box(help);
    box.setPreset("Velvet Tines", "Keys", "Soft electric piano.", true);
    box.mouseEnter(test::mouseEvent(box));
    EXPECT_EQ(help.last(), "Velvet Tines  -  Soft electric piano.  (changed)");
    box.setPreset("Mine", "Pad", "", false);
    box.mouseEnter(test::mouseEvent(box));
    EXPECT_EQ(help.last(), "Preset  -  Current preset; click to browse by category. The arrows step through all presets.");

    // a user preset (no description) leaves the default text
    rig.host.currentPreset = 1;
    rig.content().refreshNow();
    EXPECT_EQ(rig.content().getStatusText(), "Drop samples anywhere to start. Point at any control to see what it does.");
}

TEST(HeaderBar, MissingParametersReadAsZero)
{
    BareProcessor bare;
    test::FakeUiHost host;
    host.engineStatus.activeVoices = 2;
    host.fxStatus.limReductionDb = 6.0f;
    // Content is built directly on the bare tree. Values from the host's status still come
    // through, such as the two voices, while values that depend on a parameter read 0.
    ui::Content content(bare.tree, host);
    EXPECT_EQ(content.header.getMaxVoices(), 0);
    EXPECT_EQ(content.header.getVoices(), 2);
    EXPECT_FLOAT_EQ(content.header.outputMeter.limit, 0.0f);
}

TEST(HeaderBar, CategoryColours)
{
    struct Case
    {
        const char* category;
        juce::Colour colour;
    };
    // The match is case-sensitive: "keys" falls back to the label colour. Categories and colour
    // names do not pair up by name: "FX" takes col::loop, while "Drums" takes col::fx.
    const Case cases[] = { { "Keys", ui::col::sample }, { "Bass", ui::col::pitch }, { "Pad", ui::col::mod },
                           { "Pluck", ui::col::env },   { "Lead", ui::col::filter }, { "Drums", ui::col::fx },
                           { "Loop", ui::col::output }, { "FX", ui::col::loop },     { "keys", ui::col::label },
                           { "", ui::col::label } };
    for (auto& c : cases)
        EXPECT_EQ(ui::PresetBox::categoryColour(c.category), c.colour) << c.category;
}

TEST(HeaderSnapshot, VoicesPresetBoxAndWordmark)
{
    EditorRig rig(false);
    rig.host.presetName = "Glass Harp";
    rig.host.presetCategory = "Keys";
    rig.host.presetDirty = true;
    rig.open();
    auto& header = rig.content().header;
    // Set after opening, since the refresh done there would replace these values with the host's.
    header.setVoices(0, 32);
    header.outputMeter.levelLeft = header.outputMeter.levelRight = -12.0f;
    const auto image = rig.content().createComponentSnapshot(header.getBounds(), true, 1.0f);
    test::writePng(image, "header");
    // the preset box: its well, the Keys dot, the name in light text, the changed dot in the pitch colour
    EXPECT_TRUE(test::near(image.getPixelAt(275, 40), ui::col::panelDeep, 4));
    EXPECT_TRUE(test::near(image.getPixelAt(270 + 15, 28), ui::col::sample, 30));
    EXPECT_GT(test::brightPixels(image, { 296, 18, 60, 20 }, 0.7f), 20);
    // The dot follows the name, so its x depends on the text width; the scan runs along the box's
    // middle row, y = 12 + 16 = 28, until it meets the colour.
    bool pitchDot = false;
    for (int x = 330; x < 420 && !pitchDot; ++x)
        pitchDot = test::near(image.getPixelAt(x, 28), ui::col::pitch, 20);
    EXPECT_TRUE(pitchDot);
    // "VOICES" and "0 / 32" in the read-out, drawn in the label colour while nothing plays
    EXPECT_GT(test::brightPixels(image, { 906, 12, 62, 16 }, 0.4f), 5);
    EXPECT_GT(test::brightPixels(image, { 906, 29, 62, 15 }, 0.4f), 5);
    // Nothing this bright may appear, which tells the label colour from the light text used
    // elsewhere.
    EXPECT_EQ(test::brightPixels(image, { 906, 29, 62, 15 }, 0.85f), 0);
    // the meter shows level bars in the output colour; the knob's caption sits right of it
    int meterPixels = 0;
    for (int y = 16; y < 40; ++y)
        for (int x = 976; x < 1052; ++x)
            meterPixels += test::near(image.getPixelAt(x, y), ui::col::output, 40) ? 1 : 0;
    EXPECT_GT(meterPixels, 20);
    EXPECT_GT(test::brightPixels(image, { 1092, 12, 60, 16 }, 0.4f), 10);
    // the wordmark, and the bottom rule
    EXPECT_GT(test::brightPixels(image, { 20, 11, 90, 22 }, 0.7f), 40);
    EXPECT_TRUE(test::near(image.getPixelAt(600, 55), ui::col::border, 3));
}

TEST(HeaderBar, AnOpenWheelGestureIsItsOwnStepBeforeUndoAndAB)
{
    struct Case
    {
        const char* name;
        ui::PlainButton ui::HeaderBar::*button;
        int undosToStart;   // undo steps back to the sound before the wheel turn
    };
    // The wheel turn is one undo step. The undo button takes it back itself, leaving 0; A while
    // already active adds no step, leaving 1; B and COPY each add a step of their own on top,
    // leaving 2.
    const Case cases[] = { { "undo", &ui::HeaderBar::undoButton, 0 },
                           { "A while A is active", &ui::HeaderBar::aButton, 1 },
                           { "B", &ui::HeaderBar::bButton, 2 },
                           { "COPY", &ui::HeaderBar::copyButton, 2 } };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Declared before the processor, so it is destroyed after it and the folders stay isolated
        // for the processor's whole life.
        test::IsolatedFolders isolated { "mvx-header" };
        Processor p;
        std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditor());
        // The header belongs to the editor, so this reference is valid only until the reset at the
        // end of the pass.
        auto& header = static_cast<Editor*>(editor.get())->getFrame().getContent().header;
        auto* volume = p.getParameterTree().getParameter("volume");
        const float before = volume->getValue();

        juce::MouseWheelDetails wheel {};
        wheel.deltaY = 1.0f;
        header.volumeKnob.mouseWheelMove(test::mouseEvent(header.volumeKnob), wheel);
        // A wheel turn has no release event, so the gesture is still open here and the button has
        // to close it.
        ASSERT_TRUE(header.volumeKnob.gestureOpen);
        // Without a real change, getting back to the old value would prove nothing.
        ASSERT_NE(volume->getValue(), before);

        (header.*(c.button)).onClick();
        EXPECT_FALSE(header.volumeKnob.gestureOpen);
        for (int i = 0; i < c.undosToStart; ++i)
        {
            ASSERT_TRUE(p.canUndo());
            p.undo();
        }
        EXPECT_FLOAT_EQ(volume->getValue(), before);
        // Together with the loop above this fixes the exact number of steps: too few fail canUndo
        // there, too many fail here.
        EXPECT_FALSE(p.canUndo());
        // The editor goes before the processor it is attached to.
        editor.reset();
    }
}

TEST(HeaderSnapshot, TheWordmarkEndsBeforeTheBadgeAtEveryScale)
{
    EditorRig rig(false);
    rig.open();
    auto& header = rig.content().header;
    // light, unsaturated pixels are the wordmark's letters; the badge and its "PRO" are blue
    const auto isLetter = [](juce::Colour c) { return c.getBrightness() > 0.5f && c.getSaturation() < 0.3f; };
    // Needs both strong colour and a blue channel above 0x60, so the dark background does not
    // count as badge.
    const auto isBadge = [](juce::Colour c) { return c.getSaturation() > 0.4f && c.getBlue() > 0x60; };
    for (float scale : { 0.75f, 0.9f, 1.0f, 1.1f, 1.25f, 1.5f })
    {
        SCOPED_TRACE(scale);
        const auto image = rig.content().createComponentSnapshot(header.getBounds(), true, scale);
        test::writePng(image, "header-wordmark-" + juce::String(juce::roundToInt(scale * 100)));
        // Rounded outwards so no row of the letters is missed: at scale 1.25, 13.75 becomes 13 and
        // 41.25 becomes 42.
        const int top = (int) std::floor(11.0f * scale), bottom = (int) std::ceil(33.0f * scale);
        // The starting values make an empty scan fail: no badge leaves the image width, no letter
        // leaves -1.
        int lastLetter = -1, firstBadge = image.getWidth();
        for (int x = (int) (112.0f * scale); x < (int) (236.0f * scale); ++x)
            for (int y = top; y < bottom; ++y)
            {
                const auto c = image.getPixelAt(x, y);
                // Columns are scanned left to right, so once a badge pixel is found, light pixels
                // further right no longer count as letters.
                if (isBadge(c))
                    firstBadge = std::min(firstBadge, x);
                else if (isLetter(c) && x < firstBadge)
                    lastLetter = x;
            }
        // the badge stands where it always stood; the letters stop a few pixels before it
        EXPECT_NEAR(firstBadge, 190.0f * scale, 1.5f);
        // The letters must also reach far enough: at scale 1.25 the last one has to lie beyond x =
        // 212, so a wordmark cut short fails.
        EXPECT_GT(lastLetter, (int) (170.0f * scale));
        EXPECT_LE(lastLetter, firstBadge - 2);
        // no letter inside the badge (its "PRO" is blue)
        int lettersInBadge = 0;
        for (int x = firstBadge; x < (int) (224.0f * scale); ++x)
            for (int y = top; y < bottom; ++y)
                lettersInBadge += isLetter(image.getPixelAt(x, y)) ? 1 : 0;
        EXPECT_EQ(lettersInBadge, 0);
    }
}
