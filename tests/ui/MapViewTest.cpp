#include "factory/Presets.h"
#include "processor/ServicesTestAccess.h"
#include "support/EditorRig.h"
#include "support/HelpRecorder.h"
#include "support/MouseEvents.h"
#include "support/Pixels.h"
#include "support/RepaintLog.h"
#include "support/Snapshot.h"
#include "ui/Look.h"
#include "ui/MapView.h"
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::ui;
using test::near;
using test::over;

namespace
{
using Mode = MapView::DragMode;

// Keeps every zone the view sends, beside the call log.
struct ZoneHost : test::FakeUiHost
{
    std::vector<Zone> sent;
    void setZone(const Zone& z) override
    {
        FakeUiHost::setZone(z);
        sent.push_back(z);
    }
};

ZoneModel zone(uint32_t id, uint32_t sample, int lo, int hi, int loVel = 1, int hiVel = 127, int root = 60)
{
    auto z = test::zoneOf(id, sample, lo, hi);
    z.zone.loVel = loVel;
    z.zone.hiVel = hiVel;
    z.zone.rootKey = root;
    return z;
}

ModelPtr modelOf(std::vector<ZoneModel> zones, PlayMode mode = PlayMode::classic)
{
    auto m = std::make_shared<InstrumentModel>();
    for (const auto& z : zones)
        if (std::none_of(m->samples.begin(), m->samples.end(), [&](const SampleSlot& s) { return s.id == z.sample; }))
            m->samples.push_back(test::slotOf(z.sample, "sample " + juce::String(z.sample), 480));
    m->zones = std::move(zones);
    m->mode = (int32_t) mode;
    return m;
}

juce::MouseWheelDetails wheel(float dy, float dx = 0.0f)
{
    juce::MouseWheelDetails d {};
    d.deltaX = dx;
    d.deltaY = dy;
    return d;
}

int factoryIndex(const juce::String& name)
{
    for (int i = 0; i < factory::kNumPresets; ++i)
        if (factory::makePreset(i).name == name)
            return i;
    return -1;
}

// The map at its size in the editor: a grid of 816 x 202 px, 6.375 px a key.
class MapViewTest : public ::testing::Test
{
protected:
    void SetUp() override { view.setSize(852, 222); }
    void TearDown() override { OpenEdits::closeWithin(nullptr); }

    float gw() const { return view.gridArea().getWidth(); }
    float gh() const { return view.gridArea().getHeight(); }
    // a point at a fractional key and velocity position
    juce::Point<float> at(float key, float velocity) const
    {
        return { key * gw() / 128.0f + 30.0f, 4.0f + gh() - velocity * gh() / 127.0f };
    }
    juce::Point<float> steps(int keys, int velocities) const
    {
        return { (float) keys * gw() / 128.0f, -(float) velocities * gh() / 127.0f };
    }
    void press(juce::Point<float> p) { view.mouseDown(test::mouseEvent(view, p, test::kLeft, 1, p)); }
    void dragTo(juce::Point<float> p) { view.mouseDrag(test::mouseEvent(view, p, test::kLeft, 1, view.downPosition)); }
    void release() { view.mouseUp(test::mouseEvent(view, view.downPosition, {}, 1, view.downPosition)); }

    ZoneHost host;
    test::HelpRecorder help;
    MapView view { host, help };
};
} // namespace

TEST(ZoneColour, EightColoursBySamplePosition)
{
    struct Case
    {
        int index;
        juce::uint32 argb;
    };
    const Case cases[] = { { 0, 0xff58b8ff }, { 1, 0xffffa94d }, { 7, 0xfff28dd6 }, { 8, 0xff58b8ff },
                           { 13, 0xff4fd8cf }, { -1, 0xffffa94d }, { -9, 0xffffa94d } };
    for (const auto& c : cases)
        EXPECT_EQ(zoneColour(c.index).getARGB(), c.argb) << c.index;

    // zones of one sample share its colour; a zone whose slot is gone takes the first colour
    auto m = std::make_shared<InstrumentModel>();
    for (uint32_t id : { 30u, 10u, 20u })
        m->samples.push_back(test::slotOf(id, "s"));
    const auto a = test::zoneOf(1, 20), b = test::zoneOf(2, 20), c = test::zoneOf(3, 10), orphan = test::zoneOf(4, 99);
    EXPECT_EQ(zoneColourIn(*m, a), zoneColour(2));
    EXPECT_EQ(zoneColourIn(*m, b), zoneColour(2));
    EXPECT_EQ(zoneColourIn(*m, c), zoneColour(1));
    EXPECT_EQ(zoneColourIn(*m, orphan), zoneColour(0));
}

TEST_F(MapViewTest, GridAndBoxesFollowTheLayout)
{
    EXPECT_EQ(view.gridArea(), juce::Rectangle<float>(30.0f, 4.0f, 816.0f, 202.0f));
    Zone full;   // keys 0..127, velocities 1..127: the whole grid
    EXPECT_EQ(view.zoneBox(full), view.gridArea());
    Zone z;
    z.loKey = z.hiKey = 64;
    z.loVel = z.hiVel = 127;
    const auto box = view.zoneBox(z);
    EXPECT_FLOAT_EQ(box.getX(), 64.0f * 6.375f + 30.0f);
    EXPECT_FLOAT_EQ(box.getWidth(), 6.375f);
    EXPECT_FLOAT_EQ(box.getY(), 4.0f);
    EXPECT_NEAR(box.getHeight(), 202.0f / 127.0f, 1e-4);

    view.setSize(20, 10);   // smaller than the margins: nothing negative
    EXPECT_EQ(view.gridArea(), juce::Rectangle<float>(30.0f, 4.0f, 0.0f, 0.0f));
}

TEST_F(MapViewTest, DragsMoveAndResizeWithinTheirBounds)
{
    // the "outside" points lie in the 2 px margin by which the selected zone's box is reached
    enum class Where { body, left, right, top, bottom, outsideLeft, outsideRight, outsideTop, outsideBottom };
    struct Case
    {
        const char* name;
        ZoneModel zone;
        bool keyTrack;
        Where where;
        Mode expectedMode;
        int dKeys, dVelocities;
        int lo, hi, loVel, hiVel, root;
    };
    const auto wide = zone(1, 100, 40, 59, 20, 100, 50);
    const auto oneKey = zone(1, 100, 60, 60, 20, 100, 60);
    const auto oneVelocity = zone(1, 100, 40, 59, 64, 64, 50);
    const Case cases[] = {
        { "move", wide, true, Where::body, Mode::move, 5, 10, 45, 64, 30, 110, 55 },
        { "move without key tracking keeps the root", wide, false, Where::body, Mode::move, 5, 10, 45, 64, 30, 110, 50 },
        { "move stops at key 127 while the velocity moves on", wide, true, Where::body, Mode::move, 200, 20, 108, 127,
          40, 120, 118 },
        { "move stops at key 0 and velocity 1", wide, true, Where::body, Mode::move, -100, -100, 0, 19, 1, 81, 10 },
        { "low key edge stops at the high key", wide, true, Where::left, Mode::lowKey, 50, 0, 59, 59, 20, 100, 50 },
        { "high key edge stops at the low key", wide, true, Where::right, Mode::highKey, -50, 0, 40, 40, 20, 100, 50 },
        { "top edge stops at the low velocity", wide, true, Where::top, Mode::highVelocity, 0, -200, 40, 59, 20, 20, 50 },
        { "bottom edge stops at velocity 1", wide, true, Where::bottom, Mode::lowVelocity, 0, -50, 40, 59, 1, 100, 50 },
        // a box at most 8 px wide or high moves from anywhere inside and resizes from just outside
        { "a one-key zone moves from its left side", oneKey, true, Where::left, Mode::move, 8, 0, 68, 68, 20, 100, 68 },
        { "a one-key zone moves from its right side", oneKey, true, Where::right, Mode::move, -3, 0, 57, 57, 20, 100, 57 },
        { "a one-key zone widens from just right of it", oneKey, true, Where::outsideRight, Mode::highKey, 3, 0, 60, 63,
          20, 100, 60 },
        { "a one-key zone widens from just left of it", oneKey, true, Where::outsideLeft, Mode::lowKey, -3, 0, 57, 60,
          20, 100, 60 },
        { "a one-velocity zone moves from its top", oneVelocity, true, Where::top, Mode::move, 0, 10, 40, 59, 74, 74, 50 },
        { "a one-velocity zone grows from just below it", oneVelocity, true, Where::outsideBottom, Mode::lowVelocity, 0,
          -10, 40, 59, 54, 64, 50 },
        { "a one-velocity zone grows from just above it", oneVelocity, true, Where::outsideTop, Mode::highVelocity, 0, 10,
          40, 59, 64, 74, 50 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto z = c.zone;
        z.zone.keyTrack = c.keyTrack;
        z.zone.tune = 12.5f;
        z.zone.loopStart = 77;
        view.setModel(modelOf({ z }), 1);
        host.clear();
        host.sent.clear();

        const auto box = view.zoneBox(z.zone);
        juce::Point<float> down = box.getCentre();
        switch (c.where)
        {
            case Where::left: down.x = box.getX() + 2.0f; break;
            case Where::right: down.x = box.getRight() - 1.0f; break;
            case Where::top: down.y = box.getY() + 0.5f; break;
            case Where::bottom: down.y = box.getBottom() - 1.0f; break;
            case Where::outsideLeft: down.x = box.getX() - 1.0f; break;
            case Where::outsideRight: down.x = box.getRight() + 1.0f; break;
            case Where::outsideTop: down.y = box.getY() - 1.0f; break;
            case Where::outsideBottom: down.y = box.getBottom() + 1.0f; break;
            case Where::body: break;
        }
        press(down);
        EXPECT_EQ(view.dragMode, c.expectedMode);
        dragTo(down + steps(c.dKeys, c.dVelocities));
        release();

        EXPECT_EQ(host.commands(), juce::StringArray({ "beginCompoundEdit", "setZone(1)", "endCompoundEdit" }));
        ASSERT_EQ(host.sent.size(), 1u);
        const auto& s = host.sent.back();
        EXPECT_EQ(s.loKey, c.lo);
        EXPECT_EQ(s.hiKey, c.hi);
        EXPECT_EQ(s.loVel, c.loVel);
        EXPECT_EQ(s.hiVel, c.hiVel);
        EXPECT_EQ(s.rootKey, c.root);
        // the rest of the zone goes back as it was
        EXPECT_EQ(s.tune, 12.5f);
        EXPECT_EQ(s.loopStart, 77);
        EXPECT_EQ(s.keyTrack, c.keyTrack);
        EXPECT_EQ(view.dragMode, Mode::none);
        EXPECT_FALSE(view.editOpen);
    }
}

TEST_F(MapViewTest, CtrlTakesTheNearerEdgeOfANarrowBoxFromInside)
{
    const auto oneKey = zone(1, 100, 60, 60, 20, 100);
    const auto oneVelocity = zone(1, 100, 40, 59, 64, 64);
    const auto wide = zone(1, 100, 40, 59, 20, 100);
    struct Case
    {
        const char* name;
        ZoneModel zone;
        float fx, fy;   // the press as a share of the box
        Mode expected;
    };
    const Case cases[] = {
        { "left half of a one-key box", oneKey, 0.3f, 0.5f, Mode::lowKey },
        { "right half of a one-key box", oneKey, 0.7f, 0.5f, Mode::highKey },
        { "upper half of a one-velocity box", oneVelocity, 0.5f, 0.3f, Mode::highVelocity },
        { "lower half of a one-velocity box", oneVelocity, 0.5f, 0.7f, Mode::lowVelocity },
        { "a wide box's middle still moves", wide, 0.5f, 0.5f, Mode::move },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        view.setModel(modelOf({ c.zone }), 1);
        const auto box = view.zoneBox(c.zone.zone);
        const juce::Point<float> p(box.getX() + c.fx * box.getWidth(), box.getY() + c.fy * box.getHeight());
        view.mouseDown(test::mouseEvent(view, p, test::kLeftCtrl, 1, p));
        EXPECT_EQ(view.dragMode, c.expected);
        view.mouseMove(test::mouseEvent(view, p, juce::ModifierKeys(juce::ModifierKeys::ctrlModifier)));
        const auto cursor = c.expected == Mode::move ? juce::MouseCursor::DraggingHandCursor
                            : c.expected == Mode::lowKey || c.expected == Mode::highKey
                                ? juce::MouseCursor::LeftRightResizeCursor
                                : juce::MouseCursor::UpDownResizeCursor;
        EXPECT_TRUE(view.getMouseCursor() == juce::MouseCursor(cursor));
        release();
    }
}

TEST_F(MapViewTest, DeltasCountFromThePressAndAStillDragSendsNothing)
{
    view.setModel(modelOf({ zone(1, 100, 40, 59, 20, 100, 50) }), 1);
    const auto down = at(50.0f, 60.0f);

    // a press, a wobble under half a key and half a velocity step, and a release: no undo step
    press(down);
    dragTo(down + juce::Point<float>(3.0f, -0.7f));
    release();
    EXPECT_TRUE(host.commands().isEmpty()) << host.commands().joinIntoString(", ");

    // moves there and back within one drag: one compound edit, each send measured from the press
    press(down);
    for (int keys : { 3, 5, 5, 0 })
        dragTo(down + steps(keys, 0));
    release();
    EXPECT_EQ(host.commands(), juce::StringArray({ "beginCompoundEdit", "setZone(1)", "setZone(1)", "setZone(1)",
                                                   "endCompoundEdit" }));
    ASSERT_EQ(host.sent.size(), 3u);
    EXPECT_EQ(host.sent[0].loKey, 43);
    EXPECT_EQ(host.sent[1].loKey, 45);
    EXPECT_EQ(host.sent[2].loKey, 40);
}

TEST_F(MapViewTest, PressesFindTheSelectedZoneFirstThenTheTopmost)
{
    // B lies over A from key 50 to 59
    const auto model = modelOf({ zone(1, 100, 40, 59), zone(2, 101, 50, 69) });
    struct Case
    {
        const char* name;
        uint32_t selected;
        juce::Point<float> point;
        uint32_t hit;
        Mode mode;
    };
    const float rightOfA = 60.0f * 6.375f + 30.0f;   // A's right edge
    const float leftOfA = 40.0f * 6.375f + 30.0f;
    const Case cases[] = {
        { "the overlap goes to the later zone", 0, at(55.0f, 64.0f), 2, Mode::move },
        { "the overlap goes to the selected zone", 1, at(55.0f, 64.0f), 1, Mode::move },
        { "only B there", 1, at(65.0f, 64.0f), 2, Mode::move },
        { "within 2 px of the selected box grabs its edge", 1, { leftOfA - 1.5f, 100.0f }, 1, Mode::lowKey },
        { "the selected margin reaches through B", 1, { rightOfA + 1.5f, 100.0f }, 1, Mode::highKey },
        { "the same margin of an unselected zone is empty", 2, { leftOfA - 1.5f, 100.0f }, 0, Mode::none },
        { "outside every box", 0, at(100.0f, 64.0f), 0, Mode::none },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        view.setModel(model, c.selected);
        host.clear();
        press(c.point);
        EXPECT_EQ(view.dragMode, c.mode);
        const bool selects = c.hit != 0 && c.hit != c.selected;
        EXPECT_EQ(host.commands(), selects ? juce::StringArray({ "selectZone(" + juce::String(c.hit) + ")" })
                                           : juce::StringArray());
        EXPECT_EQ(view.selectedZone, c.hit != 0 ? c.hit : c.selected);
        release();
    }
}

TEST_F(MapViewTest, CursorShowsWhatAPressWouldDoInBothModes)
{
    const auto zones = std::vector<ZoneModel> { zone(1, 100, 40, 59, 20, 100) };
    const auto box = view.zoneBox(zones[0].zone);
    struct Case
    {
        juce::Point<float> point;
        juce::MouseCursor::StandardCursorType cursor;
    };
    const Case cases[] = {
        { { box.getX() + 2.0f, box.getCentreY() }, juce::MouseCursor::LeftRightResizeCursor },
        { { box.getRight() + 1.0f, box.getCentreY() }, juce::MouseCursor::NormalCursor },   // not selected: no margin
        { { box.getCentreX(), box.getY() + 3.0f }, juce::MouseCursor::UpDownResizeCursor },
        { { box.getCentreX(), box.getBottom() - 4.0f }, juce::MouseCursor::UpDownResizeCursor },
        { box.getCentre(), juce::MouseCursor::DraggingHandCursor },
        { { 10.0f, 10.0f }, juce::MouseCursor::NormalCursor },
    };
    for (auto mode : { PlayMode::classic, PlayMode::slice })
    {
        view.setModel(modelOf(zones, mode), 0);
        for (const auto& c : cases)
        {
            view.mouseMove(test::mouseEvent(view, c.point));
            EXPECT_TRUE(view.getMouseCursor() == juce::MouseCursor(c.cursor))
                << "mode " << (int) mode << " at " << c.point.toString();
        }
    }
}

TEST_F(MapViewTest, SliceModeNeitherSelectsNorDrags)
{
    view.setModel(modelOf({ zone(1, 100, 40, 59), zone(2, 100, 60, 70) }, PlayMode::slice), 1);
    host.clear();
    for (auto p : { at(50.0f, 64.0f), at(65.0f, 64.0f) })
    {
        press(p);
        EXPECT_EQ(view.dragMode, Mode::none);
        dragTo(p + steps(10, 10));
        release();
    }
    EXPECT_TRUE(host.commands().isEmpty()) << host.commands().joinIntoString(", ");
    EXPECT_EQ(view.selectedZone, 1u);
}

TEST_F(MapViewTest, ClosingTheOpenEditsEndsTheDragWhereverItStands)
{
    view.setModel(modelOf({ zone(1, 100, 40, 59) }), 1);
    const auto down = at(50.0f, 64.0f);
    press(down);
    dragTo(down + steps(2, 0));
    ASSERT_TRUE(view.editOpen);

    // undo closes every open edit of the window first; the rest of the drag does nothing
    OpenEdits::closeWithin(&view);
    EXPECT_FALSE(view.editOpen);
    EXPECT_EQ(view.dragMode, Mode::none);
    dragTo(down + steps(6, 0));
    release();
    EXPECT_EQ(host.commands(), juce::StringArray({ "beginCompoundEdit", "setZone(1)", "endCompoundEdit" }));

    // a view that goes mid-drag leaves no compound edit open
    ZoneHost other;
    auto doomed = std::make_unique<MapView>(other, help);
    doomed->setSize(852, 222);
    doomed->setModel(modelOf({ zone(1, 100, 40, 59) }), 1);
    doomed->mouseDown(test::mouseEvent(*doomed, down, test::kLeft, 1, down));
    doomed->mouseDrag(test::mouseEvent(*doomed, down + steps(3, 0), test::kLeft, 1, down));
    ASSERT_TRUE(doomed->editOpen);
    other.clear();
    doomed.reset();
    EXPECT_EQ(other.commands(), juce::StringArray({ "endCompoundEdit" }));
    OpenEdits::closeWithin(nullptr);   // its closer went with it
    EXPECT_EQ(other.commands(), juce::StringArray({ "endCompoundEdit" }));
}

TEST_F(MapViewTest, RepaintsForSelectionAndModelButNotWhileDragging)
{
    const auto model = modelOf({ zone(1, 100, 40, 59), zone(2, 101, 70, 80) });
    view.setVisible(true);
    auto& log = test::RepaintLog::on(view);
    view.setModel(model, 1);
    EXPECT_EQ(log.whole, 1);

    log.clear();
    const auto down = at(50.0f, 64.0f);
    press(down);   // the selected zone: nothing to show yet
    dragTo(down + steps(4, 4));
    release();
    EXPECT_TRUE((log.whole == 0 && log.areas.empty()));
    EXPECT_EQ(host.count("setZone"), 1);

    press(at(75.0f, 64.0f));   // selects zone 2 at once
    release();
    EXPECT_EQ(log.whole, 1);
    EXPECT_EQ(view.selectedZone, 2u);
}

// On the real processor the drag is one step of its undo history, and undo puts the zone back.
TEST(MapViewOnProcessor, ADragIsOneUndoStep)
{
    test::IsolatedFolders isolated { "mvx-mapview" };
    Processor p;
    ServicesTestAccess access { p };
    p.loadPreset(factoryIndex("Circuit Kit"));
    const auto model = p.getModel();
    ASSERT_NE(model, nullptr);
    const auto& first = model->zones.front().zone;
    test::HelpRecorder help;
    MapView view(p, help);
    view.setSize(852, 222);
    view.setModel(model, first.id);

    const auto steps = access.undoSize();
    const auto down = view.zoneBox(first).getCentre();
    view.mouseDown(test::mouseEvent(view, down, test::kLeft, 1, down));
    for (int k = 1; k <= 6; ++k)
        view.mouseDrag(test::mouseEvent(view, down + juce::Point<float>(6.375f * (float) k, 0.0f), test::kLeft, 1, down));
    view.mouseUp(test::mouseEvent(view, down, {}, 1, down));

    EXPECT_EQ(access.undoSize(), steps + 1);
    const auto* moved = zoneWithId(p.getModel(), first.id);
    ASSERT_NE(moved, nullptr);
    // a kit's boxes are one key wide: the press inside moves the pad to another key
    ASSERT_EQ(first.loKey, first.hiKey);
    EXPECT_EQ(moved->zone.loKey, first.loKey + 6);
    EXPECT_EQ(moved->zone.hiKey, first.hiKey + 6);
    p.undo();
    EXPECT_EQ(zoneWithId(p.getModel(), first.id)->zone.loKey, first.loKey);
    EXPECT_EQ(zoneWithId(p.getModel(), first.id)->zone.hiKey, first.hiKey);
}

// The zones' colours are worked out once a model; the same zone in a new model whose samples come in
// another order takes its new colour, as zoneColourIn gives it.
TEST_F(MapViewTest, ZoneColoursFollowEachNewModel)
{
    const auto boxColour = [&](const ModelPtr& m) {
        view.setModel(m, 0);
        const auto image = test::snapshotOn(view, col::panelDeep, "map-new-model");
        const auto box = view.zoneBox(m->zones.front().zone);
        return image.getPixelAt((int) box.getCentreX(), (int) box.getCentreY());
    };
    auto first = std::make_shared<InstrumentModel>();
    first->samples = { test::slotOf(100, "a", 480), test::slotOf(101, "b", 480), test::slotOf(101, "b again", 480) };
    first->zones = { zone(1, 101, 40, 59, 1, 127) };
    auto reordered = std::make_shared<InstrumentModel>(*first);
    std::swap(reordered->samples[0], reordered->samples[1]);
    auto orphan = std::make_shared<InstrumentModel>(*first);
    orphan->zones.front().sample = 999;
    const auto faint = [](int index) { return over(col::panelDeep, zoneColour(index).withAlpha((juce::uint8) 0x38)); };
    EXPECT_TRUE(near(boxColour(first), faint(1), 4));       // the first slot of the id counts
    EXPECT_TRUE(near(boxColour(reordered), faint(0), 4));
    EXPECT_TRUE(near(boxColour(orphan), faint(0), 4));      // no slot: the first colour
    EXPECT_TRUE(near(boxColour(first), faint(1), 4));
}

// ---- ZoneList --------------------------------------------------------------------------------

namespace
{
class ZoneListTest : public ::testing::Test
{
protected:
    // 6 rows fit below the header of a 152 px list
    void SetUp() override { list.setSize(300, 152); }

    void click(float y) { list.mouseDown(test::mouseEvent(list, { 100.0f, y }, test::kLeft)); }

    test::FakeUiHost host;
    test::HelpRecorder help;
    ZoneList list { host, help };
};
} // namespace

TEST_F(ZoneListTest, ClicksSelectTheRowUnderTheMouse)
{
    list.setModel(test::modelOfZones(10), 1);
    struct Case
    {
        float scroll;
        float y;
        uint32_t selects;   // 0: nothing
    };
    const Case cases[] = {
        { 0.0f, 10.0f, 0 },     // the header
        { 0.0f, 20.9f, 0 },
        { 0.0f, 21.0f, 0 },     // the gap above the first row
        { 0.0f, 22.0f, 1 },
        { 0.0f, 43.9f, 1 },
        { 0.0f, 44.0f, 2 },
        { 0.0f, 150.0f, 6 },
        { 88.0f, 22.0f, 5 },    // scrolled by four rows
        { 88.0f, 150.0f, 10 },
        { 100.0f, 150.0f, 0 },  // below the last row
    };
    for (const auto& c : cases)
    {
        host.clear();
        list.scroll = c.scroll;
        click(c.y);
        EXPECT_EQ(host.commands(), c.selects != 0 ? juce::StringArray({ "selectZone(" + juce::String(c.selects) + ")" })
                                                  : juce::StringArray())
            << "scroll " << c.scroll << " y " << c.y;
    }
    // clicking the selected row selects it again
    list.scroll = 0.0f;
    list.setModel(list.model, 1);
    host.clear();
    click(30.0f);
    EXPECT_EQ(host.commands(), juce::StringArray({ "selectZone(1)" }));

    ZoneList empty(host, help);   // no model: no row
    empty.setSize(300, 152);
    host.clear();
    empty.mouseDown(test::mouseEvent(empty, { 100.0f, 30.0f }, test::kLeft));
    EXPECT_TRUE(host.commands().isEmpty());
}

TEST_F(ZoneListTest, WheelScrollsWithinTheRows)
{
    list.setModel(test::modelOfZones(10), 1);
    const float maxScroll = 10.0f * 22.0f - (152.0f - 26.0f);   // 94
    struct Case
    {
        float dy, dx;
        float scroll;
    };
    const Case cases[] = {
        { 0.5f, 0.0f, 0.0f },        // up from the top: stays
        { -0.25f, 0.0f, 30.0f },     // 120 px a wheel unit
        { 0.0f, -3.0f, 30.0f },      // sideways: ignored
        { -5.0f, 0.0f, maxScroll },  // never past the last row
        { 0.1f, 0.0f, maxScroll - 12.0f },
    };
    for (const auto& c : cases)
    {
        list.mouseWheelMove(test::mouseEvent(list), wheel(c.dy, c.dx));
        EXPECT_FLOAT_EQ(list.scroll, c.scroll) << c.dy << " " << c.dx;
    }
}

TEST_F(ZoneListTest, ANewSelectionScrollsItsRowIntoView)
{
    const auto model = test::modelOfZones(20);
    struct Case
    {
        uint32_t select;
        float scroll;
    };
    // the list shows H - 20 = 132 px of rows; row i's top is 22 i
    const Case cases[] = {
        { 1, 0.0f },
        { 6, 0.0f },                      // row 5: 110 + 22 = 132 just fits
        { 7, 22.0f },                     // bottom-aligned
        { 12, 242.0f + 22.0f - 132.0f },
        { 10, 132.0f },                   // already in view: stays
        { 3, 44.0f },                     // above the view: top-aligned
        { 999, 44.0f },                   // not in the model
    };
    list.setModel(model, 1);
    for (const auto& c : cases)
    {
        list.setModel(model, c.select);
        EXPECT_FLOAT_EQ(list.scroll, c.scroll) << c.select;
    }
    // an unchanged selection leaves a wheel scroll alone
    list.scroll = 200.0f;
    list.setModel(model, 999);
    EXPECT_FLOAT_EQ(list.scroll, 200.0f);
}

// ---- Pictures --------------------------------------------------------------------------------

TEST_F(MapViewTest, SnapshotOfAFactoryKitWithTheSelectedZone)
{
    const auto kit = std::make_shared<InstrumentModel>(factory::makePreset(factoryIndex("Circuit Kit")).model);
    ASSERT_GT(kit->zones.size(), 10u);
    // the snare's top layer, over the kick's layers to its left
    const ZoneModel* selected = nullptr;
    for (const auto& z : kit->zones)
        if (z.zone.loKey == 38 && z.zone.hiVel == 127)
            selected = &z;
    ASSERT_NE(selected, nullptr);
    view.setModel(kit, selected->zone.id);
    constexpr float scale = 4.0f;
    const auto image = test::snapshotOn(view, col::background, "map-kit", scale);
    const auto pixel = [&](juce::Point<float> p) { return image.getPixelAt((int) (p.x * scale), (int) (p.y * scale)); };

    // every unselected box is its sample's colour, faint, over the deep panel; the kit has many colours
    std::set<juce::uint32> colours;
    for (const auto& z : kit->zones)
    {
        if (&z == selected)
            continue;
        const auto box = view.zoneBox(z.zone);
        const auto c = zoneColourIn(*kit, z);
        colours.insert(c.getARGB());
        const juce::Point<float> inside(box.getCentreX(), box.getY() + 6.0f);
        EXPECT_TRUE(near(pixel(inside), over(col::panelDeep, c.withAlpha((juce::uint8) 0x38)), 4)) << z.zone.id;
    }
    EXPECT_GE(colours.size(), 6u);

    // the selected box: stronger fill, a light outline
    const auto box = view.zoneBox(selected->zone);
    const auto c = zoneColourIn(*kit, *selected);
    EXPECT_TRUE(near(pixel({ box.getCentreX(), box.getY() + 20.0f }), over(col::panelDeep, c.withAlpha((juce::uint8) 0x61)), 4));
    EXPECT_TRUE(near(pixel({ box.getX() + 0.5f, box.getY() + 20.0f }), col::text, 12));
    // the octave line of C3 at full strength, the labels below the grid
    EXPECT_TRUE(near(pixel({ 60.0f * 6.375f + 30.5f, 30.0f }), col::border, 6));
    EXPECT_GT(test::brightPixels(image, juce::Rectangle<int>(30, 208, 300, 14) * (int) scale, 0.35f), 0);
}

TEST_F(MapViewTest, SnapshotOfTheRootDotTheSliceModeAndTheDropColumn)
{
    auto keys = modelOf({ zone(1, 100, 36, 59, 1, 127, 48), zone(2, 101, 60, 83, 1, 127, 72) });
    view.setModel(keys, 2);
    view.dropKey = 30;
    constexpr float scale = 4.0f;
    auto image = test::snapshotOn(view, col::background, "map-root-drop", scale);
    const auto pixel = [&](juce::Point<float> p) { return image.getPixelAt((int) (p.x * scale), (int) (p.y * scale)); };
    const auto box = view.zoneBox(keys->zones[1].zone);
    const float rootX = 72.5f * 6.375f + 30.0f;
    // root dot: 6 px across, its top 9 px above the bottom of the inset box
    EXPECT_TRUE(near(pixel({ rootX, box.getBottom() - 0.5f - 6.0f }), col::text, 6));
    EXPECT_FALSE(near(pixel({ rootX + 5.0f, box.getBottom() - 0.5f - 6.0f }), col::text, 40));
    // the name of the selected zone's sample in its corner
    EXPECT_GT(test::brightPixels(image, juce::Rectangle<float>(box.getX() + 6.0f, box.getY() + 2.0f, 60.0f, 14.0f)
                                            .toNearestInt() * (int) scale, 0.8f), 0);
    // the drop column and its bright left edge
    EXPECT_TRUE(near(pixel({ 30.5f * 6.375f + 30.0f, 150.0f }), over(col::panelDeep, col::sample.withAlpha((juce::uint8) 0x59)), 4));
    EXPECT_TRUE(near(pixel({ 30.0f * 6.375f + 30.7f, 150.0f }), col::sample, 4));

    // slice mode: fainter boxes, no root dot, the line on where the slices sit
    auto sliced = std::make_shared<InstrumentModel>(*keys);
    sliced->mode = (int32_t) PlayMode::slice;
    view.setModel(sliced, 2);
    view.dropKey = -1;
    image = test::snapshotOn(view, col::background, "map-slice", scale);
    const auto c = zoneColourIn(*sliced, sliced->zones[0]);
    EXPECT_TRUE(near(pixel({ 50.0f * 6.375f + 30.0f, 60.0f }), over(col::panelDeep, c.withAlpha((juce::uint8) 0x1a)), 4));
    EXPECT_FALSE(near(pixel({ rootX, box.getBottom() - 0.5f - 6.0f }), col::text, 40));
    EXPECT_GT(test::brightPixels(image, juce::Rectangle<int>(200, 184, 450, 20) * (int) scale, 0.45f), 0);

    // no zones: the hint in the middle of the grid, and the drop column still shows
    view.setModel(std::make_shared<InstrumentModel>(), 0);
    view.dropKey = 64;
    image = test::snapshotOn(view, col::background, "map-empty", scale);
    EXPECT_GT(test::brightPixels(image, juce::Rectangle<int>(250, 95, 200, 20) * (int) scale, 0.45f), 0);
    EXPECT_TRUE(near(pixel({ 64.0f * 6.375f + 30.7f, 60.0f }), col::sample, 4));
}

TEST(ZoneListSnapshot, RowsWithChipsNamesRangesAndMissingSamples)
{
    auto m = std::make_shared<InstrumentModel>();
    m->samples.push_back(test::slotOf(100, "Piano C2", 480));
    m->samples.push_back(test::slotOf(101, "Piano C3 missing"));   // no audio
    for (int i = 0; i < 8; ++i)
    {
        auto z = zone((uint32_t) i + 1, i == 1 ? 101 : 100, 12 * i, 12 * i + 11, 1, 127);
        m->zones.push_back(z);
    }
    m->zones[2].zone.hiKey = m->zones[2].zone.loKey;   // one key: one note name
    m->zones[3].sample = 77;                            // its slot is gone: "?"
    test::FakeUiHost host;
    test::HelpRecorder help;
    ZoneList list(host, help);
    list.setSize(300, 152);
    list.setModel(m, 1);
    constexpr int scale = 2;
    auto image = test::snapshotOn(list, col::background, "zone-list", (float) scale);
    const auto pixel = [&](float x, float y) { return image.getPixelAt((int) (x * scale), (int) (y * scale)); };

    // chips in their sample's colour; the selected row's band behind
    EXPECT_TRUE(near(pixel(13.0f, 32.0f), zoneColour(0)));
    EXPECT_TRUE(near(pixel(13.0f, 54.0f), zoneColour(1)));
    EXPECT_TRUE(near(pixel(13.0f, 98.0f), zoneColour(0)));   // the orphan takes the first colour
    EXPECT_TRUE(near(pixel(150.0f, 24.0f), over(col::panelDeep, col::borderLight.withAlpha((juce::uint8) 0xcc)), 4));
    EXPECT_TRUE(near(pixel(150.0f, 46.0f), col::panelDeep, 4));
    // the missing sample's name in the caution colour
    bool caution = false;
    for (int x = 23 * scale; x < 120 * scale && !caution; ++x)
        for (int y = 48 * scale; y < 60 * scale && !caution; ++y)
            caution = near(image.getPixelAt(x, y), col::caution, 30);
    EXPECT_TRUE(caution);
    // header captions, and the rows clipped below the separator
    EXPECT_GT(test::brightPixels(image, juce::Rectangle<int>(8, 4, 60, 12) * scale, 0.35f), 0);
    list.scroll = 11.0f;   // half a row up under the header
    image = test::snapshotOn(list, col::background, "zone-list-scrolled", (float) scale);
    EXPECT_TRUE(near(pixel(13.0f, 22.3f), col::panelDeep, 4));   // the first chip cut above 23
    EXPECT_TRUE(near(pixel(13.0f, 23.5f), zoneColour(0)));
}
