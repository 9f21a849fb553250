#include "factory/Presets.h"
#include "processor/PluginProcessor.h"
#include "support/EditorRig.h"
#include "support/HelpRecorder.h"
#include "support/MouseEvents.h"
#include "support/Pixels.h"
#include "support/RepaintLog.h"
#include "support/ScopedEnv.h"
#include "support/Snapshot.h"
#include "ui/KeyboardView.h"
#include "ui/Look.h"
#include "ui/MapView.h"
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::ui;
using test::near;
using test::over;

namespace
{
juce::MouseWheelDetails wheel(float dy, float dx = 0.0f)
{
    juce::MouseWheelDetails d {};
    d.deltaX = dx;
    d.deltaY = dy;
    return d;
}

KeySet keys(std::initializer_list<int> list)
{
    KeySet s;
    for (int k : list)
        (k < 64 ? s.low : s.high) |= 1ull << (k & 63);
    return s;
}


// The keyboard at its size in the editor: white keys 22.56 px wide, 54 px high.
class KeyboardTest : public ::testing::Test
{
protected:
    void SetUp() override { view.setSize(1176, 64); }

    juce::Point<float> on(int key, float down = 0.5f) const
    {
        const auto r = view.keyRect(key);
        return { r.getCentreX(), r.getY() + down * r.getHeight() };
    }
    void press(juce::Point<float> p) { view.mouseDown(test::mouseEvent(view, p, test::kLeft, 1, p)); }
    void dragTo(juce::Point<float> p) { view.mouseDrag(test::mouseEvent(view, p, test::kLeft)); }
    void release() { view.mouseUp(test::mouseEvent(view, {}, {})); }
    // a key's rectangle grown by 1 px, integral outwards, within the view
    juce::Rectangle<int> around(int key) const
    {
        return view.keyRect(key).expanded(1.0f).getSmallestIntegerContainer().getIntersection(view.getLocalBounds());
    }
    juce::String noteOn(int key, float y) const
    {
        return "uiNoteOn(" + juce::String(key) + ", " + juce::String(view.velocityAt(key, y)) + ")";
    }

    test::FakeUiHost host;
    test::HelpRecorder help;
    KeyboardView view { host, help };
};
} // namespace

TEST_F(KeyboardTest, KeyGeometryAndKeyAtWithBlackKeysFirst)
{
    EXPECT_EQ(view.keyRect(24), juce::Rectangle<float>(24.0f, 10.0f, 22.56f, 54.0f));
    // C#0 straddles the line between C0 and D0
    const auto black = view.keyRect(25);
    EXPECT_FLOAT_EQ(black.getCentreX(), 24.0f + 22.56f);
    EXPECT_FLOAT_EQ(black.getWidth(), 0.62f * 22.56f);
    EXPECT_FLOAT_EQ(black.getHeight(), 0.6f * 54.0f);
    EXPECT_TRUE(view.keyRect(23).isEmpty());
    EXPECT_TRUE(view.keyRect(24 + 85).isEmpty());

    struct Case
    {
        juce::Point<float> point;
        int key;
    };
    const float c0Right = 24.0f + 22.56f;
    const Case cases[] = {
        { { c0Right - 2.0f, 20.0f }, 25 },   // upper part of C0 under C#0
        { { c0Right - 2.0f, 50.0f }, 24 },   // lower part of C0
        { { 30.0f, 20.0f }, 24 },            // upper part of C0 left of the black key
        { { c0Right + 2.0f, 20.0f }, 25 },   // upper part of D0
        { { 10.0f, 30.0f }, -1 },            // the button margin
        { { 100.0f, 5.0f }, -1 },            // the range strip
        { { 100.0f, 64.0f }, -1 },           // below the keys
        { { 24.0f + 50.0f * 22.56f, 30.0f }, -1 },
        { { 24.0f + 50.0f * 22.56f - 1.0f, 50.0f }, 108 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(view.keyAt(c.point), c.key) << c.point.toString();

    // from the highest start the last key shown is 120
    view.lowestKey = 36;
    EXPECT_EQ(view.keyAt({ 24.0f + 50.0f * 22.56f - 1.0f, 50.0f }), 120);
    EXPECT_FALSE(view.keyRect(120).isEmpty());
    EXPECT_TRUE(view.keyRect(121).isEmpty());
}

TEST_F(KeyboardTest, LowerOnTheKeyPlaysLouder)
{
    struct Case
    {
        int key;
        float y;
        float velocity;
    };
    const float blackBottom = 10.0f + 0.6f * 54.0f;
    const Case cases[] = {
        { 60, 10.0f, 0.08f },  { 60, 64.0f, 1.0f }, { 60, 37.0f, 0.08f + 0.92f * 0.5f },
        { 61, blackBottom, 1.0f },                  // a black key reaches full velocity at its own bottom
        { 61, 60.0f, 1.0f },   { 60, 0.0f, 0.08f }, // clamped
        { 10, 30.0f, 0.8f },                        // a key that is not shown
    };
    for (const auto& c : cases)
        EXPECT_NEAR(view.velocityAt(c.key, c.y), c.velocity, 1e-5) << c.key << " at " << c.y;

    press({ on(36).x, 10.5f });   // the top of a white key: softest
    EXPECT_EQ(host.commands(), juce::StringArray({ noteOn(36, 10.5f) }));
    EXPECT_NEAR(view.velocityAt(view.heldKey, 10.5f), 0.08f + 0.92f * 0.5f / 54.0f, 1e-5);
    release();
}

TEST_F(KeyboardTest, GlissandoReleasesEachNoteBeforeTheNext)
{
    press(on(48, 0.8f));
    dragTo(on(48, 0.2f));            // the same key: nothing
    dragTo(on(50, 0.7f));
    dragTo({ 300.0f, 4.0f });        // off the keys: the note goes on
    dragTo({ -40.0f, 30.0f });       // outside the view too
    dragTo(on(51, 0.3f));
    release();
    release();                       // nothing held any more

    const juce::StringArray expected { noteOn(48, on(48, 0.8f).y), "uiNoteOff(48)", noteOn(50, on(50, 0.7f).y),
                                       "uiNoteOff(50)", noteOn(51, on(51, 0.3f).y), "uiNoteOff(51)" };
    EXPECT_EQ(host.commands(), expected);
    EXPECT_EQ(view.heldKey, -1);

    // every button plays; a press outside the keys plays nothing
    host.clear();
    view.mouseDown(test::mouseEvent(view, on(52), test::kRight));
    view.mouseDown(test::mouseEvent(view, { 10.0f, 30.0f }, test::kLeft));   // in the margin: the held note stays
    EXPECT_EQ(host.commands(), juce::StringArray({ noteOn(52, on(52).y) }));
    EXPECT_EQ(view.heldKey, 52);
    release();
}

TEST_F(KeyboardTest, ClosingWhileAKeyIsHeldReleasesIt)
{
    auto doomed = std::make_unique<KeyboardView>(host, help);
    doomed->setSize(1176, 64);
    doomed->mouseDown(test::mouseEvent(*doomed, on(60), test::kLeft));
    host.clear();
    doomed.reset();
    EXPECT_EQ(host.commands(), juce::StringArray({ "uiNoteOff(60)" }));
}

TEST_F(KeyboardTest, OctaveButtonsAndWheelStayWithinTheRange)
{
    EXPECT_EQ(view.lowestKey, 24);
    EXPECT_TRUE(view.octaveDown.isEnabled());
    EXPECT_TRUE(view.octaveUp.isEnabled());
    EXPECT_EQ(view.octaveDown.getBounds(), juce::Rectangle<int>(0, 10, 20, 54));
    EXPECT_EQ(view.octaveUp.getBounds(), juce::Rectangle<int>(1156, 10, 20, 54));

    struct Step
    {
        const char* what;
        std::function<void()> act;
        int lowest;
        bool downEnabled, upEnabled;
    };
    const Step steps[] = {
        { "up", [&] { view.octaveUp.onClick(); }, 36, true, false },
        { "up at the top", [&] { view.octaveUp.onClick(); }, 36, true, false },
        { "a wheel nudge", [&] { view.mouseWheelMove(test::mouseEvent(view), wheel(0.05f, -0.04f)); }, 36, true, false },
        { "wheel down", [&] { view.mouseWheelMove(test::mouseEvent(view), wheel(-3.0f)); }, 24, true, true },
        { "a swipe to the left moves up", [&] { view.mouseWheelMove(test::mouseEvent(view), wheel(0.1f, -0.5f)); }, 36,
          true, false },
        { "a swipe to the right moves down", [&] { view.mouseWheelMove(test::mouseEvent(view), wheel(0.0f, 0.5f)); },
          24, true, true },
        { "down", [&] { view.octaveDown.onClick(); }, 12, true, true },
        { "down to the bottom", [&] { view.octaveDown.onClick(); }, 0, false, true },
        { "wheel down at the bottom", [&] { view.mouseWheelMove(test::mouseEvent(view), wheel(-1.0f)); }, 0, false,
          true },
    };
    for (const auto& s : steps)
    {
        s.act();
        EXPECT_EQ(view.lowestKey, s.lowest) << s.what;
        EXPECT_EQ(view.octaveDown.isEnabled(), s.downEnabled) << s.what;
        EXPECT_EQ(view.octaveUp.isEnabled(), s.upEnabled) << s.what;
    }

    // a shift while a note is held leaves it playing; the release still ends it
    view.lowestKey = 24;
    press(on(60));
    view.mouseWheelMove(test::mouseEvent(view), wheel(1.0f));
    EXPECT_EQ(view.lowestKey, 36);
    EXPECT_EQ(host.count("uiNoteOff"), 0);
    release();
    EXPECT_EQ(host.commands().joinIntoString(" "), noteOn(60, 37.0f) + " uiNoteOff(60)");
}

TEST_F(KeyboardTest, OnlyChangedKeysRepaint)
{
    view.setVisible(true);
    auto& log = test::RepaintLog::on(view);
    view.setSoundingKeys(keys({ 60, 100 }));
    EXPECT_EQ(log.areas, std::vector<juce::Rectangle<int>>({ around(60), around(100) }));
    EXPECT_EQ(log.whole, 0);

    log.clear();
    view.setSoundingKeys(keys({ 60, 100 }));
    view.setSoundingKeys(keys({ 60, 100, 10, 127 }));   // keys not shown from 24
    EXPECT_TRUE((log.whole == 0 && log.areas.empty()));
    view.setSoundingKeys(keys({ 61, 100 }));
    EXPECT_EQ(log.areas, std::vector<juce::Rectangle<int>>({ around(60), around(61) }));

    // a press repaints its key; moving to another key, a release and a new model the whole view
    log.clear();
    press(on(24));
    EXPECT_EQ(log.areas, std::vector<juce::Rectangle<int>>({ around(24) }));
    EXPECT_EQ(log.whole, 0);
    dragTo(on(26));
    EXPECT_GE(log.whole, 1);
    log.clear();
    release();
    EXPECT_EQ(log.whole, 1);
    log.clear();
    view.setModel(nullptr, 0);
    EXPECT_EQ(log.whole, 1);
}

TEST_F(KeyboardTest, SnapshotWithZonesRootSoundingAndDropKeys)
{
    // two samples; the selected zone C2..B2 plays the second (orange), its root G2 follows the keys
    auto m = std::make_shared<InstrumentModel>();
    m->samples = { test::slotOf(100, "a", 480), test::slotOf(101, "b", 480) };
    auto low = test::zoneOf(1, 100, 36, 47), mid = test::zoneOf(2, 101, 48, 59);
    mid.zone.rootKey = 55;
    m->zones = { low, mid };
    view.setModel(m, 2);
    view.setSoundingKeys(keys({ 50, 51, 40, 52 }));
    view.dropKey = 52;
    const auto orange = zoneColour(1);
    const auto image = test::snapshotOn(view, col::background, "keyboard-classic", 2.0f);
    const auto pixel = [&](juce::Point<float> p) { return image.getPixelAt((int) (p.x * 2.0f), (int) (p.y * 2.0f)); };

    // the strip: every zone faintly, the selected one in its colour over them
    const auto stripOver = over(col::panelDeep, col::label.withAlpha((juce::uint8) 0x47));
    EXPECT_TRUE(near(pixel({ view.keyRect(40).getCentreX(), 4.0f }), stripOver, 4));
    EXPECT_TRUE(near(pixel({ view.keyRect(53).getCentreX(), 4.0f }), over(stripOver, orange.withAlpha((juce::uint8) 0xe6)), 4));
    EXPECT_TRUE(near(pixel({ view.keyRect(70).getCentreX(), 4.0f }), col::panelDeep, 4));
    // white keys: plain, inside a zone, tinted in the selected range, sounding, dropped on
    const juce::Colour inZone(0xffc4ccd8);
    EXPECT_TRUE(near(pixel(on(64, 0.8f)), juce::Colour(0xffd9dee6)));
    EXPECT_TRUE(near(pixel(on(38, 0.8f)), inZone));
    EXPECT_TRUE(near(pixel(on(53, 0.8f)), inZone.interpolatedWith(orange, 0.16f)));
    EXPECT_TRUE(near(pixel(on(50, 0.8f)), orange.brighter(0.2f)));
    EXPECT_TRUE(near(pixel(on(40, 0.8f)), orange.brighter(0.2f)));
    EXPECT_TRUE(near(pixel(on(52, 0.8f)), col::sample));   // the drop key over its sounding state
    // black keys: tinted in range, sounding in the accent itself
    EXPECT_TRUE(near(pixel(on(49, 0.5f)), juce::Colour(0xff1a1f28).interpolatedWith(orange, 0.35f)));
    EXPECT_TRUE(near(pixel(on(51, 0.5f)), orange));
    // the root marker on G2: a dark ring around a dot in the zone's colour, 22 px above the key's bottom
    const auto root = view.keyRect(55);
    EXPECT_TRUE(near(pixel({ root.getCentreX(), 64.0f - 22.0f }), orange));
    EXPECT_TRUE(near(pixel({ root.getCentreX() + 3.9f, 64.0f - 22.0f }), col::panelDeep, 12));
    // the C names are drawn darker than the key
    EXPECT_LT(test::brightPixels(image, juce::Rectangle<int>(view.keyRect(72).toNearestInt().withTrimmedTop(40)) * 2, 0.8f),
              test::brightPixels(image, juce::Rectangle<int>(view.keyRect(74).toNearestInt().withTrimmedTop(40)) * 2, 0.8f));
}

TEST_F(KeyboardTest, SnapshotOfSliceNumbers)
{
    auto m = std::make_shared<InstrumentModel>();
    auto slot = test::slotOf(100, "loop", 48000);
    slot.slices = { 0, 6000, 12000, 18000, 24000 };
    m->samples = { slot };
    m->zones = { test::zoneOf(1, 100, 0, 127) };
    m->mode = (int32_t) PlayMode::slice;
    m->sliceBaseKey = 48;
    view.setModel(m, 1);
    const auto image = test::snapshotOn(view, col::background, "keyboard-slices", 2.0f);
    const auto pixel = [&](juce::Point<float> p) { return image.getPixelAt((int) (p.x * 2.0f), (int) (p.y * 2.0f)); };

    // the strip shows the five slice keys, not the zone's range
    EXPECT_TRUE(near(pixel({ view.keyRect(50).getCentreX(), 4.0f }), over(col::panelDeep, col::sample.withAlpha((juce::uint8) 0xd9)), 4));
    EXPECT_TRUE(near(pixel({ view.keyRect(60).getCentreX(), 4.0f }), col::panelDeep, 4));
    // slice keys count as zone keys, tinted in col::sample
    EXPECT_TRUE(near(pixel(on(50, 0.9f)), juce::Colour(0xffc4ccd8).interpolatedWith(col::sample, 0.16f)));
    EXPECT_TRUE(near(pixel(on(53, 0.9f)), juce::Colour(0xffd9dee6)));
    // numbers: dark on the white slice keys, light on the black ones; no C name on the first slice key
    const auto numberArea = [&](int key, float from, float height) {
        const auto r = view.keyRect(key);
        // inside the key's edges and separator
        return juce::Rectangle<float>(r.getX() + 3.0f, 10.0f + r.getHeight() - from, r.getWidth() - 6.0f, height)
                   .toNearestInt()
               * 2;
    };
    EXPECT_GT(test::darkPixels(image, numberArea(50, 32.0f, 15.0f)), 5);
    EXPECT_GT(test::brightPixels(image, numberArea(49, 16.0f, 16.0f), 0.6f), 3);
    EXPECT_EQ(test::darkPixels(image, numberArea(48, 15.0f, 15.0f)), 0);
}

// Through the real processor and engine: after a glissando and the release every voice ends.
TEST(KeyboardOnProcessor, GlissandoLeavesNoStuckNote)
{
    test::IsolatedFolders isolated { "mvx-keyboard" };
    Processor p;
    p.prepareToPlay(48000.0, 512);
    int keysPreset = -1;
    for (int i = 0; i < factory::kNumPresets && keysPreset < 0; ++i)
        if (factory::makePreset(i).category == "Keys")
            keysPreset = i;
    ASSERT_GE(keysPreset, 0);
    p.loadPreset(keysPreset);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    const auto block = [&] {
        buffer.clear();
        p.processBlock(buffer, midi);
        return std::max(buffer.getMagnitude(0, 0, 512), buffer.getMagnitude(1, 0, 512));
    };
    block();

    test::HelpRecorder help;
    KeyboardView view(p, help);
    view.setSize(1176, 64);
    const auto centre = [&](int key) { return view.keyRect(key).getCentre(); };
    float loudest = 0.0f;
    view.mouseDown(test::mouseEvent(view, centre(60), test::kLeft));
    for (int key : { 60, 62, 64, 65, 67 })
    {
        view.mouseDrag(test::mouseEvent(view, centre(key), test::kLeft));
        for (int i = 0; i < 4; ++i)
            loudest = std::max(loudest, block());
        const auto es = p.getEngineStatus();
        const KeySet sounding { es.notesLow, es.notesHigh };
        EXPECT_TRUE(sounding.has(key)) << key;
    }
    view.mouseUp(test::mouseEvent(view, centre(67), {}));
    EXPECT_GT(loudest, 0.01f);

    const int tailBlocks = (int) ((p.getTailLengthSeconds() + 1.0) * 48000.0 / 512.0);
    for (int i = 0; i < tailBlocks && p.getEngineStatus().activeVoices > 0; ++i)
        block();
    const auto status = p.getEngineStatus();
    EXPECT_EQ(status.activeVoices, 0) << "a voice is stuck";
    EXPECT_EQ(status.notesLow | status.notesHigh, 0u);
    // and the effects' tail dies away
    float last = 1.0f;
    for (int i = 0; i < tailBlocks; ++i)
        last = block();
    EXPECT_LT(last, 1e-4f);
}

// The keys inside zones are worked out once a model: a new model (also one given to the same view
// again and again) tints the keys of its own zones.
TEST_F(KeyboardTest, TheZoneTintFollowsEachNewModel)
{
    const auto modelOver = [](int lo, int hi) {
        auto m = std::make_shared<InstrumentModel>();
        m->samples = { test::slotOf(100, "a", 480) };
        m->zones = { test::zoneOf(1, 100, lo, hi) };
        return m;
    };
    const juce::Colour plain(0xffd9dee6), inZone(0xffc4ccd8);
    const auto keyColour = [&](int key) {
        const auto image = test::snapshotOn(view, col::background, "keyboard-new-model");
        const auto p = on(key, 0.8f);
        return image.getPixelAt((int) p.x, (int) p.y);
    };
    view.setModel(modelOver(36, 47), 0);
    EXPECT_TRUE(near(keyColour(38), inZone));
    EXPECT_TRUE(near(keyColour(62), plain));
    view.setModel(modelOver(60, 71), 0);
    EXPECT_TRUE(near(keyColour(38), plain));
    EXPECT_TRUE(near(keyColour(62), inZone));
    view.setModel(nullptr, 0);
    EXPECT_TRUE(near(keyColour(62), plain));
}
