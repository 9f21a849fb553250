/*
 * Checks the button's accessible name, help line, state colours, icons and layout. Most tests show
 * the button at a fixed size, set its state, paint it and compare pixels with colours blended by
 * hand. The size and visibility have to come before the state, because showing a button resets it.
 * Positions are given in button pixels and scaled by 4 for the lookups, except in the icon sweep,
 * which compares whole images at 1x.
 */
#include "support/HelpRecorder.h"
#include "support/MouseEvents.h"
#include "support/Snapshot.h"
#include "ui/Look.h"
#include "ui/Widgets/PlainButton.h"
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::ui;
using test::near;
using Icon = PlainButton::Icon;

namespace
{
juce::MouseEvent mouseAt(juce::Component& c) { return test::mouseEvent(c); }

// The icon colour of a button at rest: text at 0xdb of 0xff (about 86 %), blended in advance over
// the button's ground, since an image holds only the final colour.
const juce::Colour kFaintText = test::over(col::panelDeep, col::text.withAlpha((juce::uint8) 0xdb));
constexpr float kScale = 4.0f;   // icon points land on pixel centres well inside their 1.6 px strokes

juce::Colour at(const juce::Image& image, float x, float y)
{
    return image.getPixelAt((int) (x * kScale), (int) (y * kScale));
}

// Leftmost and rightmost columns (in button pixels) with a pixel brighter than the box in rows y0..y1.
std::pair<float, float> litColumns(const juce::Image& image, float y0, float y1, float from, float to)
{
    // -1 means that no bright column was found. Each column stops at its first bright pixel; left
    // is set once and right moves on, so gaps between letters do not matter. Results are multiples
    // of 0.25 px, the row y1 is included and the column at to is not.
    float left = -1.0f, right = -1.0f;
    for (int x = (int) (from * kScale); x < (int) (to * kScale); ++x)
        for (int y = (int) (y0 * kScale); y <= (int) (y1 * kScale); ++y)
            if (image.getPixelAt(x, y).getBrightness() > 0.45f)
            {
                if (left < 0.0f)
                    left = (float) x / kScale;
                right = (float) x / kScale;
                break;
            }
    return { left, right };
}

// A shown button: making it visible later would reset a state set with setState.
void show(PlainButton& b, int w, int h)
{
    b.setSize(w, h);
    b.setVisible(true);
}
} // namespace

// With a text, the name is that text and the help line shows it in sentence case. Without one,
// both use the tooltip up to its first full stop, so "Undo. Ctrl+Z" is announced as "Undo"; a
// tooltip without a full stop is used whole. The help line always ends with the complete tooltip
// here.
TEST(PlainButton, AnnouncesItsTextOrItsTooltipsFirstSentence)
{
    struct Case
    {
        const char* text;
        const char* tooltip;
        Icon icon;
        const char* name;
        const char* help;
    };
    const Case cases[] = {
        { "SAVE", "Saves the preset.", Icon::save, "SAVE", "Save  -  Saves the preset." },
        { "ADD FOLDER...", "Adds a folder to the library.", Icon::folder, "ADD FOLDER...",
          "Add folder...  -  Adds a folder to the library." },
        { "", "Loads the next preset.", Icon::next, "Loads the next preset", "Loads the next preset  -  Loads the next preset." },
        { "", "Undo. Ctrl+Z", Icon::undo, "Undo", "Undo  -  Undo. Ctrl+Z" },
        { "", "Main menu", Icon::menu, "Main menu", "Main menu  -  Main menu" },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.tooltip);
        test::HelpRecorder help;
        PlainButton b(help, c.text, c.tooltip, c.icon);
        EXPECT_EQ(b.getName(), c.name);
        EXPECT_EQ(b.getTooltip(), c.tooltip);
        b.mouseEnter(mouseAt(b));
        EXPECT_EQ(help.last(), c.help);
        b.mouseExit(mouseAt(b));
        // Leaving has to clear the help line, or it would keep describing a button the mouse has
        // left.
        EXPECT_EQ(help.last(), "");
    }
}

TEST(PlainButton, StartsUnlitInTheDefaultAccentWithoutFocus)
{
    test::HelpRecorder help;
    PlainButton b(help, "SAVE", "Saves the preset.", Icon::save);
    EXPECT_FALSE(b.lit);
    EXPECT_EQ(b.accent, col::sample);
    EXPECT_EQ(b.textHeight, 9.5f);
    // Neither tabbing nor clicking may move the keyboard focus to the button, so whatever had it
    // keeps it.
    EXPECT_FALSE(b.getWantsKeyboardFocus());
    EXPECT_FALSE(b.getMouseClickGrabsKeyboardFocus());
}

// The lit points lie on the polyline, slightly inside its ends; (12, 8.5) is the middle of the
// first segment.
TEST(PlainButton, PreviousIconStrokesItsPointsInTheStateColours)
{
    test::HelpRecorder help;
    PlainButton b(help, "", "Loads the previous preset.", Icon::previous);
    show(b, 24, 22);

    // box centre (12, 11): the polyline (14.5, 6), (9.5, 11), (14.5, 16)
    const auto normal = test::snapshotOn(b, col::panel, "button-previous", kScale);
    for (auto p : { juce::Point<float>(14.5f, 6.2f), { 9.7f, 11.0f }, { 14.5f, 15.8f }, { 12.0f, 8.5f } })
        EXPECT_TRUE(near(at(normal, p.x, p.y), kFaintText, 4)) << p.toString();
    // An arrow pointing the other way would cross (9.5, 6) and (14.5, 11), so these points catch a
    // mirrored icon as well as stray strokes.
    for (auto p : { juce::Point<float>(9.5f, 6.0f), { 14.5f, 11.0f }, { 6.0f, 11.0f }, { 18.0f, 11.0f } })
        EXPECT_TRUE(near(at(normal, p.x, p.y), col::panelDeep, 2)) << p.toString();
    EXPECT_TRUE(near(at(normal, 0.6f, 11.0f), col::borderLight, 3));

    b.setState(juce::Button::buttonOver);
    const auto hot = test::snapshotOn(b, col::panel, "button-previous-highlighted", kScale);
    EXPECT_TRUE(near(at(hot, 9.7f, 11.0f), col::text, 4));
    EXPECT_TRUE(near(at(hot, 0.6f, 11.0f), col::borderLight.brighter(0.3f), 3));

    // disabled: dim, and never the brightened outline
    b.setEnabled(false);
    // Set again because JUCE works out the button state anew when a button is disabled; without
    // this line the paint would not meet the highlighted state at all.
    b.setState(juce::Button::buttonOver);
    const auto off = test::snapshotOn(b, col::panel, "button-previous-disabled", kScale);
    EXPECT_TRUE(near(at(off, 9.7f, 11.0f), col::dim, 4));
    EXPECT_TRUE(near(at(off, 0.6f, 11.0f), col::borderLight, 3));
}

// The point (4, 11) is clear of both the outline and the centred letter, so it shows the fill
// alone.
TEST(PlainButton, LitWinsOverDown)
{
    test::HelpRecorder help;
    PlainButton b(help, "A", "Compare slot A.");
    show(b, 40, 22);
    b.setState(juce::Button::buttonDown);
    const auto down = test::snapshotOn(b, col::panel, "button-down", kScale);
    // A pressed button is filled with borderLight at 0x99 of 0xff (60 %) straight over the panel
    // behind it.
    EXPECT_TRUE(near(at(down, 4.0f, 11.0f), test::over(col::panel, col::borderLight.withAlpha((juce::uint8) 0x99)), 2));

    b.setLit(true);
    b.accent = col::pitch;
    const auto lit = test::snapshotOn(b, col::panel, "button-lit-down", kScale);
    // The button is still down, yet the fill is now the accent at 0x29 of 0xff (about 16 %): lit
    // is decided before pressed.
    EXPECT_TRUE(near(at(lit, 4.0f, 11.0f), test::over(col::panel, col::pitch.withAlpha((juce::uint8) 0x29)), 2));
    const auto tinted = test::over(col::panel, col::pitch.withAlpha((juce::uint8) 0x29));
    // The outline is translucent too, so it is blended over the already tinted fill and not over
    // the bare panel.
    EXPECT_TRUE(near(at(lit, 0.6f, 11.0f), test::over(tinted, col::pitch.withAlpha((juce::uint8) 0xd9)), 3));
}

TEST(PlainButton, FavouriteStarIsFilledOnlyWhenLit)
{
    test::HelpRecorder help;
    PlainButton b(help, "", "Shows the favourites.", Icon::favourite);
    show(b, 24, 22);
    b.accent = col::browser;
    const auto unlit = test::snapshotOn(b, col::panel, "button-favourite", kScale);
    EXPECT_TRUE(near(at(unlit, 12.0f, 11.0f), col::panelDeep, 2));     // hollow centre
    // A wider tolerance than elsewhere, since the strokes narrow to a tip here and edge smoothing
    // mixes in the ground.
    EXPECT_TRUE(near(at(unlit, 12.0f, 4.8f), kFaintText, 6));          // near the top point (12, 4.6)

    b.setLit(true);
    const auto lit = test::snapshotOn(b, col::panel, "button-favourite-lit", kScale);
    EXPECT_TRUE(near(at(lit, 12.0f, 11.0f), col::browser, 2));
    // A corner away from the star, which shows that being lit also tints the box and does not only
    // fill the icon.
    EXPECT_TRUE(near(at(lit, 3.0f, 3.0f), test::over(col::panel, col::browser.withAlpha((juce::uint8) 0x29)), 3));
}

TEST(PlainButton, IconAndTextAreCentredAsOneGroup)
{
    test::HelpRecorder help;
    const juce::String text = "LOCATE...";
    PlainButton b(help, text, "Looks for the missing samples in a folder.", Icon::folder);
    show(b, 120, 22);
    const auto image = test::snapshotOn(b, col::panel, "button-folder-text", kScale);

    // Has to be the font the button draws with, including the default text height of 9.5, because
    // the expected group width depends on it.
    const float tw = font(9.5f, Weight::demiBold, 0.1f).getStringWidthFloat(text);
    // The box starts at 0.5 and is 119 wide, so its centre is at 60. The group is 19 px for the
    // icon and gap plus the text. With a text 55 px wide it would be 74 wide, starting at 23, with
    // the icon centred at 30 and the text at 42.
    const float left = 0.5f + 119.0f / 2.0f - (19.0f + tw) / 2.0f;
    const float cx = left + 7.0f;
    // the folder's sides at cx - 6 and cx + 6, 1.6 px strokes
    const auto [iconLeft, iconRight] = litColumns(image, 12.0f, 12.0f, 0.0f, left + 16.0f);
    // The side runs at cx - 6 and half of the 1.6 px stroke lies outside it, which gives 6.8.
    EXPECT_NEAR(iconLeft, cx - 6.8f, 0.5f);
    EXPECT_NEAR(iconRight, cx + 6.8f, 0.5f);
    // the text begins just after left + 19 and ends within its width
    const auto [textLeft, textRight] = litColumns(image, 4.0f, 18.0f, left + 15.0f, 120.0f);
    // Letters have a little space beside them, so the first bright column may lie up to 2 px after
    // the text's start, and the last one up to 3 px before its end.
    EXPECT_GE(textLeft, left + 19.0f - 0.5f);
    EXPECT_LE(textLeft, left + 21.0f);
    EXPECT_LE(textRight, left + 19.0f + tw + 0.5f);
    EXPECT_GE(textRight, left + 19.0f + tw - 3.0f);
}

TEST(PlainButton, EveryIconDrawsInsideItsBoxAndReservedValuesDrawNothing)
{
    test::HelpRecorder help;
    const Icon icons[] = { Icon::previous, Icon::next,   Icon::undo,   Icon::redo, Icon::menu,      Icon::save,
                           Icon::exportPackage, Icon::zoomIn, Icon::zoomOut, Icon::zoomAll, Icon::folder, Icon::random,
                           Icon::favourite, Icon::recent, Icon::up, Icon::play,  Icon::stop };
    PlainButton b(help, "", "An icon.", Icon::none);
    show(b, 24, 22);
    // The reference is the same button without an icon. Both are painted the same way, so the
    // pixels can be compared exactly, with no tolerance.
    const auto blank = test::snapshotOn(b, col::panel, "button-blank", 1.0f);
    for (auto icon : icons)
    {
        b.setIcon(icon);
        const auto image = test::snapshotOn(b, col::panel, "button-icon-" + juce::String((int) icon), 1.0f);
        int changed = 0, outside = 0;
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x < 24; ++x)
                if (image.getPixelAt(x, y) != blank.getPixelAt(x, y))
                {
                    ++changed;
                    // every icon stays near the centre (12, 11); the undo arrowhead reaches furthest
                    outside += std::abs(x + 0.5f - 12.0f) > 9.5f || std::abs(y + 0.5f - 11.0f) > 7.5f;
                }
        // More than 10 changed pixels shows that an icon was really drawn; the limits above allow
        // columns 2 to 21 and rows 3 to 18.
        EXPECT_GT(changed, 10) << (int) icon;
        EXPECT_EQ(outside, 0) << (int) icon;
    }
    for (int reserved : { 11, 12, 13, 21 })
    {
        // The cast passes numbers that are not among the icons listed above. They have to paint
        // like Icon::none, and because the button last showed a real icon, a leftover of it would
        // be noticed.
        b.setIcon((Icon) reserved);
        const auto image = test::snapshotOn(b, col::panel, "button-reserved", 1.0f);
        int changed = 0;
        for (int y = 0; y < 22; ++y)
            for (int x = 0; x < 24; ++x)
                changed += image.getPixelAt(x, y) != blank.getPixelAt(x, y);
        EXPECT_EQ(changed, 0) << reserved;
    }
}
