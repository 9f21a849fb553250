// The editor's popup menus in a real window (ctest runs this under xvfb-run on a bare X server, and
// again with a small window manager; without a display it skips): once a menu closes, the screen
// shows the editor again where the menu was, and key presses reach the component that had the focus.
#include "support/EditorRig.h"
#include "support/MessagePump.h"
#include "support/OnScreen.h"
#include "support/Snapshot.h"
#include "ui/Reveal.h"
#include "ui/SoundViews.h"
#include <gtest/gtest.h>

using namespace mvx;

namespace
{
// Screen pixels inside area (screen coordinates, clipped to the editor) that differ from what the
// editor paints now.
int stalePixels(const juce::Image& screen, juce::Component& editor, juce::Rectangle<int> area)
{
    const auto painted = editor.createComponentSnapshot(editor.getLocalBounds());
    const auto origin = editor.getScreenPosition();
    const auto local = area.translated(-origin.x, -origin.y).getIntersection(editor.getLocalBounds());
    int n = 0;
    for (int y = local.getY(); y < local.getBottom(); ++y)
        for (int x = local.getX(); x < local.getRight(); ++x)
        {
            const auto a = screen.getPixelAt(x + origin.x, y + origin.y), b = painted.getPixelAt(x, y);
            n += std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen())
                         + std::abs(a.getBlue() - b.getBlue()) > 30 ? 1 : 0;
        }
    return n;
}

// Every menu window on the desktop, submenus too: all showing desktop windows but the editor.
juce::Rectangle<int> menuArea(const juce::Component& editor)
{
    juce::Rectangle<int> area;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent(i); c != &editor && c->isShowing()
                                               && dynamic_cast<juce::TooltipWindow*>(c) == nullptr)
            area = area.isEmpty() ? c->getScreenBounds() : area.getUnion(c->getScreenBounds());
    return area;
}
} // namespace

TEST(MenusOnScreen, AClosedMenuLeavesNoPixelsAndGivesTheKeysBack)
{
    MVX_REQUIRE_DISPLAY();
    const auto setup = juce::SystemStats::getEnvironmentVariable("MVX_WINDOW_MANAGER", "no window manager");
    SCOPED_TRACE(setup);
    test::EditorRig rig;
    rig.host.undoable = true;
    auto& editor = rig.open();
    auto& content = rig.content();
    // the real menus, as the editor shows them outside tests
    content.presentMenu = [](juce::PopupMenu m, juce::PopupMenu::Options o, std::function<void(int)> done) {
        ui::showMenu(std::move(m), o, std::move(done));
    };
    editor.addToDesktop(0);
    editor.setTopLeftPosition(60, 60);
    editor.setVisible(true);
    editor.toFront(true);
    test::pumpMessages(600);

    const auto undos = [&] {
        const auto commands = rig.host.commands();
        return (int) std::count(commands.begin(), commands.end(), juce::String("undo"));
    };
    const auto typeCtrlZ = [&] {
        test::runTool({ "xdotool", "key", "ctrl+z" });
        test::pumpMessages(300);
    };
    content.grabKeyboardFocus();
    test::pumpMessages(200);
    int expectedUndos = 1;
    typeCtrlZ();
    ASSERT_EQ(undos(), expectedUndos) << "Ctrl+Z does not reach the editor even before a menu";

    auto& header = content.header;
    auto& lfo = *content.getSoundPage().lfoViews[0];
    enum Close { pickItem, clickOutside, openSubmenuThenOutside };
    struct Case
    {
        const char* name;
        juce::Component& opener;
        Close close;
    };
    const Case cases[] = { { "preset menu, a click outside", header.presetBox, clickOutside },
                           { "preset menu, a category opened, then a click outside", header.presetBox, openSubmenuThenOutside },
                           { "main menu, window sizes opened, then a click outside", header.menuButton, openSubmenuThenOutside },
                           { "LFO shape menu, a shape chosen", lfo, pickItem },
                           { "LFO shape menu, a click outside", lfo, clickOutside } };
    // outside every menu: the empty sample page (its drop invitation repaints nothing on a click)
    const auto outside = editor.getScreenPosition() + juce::Point<int>(150, 110);
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::clickScreen(c.opener.getScreenBounds().getCentre()));
        test::pumpMessages(500);
        auto area = menuArea(editor);
        ASSERT_FALSE(area.isEmpty()) << "no menu opened";
        if (c.close == pickItem)
            ASSERT_TRUE(test::clickScreen(area.getPosition() + juce::Point<int>(40, 60)));
        else
        {
            if (c.close == openSubmenuThenOutside)
                for (int y = 30; y < area.getHeight() && juce::Desktop::getInstance().getNumComponents() < 3; y += 20)
                {
                    test::runTool({ "xdotool", "mousemove", juce::String(area.getX() + 40), juce::String(area.getY() + y) });
                    test::pumpMessages(250);
                }
            area = menuArea(editor);
            ASSERT_TRUE(test::clickScreen(outside));
        }
        test::pumpMessages(700);
        EXPECT_TRUE(menuArea(editor).isEmpty()) << "the menu is still open";

        const auto screen = test::grabScreen(juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea);
        ASSERT_TRUE(screen.isValid()) << "no screenshot (ImageMagick's import)";
        test::writePng(screen, "menus-closed-" + juce::String(&c - cases) + (setup.startsWith("no") ? "" : "-wm"));
        EXPECT_LT(stalePixels(screen, editor, area), 20) << "the menu's pixels stay on screen";

        typeCtrlZ();
        ++expectedUndos;
        EXPECT_EQ(undos(), expectedUndos) << "Ctrl+Z no longer reaches the editor";
        EXPECT_TRUE(content.hasKeyboardFocus(false));
        expectedUndos = undos();
    }
    editor.removeFromDesktop();
}

TEST(MenusOnScreen, ARevealThatCannotStartSaysSoInTheStatusStrip)
{
    MVX_REQUIRE_DISPLAY();
    // no file manager to be started: the tools the test drives are all PATH has
    test::ScratchFolder scratch;
    const auto bin = scratch.folder.getChildFile("bin");
    bin.createDirectory();
    for (auto tool : { "xdotool", "import" })
        for (auto dir : { "/usr/bin", "/bin", "/usr/local/bin" })
            if (const auto f = juce::File(dir).getChildFile(tool); f.existsAsFile())
            {
                f.createSymbolicLink(bin.getChildFile(tool), true);
                break;
            }
    test::ScopedEnv env;
    env.set("PATH", bin.getFullPathName());

    test::EditorRig rig;
    rig.library.browserOpen = true;
    rig.library.publish(LibraryHost::Source::folder, "/lib/Keys", { test::FakeLibraryHost::entry("/lib/Keys/a.wav") });
    const auto presets = rig.isolated.folder.getChildFile("my presets");
    rig.host.userPresetFolder = presets;
    auto& editor = rig.open();
    auto& content = rig.content();
    // the real menus and the real reveal, as outside tests
    content.presentMenu = [](juce::PopupMenu m, juce::PopupMenu::Options o, std::function<void(int)> done) {
        ui::showMenu(std::move(m), o, std::move(done));
    };
    content.reveal = [](const juce::File& folder) { return ui::revealFolder(folder); };
    test::showOnDesktop(editor, { 40, 40 });
    auto& list = rig.frame().getBrowser()->fileList;
    ASSERT_TRUE(test::waitOnScreen([&] { return list.count() == 1; }));

    struct Case
    {
        const char* name;
        juce::Point<int> opener;
        int button, item;
        juce::String message;
    };
    const Case cases[] = {
        // Load, Add as Zone, Swap into Selected Zone, a separator, Favourite, Show in File Manager
        { "a browser row's Show in File Manager", list.localPointToGlobal(juce::Point<int>(60, 11)), 3, 5,
          "Could not open the file manager for /lib/Keys/a.wav" },
        // Init, Save preset..., Export with samples..., Open preset folder
        { "the main menu's Open preset folder", content.header.menuButton.getScreenBounds().getCentre(), 1, 3,
          "Could not open the file manager for " + presets.getFullPathName() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::clickScreen(c.opener, c.button));
        ASSERT_TRUE(test::waitOnScreen([&] { return test::shownMenu({ &editor }) != nullptr; })) << "no menu opened";
        ASSERT_TRUE(test::chooseMenuItem({ &editor }, c.item));
        // off the editor: hover help would outrank the message
        ASSERT_TRUE(test::moveMouse(editor.getScreenBounds().getBottomRight() + juce::Point<int>(40, 40)));
        EXPECT_TRUE(test::waitOnScreen([&] { return content.getStatusText() == c.message; })) << content.getStatusText();
        EXPECT_TRUE(content.isStatusError());
        // drawn in the warning red
        const auto strip = content.createComponentSnapshot(ui::kStatusStrip);
        int red = 0;
        for (int y = 0; y < strip.getHeight(); ++y)
            for (int x = 0; x < strip.getWidth(); ++x)
                red += test::near(strip.getPixelAt(x, y), ui::col::warn, 40) ? 1 : 0;
        EXPECT_GT(red, 40);
    }
    editor.removeFromDesktop();
}
