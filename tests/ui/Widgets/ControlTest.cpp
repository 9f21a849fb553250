/*
 * Checks the shared widget behaviour in three areas: the help text a Control sends on hover, the
 * OpenEdits registry, and which mouse button counts as a plain click. The registry is static
 * state, so the fixture closes whatever is open before and after each of its tests. Registry tests
 * open edits with closers that append a name to calls, run closeWithin, and compare the names in
 * order. The click test drives eight widget types through the same three presses and asks a lambda
 * per widget whether its plain action happened.
 */
#include "support/EditorRig.h"
#include "support/HelpRecorder.h"
#include "support/MouseEvents.h"
#include "ui/BrowserWidgets.h"
#include "ui/Look.h"
#include "ui/WaveformView.h"
#include "ui/Widgets/AmountBar.h"
#include "ui/Widgets/Control.h"
#include "ui/Widgets/Knob.h"
#include "ui/Widgets/SegmentBar.h"
#include "ui/Widgets/Toggle.h"
#include "ui/Widgets/ValueField.h"
#include "ui/Widgets/WidgetFixture.h"
#include <gtest/gtest.h>
#include <memory>

using namespace mvx;
using namespace mvx::ui;

namespace
{
juce::MouseEvent mouseAt(juce::Component& c) { return test::mouseEvent(c); }

// Closes everything any earlier test left open, so each test sees an empty registry.
struct OpenEditsTest : ::testing::Test
{
    void SetUp() override { OpenEdits::closeWithin(nullptr); }
    // Runs while calls still exists, so a leftover closer made by log can push into it. A closer
    // that captures locals of a test body has no such cover: it must be run or removed before the
    // body returns.
    void TearDown() override { OpenEdits::closeWithin(nullptr); }
    std::vector<std::string> calls;
    std::function<void()> log(const std::string& name)
    {
        // The closure owns its copy of name but holds the fixture by pointer, so it must not
        // outlive the test.
        return [this, name] { calls.push_back(name); };
    }
};
} // namespace

TEST(Control, HoverSendsTitleAndTooltipAndClearsOnExit)
{
    test::HelpRecorder help;
    Control withTip(help, "Cutoff", "Cutoff frequency of the voice filter.");
    Control noTip(help, "Cutoff", "");

    withTip.mouseEnter(mouseAt(withTip));
    EXPECT_EQ(help.last(), "Cutoff  -  Cutoff frequency of the voice filter.");
    withTip.mouseExit(mouseAt(withTip));
    EXPECT_EQ(help.last(), "");
    noTip.mouseEnter(mouseAt(noTip));
    // An empty tooltip keeps the separator, so the text still differs from the empty one sent on
    // exit.
    EXPECT_EQ(help.last(), "Cutoff  -  ");
    // Enter, exit, enter: the clearing on exit counts as a text of its own, and no event sends
    // twice.
    EXPECT_EQ(help.texts.size(), 3);
}

TEST(Control, StartsWithTheDefaultAccentAndNeverTakesFocus)
{
    test::HelpRecorder help;
    Control c(help, "Cutoff", "Cutoff frequency of the voice filter.");
    EXPECT_EQ(c.accent, col::sample);
    EXPECT_TRUE(c.active);
    EXPECT_EQ(c.getTitle(), "Cutoff");
    // One constructor argument feeds both the accessibility description and the tooltip.
    EXPECT_EQ(c.getDescription(), "Cutoff frequency of the voice filter.");
    EXPECT_EQ(c.getTooltip(), "Cutoff frequency of the voice filter.");
    EXPECT_FALSE(c.getWantsKeyboardFocus());
    // Checked apart from the flag above because JUCE can pass a click's focus on to a parent when
    // the clicked component does not want it.
    EXPECT_FALSE(c.getMouseClickGrabsKeyboardFocus());
}

TEST_F(OpenEditsTest, CloseWithinEndsExactlyTheEditsItReaches)
{
    // Two separate trees: editorA holds inA, which holds deepInA, and editorB holds inB.
    juce::Component editorA, editorB, inA, deepInA, inB;
    editorA.addChildComponent(inA);
    inA.addChildComponent(deepInA);
    editorB.addChildComponent(inB);
    // Owners are told apart by address; the values are not used.
    int a = 0, b = 0, c = 0, d = 0, e = 0;

    struct Case
    {
        const char* name;
        const juce::Component* root;
        std::vector<std::string> expected;
    };
    // An edit opened without a component belongs to no window, so it is expected under all three
    // roots. With inA as root, "root" stays open because its component is the parent, not a
    // descendant.
    const Case cases[] = {
        { "one window: its root, its descendants and edits without a component", &editorA, { "root", "child", "deep", "none" } },
        { "a root that is a child reaches its own descendants", &inA, { "child", "deep", "none" } },
        { "no root reaches everything", nullptr, { "root", "child", "deep", "other", "none" } },
    };
    for (auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        calls.clear();
        // The opening order matters: the comparison below is ordered, so closers have to run
        // oldest first.
        OpenEdits::opened(&a, &editorA, log("root"));
        OpenEdits::opened(&b, &inA, log("child"));
        OpenEdits::opened(&c, &deepInA, log("deep"));
        OpenEdits::opened(&d, &inB, log("other"));
        OpenEdits::opened(&e, nullptr, log("none"));
        OpenEdits::closeWithin(k.root);
        EXPECT_EQ(calls, k.expected);

        // the reached entries are gone; the others are still open
        calls.clear();
        OpenEdits::closeWithin(nullptr);
        std::vector<std::string> rest;
        // Walks the names in opening order, so rest is ordered like the calls it is compared with.
        // For the inA case it becomes root, other.
        for (auto* n : { "root", "child", "deep", "other", "none" })
            if (std::find(k.expected.begin(), k.expected.end(), n) == k.expected.end())
                rest.push_back(n);
        EXPECT_EQ(calls, rest);
    }
}

TEST_F(OpenEditsTest, OneEntryPerOwnerAndClosedCallsNoCloser)
{
    int owner = 0, other = 0;
    OpenEdits::opened(&owner, nullptr, log("older"));
    // The same owner replaces its entry. The older closer is dropped without being run, which the
    // empty calls below confirm before the registry is closed.
    OpenEdits::opened(&owner, nullptr, log("newer"));
    OpenEdits::opened(&other, nullptr, log("other"));
    OpenEdits::closed(&other);
    OpenEdits::closed(&other);   // nothing left of it: nothing happens
    EXPECT_TRUE(calls.empty());
    OpenEdits::closeWithin(nullptr);
    EXPECT_EQ(calls, std::vector<std::string>({ "newer" }));

    // an empty closer is removed without a call
    OpenEdits::opened(&owner, nullptr, {});
    // Calling an empty std::function throws, so getting past this line shows that the closer was
    // tested first.
    OpenEdits::closeWithin(nullptr);
    // calls still holds "newer" from above.
    calls.clear();
    OpenEdits::closeWithin(nullptr);
    EXPECT_TRUE(calls.empty());
}

// closeWithin walks a copy of the reached entries, so closers are free to change the registry. The
// price is that closing a later entry from inside a closer does not stop its call.
TEST_F(OpenEditsTest, ClosersMayCloseAndOpenDuringTheWalk)
{
    juce::Component root;
    int first = 0, second = 0, third = 0, fresh = 0;
    // Captures the locals by reference, which is fine as long as the walk below runs it before the
    // test body ends.
    OpenEdits::opened(&first, &root, [&] {
        calls.push_back("first");
        OpenEdits::closed(&first);    // its own owner again: already gone
        OpenEdits::closed(&second);   // a later entry: still visited from the copy
        OpenEdits::opened(&fresh, &root, log("fresh"));
    });
    OpenEdits::opened(&second, &root, log("second"));
    OpenEdits::opened(&third, &root, [&] {
        calls.push_back("third");
        // The third entry must have left the registry before its closer runs, or this inner call
        // would reach it again and recurse without end.
        OpenEdits::closeWithin(&root);   // re-entrant: closes the fresh edit
    });
    OpenEdits::closeWithin(&root);
    // "fresh" was opened during the outer walk and is not in its copy. The inner call from third
    // runs it, hence its place at the end.
    EXPECT_EQ(calls, std::vector<std::string>({ "first", "second", "third", "fresh" }));

    // a closer that opens again leaves its new edit open
    calls.clear();
    OpenEdits::opened(&first, &root, [&] {
        calls.push_back("first");
        // Same owner as the entry being closed. If the walk removed the entry after the call
        // instead of before, it would throw this new edit away.
        OpenEdits::opened(&first, &root, log("reopened"));
    });
    OpenEdits::closeWithin(&root);
    EXPECT_EQ(calls, std::vector<std::string>({ "first" }));
    OpenEdits::closeWithin(&root);
    EXPECT_EQ(calls, std::vector<std::string>({ "first", "reopened" }));
}

TEST_F(OpenEditsTest, AnEditWhoseComponentWasDeletedIsNotFollowed)
{
    int owner = 0;
    auto gone = std::make_unique<juce::Component>();
    OpenEdits::opened(&owner, gone.get(), log("gone"));
    // Deletes the component while its edit is open. Such an entry differs from one opened with
    // nullptr: its closer is not called, even when no root is given.
    gone.reset();
    juce::Component root;
    OpenEdits::closeWithin(&root);
    OpenEdits::closeWithin(nullptr);
    EXPECT_TRUE(calls.empty());
}

// ---- the popup-menu click --------------------------------------------------------------------

namespace
{
using PopupClickTest = test::WidgetTest;
} // namespace

// One rule on every widget and view: the right button is the popup-menu click, Ctrl with the left
// button a plain click (Ctrl-click is the popup click only on macOS, as JUCE reports it).
TEST_F(PopupClickTest, OnlyTheRightButtonOnEveryWidget)
{
    test::FakeUiHost host;
    struct Case
    {
        const char* name;
        // a press (and a short drag) with these buttons; true when the widget did its plain action
        std::function<bool(juce::ModifierKeys)> plainAction;
    };
    // The move is diagonal, 12 px right and 12 px up, so it reaches a widget that follows either
    // axis. The release carries no buttons.
    const auto pressAndDrag = [](juce::Component& c, juce::ModifierKeys mods, juce::Point<float> from) {
        c.mouseDown(test::mouseEvent(c, from, mods, 1, from));
        c.mouseDrag(test::mouseEvent(c, from + juce::Point<float>(12.0f, -12.0f), mods, 1, from));
        c.mouseUp(test::mouseEvent(c, from + juce::Point<float>(12.0f, -12.0f), {}, 1, from));
    };
    const Case cases[] = {
        { "knob",
          [&](juce::ModifierKeys mods) {
              Knob k(tree(), help, "glide", "GLIDE", col::pitch);
              k.setSize(60, 80);
              k.mouseDown(test::mouseEvent(k, { 30, 30 }, mods, 1, { 30, 30 }));
              // Read before any release, since dragging describes a press in progress.
              return k.dragging;
          } },
        { "amount bar",
          [&](juce::ModifierKeys mods) {
              AmountBar bar(tree(), help, "mx1Amt", col::mod);
              bar.setSize(80, 16);
              // Parameters live in the fixture and outlast the widget, so the second and third
              // runs start from what the run before left. Comparing before and after works from
              // any starting value.
              const float before = normalised("mx1Amt");
              pressAndDrag(bar, mods, { 40, 8 });
              return normalised("mx1Amt") != before;
          } },
        { "toggle",
          [&](juce::ModifierKeys mods) {
              Toggle t(tree(), help, "limOn", "ON", col::fx);
              t.setSize(40, 20);
              const float before = value("limOn");
              t.mouseDown(test::mouseEvent(t, { 10, 10 }, mods));
              return value("limOn") != before;
          } },
        { "segment bar",
          [&](juce::ModifierKeys mods) {
              SegmentBar bar(help, "Page", "tip", { "ONE", "TWO" }, col::sample);
              bar.setSize(100, 20);
              bool changed = false;
              bar.onChange = [&](int) { changed = true; };
              // Presses in the right half of the 100 px bar, on TWO.
              bar.mouseDown(test::mouseEvent(bar, { 75, 10 }, mods));
              return changed;
          } },
        { "value field",
          [&](juce::ModifierKeys mods) {
              ValueField field(help, "ROOT", "tip", { 0.0, 127.0, 60.0, 1.0, 1.0, {}, {} }, col::pitch);
              field.setSize(100, 22);
              bool changed = false;
              field.onChange = [&](double) { changed = true; };
              pressAndDrag(field, mods, { 20, 11 });
              return changed;
          } },
        { "waveform",
          [&](juce::ModifierKeys mods) {
              auto m = std::make_shared<InstrumentModel>();
              m->samples.push_back(test::slotOf(100, "s", 4800));
              m->zones.push_back(test::zoneOf(1, 100));
              // The numbers tie together: slot and zone share 100, the slot and the zone's end
              // share 4800, and setModel gets the zone's 1.
              m->zones.back().zone.end = 4800;
              WaveformView view(host, help);
              view.setBounds(0, 0, 600, 152);
              view.setModel(m, 1);
              view.mouseDown(test::mouseEvent(view, { 300, 80 }, mods, 1, { 300, 80 }));
              return view.panning;
          } },
        { "browser list",
          [&](juce::ModifierKeys mods) {
              BrowserList list(help, "Files", "tip");
              list.setSize(252, 374);
              std::vector<LibraryHost::Entry> entries(2);
              entries[0].name = entries[0].path = "a.wav";
              entries[1].name = entries[1].path = "b.wav";
              auto l = std::make_shared<LibraryHost::List>();
              l->entries = std::move(entries);
              list.list = l;
              bool menu = false, selected = false;
              list.onMenu = [&](int) { menu = true; };
              list.onSelect = [&](int) { selected = true; };
              list.mouseDown(test::mouseEvent(list, { 40, 33 }, mods, 1, { 40, 33 }));
              // Exactly one callback may fire per press. With the right button, where selected
              // must be false, this also proves that the menu was asked for.
              EXPECT_NE(menu, selected);
              return selected;
          } },
        { "filter chips",
          [&](juce::ModifierKeys mods) {
              FilterChips chips(help, "Filter", "tip", { "ALL", "ONE-SHOT", "NOTE" }, col::browser);
              chips.setSize(200, 20);
              bool changed = false;
              chips.onChange = [&](int) { changed = true; };
              // Takes the point from the widget's own layout, so the test does not depend on how
              // wide the chip texts come out.
              chips.mouseDown(test::mouseEvent(chips, chips.chipArea(1).getCentre(), mods));
              return changed;
          } },
    };
    // Each call builds a new widget, so no press state carries over between the three buttons.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.plainAction(test::kLeft));
        EXPECT_TRUE(c.plainAction(test::kLeftCtrl)) << "Ctrl-click taken as a popup-menu click";
        EXPECT_FALSE(c.plainAction(test::kRight)) << "the right button taken as a plain click";
        // Drops edits left open by widgets that are already destroyed, before the next case
        // starts.
        OpenEdits::closeWithin(nullptr);
    }
}
