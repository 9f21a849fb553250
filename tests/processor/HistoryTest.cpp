/*
 * Checks a processor's undo and redo history: which edits become steps, what a step restores, and
 * when steps are merged, dropped or cleared. The fixture builds a processor and drives it with
 * parameter gestures, compound edits, whole-state operations and A/B commands, while
 * ServicesTestAccess reads step counts, revisions and slots. The test thread acts as the message
 * thread, so a step is in place once the closing call returns. Models are compared by pointer,
 * since undo has to bring back the same object and not an equal copy. The last test works without
 * a processor on the equality rule behind empty steps.
 */
#include "processor/ServicesTestAccess.h"
#include "support/ScopedEnv.h"
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <thread>

using namespace mvx;

namespace
{
// Member order matters: isolated is constructed before the processor and destroyed after it. gtest
// builds a new fixture for each test, so the counts the tests expect start from an empty history.
class History : public ::testing::Test
{
protected:
    test::IsolatedFolders isolated { "mvx-history" };
    Processor p;
    ServicesTestAccess a { p };

    juce::RangedAudioParameter& param(const char* id) { return *p.getParameterTree().getParameter(id); }
    // getValue() is normalised to 0..1, so it is converted back and tests can work with plain
    // values such as -7.25. The id has to name an existing parameter, because param() dereferences
    // the lookup at once.
    float value(const char* id) { return param(id).convertFrom0to1(param(id).getValue()); }
    // Called without a gesture around it, this stands for host automation: the value moves, but
    // that alone records no step.
    void set(const char* id, float v) { param(id).setValueNotifyingHost(param(id).convertTo0to1(v)); }
    // Plays one knob drag on the calling thread. However many values pass, there is one begin and
    // one end, so the history gets at most one step, reaching from the value before the drag to
    // the last one in the list.
    void gesture(const char* id, std::initializer_list<float> values)
    {
        param(id).beginChangeGesture();
        for (float v : values)
            set(id, v);
        param(id).endChangeGesture();
    }
    // one whole-state operation that publishes a new model
    ModelPtr modelCommand(const juce::String& name)
    {
        auto m = std::make_shared<InstrumentModel>();
        m->name = name;
        a.beginFull();
        a.publish(m);
        a.endFull();
        // The caller gets the published pointer back so that it can later check for this very
        // object.
        return m;
    }
};
} // namespace

TEST_F(History, AGestureIsOneStepThatUndoesAndRedoesExactly)
{
    const float start = value("volume");
    const auto revision = a.revision();
    gesture("volume", { -1.0f, -3.5f, -7.25f });
    const float after = value("volume");
    ASSERT_NE(after, start);
    EXPECT_EQ(a.undoSize(), 1u);
    EXPECT_EQ(a.revision(), revision + 1);

    p.undo();
    EXPECT_EQ(value("volume"), start);
    EXPECT_TRUE(p.canRedo());
    p.redo();
    EXPECT_EQ(value("volume"), after);
    // The revision counts changes, not steps: one each for the gesture, the undo and the redo give
    // +3, although a single step is left on the undo side.
    EXPECT_EQ(a.revision(), revision + 3);
    // nothing the gesture did not move was set: the model stays the same object
    EXPECT_EQ(a.undoSize(), 1u);
}

TEST_F(History, UndoAndRedoBringBackTheVerySameModelObject)
{
    // These pointers keep all three models alive, so a freed address cannot be reused and make a
    // comparison pass by chance.
    const auto init = p.getModel();
    const auto first = modelCommand("first");
    const auto second = modelCommand("second");
    ASSERT_EQ(a.undoSize(), 2u);
    p.undo();
    EXPECT_EQ(p.getModel(), first);
    p.undo();
    EXPECT_EQ(p.getModel(), init);
    p.redo();
    p.redo();
    EXPECT_EQ(p.getModel(), second);
    EXPECT_FALSE(p.canRedo());
}

TEST_F(History, NothingChangedRecordsNothing)
{
    const auto revision = a.revision();
    const float start = value("volume");
    gesture("volume", { -9.0f, start });   // back where it began
    p.beginCompoundEdit();
    p.endCompoundEdit();
    a.beginFull();
    a.endFull();
    p.copyAB();
    p.copyAB();   // the second copy stores what B already holds
    // Of all the edits above, the first copyAB() alone changed something, by filling slot B. That
    // gives one step and one revision.
    EXPECT_EQ(a.undoSize(), 1u);
    EXPECT_EQ(a.revision(), revision + 1);
}

TEST_F(History, TheNewestFiftyStepsAreKept)
{
    const float start = value("volume");
    float afterFirst = 0.0f;
    // The gestures end at -0.5, -1.0 and so on down to -25.5, so each differs from the one before
    // and records. The 51st pushes out the oldest step, the one from start to -0.5, and fifty
    // undos therefore stop at -0.5.
    for (int i = 1; i <= 51; ++i)
    {
        gesture("volume", { -0.5f * (float) i });
        if (i == 1)
            afterFirst = value("volume");
    }
    EXPECT_EQ(a.undoSize(), 50u);
    for (int i = 0; i < 50; ++i)
        p.undo();
    EXPECT_FALSE(p.canUndo());
    EXPECT_TRUE(p.canRedo());
    EXPECT_EQ(value("volume"), afterFirst);
    EXPECT_NE(value("volume"), start);

    // a new step after an undo clears what could be redone
    gesture("pan", { 0.5f });
    EXPECT_FALSE(p.canRedo());
    // With nothing to redo the call does nothing, so pan keeps the value of the new step.
    p.redo();
    EXPECT_EQ(value("pan"), 0.5f);
}

// The step runs from the first begin to the last end. When volume's gesture ends, pan's is still
// open, so nothing is recorded yet, and a single undo later returns both parameters.
TEST_F(History, OverlappingGesturesOnTwoParametersAreOneStep)
{
    const float volume = value("volume"), pan = value("pan");
    param("volume").beginChangeGesture();
    set("volume", -12.0f);
    param("pan").beginChangeGesture();
    set("pan", -0.4f);
    param("volume").endChangeGesture();
    EXPECT_EQ(a.undoSize(), 0u);   // open until the last ends
    set("pan", 0.3f);
    param("pan").endChangeGesture();
    EXPECT_EQ(a.undoSize(), 1u);
    p.undo();
    EXPECT_EQ(value("volume"), volume);
    EXPECT_EQ(value("pan"), pan);
}

TEST_F(History, OtherThreadsAndAutomationAreNeverRecorded)
{
    std::thread other([this] { gesture("volume", { -20.0f }); });
    other.join();
    set("pan", 0.7f);   // automation: no gesture
    // an end that arrives from another thread cannot close a gesture of the message thread
    param("pan").beginChangeGesture();
    set("pan", 0.2f);
    std::thread([this] { param("pan").endChangeGesture(); }).join();
    EXPECT_EQ(a.undoSize(), 0u);
    // The end from the other thread was ignored, so the gesture is still open here and this end
    // records it.
    param("pan").endChangeGesture();
    EXPECT_EQ(a.undoSize(), 1u);
}

TEST_F(History, UndoingAGestureLeavesAutomationAlone)
{
    const float volume = value("volume");
    param("volume").beginChangeGesture();
    set("volume", -5.0f);
    set("pan", -0.6f);   // automation while the knob moves
    param("volume").endChangeGesture();
    // The step covers volume alone, because pan moved without a gesture of its own. Undo and redo
    // therefore both leave pan at -0.6.
    p.undo();
    EXPECT_EQ(value("volume"), volume);
    EXPECT_EQ(value("pan"), -0.6f);
    p.redo();
    EXPECT_EQ(value("pan"), -0.6f);
}

TEST_F(History, UndoClosesOpenEditsFirstAndRedoOnlyACompoundEdit)
{
    const float volume = value("volume");
    // an open gesture is recorded and at once undone
    param("volume").beginChangeGesture();
    set("volume", -8.0f);
    p.undo();
    EXPECT_EQ(value("volume"), volume);
    EXPECT_TRUE(p.canRedo());
    param("volume").endChangeGesture();   // already closed: ignored
    EXPECT_EQ(a.undoSize(), 0u);

    // redo leaves an open gesture open
    param("pan").beginChangeGesture();
    set("pan", 0.25f);
    // The volume step comes back while pan's drag goes on, which makes one step. Closing the drag
    // then adds the second.
    p.redo();
    EXPECT_EQ(value("volume"), -8.0f);
    EXPECT_EQ(a.undoSize(), 1u);
    param("pan").endChangeGesture();
    EXPECT_EQ(a.undoSize(), 2u);

    // redo with a compound edit that changed something records it, which leaves nothing to redo
    p.undo();
    // The undone pan step now waits for redo, and the volume step is left. The compound edit
    // recorded by redo() clears the pan step and takes its place, which brings the count back to
    // 2.
    ASSERT_TRUE(p.canRedo());
    p.beginCompoundEdit();
    set("volume", -2.0f);
    p.redo();
    EXPECT_FALSE(p.canRedo());
    EXPECT_EQ(value("volume"), -2.0f);
    EXPECT_EQ(a.undoSize(), 2u);
}

TEST_F(History, CompoundEditsAndNestedWholeStateOperationsAreOneStep)
{
    const auto init = p.getModel();
    const float volume = value("volume");
    p.beginCompoundEdit();
    p.beginCompoundEdit();   // no nesting
    gesture("volume", { -4.0f });   // part of the compound edit
    const auto m = modelCommand("inside");
    EXPECT_EQ(a.undoSize(), 0u);
    // One end is enough for the two begins above, and the gesture and the model change inside
    // become a single step.
    p.endCompoundEdit();
    EXPECT_EQ(a.undoSize(), 1u);
    p.undo();
    EXPECT_EQ(p.getModel(), init);
    EXPECT_EQ(value("volume"), volume);

    // A whole-state operation covers all parameters, so pan is restored by the undo even though it
    // was set without a gesture. The begin and end inside modelCommand() are nested and record
    // nothing themselves.
    a.beginFull();
    set("pan", 0.5f);
    const auto inner = modelCommand("inner");
    EXPECT_EQ(a.undoSize(), 0u);
    a.endFull();
    EXPECT_EQ(a.undoSize(), 1u);
    p.undo();
    EXPECT_EQ(p.getModel(), init);
    EXPECT_EQ(value("pan"), 0.0f);

    // a whole-state operation closes an open gesture as a step of its own
    param("volume").beginChangeGesture();
    set("volume", -11.0f);
    modelCommand("after a gesture");
    // The last undo left no steps, so the open gesture is the first and the model command the
    // second. The gesture's own end then finds nothing to close.
    EXPECT_EQ(a.undoSize(), 2u);
    param("volume").endChangeGesture();
    EXPECT_EQ(a.undoSize(), 2u);

    // the editor closing ends what it left open
    p.beginCompoundEdit();
    set("volume", -1.0f);
    p.editorClosing();
    EXPECT_EQ(a.undoSize(), 3u);
}

TEST_F(History, ABCompare)
{
    enum Action { switchA, switchB, switch2, switchMinus1, copy, undo, redo, volumeMinus13, volumeMinus17 };
    // One action and the state expected right after it. The rows run in order on the same
    // processor, so each depends on those before it and cannot be moved or removed alone.
    struct Case
    {
        const char* name;
        Action action;
        int active;
        bool aFilled, bFilled;
        float volume;
        size_t steps;
        bool published;   // a new model object went live
    };
    const float v0 = value("volume");
    // The active slot is kept empty, since its state is the live one, and just the other slot can
    // be filled. For example, the edit to -13 in B touches live values; the switch to A then
    // stores -13 in slot B, empties slot A and brings back v0.
    const Case cases[] = {
        { "first switch to B keeps the sound", switchB, 1, true, false, v0, 1, false },
        { "undo returns to A, both slots empty", undo, 0, false, false, v0, 0, false },
        { "redo", redo, 1, true, false, v0, 1, false },
        { "an edit in B", volumeMinus13, 1, true, false, -13.0f, 2, false },
        { "back to A restores A and stores B", switchA, 0, false, true, v0, 3, false },
        { "A again does nothing", switchA, 0, false, true, v0, 3, false },
        { "slot 2 does nothing", switch2, 0, false, true, v0, 3, false },
        { "slot -1 does nothing", switchMinus1, 0, false, true, v0, 3, false },
        { "to B restores B's edit", switchB, 1, true, false, -13.0f, 4, false },
        { "undo goes back to A", undo, 0, false, true, v0, 3, false },
        { "an edit in A", volumeMinus17, 0, false, true, -17.0f, 4, false },
        { "copy writes B", copy, 0, false, true, -17.0f, 5, false },
        { "a second copy is no step", copy, 0, false, true, -17.0f, 5, false },
        { "to the copy changes nothing", switchB, 1, true, false, -17.0f, 6, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto model = p.getModel();
        const int version = p.getModelVersion();
        switch (c.action)
        {
            case switchA: p.switchAB(0); break;
            case switchB: p.switchAB(1); break;
            case switch2: p.switchAB(2); break;
            case switchMinus1: p.switchAB(-1); break;
            case copy: p.copyAB(); break;
            case undo: p.undo(); break;
            case redo: p.redo(); break;
            case volumeMinus13: gesture("volume", { -13.0f }); break;
            case volumeMinus17: gesture("volume", { -17.0f }); break;
        }
        EXPECT_EQ(p.getABSlot(), c.active);
        EXPECT_EQ(!a.slot(0).params.empty(), c.aFilled);
        EXPECT_EQ(a.slot(0).model != nullptr, c.aFilled);
        EXPECT_EQ(!a.slot(1).params.empty(), c.bFilled);
        EXPECT_NEAR(value("volume"), c.volume, 1e-4);
        EXPECT_EQ(a.undoSize(), c.steps);
        // No row expects a new model: both slots refer to the same object, so a switch has
        // parameters to change but nothing to publish.
        EXPECT_EQ(p.getModel() != model || p.getModelVersion() != version, c.published);
    }
}

TEST_F(History, ABSwitchRestoresTheStoredModelObject)
{
    const auto init = p.getModel();
    p.switchAB(1);
    // Published while B is active, so this model belongs to B, and the next switch stores it there
    // as init goes live again.
    const auto inB = modelCommand("B's instrument");
    p.switchAB(0);
    EXPECT_EQ(p.getModel(), init);
    EXPECT_EQ(a.slot(1).model, inB);
    p.switchAB(1);
    EXPECT_EQ(p.getModel(), inB);
    EXPECT_EQ(a.slot(0).model, init);
}

TEST_F(History, AHostRestoreLeavesNothingToUndoOrRedo)
{
    gesture("volume", { -3.0f });
    modelCommand("x");
    // One undo leaves the volume step to undo and the model step to redo, so the restore has
    // something to clear on both sides.
    p.undo();
    ASSERT_TRUE(p.canUndo() && p.canRedo());
    juce::MemoryBlock state;
    p.getStateInformation(state);
    const auto revision = a.revision();
    p.setStateInformation(state.getData(), (int) state.getSize());
    EXPECT_FALSE(p.canUndo());
    EXPECT_FALSE(p.canRedo());
    EXPECT_EQ(a.revision(), revision + 1);
}

TEST(HistoryEquality, SnapshotsCompareExactly)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto m1 = std::make_shared<const InstrumentModel>();
    const auto m2 = std::make_shared<const InstrumentModel>(*m1);
    struct Case
    {
        const char* name;
        Snapshot a, b;
        bool same;
    };
    // Models compare by address and parameters with ==, which is why NaN differs from itself while
    // 0 equals -0. nextafter gives the closest float above 1, so the smallest possible difference
    // counts.
    const Case cases[] = {
        { "equal values, one model", { { 1.0f, 2.0f }, m1 }, { { 1.0f, 2.0f }, m1 }, true },
        { "an equal copy of the model", { { 1.0f }, m1 }, { { 1.0f }, m2 }, false },
        { "NaN never equals itself", { { nan }, m1 }, { { nan }, m1 }, false },
        { "no tolerance", { { 1.0f }, m1 }, { { std::nextafter(1.0f, 2.0f) }, m1 }, false },
        { "lengths differ", { { 1.0f }, m1 }, { { 1.0f, 1.0f }, m1 }, false },
        { "both empty", {}, {}, true },
        { "zero and minus zero", { { 0.0f }, nullptr }, { { -0.0f }, nullptr }, true },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sameSnapshot(c.a, c.b), c.same);
        // Both displays stay at their defaults, so the two snapshots alone decide whether the step
        // is empty.
        HistoryStep step;
        step.before = c.a;
        step.after = c.b;
        EXPECT_EQ(ServicesTestAccess::isEmpty(step), c.same);   // so a NaN always records
    }
    // Of the display, a changed description is not enough for a step, nor is a file path that
    // differs in letter case. A changed name is.
    HistoryStep renamed;
    renamed.displayAfter.description = "only the description";
    EXPECT_TRUE(ServicesTestAccess::isEmpty(renamed));
    renamed.displayAfter.file = "/p/X.mvxpreset";
    renamed.displayBefore.file = "/P/x.MVXPRESET";
    EXPECT_TRUE(ServicesTestAccess::isEmpty(renamed));
    renamed.displayAfter.name = "init";
    EXPECT_FALSE(ServicesTestAccess::isEmpty(renamed));
}
