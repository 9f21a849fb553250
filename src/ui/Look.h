#pragma once
// The editor's palette, fonts, drawing helpers and look-and-feel. Every colour the editor draws with is
// one of these constants, or one of them with another alpha made at the point of drawing; every font comes
// from ui::font.
#include <juce_gui_basics/juce_gui_basics.h>

namespace mvx::ui
{
namespace col
{
inline const juce::Colour background { 0xff080b10 };
inline const juce::Colour background2 { 0xff0d1118 };
inline const juce::Colour panel { 0xff11151d };
inline const juce::Colour panelDeep { 0xff0a0d13 };
inline const juce::Colour border { 0xff1f2633 };
inline const juce::Colour borderLight { 0xff2f3848 };
inline const juce::Colour text { 0xffe9edf4 };
inline const juce::Colour label { 0xff8c96a8 };
inline const juce::Colour hint { 0xff7d879a };
inline const juce::Colour dim { 0xff4a5366 };
inline const juce::Colour sample { 0xff58b8ff };
inline const juce::Colour pitch { 0xffffa94d };
inline const juce::Colour filter { 0xffff6b81 };
inline const juce::Colour env { 0xffc5e86c };
inline const juce::Colour mod { 0xffa48bff };
inline const juce::Colour fx { 0xff4fd8cf };
inline const juce::Colour output { 0xff3ddc97 };
inline const juce::Colour loop { 0xffffd166 };
inline const juce::Colour warn { 0xffff5566 };
inline const juce::Colour caution { 0xfff5c542 };
inline const juce::Colour browser { 0xffe48cf5 };
} // namespace col

// Any value other than medium and demiBold draws bold.
enum class Weight : int32_t { medium = 1, demiBold = 2, bold = 3 };

// The only way the editor makes fonts: "Avenir Next" where the system has it, else the embedded Manrope
// (Medium, SemiBold, Bold), so the editor never depends on installed fonts. tracking is JUCE's extra
// kerning factor, a share of the height added between letters.
juce::Font font(float height, Weight weight, float tracking);

// One line in font(height, demiBold, tracking); text that does not fit is cut, never shortened with "...".
void drawCaption(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Colour colour,
                 float height, juce::Justification justification, float tracking);

// A rounded panel: the panel gradient and a 1 px border line inset by half a pixel.
void drawPanel(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius);

// A widget's box: its local bounds less one pixel (not below 0), moved to (0.5, 0.5) so 1 px lines are crisp.
juce::Rectangle<float> boxOf(const juce::Component& c);
// Fills the box and outlines it with a 1 px line, both rounded by corner.
void drawBox(juce::Graphics& g, juce::Rectangle<float> box, juce::Colour fill, juce::Colour outline, float corner = 5.0f);

// Sharps, key clamped to 0..127, octave key / 12 - 2: 60 is "C3".
juce::String noteName(int key);

// True when the desktop reports a display; popup menus and file choosers are shown only then.
bool canShowMenus();

// Every popup menu of the editor opens here (when canShowMenus holds). When it closes, the window
// under it is repainted and, while that window is still the active one, the keyboard focus goes back
// to the component that had it before done runs (returnFocusAfterMenu): a click on a menu takes the
// focus, and an X server without a window manager gives it back to no one.
void showMenu(juce::PopupMenu menu, const juce::PopupMenu::Options& options, std::function<void(int)> done);

// Draws popup menus and tooltips; everything else is LookAndFeel_V4 in the palette's colours.
class Look : public juce::LookAndFeel_V4
{
public:
    Look();

    void drawPopupMenuBackgroundWithOptions(juce::Graphics&, int width, int height, const juce::PopupMenu::Options&) override;
    void drawPopupMenuItem(juce::Graphics&, const juce::Rectangle<int>& area, bool isSeparator, bool isActive,
                           bool isHighlighted, bool isTicked, bool hasSubMenu, const juce::String& text,
                           const juce::String& shortcutKeyText, const juce::Drawable* icon,
                           const juce::Colour* textColour) override;
    void drawPopupMenuSectionHeader(juce::Graphics&, const juce::Rectangle<int>& area, const juce::String& name) override;
    juce::Font getPopupMenuFont() override;
    void getIdealPopupMenuItemSize(const juce::String& text, bool isSeparator, int standardMenuItemHeight,
                                   int& idealWidth, int& idealHeight) override;
    int getPopupMenuBorderSize() override;
    juce::Rectangle<int> getTooltipBounds(const juce::String& tipText, juce::Point<int> mouse,
                                          juce::Rectangle<int> parentArea) override;
    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;
};
} // namespace mvx::ui
