/*
 * Gives the interface its common appearance: fonts, captions, panels and boxes, plus the
 * look-and-feel overrides for popup menus and tooltips. Text goes through font, which picks an
 * installed family or the embedded typefaces, so a change there reaches the captions, menus and
 * tooltips drawn here. Menu rows and tooltips are measured in one method and painted in another,
 * and the two must use the same font and margins. showMenu opens menus asynchronously and gives
 * the keyboard focus back before the result is dealt with through returnFocusAfterMenu.
 */
#include "ui/Look.h"
#include "ui/Focus.h"
#include "processor/model/InstrumentModel.h"
#include "MvxFonts.h"
#include <algorithm>
#include <cmath>

namespace mvx::ui
{
namespace
{
juce::Typeface::Ptr embedded(const char* data, int size)
{
    return juce::Typeface::createSystemTypefaceFor(data, (size_t) size);
}

// Made once and kept: fonts share these typefaces instead of looking a name up.
juce::Typeface::Ptr manrope(Weight weight)
{
    // All three are created on the first call, whichever weight it asks for, and later calls just
    // return a shared pointer.
    static const juce::Typeface::Ptr medium = embedded(mvxfonts::ManropeMedium_ttf, mvxfonts::ManropeMedium_ttfSize);
    static const juce::Typeface::Ptr semiBold = embedded(mvxfonts::ManropeSemiBold_ttf, mvxfonts::ManropeSemiBold_ttfSize);
    static const juce::Typeface::Ptr bold = embedded(mvxfonts::ManropeBold_ttf, mvxfonts::ManropeBold_ttfSize);
    switch (weight)
    {
        case Weight::medium: return medium;
        case Weight::demiBold: return semiBold;
        case Weight::bold: break;
    }
    return bold;
}

bool hasAvenirNext()
{
    // Listing the installed typefaces is slow, so it happens once; a family installed while the
    // program runs is not picked up.
    static const bool found = juce::Font::findAllTypefaceNames().contains("Avenir Next");
    return found;
}

const char* styleName(Weight weight)
{
    // These strings have to match the style names of the installed family, which is why demiBold
    // is spelled as two words. A value outside the enum ends up as bold.
    switch (weight)
    {
        case Weight::medium: return "Medium";
        case Weight::demiBold: return "Demi Bold";
        case Weight::bold: break;
    }
    return "Bold";
}

// Used for both the size and the painting of a tooltip, so its lines break at the same places in
// both. Lines wrap at 300 pixels at most, and balancing may make the result narrower.
juce::TextLayout tooltipLayout(const juce::String& text)
{
    juce::AttributedString s;
    s.setJustification(juce::Justification::left);
    s.setWordWrap(juce::AttributedString::byWord);
    s.append(text, font(12.5f, Weight::medium, 0.0f), col::text);
    juce::TextLayout layout;
    layout.createLayoutWithBalancedLineLengths(s, 300.0f);
    return layout;
}
} // namespace

juce::Font font(float height, Weight weight, float tracking)
{
    // Any value that is not one of the two lighter weights is treated as bold, so both font
    // sources below get a known weight.
    if (weight != Weight::medium && weight != Weight::demiBold)
        weight = Weight::bold;
    juce::Font f = hasAvenirNext() ? juce::Font("Avenir Next", styleName(weight), height) : juce::Font(manrope(weight));
    // The embedded branch builds its font from a typeface alone, without a height, so the height
    // is set here for both branches.
    f.setHeight(height);
    // Tracking is a fraction of the font height: 0.14 at height 10 adds 1.4 pixels between
    // letters.
    f.setExtraKerningFactor(tracking);
    return f;
}

void drawCaption(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Colour colour,
                 float height, juce::Justification justification, float tracking)
{
    g.setColour(colour);
    g.setFont(font(height, Weight::demiBold, tracking));
    // The false turns off the ellipsis, so text that is too long is cut instead of ending in dots.
    g.drawText(text, area, justification, false);
}

void drawPanel(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius)
{
    // Both gradient points share the same x, which makes the shading purely vertical, lighter at
    // the top.
    g.setGradientFill(juce::ColourGradient(col::panel.brighter(0.035f), area.getX(), area.getY(),
                                           col::panel.darker(0.12f), area.getX(), area.getBottom(), false));
    g.fillRoundedRectangle(area, cornerRadius);
    // The half pixel inset puts a 1 pixel stroke on whole pixels: an area 100 wide gets an outline
    // from 0.5 to 99.5, whose stroke covers 0 to 100. The clamps keep a tiny area from giving a
    // negative size.
    const juce::Rectangle<float> outline(area.getX() + 0.5f, area.getY() + 0.5f, std::max(0.0f, area.getWidth() - 1.0f),
                                         std::max(0.0f, area.getHeight() - 1.0f));
    g.setColour(col::border);
    g.drawRoundedRectangle(outline, cornerRadius, 1.0f);
}

juce::Rectangle<float> boxOf(const juce::Component& c)
{
    // In the component's own coordinates and inset like the outline in drawPanel, ready for
    // drawBox: a width of 40 gives 0.5 to 39.5.
    return { 0.5f, 0.5f, (float) std::max(0, c.getWidth() - 1), (float) std::max(0, c.getHeight() - 1) };
}

void drawBox(juce::Graphics& g, juce::Rectangle<float> box, juce::Colour fill, juce::Colour outline, float corner)
{
    // The fill goes first because the outline is centred on the same edge and has to cover it.
    g.setColour(fill);
    g.fillRoundedRectangle(box, corner);
    g.setColour(outline);
    g.drawRoundedRectangle(box, corner, 1.0f);
}

juce::String noteName(int key)
{
    // Forwards to the model so that the interface and the model name keys alike.
    return model::noteName(key);
}

bool canShowMenus()
{
    return juce::Desktop::getInstance().getDisplays().displays.size() > 0;
}

void showMenu(juce::PopupMenu menu, const juce::PopupMenu::Options& options, std::function<void(int)> done)
{
    // Without a display nothing opens and done is never called, so a caller must not rely on done
    // for cleanup.
    if (!canShowMenus())
        return;
    using Safe = juce::Component::SafePointer<juce::Component>;
    // Taken before the menu opens, since the menu can move the focus. Safe pointers are needed
    // because the answer comes later, when the component or its window may have been deleted.
    const Safe focused(juce::Component::getCurrentlyFocusedComponent());
    // The window is found from the menu's target component, or else from the focused one; with
    // neither it stays null and the repaint is skipped.
    auto* anchor = options.getTargetComponent() != nullptr ? options.getTargetComponent() : focused.getComponent();
    const Safe window(anchor != nullptr ? anchor->getTopLevelComponent() : nullptr);
    menu.showMenuAsync(options, [focused, window, done = std::move(done)](int result) {
        // the menu's windows are gone by now; a window without backing store needs the area redrawn
        if (window != nullptr)
            window->repaint();
        // A result of 0 means the menu was dismissed without a choice. done travels inside the
        // callback rather than being called here, and it may be empty, hence the test.
        returnFocusAfterMenu(focused, window, result != 0, [done, result] {
            if (done)
                done(result);
        });
    });
}

// ---- Look ------------------------------------------------------------------------------------

Look::Look()
{
    // These colours serve components that draw themselves through colour ids. The menu and tooltip
    // overrides below read the col constants directly, so a change to their colours has to be made
    // there too.
    setColour(juce::PopupMenu::backgroundColourId, col::panel);
    setColour(juce::PopupMenu::textColourId, col::text);
    setColour(juce::PopupMenu::highlightedBackgroundColourId, col::borderLight);
    setColour(juce::TextEditor::backgroundColourId, col::panelDeep);
    setColour(juce::TextEditor::textColourId, col::text);
    setColour(juce::TextEditor::outlineColourId, col::borderLight);
    setColour(juce::TextEditor::focusedOutlineColourId, col::sample);
    setColour(juce::TextEditor::highlightColourId, col::sample.withAlpha((juce::uint8) 0x59));
    setColour(juce::CaretComponent::caretColourId, col::sample);
    setColour(juce::Label::textColourId, col::text);
    setColour(juce::TooltipWindow::backgroundColourId, col::panel);
    setColour(juce::TooltipWindow::textColourId, col::text);
    setColour(juce::TooltipWindow::outlineColourId, col::borderLight);
}

void Look::drawPopupMenuBackgroundWithOptions(juce::Graphics& g, int width, int height, const juce::PopupMenu::Options&)
{
    g.fillAll(col::panel);
    g.setColour(col::borderLight);
    g.drawRect(0, 0, width, height, 1);
}

void Look::drawPopupMenuItem(juce::Graphics& g, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                             bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                             const juce::String& shortcutKeyText, const juce::Drawable*, const juce::Colour* textColour)
{
    if (isSeparator)
    {
        g.setColour(col::border);
        // A separator row is 9 high, so the line falls on its middle pixel row, at offset 4.
        g.fillRect(area.getX() + 8, area.getY() + area.getHeight() / 2, std::max(0, area.getWidth() - 16), 1);
        return;
    }

    const juce::Rectangle<float> r((float) area.getX() + 4.0f, (float) area.getY() + 1.0f,
                                   (float) std::max(0, area.getWidth() - 8), (float) std::max(0, area.getHeight() - 2));
    // A disabled item gets no highlight under the mouse.
    if (isHighlighted && isActive)
    {
        g.setColour(col::borderLight.withAlpha((juce::uint8) 0xbf));
        g.fillRoundedRectangle(r, 4.0f);
    }
    if (isTicked)
    {
        g.setColour(col::sample);
        // The dot takes 7 to 13 pixels from the row's left edge, and text starts at 22 whether or
        // not the item is ticked, so the labels line up.
        g.fillEllipse(r.getX() + 7.0f, r.getCentreY() - 3.0f, 6.0f, 6.0f);
    }

    // The alpha replaces the one in a supplied text colour, so disabled items are dimmed whichever
    // colour they use.
    g.setColour((textColour != nullptr ? *textColour : col::text).withAlpha(isActive ? 1.0f : 0.55f));
    g.setFont(font(13.5f, Weight::medium, 0.0f));
    g.drawText(text, r.withTrimmedLeft(22.0f).withTrimmedRight(18.0f), juce::Justification::centredLeft, true);

    if (shortcutKeyText.isNotEmpty())
    {
        g.setColour(col::hint);
        g.setFont(font(11.5f, Weight::medium, 0.0f));
        g.drawText(shortcutKeyText, r.withTrimmedRight(10.0f), juce::Justification::centredRight, false);
    }

    if (hasSubMenu)
    {
        // The chevron lies 8 to 12 pixels from the right edge, inside the 18 pixels that the label
        // leaves free.
        const juce::Point<float> p(r.getRight() - 10.0f, r.getCentreY());
        juce::Path arrow;
        arrow.startNewSubPath(p.x - 2.0f, p.y - 4.0f);
        arrow.lineTo(p.x + 2.0f, p.y);
        arrow.lineTo(p.x - 2.0f, p.y + 4.0f);
        g.setColour(col::label);
        g.strokePath(arrow, juce::PathStrokeType(1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }
}

void Look::drawPopupMenuSectionHeader(juce::Graphics& g, const juce::Rectangle<int>& area, const juce::String& name)
{
    g.setColour(col::label);
    g.setFont(font(10.0f, Weight::demiBold, 0.14f));
    g.drawText(name.toUpperCase(), area.withTrimmedLeft(12), juce::Justification::centredLeft, false);
}

juce::Font Look::getPopupMenuFont()
{
    // Has to stay the same as the font that paints and measures the items, or rows will no longer
    // fit their text.
    return font(13.5f, Weight::medium, 0.0f);
}

void Look::getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int, int& idealWidth, int& idealHeight)
{
    if (isSeparator)
    {
        idealWidth = 50;
        idealHeight = 9;
        return;
    }
    // The 64 covers the 4 + 22 pixels left of the label and the 18 + 4 right of it, 48 in all,
    // with 16 to spare so that rounding does not bring on an ellipsis.
    idealWidth = (int) std::ceil(font(13.5f, Weight::medium, 0.0f).getStringWidthFloat(text)) + 64;
    idealHeight = 24;
}

int Look::getPopupMenuBorderSize()
{
    return 6;
}

juce::Rectangle<int> Look::getTooltipBounds(const juce::String& tipText, juce::Point<int> mouse, juce::Rectangle<int> parent)
{
    const auto layout = tooltipLayout(tipText);
    const int tw = (int) std::ceil(layout.getWidth());
    const int th = (int) std::ceil(layout.getHeight());
    // The 20 and 14 are twice the 10 and 7 pixel margins that drawTooltip uses; change them
    // together.
    const int w = std::min(tw + 20, parent.getWidth());
    const int h = std::min(th + 14, parent.getHeight());
    // The tip opens towards the roomier side of the parent. In the right half, text 100 wide gives
    // a box of 120 starting at mouse.x - 132, so its right edge ends 12 pixels short of the
    // pointer. Upwards the gap works out at 8 pixels.
    int x = mouse.x <= parent.getX() + parent.getWidth() / 2 ? mouse.x + 14 : mouse.x - tw - 32;
    int y = mouse.y <= parent.getY() + parent.getHeight() / 2 ? mouse.y + 18 : mouse.y - th - 22;
    // Keeps the whole box inside the parent. The width and height were already limited to the
    // parent's, so the upper limit cannot fall below the lower one.
    x = std::max(parent.getX(), std::min(x, parent.getRight() - w));
    y = std::max(parent.getY(), std::min(y, parent.getBottom() - h));
    return { x, y, w, h };
}

void Look::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    const float w = (float) width, h = (float) height;
    g.setColour(col::panel.brighter(0.05f));
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 5.0f);
    g.setColour(col::borderLight);
    g.drawRoundedRectangle(0.5f, 0.5f, w - 1.0f, h - 1.0f, 5.0f, 1.0f);
    tooltipLayout(text).draw(g, { 10.0f, 7.0f, std::max(0.0f, w - 20.0f), std::max(0.0f, h - 14.0f) });
}
} // namespace mvx::ui
