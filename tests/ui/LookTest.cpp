/*
 * Checks the shared look of the interface: note names, fonts, the palette, popup menus, tooltips,
 * panels and captions. Sizes and placement are compared as plain numbers, while drawing goes
 * through test::drawn, which renders into an image whose pixels are then compared with palette
 * colours. Tolerances are wider where antialiasing blends an edge or a small shape with what lies
 * behind it. Tests that need a Look build their own, so no state passes from one test to the next.
 */
#include "support/Snapshot.h"
#include "ui/Look.h"
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::ui;
using test::near;

TEST(Look, NoteNamesUseSharpsAndClampTheKey)
{
    // The octave is key / 12 - 2 and the remainder picks the note: 60 gives 5 - 2, so C3, and 127
    // gives 10 - 2 with remainder 7, so G8. Keys outside 0 to 127 take the name of the nearest
    // end, as -5 and 200 show.
    const std::pair<int, const char*> cases[] = { { -5, "C-2" }, { 0, "C-2" }, { 12, "C-1" }, { 23, "B-1" }, { 24, "C0" },
                                                  { 60, "C3" },  { 61, "C#3" }, { 69, "A3" }, { 127, "G8" }, { 200, "G8" } };
    for (auto& [key, name] : cases)
        EXPECT_EQ(noteName(key), name) << key;
}

TEST(Look, FontsComeFromOneTypefaceInThreeWeights)
{
    const auto medium = font(12.0f, Weight::medium, 0.0f), demi = font(12.0f, Weight::demiBold, 0.0f),
               bold = font(12.0f, Weight::bold, 0.0f);
    // The three weights must differ in style but share one typeface name, so a change of weight
    // never switches the family.
    EXPECT_NE(medium.getTypefaceStyle(), demi.getTypefaceStyle());
    EXPECT_NE(demi.getTypefaceStyle(), bold.getTypefaceStyle());
    EXPECT_EQ(medium.getTypefaceName(), bold.getTypefaceName());
    // A number cast to Weight must still give a usable font: 0, 7 and -1 all end up with the bold
    // style.
    for (int w : { 0, 7, -1 })
        EXPECT_EQ(font(12.0f, (Weight) w, 0.0f).getTypefaceStyle(), bold.getTypefaceStyle()) << w;

    // without "Avenir Next" the embedded Manrope draws, whatever is installed
    if (!juce::Font::findAllTypefaceNames().contains("Avenir Next"))
    {
        EXPECT_EQ(medium.getTypefaceName(), "Manrope");
        EXPECT_EQ(medium.getTypefacePtr()->getName(), "Manrope");
        EXPECT_EQ(bold.getTypefacePtr()->getStyle(), "Bold");
    }

    // The tracking is a fraction of the font height, added per character: 0.14 at height 10 is 1.4
    // px, so the ten letters of "MODULATION" grow by about 14 px. The height itself must stay 10.
    const auto tracked = font(10.0f, Weight::demiBold, 0.14f);
    EXPECT_FLOAT_EQ(tracked.getHeight(), 10.0f);
    EXPECT_FLOAT_EQ(tracked.getExtraKerningFactor(), 0.14f);
    EXPECT_GT(tracked.getStringWidthFloat("MODULATION"), font(10.0f, Weight::demiBold, 0.0f).getStringWidthFloat("MODULATION"));
    EXPECT_GT(font(12.0f, Weight::bold, 0.0f).getStringWidthFloat("Cutoff"), 0.0f);
}

TEST(Look, SetsThePaletteColoursOfMenusTextEditorsAndTooltips)
{
    Look look;
    // The ids are written as raw numbers, so each pair ties one id to one palette colour. The
    // comparison uses the whole ARGB value and so covers alpha too: 0x59 is 89 of 255, about 35 %
    // opacity.
    const std::pair<int, juce::Colour> cases[] = {
        { 0x1000700, col::panel },   { 0x1000600, col::text },         { 0x1000900, col::borderLight },
        { 0x1000200, col::panelDeep }, { 0x1000201, col::text },       { 0x1000205, col::borderLight },
        { 0x1000206, col::sample },  { 0x1000202, col::sample.withAlpha((juce::uint8) 0x59) },
        { 0x1000204, col::sample },  { 0x1000281, col::text },         { 0x1001b00, col::panel },
        { 0x1001c00, col::text },    { 0x1001c10, col::borderLight },
    };
    for (auto& [id, colour] : cases)
        EXPECT_EQ(look.findColour(id).getARGB(), colour.getARGB()) << std::hex << id;
}

TEST(Look, PaletteIsOpaque)
{
    // The pixel tests compare rendered areas directly with these colours, which only works while
    // nothing behind them shows through. Translucent variants are made at the place of use with
    // withAlpha.
    for (auto c : { col::background, col::background2, col::panel, col::panelDeep, col::border, col::borderLight, col::text,
                    col::label, col::hint, col::dim, col::sample, col::pitch, col::filter, col::env, col::mod, col::fx,
                    col::output, col::loop, col::warn, col::caution, col::browser })
        EXPECT_EQ(c.getAlpha(), 0xff) << c.toDisplayString(true);
}

TEST(Look, MenuItemSizes)
{
    Look look;
    int w = 0, h = 0;
    for (auto* text : { "", "Reset to default" })
    {
        // A separator has a fixed size of 50 by 9, with or without text. The proposed height of 17
        // is ignored.
        look.getIdealPopupMenuItemSize(text, true, 17, w, h);
        EXPECT_EQ(w, 50);
        EXPECT_EQ(h, 9);
    }
    // Normal items are 24 high whether 17 or 40 is proposed. The width is the text width rounded
    // up plus 64 px for what surrounds it, so an empty text gives exactly 64.
    look.getIdealPopupMenuItemSize("", false, 40, w, h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 24);
    const juce::String text = "Enter value...";
    look.getIdealPopupMenuItemSize(text, false, 17, w, h);
    EXPECT_EQ(h, 24);
    // The width has to be measured with the same font that the menu draws with, 13.5 medium
    // without tracking, or longer texts would not fit their item.
    EXPECT_EQ(w, (int) std::ceil(font(13.5f, Weight::medium, 0.0f).getStringWidthFloat(text)) + 64);
    EXPECT_EQ(look.getPopupMenuBorderSize(), 6);
    EXPECT_EQ(look.getPopupMenuFont().getHeight(), 13.5f);
}

TEST(Look, MenuItemsDrawHighlightTickTextAndSeparator)
{
    Look look;
    const juce::Rectangle<int> area(0, 0, 200, 24);
    // r = (4, 1, 192, 22): (6, 3) is inside the highlight's rounded corner, away from any text
    const auto item = [&](bool active, bool highlighted, bool ticked, const char* name) {
        return test::drawn(200, 24, col::panel, [&](juce::Graphics& g) {
            look.drawPopupMenuItem(g, area, false, active, highlighted, ticked, true, "Reset to default", {}, nullptr, nullptr);
        }, name);
    };
    // The highlight is translucent, so the expected colour is borderLight at 0xbf, 191 of 255 or
    // about 75 %, laid over the panel colour.
    const auto highlight = test::over(col::panel, col::borderLight.withAlpha((juce::uint8) 0xbf));

    EXPECT_TRUE(near(item(true, true, false, "menu-item-highlighted").getPixelAt(8, 3), highlight));
    // The highlight needs both flags: an inactive item under the mouse keeps the plain panel
    // background.
    EXPECT_TRUE(near(item(false, true, false, "menu-item-inactive").getPixelAt(8, 3), col::panel));

    const auto ticked = item(true, false, true, "menu-item-ticked");
    // The dot spans x 11 to 17 and y 9 to 15, so (14, 12) is its centre. The wide tolerance allows
    // for antialiasing on so small a shape.
    EXPECT_TRUE(near(ticked.getPixelAt(14, 12), col::sample, 40));   // the dot: (11, 9, 6, 6)
    EXPECT_TRUE(near(ticked.getPixelAt(8, 3), col::panel));
    // the sub-menu arrow (184, 8), (188, 12), (184, 16) is drawn in label
    EXPECT_TRUE(near(ticked.getPixelAt(186, 10), col::label, 40));
    // This point lies between the open ends of the arrow. Panel colour here shows that the arrow
    // is a stroked line and not a filled triangle.
    EXPECT_TRUE(near(ticked.getPixelAt(184, 12), col::panel, 2));

    // The separator flag wins over the others: with active, highlighted, ticked, sub-menu and both
    // texts set, the checked pixels still show just a line.
    const auto separator = test::drawn(200, 9, col::panel, [&](juce::Graphics& g) {
        look.drawPopupMenuItem(g, { 0, 0, 200, 9 }, true, true, true, true, true, "x", "y", nullptr, nullptr);
    }, "menu-separator");
    // The line is one pixel high at y 4 and runs from x 8 to 191, which leaves 8 px free on both
    // sides of a 200 px item. The pixels just outside each end must stay panel coloured.
    EXPECT_EQ(separator.getPixelAt(8, 4).getARGB(), col::border.getARGB());
    EXPECT_EQ(separator.getPixelAt(191, 4).getARGB(), col::border.getARGB());
    EXPECT_EQ(separator.getPixelAt(192, 4).getARGB(), col::panel.getARGB());
    EXPECT_EQ(separator.getPixelAt(7, 4).getARGB(), col::panel.getARGB());
    EXPECT_EQ(separator.getPixelAt(100, 3).getARGB(), col::panel.getARGB());
}

TEST(Look, InactiveMenuTextIsFainter)
{
    Look look;
    // Returns the brightest pixel of the whole item, which stands for the text colour without
    // depending on where the glyphs fall. Highlight, tick and arrow are off so that they can't
    // supply that pixel.
    const auto brightest = [&](bool active) {
        const auto image = test::drawn(200, 24, col::panel, [&](juce::Graphics& g) {
            look.drawPopupMenuItem(g, { 0, 0, 200, 24 }, false, active, false, false, false, "MMMM", {}, nullptr, nullptr);
        }, active ? "menu-text-active" : "menu-text-inactive");
        float best = 0.0f;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 200; ++x)
                best = std::max(best, image.getPixelAt(x, y).getBrightness());
        return best;
    };
    const float on = brightest(true), off = brightest(false);
    EXPECT_GT(on, 0.85f);
    // Inactive text must be clearly weaker but still readable: if active text reaches 0.9,
    // inactive text has to stay below 0.675 and above 0.3.
    EXPECT_LT(off, on * 0.75f);
    EXPECT_GT(off, 0.3f);
}

TEST(Look, TooltipBoxSizeAndPlacement)
{
    Look look;
    const juce::String tip = "Cutoff frequency of the voice filter.";
    const juce::Rectangle<int> parent(0, 0, 1000, 800);
    const auto base = look.getTooltipBounds(tip, { 100, 100 }, parent);
    // The box adds 10 px left and right and 7 px above and below its text, so taking off 20 and 14
    // gives the text size. The font in use affects W and H, so the cases below are written in
    // terms of them.
    const int W = base.getWidth() - 20, H = base.getHeight() - 14;
    EXPECT_GT(W, 100);
    EXPECT_LE(W, 300);
    EXPECT_GT(H, 10);
    EXPECT_LT(H, 25);   // one line

    struct Case
    {
        const char* name;
        juce::Point<int> mouse;
        int x, y;
    };
    // The box opens away from the half of the parent that holds the mouse. Right and below, it
    // starts 14 and 18 px from the mouse; left and above, it leaves 12 and 8 px. At (900, 700) the
    // left edge is therefore 900 - 12 - (W + 20) = 900 - W - 32. A mouse exactly on the centre
    // does not count as right or lower.
    const Case cases[] = {
        { "upper left: right of and below the mouse", { 100, 100 }, 114, 118 },
        { "centre counts as upper left", { 500, 400 }, 514, 418 },
        { "lower right: left of and above", { 900, 700 }, 900 - W - 32, 700 - H - 22 },
        { "upper right", { 700, 100 }, 700 - W - 32, 118 },
        { "lower left", { 100, 700 }, 114, 700 - H - 22 },
        { "pushed back inside on the right", { 499, 100 }, std::min(513, 1000 - (W + 20)), 118 },
        { "pushed back inside at the bottom", { 100, 395 }, 114, std::min(413, 800 - (H + 14)) },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto b = look.getTooltipBounds(tip, c.mouse, parent);
        EXPECT_EQ(b, juce::Rectangle<int>(c.x, c.y, W + 20, H + 14));
    }

    // a parent far from the origin, and a mouse near its lower edge
    const juce::Rectangle<int> small(300, 200, 200, 60);
    // The right side would start at 310 + 14 = 324, so a text wider than 156 would pass the
    // parent's edge at 500. Limits must come from the parent's own position, not from zero.
    const auto inside = look.getTooltipBounds(tip, { 310, 255 }, small);
    EXPECT_TRUE(small.contains(inside)) << inside.toString();
}

TEST(Look, LongTooltipsWrapIntoBalancedLinesAndFitTheScreen)
{
    Look look;
    const juce::String tip = "Playback interpolation: Eco saves CPU, High is clean, Ultra is the most transparent. "
                             "Separates tempo from pitch: Grain for drums and loops, Spectral for tonal material.";
    const auto oneLine = look.getTooltipBounds("Eco", { 10, 10 }, { 0, 0, 1000, 800 });
    const auto b = look.getTooltipBounds(tip, { 10, 10 }, { 0, 0, 1000, 800 });
    // The text wraps at 300 px, and the margins bring the widest box to 320.
    EXPECT_LE(b.getWidth(), 320);
    EXPECT_GT(b.getWidth(), 200);
    // Margins are taken off both heights to compare text with text. The long tip needs at least
    // three lines; the 2 px allow for rounding.
    EXPECT_GE(b.getHeight() - 14, 3 * (oneLine.getHeight() - 14) - 2);

    // a box larger than its parent is cut to it
    const juce::Rectangle<int> tiny(50, 40, 120, 30);
    // Neither side fits, so the result must equal the parent in position as well as size.
    EXPECT_EQ(look.getTooltipBounds(tip, { 60, 50 }, tiny), tiny);
}

TEST(Look, TooltipDrawsARoundedBoxWithItsText)
{
    Look look;
    const juce::String tip = "How many notes can sound at the same time.";
    // The picture takes its size from getTooltipBounds, so this also checks that measuring and
    // drawing agree on the margins.
    const auto b = look.getTooltipBounds(tip, { 0, 0 }, { 0, 0, 1000, 800 });
    const auto image = test::drawn(b.getWidth(), b.getHeight(), col::background, [&](juce::Graphics& g) {
        look.drawTooltip(g, tip, b.getWidth(), b.getHeight());
    }, "tooltip");
    const auto fill = col::panel.brighter(0.05f);
    EXPECT_TRUE(near(image.getPixelAt(4, b.getHeight() / 2), fill));   // left margin, before the text at 10
    EXPECT_TRUE(near(image.getPixelAt(0, b.getHeight() / 2), col::borderLight, 12));
    EXPECT_TRUE(near(image.getPixelAt(0, 0), col::background, 8));        // the rounded corner
    // One bright pixel in the middle row is enough to show that the text was drawn. The 10 px
    // margins are left out so that the border can't count as text.
    float brightest = 0.0f;
    for (int x = 10; x < b.getWidth() - 10; ++x)
        brightest = std::max(brightest, image.getPixelAt(x, b.getHeight() / 2).getBrightness());
    EXPECT_GT(brightest, 0.8f);
}

TEST(Look, PanelsDrawTheGradientAndTheBorder)
{
    const auto image = test::drawn(60, 100, col::background, [](juce::Graphics& g) {
        drawPanel(g, { 0.0f, 0.0f, 60.0f, 100.0f }, 6.0f);
    }, "panel");
    // The fill runs from a slightly brighter panel colour at the top to a darker one at the
    // bottom. Rows 2 and 97 are read because the outermost rows belong to the border.
    EXPECT_TRUE(near(image.getPixelAt(30, 2), col::panel.brighter(0.035f), 2));
    EXPECT_TRUE(near(image.getPixelAt(30, 97), col::panel.darker(0.12f), 2));
    EXPECT_TRUE(near(image.getPixelAt(30, 0), col::border, 2));
    EXPECT_TRUE(near(image.getPixelAt(0, 50), col::border, 2));
    EXPECT_TRUE(near(image.getPixelAt(59, 50), col::border, 2));

    // smaller than a pixel: the fill still draws, the outline never gets a negative size
    const auto tiny = test::drawn(4, 4, juce::Colours::black, [](juce::Graphics& g) {
        // Insetting an outline by half a pixel per side would leave 0.6 - 1 = -0.4 here. The fill
        // covers at most 36 % of pixel (1, 1), so the check just asks for something other than
        // black.
        drawPanel(g, { 1.0f, 1.0f, 0.6f, 0.6f }, 6.0f);
    }, "panel-tiny");
    EXPECT_NE(tiny.getPixelAt(1, 1).getARGB(), juce::Colours::black.getARGB());
}

TEST(Look, CaptionsAreCutNotEllipsised)
{
    // "..." would put three dots at the end; a cut text just runs to the edge
    const juce::String text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const auto image = test::drawn(60, 16, juce::Colours::black, [&](juce::Graphics& g) {
        drawCaption(g, text, { 0.0f, 0.0f, 60.0f, 16.0f }, juce::Colours::white, 12.0f, juce::Justification::centredLeft, 0.0f);
    }, "caption-cut");
    int lit = 0;
    for (int x = 0; x < 60; ++x)
        for (int y = 0; y < 16; ++y)
            lit += image.getPixelAt(x, y).getBrightness() > 0.5f;
    // Guards against an empty picture, which would also differ from the ellipsis version below.
    EXPECT_GT(lit, 60);
    const auto full = font(12.0f, Weight::demiBold, 0.0f).getStringWidthFloat(text);
    // The text must really be too wide for 60 px, or neither picture would need cutting and both
    // could be equal.
    EXPECT_GT(full, 60.0f);
    // The reference uses the caption's text, area, colour and font, so that the ellipsis is the
    // one intended difference. If the caption font changes, change it here too, or the comparison
    // proves nothing.
    const auto ellipsis = test::drawn(60, 16, juce::Colours::black, [&](juce::Graphics& g) {
        g.setColour(juce::Colours::white);
        g.setFont(font(12.0f, Weight::demiBold, 0.0f));
        g.drawText(text, juce::Rectangle<float>(0.0f, 0.0f, 60.0f, 16.0f), juce::Justification::centredLeft, true);
    }, "caption-ellipsis");
    int differing = 0;
    for (int x = 0; x < 60; ++x)
        for (int y = 0; y < 16; ++y)
            differing += image.getPixelAt(x, y) != ellipsis.getPixelAt(x, y);
    EXPECT_GT(differing, 0);
}
