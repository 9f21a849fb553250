/*
 * Drives a sample page by sending input to its fields, buttons and segment bars, then checks
 * positions, shown texts and the commands that reach the host. An instrument model goes in through
 * setModel, controls are found by string id, and results are read from the host's last zone or its
 * command list. That list grows until it is cleared, so a test that compares it exactly starts
 * with a fresh host or clears it first. Tests that need the refresh tick or the file choosers open
 * a whole editor, and the factory presets run on a real processor.
 */
#include "processor/PluginProcessor.h"
#include "support/EditorRig.h"
#include "support/HelpRecorder.h"
#include "support/MouseEvents.h"
#include "support/Snapshot.h"
#include "ui/Look.h"
#include "ui/SamplePanel.h"
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::ui;
using namespace mvx::test;

namespace
{
// One zone (id 1) over sample 100 of 96000 frames at 48 kHz, with a usable loop.
std::shared_ptr<InstrumentModel> oneZone(PlayMode mode = PlayMode::classic)
{
    // At 48 kHz the first zone's 72000 of 96000 frames read as 1.500 s. Zone 2 shares the sample,
    // so a test can select something other than the first zone. Each call builds a new model, so a
    // test may change its copy freely.
    auto m = std::make_shared<InstrumentModel>();
    m->mode = (int32_t) mode;
    m->sliceBaseKey = 40;
    auto slot = slotOf(100, "tone", 96000);
    slot.slices = { 0, 24000, 48000 };
    slot.sliceSensitivity = 0.3f;
    slot.bpm = 120.0;
    m->samples.push_back(slot);
    auto z = zoneOf(1, 100);
    z.zone.rootKey = 62;
    z.zone.tune = 12.0f;
    z.zone.gain = -6.0f;
    z.zone.end = 72000;
    z.zone.loopMode = (int32_t) LoopMode::forward;
    z.zone.loopStart = 1000;
    z.zone.loopEnd = 2000;
    m->zones.push_back(z);
    m->zones.push_back(zoneOf(2, 100));
    m->zones.back().zone.end = 96000;
    return m;
}

// Owns the host and the help recorder along with the page. Both are declared before the page
// because it is built from them; this order also destroys the page first.
struct PageRig
{
    PageRig() { page.setSize(1176, 240); }
    FakeUiHost host;
    HelpRecorder help;
    SamplePage page { host, help };
    ValueField& field(const char* id) { return *page.fields.at(id); }
    PlainButton& button(const char* id) { return *page.buttons.at(id); }
    SegmentBar& segs(const char* id) { return *page.segments.at(id); }
    // Looks through the three maps in turn, so a layout table can mix fields, buttons and bars. An
    // id found in none of them ends in the at() of segs and throws.
    juce::Component& any(const char* id)
    {
        if (page.fields.count(id))
            return field(id);
        if (page.buttons.count(id))
            return button(id);
        return segs(id);
    }
    void click(SegmentBar& bar, int segment)
    {
        // Aims at the middle of the segment: in a bar 150 wide with three segments, segment 2
        // gives 2.5 * 150 / 3 = 125. The width must already be set, so the page needs its size
        // before a click.
        const float x = ((float) segment + 0.5f) * (float) bar.getWidth() / (float) bar.segments.size();
        bar.mouseDown(mouseEvent(bar, { x, 10.0f }, kLeft));
    }
    void type(ValueField& f, const juce::String& text)
    {
        // Goes through the real text editor, so the field's parser, its limits and its change
        // handler run as they do for a user. The text is set without a change message; only the
        // commit applies it.
        f.openEditor();
        f.valueEditor->setText(text, false);
        f.commitEditor();
    }
};

juce::String shown(ValueField& f)
{
    // A blank field still holds a number, so the flag has to be checked before the value is
    // formatted.
    return f.blank ? juce::String("--") : f.spec.format(f.value);
}
} // namespace

TEST(SamplePage, RowsOfTheClassicAndTheSliceLayout)
{
    PageRig r;
    struct Cell
    {
        const char* id;
        int x, y, w;
    };
    // These cells keep their place in both layouts, which is why three from the second row (y 198)
    // are listed here. Both rows end at 1168, 8 short of the page width: 1084 + 84 and 1092 + 76.
    const Cell first[] = { { "mode", 8, 162, 132 },      { "root", 156, 162, 82 },    { "detect", 242, 162, 64 },
                           { "tune", 318, 162, 98 },     { "gain", 422, 162, 100 },   { "pan", 528, 162, 74 },
                           { "trigger", 614, 162, 128 }, { "loop", 754, 162, 172 },   { "findLoop", 930, 162, 80 },
                           { "trim", 1022, 162, 56 },    { "normalize", 1084, 162, 84 }, { "reverse", 904, 198, 84 },
                           { "bpm", 994, 198, 92 },      { "snap", 1092, 198, 76 } };
    const Cell classic[] = { { "start", 8, 198, 118 },     { "end", 132, 198, 118 },     { "fadeIn", 262, 198, 118 },
                             { "fadeOut", 386, 198, 118 }, { "loopStart", 516, 198, 118 }, { "loopEnd", 640, 198, 118 },
                             { "xfade", 764, 198, 118 } };
    // The start and end fields belong to both layouts but move: start goes from x 8 to x 624.
    // Checking both tables on one page proves that a mode change lays the controls out again.
    const Cell slice[] = { { "sensitivity", 8, 198, 184 }, { "grid", 248, 198, 152 }, { "baseKey", 500, 198, 108 },
                           { "start", 624, 198, 122 },     { "end", 752, 198, 122 } };
    // The height is 28 for each cell, so the tables leave it out. Visibility is checked too, since
    // a hidden control can still have the right bounds.
    auto check = [&](const Cell* cells, size_t n) {
        for (size_t i = 0; i < n; ++i)
        {
            SCOPED_TRACE(cells[i].id);
            auto& c = r.any(cells[i].id);
            EXPECT_EQ(c.getBounds(), juce::Rectangle<int>(cells[i].x, cells[i].y, cells[i].w, 28));
            EXPECT_TRUE(c.isVisible());
        }
    };
    r.page.setModel(oneZone(), 1);
    check(first, std::size(first));
    check(classic, std::size(classic));
    for (const char* id : { "sensitivity", "grid", "baseKey" })
        EXPECT_FALSE(r.any(id).isVisible()) << id;

    // Uses the same page as before, so controls that were visible in the classic layout must now
    // be hidden.
    r.page.setModel(oneZone(PlayMode::slice), 1);
    check(first, std::size(first));
    check(slice, std::size(slice));
    for (const char* id : { "fadeIn", "fadeOut", "loopStart", "loopEnd", "xfade" })
        EXPECT_FALSE(r.any(id).isVisible()) << id;
    EXPECT_EQ(r.page.gridCaptionArea, juce::Rectangle<int>(208, 198, 36, 28));
    EXPECT_EQ(r.page.sliceCountArea, juce::Rectangle<int>(408, 198, 84, 28));
    // One for each entry of the slot's slice list: 0, 24000 and 48000.
    EXPECT_EQ(r.page.sliceCount, 3);

    // "normalize" keeps 80 on narrower pages; browse and locate stay centred in the waveform
    r.page.setSize(1000, 240);
    EXPECT_EQ(r.button("normalize").getWidth(), 80);
    // The bounds are relative to the waveform, not the page: its centre at 492 less half the
    // button's 150 gives x 417.
    EXPECT_EQ(r.button("browse").getBounds(), juce::Rectangle<int>(492 - 75, 76 + 15, 150, 30));
    EXPECT_EQ(r.button("locate").getParentComponent(), &r.page.wave);
}

TEST(SamplePage, WithoutAZoneFieldsAreBlankAndDimmedAndBrowseIsShown)
{
    PageRig r;
    EXPECT_EQ(shown(r.field("root")), "C3");   // as built, before any model
    EXPECT_EQ(shown(r.field("sensitivity")), "50 %");
    EXPECT_TRUE(r.button("snap").lit);

    auto empty = std::make_shared<InstrumentModel>();
    empty->sliceBaseKey = 48;
    r.page.setModel(empty, 7);
    // The model has no zone 7, so the page falls back to id 0, which stands for no zone.
    EXPECT_EQ(r.page.zoneId, 0u);
    for (const char* id : { "root", "tune", "gain", "pan", "start", "end", "fadeIn", "loopEnd", "xfade" })
    {
        SCOPED_TRACE(id);
        EXPECT_EQ(shown(r.field(id)), "--");
        EXPECT_EQ(r.field(id).getAlpha(), 0.4f);
    }
    // The base key belongs to the instrument and not to a zone, so it stays live. Key 60 is
    // written C3 here, which makes 48 a C2.
    EXPECT_EQ(shown(r.field("baseKey")), "C2");
    EXPECT_EQ(r.field("baseKey").getAlpha(), 1.0f);
    for (const char* id : { "reverse", "normalize", "detect", "trim" })
        EXPECT_FALSE(r.button(id).isEnabled()) << id;
    EXPECT_TRUE(r.button("browse").isVisible());
    EXPECT_FALSE(r.button("locate").isVisible());

    // edits without a zone go nowhere
    r.type(r.field("gain"), "-3");
    // Calling the handler directly gets past the disabled state, so this checks that the handlers
    // themselves stop when there is no zone.
    r.button("reverse").onClick();
    r.button("trim").onClick();
    EXPECT_EQ(r.host.commands().joinIntoString(", "), "");

    // a picture: the greyed rows and the browse button's text over the empty waveform
    const auto image = snapshotOn(r.page, col::background, "sample-page-empty");
    const auto b = r.button("browse").getBounds() + r.page.wave.getPosition();
    // Counts the clearly light pixels in a rectangle given in page coordinates. The button's
    // bounds are relative to the waveform, so the waveform's position was added to them first.
    auto bright = [&](juce::Rectangle<int> area) {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += image.getPixelAt(x, y).getBrightness() > 0.6f;
        return n;
    };
    EXPECT_GT(bright(b), 20);
    // The control measurement: an area of the same size 300 pixels to the left has no light
    // pixels, so the count above comes from the button and not from the background.
    EXPECT_EQ(bright(b - juce::Point<int>(300, 0)), 0);
}

TEST(SamplePage, ValueTextsAndParsers)
{
    PageRig r;
    r.page.setModel(oneZone(), 1);
    struct Case
    {
        const char* field;
        const char* typed;
        const char* shows;
        double value;
    };
    // Out of range input is clamped: 200 gives key 127, and so does a number too large for an
    // integer. Flats and H are not accepted as note names and give 60, which is neither the zone's
    // 62 nor the value set beforehand. A fractional tune is rounded, so -5.7 becomes -6. Times are
    // typed in seconds and held in frames: 1.5 * 48000 = 72000.
    const Case cases[] = {
        { "root", "d#3", "D#3", 63 },     { "root", "Db3", "C3", 60 },       { "root", "H3", "C3", 60 },
        { "root", "200", "G8", 127 },     { "root", "99999999999999999999", "G8", 127 },
        { "root", "C-2", "C-2", 0 },       { "pan", "L25", "L25", -0.25 },    { "pan", "r", "C", 0 },
        { "pan", "40", "R40", 0.4 },       { "tune", "12", "+12 ct", 12 },     { "tune", "-5.7", "-6 ct", -6 },
        { "gain", "-6", "-6.0 dB", -6 },   { "bpm", "120", "120.0", 120 },     { "bpm", "0", "--", 0 },
        { "bpm", "95.5", "95.50", 95.5 },  { "sensitivity", "50", "50 %", 0.5 }, { "start", "1.5", "1.500 s", 72000 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.field) + " <- " + c.typed);
        auto& f = r.field(c.field);
        f.setValue(-123.0);   // so every typed value counts as a change
        r.type(f, c.typed);
        // This is the value the field itself holds after parsing. The limits that depend on other
        // zone values show up in the zone sent to the host, as the next test checks.
        EXPECT_NEAR(f.value, c.value, 1e-9);
        EXPECT_EQ(shown(f), c.shows);
    }
    // frame fields above 100 s drop to two decimals
    EXPECT_EQ(r.field("end").spec.format(48000.0 * 150.0), "150.00 s");
}

TEST(SamplePage, ControlsEditTheCurrentZone)
{
    PageRig r;
    auto m = oneZone();
    // Start and end are both 1000, so the loop has no length. The mode starts as off, which makes
    // the click below a real switch.
    m->zones[0].zone.loopEnd = m->zones[0].zone.loopStart;   // an unusable loop
    m->zones[0].zone.loopMode = (int32_t) LoopMode::off;
    r.page.setModel(m, 1);

    // switching the loop on with an unusable loop makes it the played range
    r.click(r.segs("loop"), 2);
    // The host receives a whole zone, so the id has to be checked along with the changed members.
    EXPECT_EQ(r.host.lastZone.id, 1u);
    EXPECT_EQ(r.host.lastZone.loopMode, (int32_t) LoopMode::pingPong);
    EXPECT_EQ(r.host.lastZone.loopStart, 0);
    EXPECT_EQ(r.host.lastZone.loopEnd, 72000);

    struct Case
    {
        const char* field;
        double typed;
        // A pointer to member lets one loop read a different frame value of the last zone for each
        // case.
        int Zone::*member;
        int expected;
    };
    // Each case starts from the model's zone of 0 to 72000, not from the edit before it: if start
    // had stayed at 71999, the smallest end would be 72000 and not 1. Typed start is 80000 frames,
    // past the end, and a fade of 2 s is 96000 frames, cut to the zone's length.
    const Case frames[] = {
        { "start", 80000.0 / 48000.0, &Zone::start, 71999 },   // stops one before the end
        { "end", 0.0, &Zone::end, 1 },                          // never before start + 1
        { "fadeIn", 2.0, &Zone::fadeIn, 72000 },
    };
    for (const auto& c : frames)
    {
        SCOPED_TRACE(c.field);
        r.field(c.field).setValue(-1.0);
        r.type(r.field(c.field), juce::String(c.typed, 6));
        EXPECT_EQ(r.host.lastZone.*c.member, c.expected);
    }
    // X-FADE is limited by the distance from start to the loop and by half the loop
    auto loop = oneZone();
    // The room before the loop is 1000 - 700 = 300 and half the loop is (2000 - 1000) / 2 = 500.
    // The typed second is 48000 frames, so the smaller limit, 300, wins.
    loop->zones[0].zone.start = 700;
    loop->zones[0].zone.loopStart = 1000;
    loop->zones[0].zone.loopEnd = 2000;
    r.page.setModel(loop, 1);
    r.type(r.field("xfade"), "1");
    EXPECT_EQ(r.host.lastZone.loopXfade, 300);

    r.host.clear();
    r.button("normalize").onClick();
    r.button("detect").onClick();
    r.click(r.segs("mode"), 1);
    // The arguments show what each control acts on: normalize names sample 100, root detection
    // names zone 1, and the mode applies to the whole instrument.
    EXPECT_EQ(r.host.commands().joinIntoString(", "), "setNormalise(100, true), detectRoot(1), setMode(1)");
}

TEST(SamplePage, SliceModeEditsTheFirstZoneAndDimsWhatDoesNotApply)
{
    PageRig r;
    // Zone 2 is asked for, but in slice mode the page takes the first zone. The later gain edit
    // must therefore arrive with id 1.
    r.page.setModel(oneZone(PlayMode::slice), 2);
    EXPECT_EQ(r.page.zoneId, 1u);
    // Fields and bars that do not apply are only faded, while buttons are disabled.
    for (const char* id : { "root", "tune" })
        EXPECT_EQ(r.field(id).getAlpha(), 0.4f) << id;
    EXPECT_EQ(r.segs("loop").getAlpha(), 0.4f);
    EXPECT_EQ(r.field("gain").getAlpha(), 1.0f);
    EXPECT_FALSE(r.button("detect").isEnabled());
    EXPECT_FALSE(r.button("findLoop").isEnabled());
    EXPECT_TRUE(r.button("trim").isEnabled());
    // Key 40 is four semitones above C1 at 36, hence E1.
    EXPECT_EQ(shown(r.field("baseKey")), "E1");
    r.type(r.field("gain"), "-3");
    EXPECT_EQ(r.host.lastZone.id, 1u);
    EXPECT_FLOAT_EQ(r.host.lastZone.gain, -3.0f);

    r.host.clear();
    r.click(r.segs("grid"), 2);
    // Slicing acts on the sample, so the command carries sample id 100 and not the zone id.
    // Segment 2 stands for 16 slices.
    EXPECT_EQ(r.host.commands().joinIntoString(", "), "gridSlice(100, 16)");
    EXPECT_EQ(r.segs("grid").selected, 0);   // momentary: it never shows a selection
    EXPECT_TRUE(r.segs("grid").momentary);
}

TEST(SamplePage, MissingAudioTakesTheFrameRangeFromTheZone)
{
    PageRig r;
    auto m = oneZone();
    // Without audio data the zone's own end, 72000, becomes the upper limit of the frame fields.
    m->samples[0].data = nullptr;
    r.page.setModel(m, 1);
    // The reference stays valid over the second setModel below: the page updates its fields in
    // place and does not build new ones.
    auto& end = r.field("end");
    EXPECT_EQ(end.spec.maximum, 72000.0);
    EXPECT_EQ(end.spec.dragPerPixel, 80.0);
    EXPECT_EQ(shown(end), "1.500 s");
    EXPECT_TRUE(r.button("locate").isVisible());
    EXPECT_FALSE(r.button("browse").isVisible());
    // These four are unavailable without the audio. Reverse is just a flag on the zone, so it
    // stays enabled.
    for (const char* id : { "detect", "findLoop", "trim", "normalize" })
        EXPECT_FALSE(r.button(id).isEnabled()) << id;
    EXPECT_TRUE(r.button("reverse").isEnabled());

    // a zone without an end still gets a range of one frame
    m->zones[0].zone.end = 0;
    // The same model object is passed again after a change, so setModel must read it afresh and
    // not skip a pointer it already has. A maximum of 0 would leave the field with no range at
    // all.
    r.page.setModel(m, 1);
    EXPECT_EQ(end.spec.maximum, 1.0);
}

TEST(SamplePage, ARefreshRunsNoHandlersAndRepaintsOnlyWhatChanged)
{
    PageRig r;
    r.page.setModel(oneZone(), 1);
    auto changed = oneZone();
    changed->zones[0].zone.gain = 3.0f;
    changed->zones[0].zone.trigger = (int32_t) TriggerMode::oneShot;
    changed->zones[0].zone.reverse = true;
    changed->samples[0].normalise = true;
    // Cleared just before the refresh, so that anything in the list afterwards was caused by
    // setModel.
    r.host.clear();
    r.page.setModel(changed, 1);
    // Setting a control from the model must not call its change handler. Otherwise each refresh
    // would send an edit back to the host, and an undo would create new edits.
    EXPECT_TRUE(r.host.commands().isEmpty()) << r.host.commands().joinIntoString(", ");
    EXPECT_EQ(shown(r.field("gain")), "3.0 dB");
    EXPECT_EQ(r.segs("trigger").selected, 1);
    EXPECT_TRUE(r.button("reverse").lit);
    EXPECT_TRUE(r.button("normalize").lit);
}

// A drag still open when the page goes (the editor closing) still ends as one undo step.
TEST(SamplePage, ClosingDuringADragEndsTheCompoundEdit)
{
    // The host lives outside the inner block because its commands are read after the page is gone.
    FakeUiHost host;
    HelpRecorder help;
    {
        SamplePage page(host, help);
        page.setSize(1176, 240);
        page.setModel(oneZone(), 1);
        auto& gain = *page.fields.at("gain");
        gain.mouseDown(mouseEvent(gain, { 10.0f, 10.0f }, kLeft));
        // No mouse up follows, so the edit is still open when the block ends and only the page's
        // destruction can close it.
        gain.mouseDrag(mouseEvent(gain, { 10.0f, 0.0f }, kLeft));
        EXPECT_TRUE(page.editing);
    }
    EXPECT_EQ(host.commands().joinIntoString(", "), "beginCompoundEdit, setZone(1), endCompoundEdit");
}

// The sensitivity through the editor: drag steps between ticks re-slice once a tick with the latest
// value, the release sends what no tick applied, and the whole drag is one compound edit.
TEST(SamplePageInEditor, ASensitivityDragReslicesOnceATickInOneEdit)
{
    EditorRig rig;
    // The model and the selection are set before the editor opens, so it starts on this sample in
    // slice mode.
    rig.host.model = oneZone(PlayMode::slice);
    rig.host.selected = 1;
    rig.open();
    auto& page = rig.content().getSamplePage();
    auto& f = *page.sensitivityField;
    EXPECT_EQ(shown(f), "30 %");
    rig.host.clear();

    f.mouseDown(mouseEvent(f, { 10.0f, 10.0f }, kLeft));
    for (float x : { 20.0f, 30.0f, 40.0f })   // three steps inside one tick
        f.mouseDrag(mouseEvent(f, { x, 10.0f }, kLeft));
    // Stands for one timer tick. The three drag steps before it must have sent nothing by
    // themselves.
    rig.content().refreshNow();
    EXPECT_EQ(rig.host.count("autoSlice"), 1);
    rig.content().refreshNow();   // nothing new: nothing sent
    f.mouseDrag(mouseEvent(f, { 45.0f, 10.0f }, kLeft));
    // No tick ran after the last drag step, so the release has to send its value before it closes
    // the edit.
    f.mouseUp(mouseEvent(f, { 45.0f, 10.0f }, kLeft));
    // A pixel is worth 0.004: from 10 to 40 is 30 pixels, so 0.30 + 0.12 = 0.42, and at 45 it is
    // 0.30 + 0.14 = 0.44. The idle tick in between adds no entry.
    EXPECT_EQ(rig.host.commands().joinIntoString(", "),
              "beginCompoundEdit, autoSlice(100, 0.42), autoSlice(100, 0.44), endCompoundEdit");
    // a double click resets and re-slices at once, outside any compound edit
    rig.host.clear();
    f.mouseDoubleClick(mouseEvent(f, { 45.0f, 10.0f }, kLeft, 2));
    EXPECT_EQ(rig.host.commands().joinIntoString(", "), "autoSlice(100, 0.5)");
    f.mouseDown(mouseEvent(f, { 10.0f, 10.0f }, kLeft));
    // From the reset value 0.5, a drag of 2.5 pixels adds 0.01, which gives the 51 % expected
    // below.
    f.mouseDrag(mouseEvent(f, { 12.5f, 10.0f }, kLeft));
    f.mouseUp(mouseEvent(f, { 12.5f, 10.0f }, kLeft));

    // an undo that brings back the old sensitivity of the same sample leaves the field alone
    auto undone = std::make_shared<InstrumentModel>(*rig.host.model);
    undone->samples[0].sliceSensitivity = 0.3f;
    rig.host.publish(undone);
    rig.content().refreshNow();
    EXPECT_EQ(shown(f), "51 %");
    // another sample shows its own
    auto other = std::make_shared<InstrumentModel>(*undone);
    other->samples[0].id = 101;
    // The zone has to follow the new sample id, or it would point to a sample that the model no
    // longer has. The changed id is what makes the field load the model's value again.
    other->zones[0].sample = 101;
    other->samples[0].sliceSensitivity = 0.8f;
    rig.host.publish(other);
    rig.content().refreshNow();
    EXPECT_EQ(shown(f), "80 %");
}

// Both layouts with real factory presets, through the real processor.
TEST(SamplePageInEditor, SnapshotsOfFactoryPresets)
{
    // Declared before the processor, so it is in place when the processor starts and outlives it.
    IsolatedFolders isolated { "mvx-sample-page" };
    Processor p;
    HelpRecorder help;
    struct Case
    {
        const char* preset;
        bool slice;
        const char* picture;
    };
    const Case cases[] = { { "Velvet Tines", false, "sample-page-classic" }, { "Boom Bap Slices", true, "sample-page-slice" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.preset);
        // Stays -1 if no factory preset has this name, and the assertion then stops the test
        // before loadPreset gets a bad index. The factory flag keeps out a user preset of the same
        // name.
        int index = -1;
        for (int i = 0; i < p.getNumPresets(); ++i)
            if (p.getPreset(i).isFactory && p.getPreset(i).name == c.preset)
                index = i;
        ASSERT_GE(index, 0);
        p.loadPreset(index);
        // The processor itself is the page's host here. The page is built after the preset is
        // loaded and is then given the model and the selection by hand.
        SamplePage page(p, help);
        page.setSize(1176, 240);
        page.setModel(p.getModel(), p.getSelectedZone());
        // Stops here on the wrong layout, because each later check depends on it.
        ASSERT_EQ(page.sliceMode, c.slice);
        const auto image = snapshotOn(page, col::background, c.picture);
        // the waveform has drawn its sample, the browse button is gone
        int lit = 0;
        for (int x = 20; x < 1160; x += 2)
            for (int y = 30; y < 150; ++y)
                lit += near(image.getPixelAt(x, y), col::sample, 60);
        // The scan takes 570 columns of 120 pixels, so 400 hits need a drawn shape and not a few
        // stray pixels.
        EXPECT_GT(lit, 400);
        EXPECT_FALSE(page.buttons.at("browse")->isVisible());
        EXPECT_EQ(page.fields.at("sensitivity")->isVisible(), c.slice);
        EXPECT_EQ(page.fields.at("fadeIn")->isVisible(), !c.slice);
        // the slice count is written in the sample colour only in the slice layout
        int text = 0;
        // In the classic layout this area lies inside the fadeOut field, which spans 386 to 504,
        // so no text in the sample colour may appear there.
        const juce::Rectangle<int> count(408, 198, 84, 28);
        for (int y = count.getY(); y < count.getBottom(); ++y)
            for (int x = count.getX(); x < count.getRight(); ++x)
                text += near(image.getPixelAt(x, y), col::sample, 40);
        EXPECT_EQ(text > 0, c.slice);
    }
}

// In the editor "BROWSE FILES..." replaces the instrument and "LOCATE..." asks for a folder to search.
TEST(SamplePageInEditor, BrowseAndLocateOpenTheChoosers)
{
    EditorRig rig;
    rig.open();
    auto& page = rig.content().getSamplePage();
    ASSERT_TRUE(page.buttons.at("browse")->isVisible());
    rig.host.clear();
    page.buttons.at("browse")->onClick();
    ASSERT_EQ(rig.choosers.size(), 1u);
    // Plays the part of the user choosing a file. Nothing is loaded before this callback runs.
    rig.choosers[0].done({ "/samples/new.wav" });
    EXPECT_EQ(rig.host.commands(), juce::StringArray({ "loadFiles([/samples/new.wav], 0, 0, -1)" }));

    rig.host.clear();
    page.buttons.at("locate")->onClick();
    // Clearing the host empties only its commands. The list of choosers keeps the first one, so
    // the folder chooser is entry 1.
    ASSERT_EQ(rig.choosers.size(), 2u);
    EXPECT_EQ(rig.choosers[1].request.title, "Folder with the missing samples");
    rig.choosers[1].done({ "/samples" });
    EXPECT_EQ(rig.host.commands(), juce::StringArray({ "locateMissing(/samples)" }));
}
