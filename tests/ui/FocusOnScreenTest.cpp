// Where the keyboard focus goes in a real editor window, driven with real clicks, wheel turns, drags and
// keys through the X server (ctest runs this under xvfb-run on a bare X server, and again under a small
// window manager; without a display it skips). The editor sits in a window that takes the focus itself,
// as the Standalone's window (and many hosts') does.
#include "support/EditorRig.h"
#include "support/MessagePump.h"
#include "support/OnScreen.h"
#include "support/XClient.h"
#include "support/XDisplay.h"
#include "ui/Widgets/ParamControl.h"
#include <gtest/gtest.h>

using namespace mvx;
using Entry = LibraryHost::Entry;

namespace
{
class FocusOnScreen : public ::testing::Test
{
protected:
    void SetUp() override { MVX_REQUIRE_DISPLAY(); }
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        test::settleOnScreen(50);
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        ownEditor.reset();
        test::settleOnScreen(50);
    }

    // A fresh window with the editor, shown and in front; nothing in it has been clicked. The editor
    // works on the rig's recording host, or with onTheProcessor on the processor itself, as the
    // Standalone's does.
    void open(bool onTheProcessor = false)
    {
        Editor* made = nullptr;
        if (onTheProcessor)
        {
            ownEditor.reset(dynamic_cast<Editor*>(rig.processor.createEditor()));
            made = ownEditor.get();
        }
        else
        {
            made = &rig.open();
            // the real menus, as the editor shows them outside tests
            rig.content().presentMenu = [](juce::PopupMenu m, juce::PopupMenu::Options o, std::function<void(int)> done) {
                ui::showMenu(std::move(m), o, std::move(done));
            };
        }
        ASSERT_NE(made, nullptr);
        editor = made;
        window = std::make_unique<juce::DocumentWindow>("Morvessa Pro", ui::col::background, 0);
        window->setContentNonOwned(made, true);
        window->setTopLeftPosition(30, 30);
        window->setVisible(true);
        window->toFront(true);
        ASSERT_TRUE(test::waitOnScreen([&] { return made->isShowing() && window->getPeer()->isFocused(); }))
            << "the window did not come up with the focus";
        test::settleOnScreen(300);
    }

    juce::Point<int> onScreen(juce::Component& c, juce::Point<int> local) { return c.localPointToGlobal(local); }
    juce::Point<int> centreOf(juce::Component& c) { return c.getScreenBounds().getCentre(); }
    // an empty part of the main view: the sample page's drop invitation
    ui::Content& content() { return editor->getFrame().getContent(); }
    juce::Point<int> emptyPlace() { return onScreen(content(), { 300, 250 }); }
    ui::ParamControl& knob(const char* id)
    {
        auto* c = dynamic_cast<ui::ParamControl*>(content().getSoundPage().controlsById[id]);
        jassert(c != nullptr);
        return *c;
    }
    float value(const char* id)
    {
        auto* p = rig.processor.getParameterTree().getParameter(id);
        return p->convertFrom0to1(p->getValue());
    }
    // what the editor asked the library to do, reads left out
    juce::StringArray changes() const
    {
        juce::StringArray out;
        for (auto& c : rig.library.calls)
            if (!c.startsWith("get"))
                out.add(c);
        return out;
    }
    int undos() const { return rig.host.count("undo"); }
    bool key(const juce::String& keys) { return test::xdotool({ "key", keys }); }
    bool type(const juce::String& text) { return test::xdotool({ "type", "--delay", "40", text }); }
    bool chooseFromMenu(int item) { return test::chooseMenuItem({ window.get() }, item); }
    bool menuShown() { return test::shownMenu({ window.get() }) != nullptr; }

    test::EditorRig rig;
    std::unique_ptr<Editor> ownEditor;
    Editor* editor = nullptr;
    std::unique_ptr<juce::DocumentWindow> window;
};

// the knob's context menu: its name, "Enter value..." and "Reset to default"
constexpr int kEnterValue = 1, kResetToDefault = 2;
} // namespace

TEST_F(FocusOnScreen, AFreshWindowUndoesAKnobTurnOrAMenuChoiceWithCtrlZ)
{
    enum Turn { wheel, drag, menuChoice };
    auto* glideParameter = rig.processor.getParameterTree().getParameter("glide");
    for (const auto turn : { wheel, drag, menuChoice })
    {
        SCOPED_TRACE(turn == wheel ? "the wheel" : turn == drag ? "a drag" : "Reset to default from the knob's menu");
        TearDown();
        glideParameter->setValueNotifyingHost(turn == menuChoice ? 0.5f : 0.0f);
        ASSERT_NO_FATAL_FAILURE(open(true));
        auto& glide = knob("glide");
        const float before = value("glide");
        const auto at = centreOf(glide);
        if (turn == wheel)
        {
            ASSERT_TRUE(test::xdotool({ "mousemove", juce::String(at.x), juce::String(at.y) }));
            test::settleOnScreen(200);
            ASSERT_TRUE(test::xdotool({ "click", "--repeat", "3", "--delay", "60", "4" }));
        }
        else if (turn == drag)
        {
            ASSERT_TRUE(test::xdotool({ "mousemove", juce::String(at.x), juce::String(at.y), "mousedown", "1" }));
            for (int dy = 4; dy <= 40; dy += 4)
            {
                test::settleOnScreen(20);
                ASSERT_TRUE(test::xdotool({ "mousemove", juce::String(at.x), juce::String(at.y - dy) }));
            }
            test::settleOnScreen(50);
            ASSERT_TRUE(test::xdotool({ "mouseup", "1" }));
        }
        else
        {
            ASSERT_TRUE(test::clickScreen(at, 3));
            ASSERT_TRUE(test::waitOnScreen([&] { return menuShown(); })) << "no menu opened";
            ASSERT_TRUE(chooseFromMenu(kResetToDefault));
        }
        ASSERT_TRUE(test::waitOnScreen([&] { return value("glide") != before; })) << "the knob did not turn";
        // the turn is one undo step (a wheel turn's ends 400 ms after its last notch, or at Ctrl+Z)
        ASSERT_TRUE(key("ctrl+z"));
        EXPECT_TRUE(test::waitOnScreen([&] { return value("glide") == before; }, 3000))
            << "Ctrl+Z did not undo it: glide " << value("glide") << ", before " << before;
        EXPECT_TRUE(content().hasKeyboardFocus(false));
    }
}

TEST_F(FocusOnScreen, EnterValueTakesDigitsReturnEscapeAndAClickElsewhere)
{
    ASSERT_NO_FATAL_FAILURE(open());
    auto& glide = knob("glide");
    const auto openField = [&] {
        EXPECT_TRUE(test::clickScreen(centreOf(glide), 3));
        EXPECT_TRUE(test::waitOnScreen([&] { return menuShown(); })) << "no menu opened";
        EXPECT_TRUE(chooseFromMenu(kEnterValue));
        // without the harness's wake-ups: the first key typed is then the first event the window
        // gets after the menu, as when a musician types at once
        return test::pumpUntil([&] {
            auto* field = glide.valueEditor.get();
            return field != nullptr && field->isVisible() && field->hasKeyboardFocus(false);
        });
    };
    const auto fieldOpen = [&] { return glide.valueEditor != nullptr && glide.valueEditor->isVisible(); };
    struct Case
    {
        const char* name;
        const char* typed;
        const char* close;   // a key, or empty for a click elsewhere
        float expected;
    };
    const Case cases[] = { { "Return sets the typed value", "700", "Return", 700.0f },
                           { "Escape leaves the value", "40", "Escape", 700.0f },
                           { "a click elsewhere commits", "250", "", 250.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(openField()) << "the field did not open with the focus";
        // the text is selected: typing replaces it
        ASSERT_TRUE(type(c.typed));
        ASSERT_TRUE(test::waitOnScreen([&] { return glide.valueEditor->getText() == c.typed; }))
            << "the field shows \"" << glide.valueEditor->getText() << "\"";
        if (juce::String(c.close).isNotEmpty())
            ASSERT_TRUE(key(c.close));
        else
            ASSERT_TRUE(test::clickScreen(emptyPlace()));
        EXPECT_TRUE(test::waitOnScreen([&] { return !fieldOpen(); })) << "the field stays open";
        test::settleOnScreen(100);
        EXPECT_NEAR(value("glide"), c.expected, 0.01f);
    }
    EXPECT_EQ(rig.host.count("undo"), 0);
    ASSERT_TRUE(key("ctrl+z"));
    EXPECT_TRUE(test::waitOnScreen([&] { return undos() == 1; })) << "the keys did not come back to the editor";
}

TEST_F(FocusOnScreen, TypingAfterARowDragGoesToTheList)
{
    rig.library.browserOpen = true;
    rig.library.publish(LibraryHost::Source::folder, "/lib",
                        { test::FakeLibraryHost::entry("/lib/a.wav"), test::FakeLibraryHost::entry("/lib/b.wav"),
                          test::FakeLibraryHost::entry("/lib/c.wav") });
    ASSERT_NO_FATAL_FAILURE(open());
    auto* panel = editor->getFrame().getBrowser();
    ASSERT_NE(panel, nullptr);
    auto& list = panel->fileList;
    ASSERT_TRUE(test::waitOnScreen([&] { return list.count() == 3; }));

    // row 1 dragged onto middle C of the on-screen keyboard
    auto& keys = content().getKeyboard();
    const auto from = onScreen(list, { 60, 22 + 11 });
    const auto to = onScreen(keys, keys.keyRect(60).getCentre().toInt());
    ASSERT_TRUE(test::xdotool({ "mousemove", juce::String(from.x), juce::String(from.y), "mousedown", "1" }));
    for (int i = 1; i <= 20; ++i)
    {
        test::settleOnScreen(25);
        const auto p = from + (to - from) * i / 20;
        ASSERT_TRUE(test::xdotool({ "mousemove", juce::String(p.x), juce::String(p.y) }));
    }
    test::settleOnScreen(100);
    ASSERT_TRUE(test::xdotool({ "mouseup", "1" }));
    ASSERT_TRUE(test::waitOnScreen([&] { return rig.host.count("loadFiles") == 1; })) << "the drop did not load";
    EXPECT_EQ(list.selected, 1);
    rig.library.clear();

    ASSERT_TRUE(type("44"));
    ASSERT_TRUE(key("Down"));
    ASSERT_TRUE(key("f"));
    EXPECT_TRUE(test::waitOnScreen([&] { return rig.library.calls.contains("setFavourite(/lib/c.wav, true)"); }))
        << changes().joinIntoString(", ");
    test::settleOnScreen(400);   // past the search's delay
    EXPECT_EQ(list.selected, 2);
    EXPECT_TRUE(panel->searchBox.editor.isEmpty()) << panel->searchBox.editor.getText();
    for (auto& call : changes())
        EXPECT_FALSE(call.startsWith("setSearch")) << call;
    EXPECT_TRUE(list.hasKeyboardFocus(false));
}

TEST_F(FocusOnScreen, AMenuClosedByAClickIntoAnotherWindowLeavesTheFocusThere)
{
    ASSERT_NO_FATAL_FAILURE(open());
    const auto windowRight = window->getScreenBounds().getRight();
    test::ForeignWindow other({ windowRight + 40, 120, 200, 160 });
    ASSERT_TRUE(other.isOpen()) << "no second X client";
    const auto area = other.screenArea();
    const juce::Point<int> inOther(area.x + area.width / 2, area.y + area.height / 2);
    // it is beside the editor's window, not over it
    ASSERT_FALSE(window->getScreenBounds().contains(inOther));
    auto& header = content().header;
    struct Case
    {
        const char* name;
        juce::Component& opener;
        int button;
    };
    const Case cases[] = { { "the preset menu", header.presetBox, 1 }, { "a knob's menu", knob("glide"), 3 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(test::clickScreen(emptyPlace()));   // back in the editor first
        ASSERT_TRUE(test::waitOnScreen([&] { return window->getPeer()->isFocused() && !other.hasFocus(); }));
        ASSERT_TRUE(test::clickScreen(centreOf(c.opener), c.button));
        ASSERT_TRUE(test::waitOnScreen([&] { return menuShown(); })) << "no menu opened";
        // the pointer crosses the menu on its way (a menu the pointer never entered stays open on a
        // click into another application's window)
        const auto menu = test::shownMenu({ window.get() })->getScreenBounds().getCentre();
        ASSERT_TRUE(test::xdotool({ "mousemove", juce::String(menu.x), juce::String(menu.y) }));
        test::settleOnScreen(300);
        ASSERT_TRUE(test::clickScreen(inOther));
        ASSERT_TRUE(test::waitOnScreen([&] { return !menuShown(); })) << "the menu stays open";
        ASSERT_TRUE(test::waitOnScreen([&] { return other.hasFocus(); })) << "the click did not focus the other window";
        // and it keeps it: nothing of the editor takes it back a moment later
        test::settleOnScreen(800);
        EXPECT_TRUE(other.hasFocus());
        EXPECT_FALSE(window->getPeer()->isFocused());
    }

    // the musician comes back: a click into the editor and the shortcuts work again
    ASSERT_TRUE(test::clickScreen(emptyPlace()));
    ASSERT_TRUE(test::waitOnScreen([&] { return window->getPeer()->isFocused(); }));
    ASSERT_TRUE(key("ctrl+z"));
    EXPECT_TRUE(test::waitOnScreen([&] { return undos() == 1; }));
}
