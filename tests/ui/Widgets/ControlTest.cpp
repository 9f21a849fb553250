#include "support/HelpRecorder.h"
#include "support/MouseEvents.h"
#include "ui/Look.h"
#include "ui/Widgets/Control.h"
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
    void TearDown() override { OpenEdits::closeWithin(nullptr); }
    std::vector<std::string> calls;
    std::function<void()> log(const std::string& name)
    {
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
    EXPECT_EQ(help.last(), "Cutoff  -  ");
    EXPECT_EQ(help.texts.size(), 3);
}

TEST(Control, StartsWithTheDefaultAccentAndNeverTakesFocus)
{
    test::HelpRecorder help;
    Control c(help, "Cutoff", "Cutoff frequency of the voice filter.");
    EXPECT_EQ(c.accent, col::sample);
    EXPECT_TRUE(c.active);
    EXPECT_EQ(c.getTitle(), "Cutoff");
    EXPECT_EQ(c.getDescription(), "Cutoff frequency of the voice filter.");
    EXPECT_EQ(c.getTooltip(), "Cutoff frequency of the voice filter.");
    EXPECT_FALSE(c.getWantsKeyboardFocus());
    EXPECT_FALSE(c.getMouseClickGrabsKeyboardFocus());
}

TEST_F(OpenEditsTest, CloseWithinEndsExactlyTheEditsItReaches)
{
    juce::Component editorA, editorB, inA, deepInA, inB;
    editorA.addChildComponent(inA);
    inA.addChildComponent(deepInA);
    editorB.addChildComponent(inB);
    int a = 0, b = 0, c = 0, d = 0, e = 0;

    struct Case
    {
        const char* name;
        const juce::Component* root;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        { "one window: its root, its descendants and edits without a component", &editorA, { "root", "child", "deep", "none" } },
        { "a root that is a child reaches its own descendants", &inA, { "child", "deep", "none" } },
        { "no root reaches everything", nullptr, { "root", "child", "deep", "other", "none" } },
    };
    for (auto& k : cases)
    {
        SCOPED_TRACE(k.name);
        calls.clear();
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
    OpenEdits::opened(&owner, nullptr, log("newer"));
    OpenEdits::opened(&other, nullptr, log("other"));
    OpenEdits::closed(&other);
    OpenEdits::closed(&other);   // nothing left of it: nothing happens
    EXPECT_TRUE(calls.empty());
    OpenEdits::closeWithin(nullptr);
    EXPECT_EQ(calls, std::vector<std::string>({ "newer" }));

    // an empty closer is removed without a call
    OpenEdits::opened(&owner, nullptr, {});
    OpenEdits::closeWithin(nullptr);
    calls.clear();
    OpenEdits::closeWithin(nullptr);
    EXPECT_TRUE(calls.empty());
}

TEST_F(OpenEditsTest, ClosersMayCloseAndOpenDuringTheWalk)
{
    juce::Component root;
    int first = 0, second = 0, third = 0, fresh = 0;
    OpenEdits::opened(&first, &root, [&] {
        calls.push_back("first");
        OpenEdits::closed(&first);    // its own owner again: already gone
        OpenEdits::closed(&second);   // a later entry: still visited from the copy
        OpenEdits::opened(&fresh, &root, log("fresh"));
    });
    OpenEdits::opened(&second, &root, log("second"));
    OpenEdits::opened(&third, &root, [&] {
        calls.push_back("third");
        OpenEdits::closeWithin(&root);   // re-entrant: closes the fresh edit
    });
    OpenEdits::closeWithin(&root);
    EXPECT_EQ(calls, std::vector<std::string>({ "first", "second", "third", "fresh" }));

    // a closer that opens again leaves its new edit open
    calls.clear();
    OpenEdits::opened(&first, &root, [&] {
        calls.push_back("first");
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
    gone.reset();
    juce::Component root;
    OpenEdits::closeWithin(&root);
    OpenEdits::closeWithin(nullptr);
    EXPECT_TRUE(calls.empty());
}
