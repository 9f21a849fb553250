// The sound page in a real window (ctest runs this under xvfb-run; without a display it skips): a click
// on an LFO preview opens its shape menu, and the preview lights its outline under the mouse.
#include "support/FakeUiHost.h"
#include "support/MessagePump.h"
#include "support/OnScreen.h"
#include "support/Snapshot.h"
#include "ui/SoundPanels.h"
#include "ui/SoundViews.h"
#include "ui/Widgets/WidgetFixture.h"

using namespace mvx;
using namespace mvx::ui;
using namespace mvx::test;

namespace
{
// Gives the page a look and an opaque background, as it has no editor around it. The page sets its
// own size on construction, and the window copies it.
struct Window : juce::Component
{
    Window(juce::AudioProcessorValueTreeState& tree, UiHost& host, HelpRecorder& help) : page(tree, host, help)
    {
        setLookAndFeel(&look);
        addAndMakeVisible(page);
        setSize(page.getWidth(), page.getHeight());
    }
    // JUCE requires that a look is no longer in use when it is destroyed, so it is detached before
    // the members go.
    ~Window() override { setLookAndFeel(nullptr); }
    void paint(juce::Graphics& g) override { g.fillAll(col::background); }

    Look look;
    SoundPage page;
};

class SoundPanelsOnScreen : public WidgetTest
{
protected:
    void SetUp() override
    {
        // Has to come first: nothing below works without a display. After a skip TearDown still
        // runs, with a null window, which reset accepts.
        MVX_REQUIRE_DISPLAY();
        window = std::make_unique<Window>(tree(), fake, help);
        showOnDesktop(*window, { 40, 40 });
    }
    void TearDown() override
    {
        // An open menu is closed and given time to go before its target disappears. The window
        // then goes before the base class, whose parameter tree and help recorder the page was
        // built with.
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages(50);
        window.reset();
        WidgetTest::TearDown();
    }
    void moveTo(juce::Component& target, juce::Point<int> local)
    {
        // The peer expects window coordinates, while setMousePosition needs screen coordinates, so
        // the point is converted twice.
        const auto at = window->getLocalPoint(&target, local).toFloat();
        // the hover test asks the pointer itself where it is
        juce::Desktop::setMousePosition(window->localPointToGlobal(at.roundToInt()));
        window->getPeer()->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, at, {},
                                            juce::MouseInputSource::defaultPressure, 0.0f, juce::Time::currentTimeMillis());
    }

    FakeUiHost fake;
    std::unique_ptr<Window> window;
};
} // namespace

TEST_F(SoundPanelsOnScreen, AClickOnAnLfoPreviewOpensItsShapes)
{
    for (auto button : { juce::ModifierKeys::leftButtonModifier, juce::ModifierKeys::rightButtonModifier })
    {
        click(*window->page.lfoViews[1], { 50, 50 }, button);
        // The menu opens through the message loop, so it exists only after pumping.
        pumpMessages(300);
        auto* menu = shownMenu({ window.get() });
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->getNumChildComponents(), 6);
        // Closed inside the loop, so the second button has to open a menu of its own.
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages(150);
    }
    EXPECT_EQ(value("lfo2Shape"), 0.0f);   // dismissed: nothing chosen
}

TEST_F(SoundPanelsOnScreen, ThePreviewOutlineLightsUnderTheMouse)
{
    auto& view = *window->page.lfoViews[0];
    // Takes the brightness of one pixel, in the middle of the preview's top edge. The page sits at
    // the window's origin, so the view's bounds work as window coordinates.
    const auto edge = [&] {
        const auto image = window->createComponentSnapshot(view.getBounds());
        return image.getPixelAt(view.getWidth() / 2, 0).getBrightness();
    };
    // Parks the pointer in the page's corner first, as it could start over the preview.
    moveTo(window->page, { 2, 2 });
    pumpMessages(100);
    const float away = edge();
    moveTo(view, { 50, 50 });
    pumpMessages(100);
    EXPECT_TRUE(view.isMouseOver());
    EXPECT_GT(edge(), away + 0.05f);
    EXPECT_TRUE(help.last().startsWith("LFO 1 Shape  -  "));
}
