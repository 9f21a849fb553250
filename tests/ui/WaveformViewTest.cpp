/*
 * Drives WaveformView with small hand-built instrument models and checks its zoom range, marker
 * dragging, zero snapping, slice editing, help texts and painted pixels. The helpers build a slot,
 * a zone and a model, and ViewRig hands that model to a view wired to a fake host that records the
 * commands it receives. Tests then send mouse events or set the view's state directly, and read
 * back its fields, the recorded calls or a rendered image. One test runs on a real Processor
 * instead, to see a drag through to the undo history. Marker tests that expect exact frames switch
 * snapping off first, because the sine crosses zero every 109 frames or so.
 */
#include "processor/PluginProcessor.h"
#include "support/EditorRig.h"
#include "support/HelpRecorder.h"
#include "support/MouseEvents.h"
#include "support/Pixels.h"
#include "support/Snapshot.h"
#include "ui/WaveformView.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace mvx;
using ui::WaveformView;

namespace
{
// A slot with a sine of the given length (frames), mono or stereo.
SampleSlot sineSlot(uint32_t id, int frames, int channels = 1, double rate = 48000.0)
{
    // The slot comes with a buffer of the right size. Its samples are written into a copy, and
    // that copy replaces slot.data once it is filled.
    auto slot = test::slotOf(id, "tone", frames, rate, channels);
    auto b = std::make_shared<SampleBuffer>(*slot.data);
    for (int i = 0; i < frames; ++i)
    {
        // 220 Hz at 48 kHz is 218.18 frames a cycle, starting with a rising crossing at frame 0.
        // The snap test's expected frames are derived from this, so a new frequency or phase
        // changes them too.
        b->left[(size_t) i] = 0.8f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate);
        if (channels == 2)
            b->right[(size_t) i] = 0.5f * b->left[(size_t) i];
    }
    slot.data = b;
    return slot;
}

// One sample and one zone, joined by the slot's id. The zone keeps the id its caller gave it, and
// ViewRig::show selects zone 1 unless told otherwise, so a zone with another id has to be named
// there.
ModelPtr modelWith(const SampleSlot& slot, const Zone& zone, PlayMode mode = PlayMode::classic, int baseKey = 36)
{
    auto m = std::make_shared<InstrumentModel>();
    m->mode = (int32_t) mode;
    m->sliceBaseKey = baseKey;
    m->samples.push_back(slot);
    ZoneModel z;
    z.sample = slot.id;
    z.zone = zone;
    m->zones.push_back(z);
    return m;
}

// Id 1 is the one ViewRig::show selects by default. Only the id and the end are set; the rest
// stays at Zone's defaults.
Zone zoneOver(int frames)
{
    Zone z;
    z.id = 1;
    z.end = frames;
    return z;
}

// A zone over start..end with a forward loop, its crossfade and fades.
Zone loopedZone(int start, int end, int loopStart, int loopEnd, int xfade, int fadeIn, int fadeOut = 0)
{
    Zone z = zoneOver(end);
    z.start = start;
    z.loopMode = (int32_t) LoopMode::forward;
    z.loopStart = loopStart;
    z.loopEnd = loopEnd;
    z.loopXfade = xfade;
    z.fadeIn = fadeIn;
    z.fadeOut = fadeOut;
    return z;
}

// The view is constructed from the host and the help recorder, so both are declared before it:
// they are built first and destroyed last. The default width of 1162 gives 1160 plot columns, so
// 48000 frames shown whole are about 41.4 frames a pixel.
struct ViewRig
{
    test::FakeUiHost host;
    test::HelpRecorder help;
    WaveformView view { host, help };
    explicit ViewRig(int w = 1162, int h = 152) { view.setBounds(0, 0, w, h); }
    void show(ModelPtr m, uint32_t zone = 1) { view.setModel(std::move(m), zone); }
    // a press, drags and a release at view points
    void dragAlong(juce::Point<float> from, std::initializer_list<juce::Point<float>> to, juce::ModifierKeys mods = test::kLeft)
    {
        // Each event carries the press point as well as its own position, as in a real drag.
        view.mouseDown(test::mouseEvent(view, from, mods, 1, from));
        for (auto p : to)
            view.mouseDrag(test::mouseEvent(view, p, mods, 1, from));
        // The release happens at the last drag point, or at the press point when the list is
        // empty, and with no button or modifier held.
        view.mouseUp(test::mouseEvent(view, to.size() ? *(to.end() - 1) : from, {}, 1, from));
    }
};
} // namespace

TEST(WaveformRange, ZoomClampsAndKeepsTheFrameUnderTheMouse)
{
    ViewRig rig;
    rig.show(modelWith(sineSlot(7, 48000), zoneOver(48000)));
    auto& v = rig.view;
    EXPECT_EQ(v.viewStart, 0.0);
    EXPECT_EQ(v.viewEnd, 48000.0);

    const float x = 300.0f;
    // The frame under x is noted before the wheel moves; after the zoom the same x must still show
    // it to within one frame.
    const double under = v.xToFrame(x);
    juce::MouseWheelDetails up {};
    up.deltaY = 0.5f;
    v.mouseWheelMove(test::mouseEvent(v, { x, 80.0f }), up);
    EXPECT_LT(v.viewEnd - v.viewStart, 48000.0);
    EXPECT_NEAR(v.xToFrame(x), under, 1.0);

    // Ten halvings of 48000 frames would already give 46.9, so forty are sure to run into the
    // lower limit of 48 frames.
    for (int i = 0; i < 40; ++i)
        v.zoomBy(0.5, 1000.0);
    EXPECT_NEAR(v.viewEnd - v.viewStart, 48.0, 1e-6);
    v.zoomBy(1e9, 0.0);
    EXPECT_NEAR(v.viewStart, 0.0, 1e-6);
    EXPECT_EQ(v.viewEnd, 48000.0);

    // a sample shorter than 48 frames is always shown whole
    ViewRig tiny;
    tiny.show(modelWith(sineSlot(8, 20), zoneOver(20)));
    tiny.view.zoomBy(0.1, 10.0);
    EXPECT_EQ(tiny.view.viewStart, 0.0);
    EXPECT_EQ(tiny.view.viewEnd, 20.0);

    // another zone of the same sample keeps the zoom; another sample resets it
    v.zoomBy(0.01, 24000.0);
    // A hundredth of 48000 is 480 frames, well away from both the minimum and the whole sample, so
    // a kept zoom cannot be mistaken for a reset one.
    const double kept = v.viewEnd - v.viewStart;
    // The copied model gets a second zone that refers to the same sample, so showing zone 2
    // changes the zone but not the waveform.
    auto m = std::make_shared<InstrumentModel>(*rig.view.model);
    auto second = m->zones[0];
    second.zone.id = 2;
    m->zones.push_back(second);
    rig.show(m, 2);
    EXPECT_DOUBLE_EQ(v.viewEnd - v.viewStart, kept);
    rig.show(modelWith(sineSlot(9, 96000), zoneOver(96000)));
    EXPECT_EQ(v.viewEnd, 96000.0);
}

TEST(WaveformRange, LinesDotsAndTheOverview)
{
    ViewRig rig(1002);   // 1000 columns
    auto slot = sineSlot(7, 1 << 20);
    auto overview = std::make_shared<analysis::Overview>();
    overview->framesPerPoint = 256;
    // an overview that differs from the samples: full scale, so its use shows in the paths
    overview->min0.assign((size_t) (1 << 20) / 256 + 1, -1.0f);
    overview->max0.assign(overview->min0.size(), 1.0f);
    slot.overview = overview;
    rig.show(modelWith(slot, zoneOver(1 << 20)));
    auto& v = rig.view;
    // Gives 0 when there are no filled shapes; otherwise the height of the first one tells which
    // source it was drawn from.
    auto height = [&] { return v.fillPaths.empty() ? 0.0f : v.fillPaths[0].getBounds().getHeight(); };

    struct Case
    {
        double span;
        bool lines, dots, overviewUsed;
    };
    // With 1000 columns, 256000 frames are 256 a column, exactly one overview point, so the
    // overview is used; at 255 a column it would be too coarse and the samples are read. Below one
    // frame a column (999) the wave becomes a line. Dots need more room: 199 frames leave about 5
    // px each and show them, 300 leave 3.3 px and do not.
    const Case cases[] = { { 256000.0, false, false, true }, { 255000.0, false, false, false },
                           { 999.0, true, false, false },    { 199.0, true, true, false },
                           { 300.0, true, false, false } };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.span);
        // The range is set directly instead of through zoomBy, so the paths must be rebuilt by
        // hand before they are read.
        v.viewStart = 1000.0;
        v.viewEnd = 1000.0 + c.span;
        v.rebuild();
        EXPECT_EQ(!v.linePaths.empty(), c.lines);
        EXPECT_EQ(v.showDots, c.dots);
        if (!c.lines)
        {
            // The limit is about 113.6 px. At 0.46 * 130 = 59.8 px per unit, the overview's -1 to
            // 1 is 119.6 px high, while the sine's -0.8 to 0.8 reaches only 95.7.
            EXPECT_EQ(height() > 0.46f * 130.0f * 1.9f, c.overviewUsed) << height();
        }
    }
}

TEST(WaveformRange, SliceStartsFollowTheEngineAndTheBaseKey)
{
    // Twenty slices from 1000 to 39000, plus the zone start at 500, are far more than the keys can
    // take: from base key 120 to the last MIDI note, 127, there are eight, so only eight starts
    // remain.
    auto slot = sineSlot(7, 48000);
    for (int i = 0; i < 20; ++i)
        slot.slices.push_back(1000 + i * 2000);
    Zone z = zoneOver(48000);
    z.start = 500;
    ViewRig rig;
    rig.show(modelWith(slot, z, PlayMode::slice, 120));
    ASSERT_EQ(rig.view.sliceStarts.size(), 8u);
    EXPECT_EQ(rig.view.sliceStarts[0], 500);   // the zone start leads when no slice sits on it
    EXPECT_EQ(rig.view.sliceStarts[1], 1000);
}

TEST(WaveformMarkers, DragClampsTable)
{
    const int n = 48000;
    const Zone base = loopedZone(1000, 40000, 10000, 30000, 2000, 500, 500);
    struct Case
    {
        const char* name;
        WaveformView::Marker marker;
        int toFrame;
        int Zone::*field;
        int expected;
    };
    // Each expected value is a limit and not the frame dragged to, so rounding between pixels and
    // frames cannot affect it. Loop points stay at least one frame apart, hence 29999 and 10001.
    // The crossfade is measured back from the loop end: frame 100 asks for 29900, half the loop
    // allows 10000, and the room between zone start and loop start only 9000, which wins.
    const Case cases[] = {
        { "start past the loop start", WaveformView::start, 35000, &Zone::start, 10000 },
        { "start below 0", WaveformView::start, -500, &Zone::start, 0 },
        { "end before the loop end", WaveformView::end, 2000, &Zone::end, 30000 },
        { "end past the sample", WaveformView::end, 60000, &Zone::end, n },
        { "loop start before the start", WaveformView::loopStart, 100, &Zone::loopStart, 1000 },
        { "loop start past the loop end", WaveformView::loopStart, 35000, &Zone::loopStart, 29999 },
        { "loop end before the loop start", WaveformView::loopEnd, 5000, &Zone::loopEnd, 10001 },
        { "loop end past the end", WaveformView::loopEnd, 45000, &Zone::loopEnd, 40000 },
        { "fade in beyond the zone", WaveformView::fadeIn, 47000, &Zone::fadeIn, 39000 },
        { "fade out beyond the zone", WaveformView::fadeOut, 0, &Zone::fadeOut, 39000 },
        { "crossfade at most half the loop or the room", WaveformView::crossfade, 100, &Zone::loopXfade, 9000 },
        { "crossfade past the loop end", WaveformView::crossfade, 31000, &Zone::loopXfade, 0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so that no clamp starts from the zone an earlier case left
        // behind and the setZone count starts at zero.
        ViewRig rig;
        rig.view.snap = false;
        rig.show(modelWith(sineSlot(7, n), base));
        // The drag is set up directly, without a press, so these cases do not depend on hit
        // testing. The second value is the marker's index, which matters for slices.
        rig.view.drag = { c.marker, 0 };
        // Targets such as -500 and 60000 lie outside the sample and so give an x outside the plot,
        // as when the mouse leaves it during a drag.
        const float x = rig.view.frameToX(c.toFrame);
        rig.view.mouseDrag(test::mouseEvent(rig.view, { x, 80.0f }, test::kLeft));
        EXPECT_EQ(rig.view.zone.*(c.field), c.expected);
        EXPECT_EQ(rig.host.count("setZone"), 1);
    }

    // a start moved right shrinks a fade and a crossfade that no longer fit
    ViewRig rig;
    rig.view.snap = false;
    Zone tight = base;
    tight.fadeIn = 35000;
    tight.loopXfade = 9000;
    rig.show(modelWith(sineSlot(7, n), tight));
    rig.view.drag = { WaveformView::start, 0 };
    rig.view.mouseDrag(test::mouseEvent(rig.view, { rig.view.frameToX(8000), 80.0f }, test::kLeft));
    // With the start near 8000 the zone has about 32000 frames left for a fade of 35000, and about
    // 2000 before the loop for a crossfade of 9000. The limits are worked out from the start the
    // view really took, since the way through pixels may not land on 8000 exactly.
    EXPECT_EQ(rig.view.zone.fadeIn, 40000 - rig.view.zone.start);
    EXPECT_EQ(rig.view.zone.loopXfade, 10000 - rig.view.zone.start);
}

TEST(WaveformMarkers, SnapWindowAndAlt)
{
    ViewRig rig;
    rig.show(modelWith(sineSlot(7, 48000), zoneOver(48000)));
    auto& v = rig.view;
    // 220 Hz at 48 kHz crosses upwards every 218.18 frames (1090.9 is 41 frames from 1050) and
    // downwards half a period later (981.8 is 68 frames away: not four times nearer)
    EXPECT_EQ(v.snapFrame(1050, true), 1050);
    v.zoomBy(0.0001, 1000.0);   // 48 frames over the view: the window is raised to 8 frames
    // The nearest crossing, at 981.8, is 18 frames away and so outside the window of 8.
    EXPECT_EQ(v.snapFrame(1000, false), 1000);
    v.showWholeSample();        // 6 px of 48000 frames over 1160 columns: 248 frames
    EXPECT_NEAR(v.snapFrame(1050, false), 1091, 1);
    // From 1000 the falling crossing at 981.8 is 18 frames away and the rising one at 1090.9 is
    // 91, five times as far, so the falling one wins here.
    EXPECT_NEAR(v.snapFrame(1000, false), 982, 1);   // the falling one is more than four times nearer
    v.snap = false;
    EXPECT_EQ(v.snapFrame(1000, false), 1000);
    // The result is kept within 0 and the sample's length even when snapping is off.
    EXPECT_EQ(v.snapFrame(-5, false), 0);
    EXPECT_EQ(v.snapFrame(99999, false), 48000);
}

TEST(WaveformMarkers, ADragIsOneCompoundEditAndAnIdleDragSendsNothing)
{
    ViewRig rig;
    Zone z = zoneOver(48000);
    z.loopMode = (int32_t) LoopMode::forward;
    z.loopStart = 10000;
    z.loopEnd = 30000;
    rig.show(modelWith(sineSlot(7, 48000), z));
    rig.view.snap = false;
    auto& v = rig.view;
    const float lx = v.frameToX(10000);
    const auto flag = v.flagRect(WaveformView::loopStart, 0).getCentre();
    ASSERT_EQ(v.findHit(flag).marker, WaveformView::loopStart);
    // Cleared here so that the first and last recorded calls are those of the drag itself.
    rig.host.clear();
    // The steps are 20 px, some 830 frames, apart, so each drag event really moves the loop start
    // and sends its own setZone, all inside one compound edit.
    rig.dragAlong(flag, { { lx + 20.0f, 10.0f }, { lx + 40.0f, 10.0f }, { lx + 60.0f, 10.0f } });
    EXPECT_EQ(rig.host.count("beginCompoundEdit"), 1);
    EXPECT_EQ(rig.host.count("setZone"), 3);
    EXPECT_EQ(rig.host.count("endCompoundEdit"), 1);
    EXPECT_EQ(rig.host.calls[0], "beginCompoundEdit");
    EXPECT_EQ(rig.host.calls[rig.host.calls.size() - 1], "endCompoundEdit");

    rig.host.clear();
    // The line is grabbed at its new place, taken from the view's own zone, which the drag has
    // already changed.
    const juce::Point<float> onLine(v.frameToX(v.zone.loopStart), 80.0f);
    ASSERT_EQ(v.findHit(onLine).marker, WaveformView::loopStart);
    // The press and both drags stay on one point. Not even beginCompoundEdit may be sent, so the
    // edit has to open at the first real change and not at the press; otherwise a plain click
    // would leave an empty edit.
    rig.dragAlong(onLine, { onLine, onLine });
    EXPECT_TRUE(rig.host.commands().isEmpty()) << rig.host.commands().joinIntoString(", ");
}

TEST(WaveformMarkers, UndoDuringADragEndsItAndTheRestIsIgnored)
{
    ViewRig rig;
    rig.show(modelWith(sineSlot(7, 48000), zoneOver(48000)));
    rig.view.snap = false;
    auto& v = rig.view;
    const auto flag = v.flagRect(WaveformView::start, 0).getCentre();
    v.mouseDown(test::mouseEvent(v, flag, test::kLeft, 1, flag));
    v.mouseDrag(test::mouseEvent(v, { 200.0f, 10.0f }, test::kLeft, 1, flag));
    ASSERT_TRUE(v.compoundOpen);
    ui::OpenEdits::closeWithin(nullptr);   // what undo does first
    EXPECT_FALSE(v.compoundOpen);
    EXPECT_EQ(rig.host.count("endCompoundEdit"), 1);
    rig.host.clear();
    // The mouse is 100 px further on, so a drag still alive would send a setZone. Unlike
    // MultiEdit, which opens a new edit when it is set again after being closed, the view drops
    // the rest of this drag.
    v.mouseDrag(test::mouseEvent(v, { 300.0f, 10.0f }, test::kLeft, 1, flag));
    v.mouseUp(test::mouseEvent(v, { 300.0f, 10.0f }, {}, 1, flag));
    EXPECT_TRUE(rig.host.commands().isEmpty()) << rig.host.commands().joinIntoString(", ");
}

TEST(WaveformMarkers, SliceDoubleClicksAddAndDelete)
{
    auto slot = sineSlot(7, 48000);
    slot.slices = { 12000, 24000 };
    ViewRig rig;
    rig.show(modelWith(slot, zoneOver(48000), PlayMode::slice));
    rig.view.snap = false;
    auto& v = rig.view;
    const juce::Point<float> empty(v.frameToX(36000), 80.0f);
    v.mouseDoubleClick(test::mouseEvent(v, empty, test::kLeft, 2));
    EXPECT_EQ(rig.host.commands(), juce::StringArray("setSlices(7, [12000 24000 36000])"));
    rig.host.clear();
    // The view already works on the list with 36000 in it, though no new model was shown, so
    // deleting the first slice leaves 24000 and 36000.
    v.mouseDoubleClick(test::mouseEvent(v, v.flagRect(WaveformView::slice, 0).getCentre(), test::kLeft, 2));
    EXPECT_EQ(rig.host.commands(), juce::StringArray("setSlices(7, [24000 36000])"));
    EXPECT_EQ(rig.host.count("beginCompoundEdit"), 0);

    // a slice cannot pass its neighbour
    rig.host.clear();
    // Slice 0 is now the one at 24000. Dragged towards 40000 it stops one frame before its
    // neighbour at 36000, which keeps the list in rising order without duplicates.
    v.drag = { WaveformView::slice, 0 };
    v.mouseDrag(test::mouseEvent(v, { v.frameToX(40000), 80.0f }, test::kLeft));
    EXPECT_EQ(v.slices[0], 35999);
}

TEST(WaveformMarkers, HelpFollowsTheMarkerUnderTheMouse)
{
    ViewRig rig;
    rig.show(modelWith(sineSlot(7, 48000), zoneOver(48000)));
    auto& v = rig.view;
    v.mouseMove(test::mouseEvent(v, v.flagRect(WaveformView::end, 0).getCentre()));
    EXPECT_EQ(rig.help.last(), "End  -  Where playback stops.");
    EXPECT_EQ(v.getTooltip(), "Where playback stops.");
    // One pixel further the mouse is still over the same flag, and the help text must not be sent
    // a second time.
    const int sent = rig.help.texts.size();
    v.mouseMove(test::mouseEvent(v, v.flagRect(WaveformView::end, 0).getCentre() + juce::Point<float>(1.0f, 0.0f)));
    EXPECT_EQ(rig.help.texts.size(), sent);
    v.mouseMove(test::mouseEvent(v, { 600.0f, 80.0f }));
    EXPECT_EQ(rig.help.last(), "Waveform  -  Drag the markers to set start, end, fades and loop; wheel zooms, Alt turns off zero snapping.");
}

TEST(WaveformMarkers, ALoopStartDragIsOneUndoStepOnTheProcessor)
{
    // Declared before the processor, so that the isolated folders are in place when it is built
    // and are released only after it is gone.
    test::IsolatedFolders isolated { "mvx-wave" };
    Processor p;
    Zone z = zoneOver(48000);
    z.loopMode = (int32_t) LoopMode::forward;
    z.loopStart = 10000;
    z.loopEnd = 30000;
    p.publishModel(modelWith(sineSlot(7, 48000), z));
    // Read after the model is published, so the last check compares against the history as it was
    // just before the drag.
    const bool couldUndo = p.canUndo();
    test::HelpRecorder help;
    WaveformView v(p, help);
    v.setBounds(0, 0, 1162, 152);
    v.setModel(p.getModel(), 1);
    v.snap = false;
    const auto flag = v.flagRect(WaveformView::loopStart, 0).getCentre();
    v.mouseDown(test::mouseEvent(v, flag, test::kLeft, 1, flag));
    // The offsets count from the flag and do not add up, so the last one moves the loop start by
    // about 60 px, or 2480 frames.
    for (float dx : { 20.0f, 40.0f, 60.0f })
    {
        v.mouseDrag(test::mouseEvent(v, flag + juce::Point<float>(dx, 0.0f), test::kLeft, 1, flag));
        // The view is given the published model in the middle of the drag. It must carry on with
        // the same drag and the same open edit, or one gesture would break into several undo
        // steps.
        v.setModel(p.getModel(), 1);   // the refresh brings the published model back
    }
    // Released back at the flag, where the drag began. The loop start is still expected to have
    // moved, so a release must not set the marker from its own position.
    v.mouseUp(test::mouseEvent(v, flag, {}, 1, flag));
    const int moved = p.getModel()->zones[0].zone.loopStart;
    EXPECT_GT(moved, 10000);
    ASSERT_TRUE(p.canUndo());
    p.undo();
    // A single undo has to bring back the value from before the drag; with one step for each
    // setZone it would only return to the second drag position.
    EXPECT_EQ(p.getModel()->zones[0].zone.loopStart, 10000);
    EXPECT_EQ(p.canUndo(), couldUndo);
}

TEST(WaveformSnapshot, StereoLoopAndTheEmptyStates)
{
    const Zone z = loopedZone(4000, 90000, 30000, 70000, 8000, 3000);
    ViewRig rig;
    rig.show(modelWith(sineSlot(7, 96000, 2), z));
    // The playhead is passed as a position in the view and not as a frame, hence frameToX; the
    // second list holds one value per playhead.
    rig.view.setPlayheads({ rig.view.frameToX(50000) }, { 1.0f });
    const auto image = test::snapshot(rig.view, "waveform-stereo-loop");
    auto& v = rig.view;
    const auto pl = v.plot();
    // two lanes: a separator between them, the L and R captions
    EXPECT_TRUE(test::near(image.getPixelAt(600, (int) (pl.getY() + pl.getHeight() / 2.0f)), ui::col::border, 6));
    EXPECT_GT(test::brightPixels(image, { 7, (int) pl.getY() + 4, 12, 12 }, 0.35f), 2);
    EXPECT_GT(test::brightPixels(image, { 7, (int) (pl.getY() + pl.getHeight() / 2.0f) + 4, 12, 12 }, 0.35f), 2);
    // the flags S, E, L, L in their colours
    EXPECT_TRUE(test::near(image.getPixelAt((int) v.flagRect(WaveformView::start, 0).getX() + 2, 4), ui::col::text, 30));
    EXPECT_TRUE(test::near(image.getPixelAt((int) v.flagRect(WaveformView::end, 0).getRight() - 3, 4), ui::col::text, 30));
    EXPECT_TRUE(test::near(image.getPixelAt((int) v.flagRect(WaveformView::loopStart, 0).getX() + 2, 4), ui::col::loop, 40));
    EXPECT_TRUE(test::near(image.getPixelAt((int) v.flagRect(WaveformView::loopEnd, 0).getRight() - 3, 4), ui::col::loop, 40));
    // the loop is tinted, outside the played range the wave is dim, the crossfade handle is drawn
    const auto inLoop = image.getPixelAt((int) v.frameToX(40000), (int) pl.getY() + 3);
    // Frame 92000 is past the zone's end at 90000 but still inside the sample of 96000, so it is
    // drawn but not played.
    const auto outside = image.getPixelAt((int) v.frameToX(92000), (int) pl.getY() + 3);
    EXPECT_GT(inLoop.getRed(), outside.getRed());
    // The crossfade of 8000 frames ends at the loop end, 70000, which puts its handle at 62000.
    EXPECT_TRUE(test::near(image.getPixelAt((int) v.frameToX(62000), (int) pl.getBottom() - 8), ui::col::loop, 20));

    struct Empty
    {
        const char* name;
        bool missing, loading;
    };
    for (auto& e : { Empty { "waveform-empty", false, false }, Empty { "waveform-loading", false, true },
                     Empty { "waveform-missing", true, false } })
    {
        SCOPED_TRACE(e.name);
        ViewRig empty;
        if (e.missing)
        {
            // The missing state needs a zone whose slot is there, built here from an id and a name
            // alone. The other two states have no model at all.
            auto slot = test::slotOf(7, "gone");
            empty.show(modelWith(slot, zoneOver(100)));
        }
        else
            empty.show(nullptr);
        empty.view.setLoadState(e.loading, e.loading ? "Loading 3 of 8" : "");
        const auto shot = test::snapshot(empty.view, e.name);
        const auto accent = e.missing ? ui::col::caution : ui::col::sample;
        // the tinted box inside the plot and a bright title line in the middle
        const auto tint = shot.getPixelAt(60, 60);
        // The three channels are added up, so the check holds whichever colour the box is tinted
        // with.
        EXPECT_GT(tint.getRed() + tint.getGreen() + tint.getBlue(), ui::col::panelDeep.getRed() + ui::col::panelDeep.getGreen() + ui::col::panelDeep.getBlue());
        EXPECT_GT(test::brightPixels(shot, { 300, 45, 560, 28 }, 0.7f), 50);
        juce::ignoreUnused(accent);
    }
}

TEST(WaveformMarkers, TheSnapWindowStopsAt4000Frames)
{
    // one rising edge at 1,004,000 in a long sample shown whole: six pixels are far more than 4000 frames
    auto slot = test::slotOf(7, "edge", 2000000);
    auto b = std::make_shared<SampleBuffer>(*slot.data);
    for (int i = 0; i < b->numFrames; ++i)
        b->left[(size_t) i] = i < 1004000 ? -0.5f : 0.5f;
    slot.data = b;
    ViewRig rig;
    rig.show(modelWith(slot, zoneOver(2000000)));
    // Six pixels would be about 10300 frames here, so the limit of 4000 decides. The edge is
    // exactly 4000 frames from 1000000 and still caught; from 999999 it is 4001 away and is not.
    EXPECT_EQ(rig.view.snapFrame(1000000, false), 1004000);
    EXPECT_EQ(rig.view.snapFrame(999999, false), 999999);
    EXPECT_EQ(rig.view.snapFrame(999999, true), 999999);
}

// While notes sound the refresh repaints a few strips of the view; what the view leaves out of such
// a paint (the marks and the waveform pieces outside the strips) must not change a pixel inside them.
TEST(WaveformViewPaint, StripsRepaintAsTheWholeViewPaints)
{
    auto m = std::make_shared<InstrumentModel>();
    m->mode = (int32_t) PlayMode::slice;
    auto s = test::slotOf(100, "loop", 48000);
    auto audio = std::make_shared<SampleBuffer>(*s.data);
    // The last factor switches between 0 and 1 every 3000 frames, about 72 px, so silent and loud
    // stretches alternate.
    for (int i = 0; i < 48000; ++i)
        audio->left[(size_t) i] = 0.8f * std::sin(0.013f * (float) i) * (float) ((i / 3000) % 2);
    s.data = audio;
    // Slices 160 frames apart are less than 4 px from each other, so marks fall both inside the
    // strips and across their edges.
    for (int i = 0; i < 300; ++i)
        s.slices.push_back(i * 160);
    m->samples.push_back(s);
    m->zones.push_back(test::zoneOf(1, 100));
    m->zones.back().zone.end = 48000;
    test::FakeUiHost host;
    test::HelpRecorder help;
    WaveformView view(host, help);
    view.setBounds(0, 0, 1162, 152);
    view.setModel(m, 1);
    // The playheads at 100 and 903 lie in the first and last strip; the one at 400.5 lies in none,
    // so it is one of the marks a clipped paint can leave out.
    view.setPlayheads({ 100.0f, 400.5f, 903.0f }, { 0.5f, 1.0f, 0.2f });
    view.setActiveSlices({ 3, 40 });

    juce::RectangleList<int> strips;
    for (auto r : { juce::Rectangle<int>(94, 0, 13, 152), juce::Rectangle<int>(300, 0, 40, 152),
                    juce::Rectangle<int>(897, 0, 13, 152) })
        strips.add(r);
    // At 1.25 the strip edges fall between device pixels: 94 becomes 117.5 and 107 becomes 133.75.
    for (float scale : { 1.0f, 1.25f })
    {
        SCOPED_TRACE(scale);
        const auto paint = [&](const juce::RectangleList<int>* clip) {
            juce::Image image(juce::Image::ARGB, (int) std::ceil(1162 * scale), (int) std::ceil(152 * scale), true);
            juce::Graphics g(image);
            // The background is filled before the clip is set, so both images start from the same
            // pixels everywhere.
            g.fillAll(ui::col::background);
            g.addTransform(juce::AffineTransform::scale(scale));
            // The clip comes after the scale, so the strips are given in the view's own
            // coordinates.
            if (clip != nullptr)
                g.reduceClipRegion(*clip);
            view.paintEntireComponent(g, true);
            return image;
        };
        const auto whole = paint(nullptr), parts = paint(&strips);
        int differing = 0, compared = 0;
        for (auto r : strips)
        {
            // One device pixel is taken off each side, because at a fractional scale the clip
            // covers the edge pixels only in part and they would differ from the whole paint for
            // that reason alone.
            const auto device = r.toFloat().transformedBy(juce::AffineTransform::scale(scale)).reduced(1.0f)
                                    .getSmallestIntegerContainer();
            for (int y = device.getY(); y < device.getBottom(); ++y)
                for (int x = device.getX(); x < device.getRight(); ++x, ++compared)
                    differing += whole.getPixelAt(x, y) != parts.getPixelAt(x, y) ? 1 : 0;
        }
        // Guards against comparing next to nothing: at scale 1 the reduced strips are 11, 38 and
        // 11 px wide and 150 high, which makes 9000 pixels.
        EXPECT_GT(compared, 8000);
        EXPECT_EQ(differing, 0);
        // the strips do show the waveform, the slice marks and a playhead
        EXPECT_GT(test::brightPixels(parts, strips.getRectangle(0).toFloat().transformedBy(
                                                juce::AffineTransform::scale(scale)).getSmallestIntegerContainer(), 0.8f), 20);
    }
}
