#include "engine/VoiceFilter.h"
#include "support/FakeUiHost.h"
#include "support/MenuItems.h"
#include "support/Pixels.h"
#include "support/Snapshot.h"
#include "ui/SoundViews.h"
#include "ui/Widgets/WidgetFixture.h"
#include <complex>

using namespace mvx;
using namespace mvx::ui;
using namespace mvx::test;
using mvx::dsp::VoiceFilter;

namespace
{
class SoundViews : public WidgetTest
{
protected:
    juce::StringArray compoundCalls() const
    {
        juce::StringArray out;
        for (auto& c : fake.commands())
            if (c.contains("CompoundEdit"))
                out.add(c);
        return out;
    }
    void press(juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods = kLeft) { c.mouseDown(mouseEvent(c, at, mods)); }
    void drag(juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods = kLeft) { c.mouseDrag(mouseEvent(c, at, mods)); }
    void release(juce::Component& c, juce::Point<float> at) { c.mouseUp(mouseEvent(c, at, kLeft)); }

    FakeUiHost fake;
};

constexpr double kRate = 48000.0;

// The engine's own voice filter, measured by running quiet white noise through it: the cross spectrum
// over the input's power at each frequency, averaged over Hann-windowed segments.
std::vector<double> measuredDb(int type, float cutoff, float reso, const std::vector<double>& freqs)
{
    VoiceFilter filter;
    filter.noteStart();
    VoiceFilter::ControlInput in;
    in.filtType = (float) type;
    in.logCutoff = std::log2(cutoff);
    in.resonance = reso;
    in.velocityNorm = 0.5f;

    constexpr int kSegment = 8192, kSegments = 24;
    juce::Random random(1234);
    std::vector<float> x((size_t) kSegment * (kSegments + 1));
    for (auto& v : x)
        v = (random.nextFloat() * 2.0f - 1.0f) * 0.02f;   // quiet, so the ladder's clipper stays linear
    auto y = x;
    for (size_t i = 0; i < y.size(); i += 8)   // one control step per 8-sample tick, as the voice runs it
    {
        filter.control(in, 8, (i / 8) % 4 == 0, false, kRate);
        filter.process(y.data() + i, nullptr, 8, false, i == 0);
    }

    std::vector<double> out;
    for (double f : freqs)
    {
        std::complex<double> cross = 0.0;
        double power = 0.0;
        const double w = juce::MathConstants<double>::twoPi * f / kRate;
        for (int s = 1; s <= kSegments; ++s)   // segment 0 lets the filter settle
        {
            std::complex<double> X = 0.0, Y = 0.0;
            for (int n = 0; n < kSegment; ++n)
            {
                const size_t i = (size_t) (s * kSegment + n);
                const auto e = std::polar(0.5 - 0.5 * std::cos(juce::MathConstants<double>::twoPi * n / kSegment), -w * (double) i);
                X += (double) x[i] * e;
                Y += (double) y[i] * e;
            }
            cross += Y * std::conj(X);
            power += std::norm(X);
        }
        out.push_back(20.0 * std::log10(std::abs(cross) / power));
    }
    return out;
}

double onPlot(double db) { return std::clamp(db, -36.0, 18.0); }
} // namespace

// ---- MultiEdit -----------------------------------------------------------------------------------

TEST_F(SoundViews, MultiEditWithoutARealChangeOpensNothing)
{
    auto& cutoff = log("filtCutoff");
    {
        MultiEdit edit(tree(), fake);
        edit.set("filtCutoff", value("filtCutoff"));
        edit.set("filtCutoff", value("filtCutoff") * (1.0f + 1e-9f));
        edit.set("noSuchParameter", 3.0f);
        EXPECT_FALSE(edit.open);
        EXPECT_TRUE(edit.params.empty());
        edit.finish();
    }
    EXPECT_TRUE(fake.commands().isEmpty());
    EXPECT_EQ(cutoff.begins + cutoff.changes, 0);
}

TEST_F(SoundViews, MultiEditIsOneCompoundEditWithOneGesturePerParameter)
{
    automate("filtCutoff", 1000.0f);
    automate("filtReso", 0.2f);
    auto& cutoff = log("filtCutoff");
    auto& reso = log("filtReso");
    const auto steps = undoSteps();
    {
        MultiEdit edit(tree(), p);   // the real processor's history
        edit.set("filtCutoff", 2000.0f);
        edit.set("filtReso", 0.5f);
        edit.set("filtCutoff", 3000.0f);
        EXPECT_EQ(edit.params.size(), 2u);
        EXPECT_EQ(cutoff.begins, 1);
        EXPECT_EQ(reso.begins, 1);
        EXPECT_EQ(cutoff.ends, 0);
        edit.finish();
        EXPECT_EQ(cutoff.ends, 1);
        EXPECT_EQ(reso.ends, 1);
        edit.finish();   // a second finish does nothing
    }
    EXPECT_EQ(undoSteps(), steps + 1);
    EXPECT_NEAR(value("filtCutoff"), 3000.0f, 1.0f);
    EXPECT_NEAR(value("filtReso"), 0.5f, 1e-5f);
}

TEST_F(SoundViews, MultiEditClosedFromOutsideOrDestroyedEndsItsEdit)
{
    automate("filtReso", 0.2f);
    auto& reso = log("filtReso");
    auto edit = std::make_unique<MultiEdit>(tree(), fake);
    edit->set("filtReso", 0.3f);
    // undo, redo and A/B close every open edit of the editor first
    juce::Component anywhere;
    OpenEdits::closeWithin(&anywhere);
    EXPECT_EQ(compoundCalls(), juce::StringArray({ "beginCompoundEdit", "endCompoundEdit" }));
    EXPECT_EQ(reso.ends, 1);
    // a drag that goes on after the undo opens a new edit; destroying it mid-drag still ends it
    edit->set("filtReso", 0.4f);
    edit.reset();
    EXPECT_EQ(compoundCalls().size(), 4);
    EXPECT_EQ(compoundCalls()[3], "endCompoundEdit");
    EXPECT_EQ(reso.begins, 2);
    EXPECT_EQ(reso.ends, 2);
}

// ---- FilterCurve ---------------------------------------------------------------------------------

TEST_F(SoundViews, FilterMagnitudesFollowTheEngineDesigns)
{
    struct Case
    {
        const char* name;
        int type;
        double reso, ratio, db;   // ratio: frequency over cutoff
    };
    const Case cases[] = {
        { "LP 12 Butterworth at the cutoff", 1, 0.0, 1.0, -3.01 },
        { "LP 12 two octaves up", 1, 0.0, 4.0, -24.1 },
        { "LP 12 peak at resonance 1", 1, 1.0, 1.0, 27.44 },
        { "LP 24 Butterworth at the cutoff", 2, 0.0, 1.0, -3.01 },
        { "LP 24 one octave up", 2, 0.0, 2.0, -24.1 },
        { "HP 12 mirrors LP 12", 3, 0.0, 0.25, -24.1 },
        { "HP 24 at the cutoff", 4, 0.0, 1.0, -3.01 },
        { "HP 24 pass band", 4, 0.0, 100.0, 0.0 },
        { "BP 12 unity at the cutoff", 5, 0.7, 1.0, 0.0 },
        { "BP 12 narrows with resonance", 5, 1.0, 0.5, -31.0 },
        { "Notch pass band", 6, 0.1, 0.01, 0.0 },
        { "Ladder at resonance 0: four poles, -12 dB at the cutoff", 7, 0.0, 1.0, -12.04 },
        { "Ladder's pass band loses level with resonance", 7, 0.5, 0.001, 20.0 * std::log10(1.5 / 3.0) },
        { "Unknown type passes everything", 9, 0.5, 1.0, 0.0 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(FilterCurve::levelDb(c.type, 1000.0, c.reso, 1000.0 * c.ratio), c.db, 0.05);
    }
    EXPECT_EQ(FilterCurve::levelDb(6, 1000.0, 0.1, 1000.0), -80.0);   // the notch's zero, floored
    // a cutoff outside the range is drawn as if clamped
    EXPECT_EQ(FilterCurve::levelDb(1, 5.0, 0.2, 40.0), FilterCurve::levelDb(1, 20.0, 0.2, 40.0));
    EXPECT_EQ(FilterCurve::levelDb(1, 30000.0, 0.2, 15000.0), FilterCurve::levelDb(1, 20000.0, 0.2, 15000.0));
    // a self-oscillating ladder rings at its cutoff: off the top of the plot
    EXPECT_GT(FilterCurve::levelDb(7, 1000.0, 1.0, 1000.0), 18.0);
}

TEST_F(SoundViews, TheDrawnCurveAgreesWithTheVoiceFilter)
{
    const std::vector<double> ratios = { 0.1, 0.35, 0.7, 0.9, 1.0, 1.12, 1.5, 3.0, 8.0 };
    std::vector<double> freqs;
    for (double r : ratios)
        freqs.push_back(1000.0 * r);
    for (int type = 1; type <= 7; ++type)
        // the ladder above about 0.92 oscillates by itself: no linear response to compare
        for (float reso : { 0.0f, 0.1f, 0.5f, type == 7 ? 0.9f : 1.0f })
        {
            SCOPED_TRACE(juce::String("type ") + juce::String(type) + " resonance " + juce::String(reso));
            const auto measured = measuredDb(type, 1000.0f, reso, freqs);
            for (size_t i = 0; i < freqs.size(); ++i)
            {
                const double drawn = onPlot(FilterCurve::levelDb(type, 1000.0, reso, freqs[i]));
                // a notch deeper than the measurement resolves: both at the bottom of the plot
                if (drawn == -36.0)
                    EXPECT_LT(measured[i], -30.0) << freqs[i] << " Hz";
                else
                    EXPECT_NEAR(drawn, onPlot(measured[i]), 1.5) << freqs[i] << " Hz";
            }
        }
}

TEST_F(SoundViews, FilterCurveDrawsTheResponseOrFilterOff)
{
    automate("filtType", 1.0f);   // LP 12
    automate("filtCutoff", 1000.0f);
    automate("filtReso", 0.0f);
    FilterCurve curve(tree(), fake, help);
    curve.setSize(190, 100);
    curve.refresh();
    auto image = snapshotOn(curve, col::background, "filter-curve-lp12");
    // the 0 dB line a third of the way down; left of the cutoff the curve lies on it, the marker at the cutoff
    EXPECT_EQ(curve.yOf(0.0), 8.0f + 84.0f / 3.0f);
    const int x100 = (int) curve.xOf(100.0), xc = (int) std::lround(curve.xOf(1000.0));
    const int y0 = (int) curve.yOf(0.0);
    float curveRed = 0.0f;
    for (int y = y0 - 2; y <= y0 + 2; ++y)
        curveRed = std::max(curveRed, (float) image.getPixelAt(x100 + 8, y).getRed());
    EXPECT_GT(curveRed, 200.0f);
    const int ym = (int) std::lround(curve.yOf(FilterCurve::levelDb(1, 1000.0, 0.0, 1000.0)));
    EXPECT_TRUE(near(image.getPixelAt(xc, ym), col::panelDeep, 6));   // the marker's hollow centre
    EXPECT_GT(image.getPixelAt((int) (curve.xOf(1000.0) + 5.0f), ym).getBrightness(), 0.7f);   // its light ring
    EXPECT_LT(image.getPixelAt(176, 80).getRed(), 60);                 // high frequencies are cut: nothing up there

    automate("filtType", 0.0f);
    curve.refresh();
    image = snapshotOn(curve, col::background, "filter-curve-off");
    EXPECT_GT(brightPixels(image, { 60, 45, 70, 12 }, 0.45f), 10);   // "FILTER OFF" in the middle
    for (int x = 10; x < 180; x += 4)
        EXPECT_LT(image.getPixelAt(x, y0 - 6).getRed(), 60) << x;   // no curve and no fill
    // the 100 Hz grid line, a little lighter than the plot
    const auto grid = std::max(image.getPixelAt(x100, 20).getBrightness(), image.getPixelAt(x100 + 1, 20).getBrightness());
    EXPECT_GT(grid, col::panelDeep.getBrightness() + 0.02f);
    EXPECT_LT(grid, col::border.getBrightness() + 0.01f);
}

TEST_F(SoundViews, FilterCurveRefreshRepaintsOnlyOnAChange)
{
    FilterCurve curve(tree(), fake, help);
    curve.refresh();
    const float type = curve.filterType;
    EXPECT_EQ(curve.cutoff, value("filtCutoff"));
    automate("filtDrive", 6.0f);   // stored, though it does not change the drawing
    curve.refresh();
    EXPECT_EQ(curve.drive, 6.0f);
    EXPECT_EQ(curve.filterType, type);
}

TEST_F(SoundViews, FilterDragMovesCutoffAndResonanceInOneStep)
{
    struct Case
    {
        const char* name;
        juce::ModifierKeys mods;
        float dx, dy, cutoff, reso;
    };
    // width 190: 178 px are three decades; height 100: 150 px are the whole resonance range
    const Case cases[] = {
        { "right and up", kLeft, 17.8f, -15.0f, 1000.0f * std::pow(1000.0f, 0.1f), 0.3f },
        { "with Shift 0.15 as far", kLeftShift, 17.8f, -15.0f, 1000.0f * std::pow(1000.0f, 0.015f), 0.215f },
        { "left and down", kLeft, -35.6f, 30.0f, 1000.0f * std::pow(1000.0f, -0.2f), 0.0f },
        { "past 20 kHz", kLeft, 400.0f, 0.0f, 20000.0f, 0.2f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        automate("filtCutoff", 1000.0f);
        automate("filtReso", 0.2f);
        FilterCurve curve(tree(), p, help);
        curve.setSize(190, 100);
        const auto steps = undoSteps();
        press(curve, { 50, 50 });
        drag(curve, { 50 + c.dx / 2, 50 + c.dy / 2 }, c.mods);   // two events, one step
        drag(curve, { 50 + c.dx, 50 + c.dy }, c.mods);
        release(curve, { 50 + c.dx, 50 + c.dy });
        EXPECT_NEAR(value("filtCutoff"), c.cutoff, c.cutoff * 2e-3f);
        EXPECT_NEAR(value("filtReso"), c.reso, 2e-4f);
        EXPECT_EQ(undoSteps(), steps + 1);
    }

    // at 20 kHz further drags to the right change nothing and open nothing
    FilterCurve curve(tree(), fake, help);
    curve.setSize(190, 100);
    press(curve, { 50, 50 });
    drag(curve, { 150, 50 });
    release(curve, { 150, 50 });
    EXPECT_TRUE(compoundCalls().isEmpty());
}

TEST_F(SoundViews, FilterDoubleClickResetsBothInOneStep)
{
    automate("filtCutoff", 500.0f);
    automate("filtReso", 0.8f);
    FilterCurve curve(tree(), p, help);
    curve.setSize(190, 100);
    const auto steps = undoSteps();
    press(curve, { 40, 40 });
    curve.mouseDoubleClick(mouseEvent(curve, { 40, 40 }, kLeft, 2));
    release(curve, { 40, 40 });
    EXPECT_EQ(value("filtCutoff"), 20000.0f);
    EXPECT_NEAR(value("filtReso"), 0.1f, 1e-6f);
    EXPECT_EQ(undoSteps(), steps + 1);
    curve.mouseDoubleClick(mouseEvent(curve, { 40, 40 }, kLeft, 2));   // already at the defaults
    EXPECT_EQ(undoSteps(), steps + 1);
}

// ---- EnvelopeView --------------------------------------------------------------------------------

namespace
{
void fullScale(const std::function<void(const char*, float)>& set)
{
    for (const char* prefix : { "aenv", "fenv", "menv" })
    {
        const juce::String p(prefix);
        set((p + "Attack").toRawUTF8(), 10000.0f);
        set((p + "Decay").toRawUTF8(), 20000.0f);
        set((p + "Sustain").toRawUTF8(), 0.5f);
        set((p + "Release").toRawUTF8(), 20000.0f);
    }
    set("aenvHold", 5000.0f);
}
} // namespace

TEST_F(SoundViews, EnvelopeAtFullScaleSpansItsShareOfThePlot)
{
    fullScale([this](const char* id, float v) { automate(id, v); });
    EnvelopeView view(tree(), fake, help);
    view.setSize(210, 100);
    const float l = 194.0f;
    struct Case
    {
        int envelope;
        float end;
    };
    for (auto c : { Case { 0, 210.0f - 8.0f }, Case { 1, 8.0f + 0.94f * l }, Case { 2, 8.0f + 0.94f * l } })
    {
        SCOPED_TRACE(c.envelope);
        view.envelope = c.envelope;
        view.refresh(true);
        EXPECT_NEAR(view.pointPos(EnvelopeView::Point::release).x, c.end, 1e-3f);
        EXPECT_EQ(view.pointPos(EnvelopeView::Point::release).y, 90.0f);
        EXPECT_EQ(view.pointPos(EnvelopeView::Point::decay).y, 50.0f);   // half sustain, half way down
        if (c.envelope != 0)
        {
            EXPECT_EQ(view.pointPos(EnvelopeView::Point::hold), view.pointPos(EnvelopeView::Point::attack));
        }
    }
    EXPECT_EQ(view.hold, 0.0f);   // filter and mod have no hold
}

TEST_F(SoundViews, EnvelopeHoverNeedsAHandleCloserThan12Px)
{
    automate("aenvAttack", 100.0f);
    automate("aenvHold", 0.0f);   // attack and hold handles coincide
    EnvelopeView view(tree(), fake, help);
    view.setSize(210, 100);
    view.refresh(true);
    const auto a = view.pointPos(EnvelopeView::Point::attack);
    const auto r = view.pointPos(EnvelopeView::Point::release);
    struct Case
    {
        const char* name;
        juce::Point<float> at;
        EnvelopeView::Point expected;
    };
    const Case cases[] = {
        { "on the attack handle (tie with hold)", a, EnvelopeView::Point::attack },
        { "11.9 px below release", r.translated(0.0f, -11.9f), EnvelopeView::Point::release },
        { "exactly 12 px from release", r.translated(-12.0f, 0.0f), EnvelopeView::Point::none },
        { "far from all", { 4.0f, 96.0f }, EnvelopeView::Point::none },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        view.mouseMove(mouseEvent(view, c.at));
        EXPECT_EQ(view.hover, c.expected);
    }
    view.mouseMove(mouseEvent(view, a));
    view.mouseExit(mouseEvent(view, a));
    EXPECT_EQ(view.hover, EnvelopeView::Point::none);
    EXPECT_EQ(help.last(), "");
}

TEST_F(SoundViews, EnvelopeDragsStayUnderTheMouseWithinTheRanges)
{
    automate("aenvAttack", 100.0f);
    automate("aenvHold", 50.0f);
    automate("aenvDecay", 300.0f);
    automate("aenvSustain", 0.5f);
    automate("aenvRelease", 200.0f);
    EnvelopeView view(tree(), p, help);
    view.setSize(210, 100);
    view.refresh(true);
    auto& decay = log("aenvDecay");
    auto& sustain = log("aenvSustain");
    const auto steps = undoSteps();

    // the attack handle follows the mouse; dragging it to the start gives 0 ms
    press(view, view.pointPos(EnvelopeView::Point::attack));
    drag(view, { 30.0f, 10.0f });
    EXPECT_NEAR(view.pointPos(EnvelopeView::Point::attack).x, 30.0f, 0.05f);
    drag(view, { -20.0f, 10.0f });
    EXPECT_EQ(value("aenvAttack"), 0.0f);
    release(view, { -20.0f, 10.0f });

    // decay: above the plot sustain 1, below it 0; never below 1 ms
    const auto d = view.pointPos(EnvelopeView::Point::decay);
    press(view, d);
    EXPECT_EQ(view.dragging, EnvelopeView::Point::decay);
    drag(view, { d.x + 10.0f, -30.0f });
    EXPECT_EQ(value("aenvSustain"), 1.0f);
    drag(view, { 0.0f, 140.0f });
    EXPECT_EQ(value("aenvSustain"), 0.0f);
    EXPECT_EQ(value("aenvDecay"), 1.0f);
    release(view, { 0.0f, 140.0f });
    EXPECT_EQ(view.dragging, EnvelopeView::Point::none);

    EXPECT_EQ(undoSteps(), steps + 2);   // one a drag
    EXPECT_EQ(decay.begins, 1);
    EXPECT_EQ(sustain.begins, 1);
    EXPECT_EQ(sustain.ends, 1);

    // release to the far right: 20000 ms
    press(view, view.pointPos(EnvelopeView::Point::release));
    drag(view, { 400.0f, 90.0f });
    release(view, { 400.0f, 90.0f });
    EXPECT_EQ(value("aenvRelease"), 20000.0f);
    // a press away from every handle drags nothing
    press(view, { 4.0f, 96.0f });
    drag(view, { 100.0f, 50.0f });
    release(view, { 100.0f, 50.0f });
    EXPECT_EQ(undoSteps(), steps + 3);
}

TEST_F(SoundViews, EnvelopeSnapshotShowsCurveHandlesAndSustain)
{
    automate("aenvAttack", 200.0f);
    automate("aenvSustain", 0.6f);
    EnvelopeView view(tree(), fake, help);
    view.setSize(210, 100);
    view.refresh(true);
    view.hover = EnvelopeView::Point::decay;
    const auto image = snapshotOn(view, col::background, "envelope-amp");
    const auto a = view.pointPos(EnvelopeView::Point::attack), d = view.pointPos(EnvelopeView::Point::decay);
    EXPECT_TRUE(near(image.getPixelAt((int) a.x, (int) a.y), col::panelDeep, 8));     // a handle's dark centre
    EXPECT_TRUE(near(image.getPixelAt((int) std::lround(a.x + 4.5f), (int) a.y), col::env, 40));   // its ring in env
    EXPECT_GT(image.getPixelAt((int) std::lround(d.x + 6.0f), (int) d.y).getBrightness(), 0.75f);  // hovered: text ring
    const float s = view.noteOffX();
    EXPECT_GT(brightPixels(image, { (int) s - 64, (int) d.y - 15, 60, 12 }, 0.35f), 5);   // "SUSTAIN" above the level
    // the sustain segment is a flat line in env at the sustain level
    EXPECT_TRUE(near(image.getPixelAt((int) ((d.x + s) / 2), (int) std::lround(d.y)), col::env, 60));
}

// ---- LfoView -------------------------------------------------------------------------------------

TEST_F(SoundViews, LfoPreviewIsTheSameOnEveryPaintAndDiffersBetweenLfos)
{
    LfoView one(tree(), help, 1), two(tree(), help, 2);
    for (int shape : { 4, 5 })
    {
        SCOPED_TRACE(shape);
        EXPECT_EQ(one.previewValues(shape, 96), one.previewValues(shape, 96));
        EXPECT_NE(one.previewValues(shape, 96), two.previewValues(shape, 96));
    }
    // seeds 10 and 17: the first sample-and-hold step is the generator's first draw
    EXPECT_EQ(one.previewValues(4, 96)[0], juce::Random(10).nextFloat() * 2.0f - 1.0f);
    EXPECT_EQ(two.previewValues(4, 96)[0], juce::Random(17).nextFloat() * 2.0f - 1.0f);
    // S&H holds for N div 8 points; drift starts 6 % of the way to its first target
    const auto sh = one.previewValues(4, 96);
    EXPECT_EQ(sh[11], sh[0]);
    EXPECT_NE(sh[12], sh[0]);
    EXPECT_FLOAT_EQ(one.previewValues(5, 96)[0], 0.06f * sh[0]);

    automate("lfo1Shape", 4.0f);
    one.setSize(112, 100);
    const auto a = snapshotOn(one, col::background, "lfo-sh-1");
    const auto b = snapshotOn(one, col::background, "lfo-sh-2");
    for (int x = 0; x < 112; x += 3)
        for (int y = 0; y < 100; y += 3)
            ASSERT_EQ(a.getPixelAt(x, y), b.getPixelAt(x, y)) << x << "," << y;
}

TEST_F(SoundViews, LfoPreviewDrawsShapeNameTwoCyclesAndFade)
{
    automate("lfo1Shape", 3.0f);   // square
    automate("lfo1Fade", 0.0f);
    LfoView view(tree(), help, 1);
    view.setSize(112, 100);
    view.refresh();
    auto image = snapshotOn(view, col::background, "lfo-square");
    // ph 70, centre at 57: the square sits at 57 -/+ 30.8 from the first point on
    const auto modAt = [&](int x, int y) { return near(image.getPixelAt(x, y), col::mod, 60); };
    EXPECT_TRUE(modAt(12, 26));
    EXPECT_TRUE(modAt(40, 87));
    EXPECT_TRUE(modAt(60, 26));
    EXPECT_GT(brightPixels(image, { 8, 4, 50, 14 }, 0.7f), 10);   // "SQUARE"

    automate("lfo1Fade", 5000.0f);   // the ramp covers 0.9 of the width
    view.refresh();
    EXPECT_EQ(view.fade, 5000.0f);
    image = snapshotOn(view, col::background, "lfo-square-fade");
    EXPECT_FALSE(modAt(12, 26));
    EXPECT_TRUE(modAt(102, 87));
}

TEST_F(SoundViews, LfoRefreshFollowsFadeAndTheRateOrDivision)
{
    automate("lfo2Sync", 0.0f);
    automate("lfo2Rate", 3.0f);
    LfoView view(tree(), help, 2);
    EXPECT_EQ(view.rateKey, -1.0f);
    view.refresh();
    EXPECT_NEAR(view.rateKey, 3.0f, 1e-4f);
    automate("lfo2Sync", 1.0f);
    automate("lfo2Div", 5.0f);
    view.refresh();
    EXPECT_EQ(view.rateKey, -6.0f);
}

TEST_F(SoundViews, LfoShapeMenuTicksTheShapeAndOnlyAChangeIsSent)
{
    automate("lfo1Shape", 2.0f);
    LfoView view(tree(), help, 1);
    EXPECT_EQ(itemLines(view.shapeMenu()),
              juce::StringArray({ "1 Sine", "2 Triangle", "3 Saw [ticked]", "4 Square", "5 S&H", "6 Drift" }));
    auto& shape = log("lfo1Shape");
    view.shapeChosen(3);   // the ticked one
    view.shapeChosen(0);   // dismissed
    EXPECT_EQ(shape.begins + shape.changes, 0);
    view.shapeChosen(6);
    EXPECT_EQ(value("lfo1Shape"), 5.0f);
    EXPECT_EQ(shape.begins, 1);
    EXPECT_EQ(shape.ends, 1);
    // inside an open wheel gesture the choice joins it
    view.mouseWheelMove(mouseEvent(view), wheel(-1.0f));
    view.shapeChosen(1);
    EXPECT_EQ(value("lfo1Shape"), 0.0f);
    EXPECT_EQ(shape.begins, 2);
    EXPECT_EQ(shape.ends, 1);
}
