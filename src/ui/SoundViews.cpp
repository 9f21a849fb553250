/*
 * Draws three interactive plots of a synth voice's settings: a filter's frequency response, an
 * envelope with draggable points, and two cycles of an LFO. A refresh copies parameter values into
 * members and paint works from those copies, so a changed parameter shows up after the next
 * refresh. Drags on the filter and the envelope write parameters through edit, and the finish on
 * release closes the gesture. The envelope's drags invert the mapping its drawing uses, so the
 * scale constants on both sides have to agree. The LFO view has no drag: a click opens a shape
 * menu, and the choice arrives later in a callback.
 */
#include "ui/SoundViews.h"
#include "processor/model/Parameters.h"
#include "ui/Look.h"
#include "ui/Widgets/ParamHelp.h"
#include <cmath>
#include <complex>

namespace mvx::ui
{
namespace
{
// The frame every sound view draws first.
void drawViewFrame(juce::Graphics& g, const juce::Component& c)
{
    const float w = (float) c.getWidth(), h = (float) c.getHeight();
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 6.0f);
    g.setColour(col::border.withAlpha((juce::uint8) 0xcc));
    // The half-pixel inset centres the 1 px stroke on the outermost pixels; at 0 half of it would
    // fall outside the component and be cut off.
    g.drawRoundedRectangle(0.5f, 0.5f, w - 1.0f, h - 1.0f, 6.0f, 1.0f);
}

// A second-order section with damping k: 1 / |1 - n^2 + j k n| at n = f / fc.
double section(double n, double k)
{
    // At the cutoff n is 1 and d is 0, which leaves 1 / k, so k has to stay above 0. At k = 1.414
    // that gives 0.707, or about -3 dB.
    const double d = (1.0 - n * n) * (1.0 - n * n);
    return 1.0 / std::sqrt(d + (k * n) * (k * n));
}
} // namespace

// ---- FilterCurve ---------------------------------------------------------------------------------

FilterCurve::FilterCurve(juce::AudioProcessorValueTreeState& s, UiHost& host, HelpTarget& h)
    : Control(h, "Filter curve", "Drag sideways for cutoff and up or down for resonance; double-click resets both."), state(s),
      edit(s, host)
{
    accent = col::filter;
}

// The analog prototypes of the engine's voice filters, with the damping and level compensation the
// engine derives from the resonance, so the curve shows what is heard.
double FilterCurve::magnitude(int type, double fc, double r, double f)
{
    fc = std::clamp(fc, 20.0, 20000.0);
    // With r held to at most 1, the factor 1 - 0.97 r stays at 0.03 or more. The smallest k is
    // then about 0.042, a finite peak of about 23.6, or 27 dB.
    r = std::clamp(r, 0.0, 1.0);
    const double n = f / fc;
    const double k = (1.0 - 0.97 * r) * 1.4142135;   // one section; its resonance peak is 1 / k
    // four poles: two sections, Butterworth at resonance 0, the second one taking the resonance
    const double k1 = (1.0 - 0.35 * r) * 1.8477590, k2 = (1.0 - 0.97 * r) * 0.76536685;
    // The numerators turn the low-pass section into the other shapes: n^2 gives a high-pass that
    // levels off at 1 far above the cutoff, n^4 does so for two sections, and |1 - n^2| is a notch
    // that reaches exactly 0 at the cutoff.
    switch (type)
    {
        case 1: return section(n, k);
        case 2: return section(n, k1) * section(n, k2);
        case 3: return n * n * section(n, k);
        case 4: return n * n * n * n * section(n, k1) * section(n, k2);
        case 5: return k * n * section(n, k);   // unity at the cutoff
        case 6: return std::abs(1.0 - n * n) * section(n, k);
        case 7:
        {
            // four one-pole stages in a feedback loop; the level compensation lifts the pass band back
            const double j = std::max(r - 0.85, 0.0), feedback = 3.8 * r + (20.0 * j + 6.0) * j;
            // At r = 0.5 the feedback is 1.9 and the makeup 1.5 * 2.9 / 3 = 1.45. Far below the
            // cutoff d is 2.9, so the pass band sits at 0.5, where without makeup it would be at 1
            // / 2.9.
            const double makeup = (r + 1.0) * (feedback + 1.0) / (4.0 * r + 1.0);
            // past a loop gain of 4 the ladder rings at its cutoff: the peak leaves the top of the plot
            const double d = std::abs(std::pow(std::complex<double>(1.0, n), 4) + feedback) - std::max(feedback - 4.0, 0.0);
            // At n = 1 the fourth power is -4. With r = 1 the feedback is 5.15, so d is |1.15| -
            // 1.15 = 0 up to rounding; the test catches that and negative values, and the huge
            // result is clamped later by yOf.
            return d > 1e-9 ? makeup / d : 1e9;
        }
        default: return 1.0;
    }
}

double FilterCurve::levelDb(int type, double fc, double r, double f)
{
    // The floor of 0.0001 keeps log10 finite where the magnitude is 0, as at the centre of the
    // notch.
    return 20.0 * std::log10(std::max(magnitude(type, fc, r, f), 0.0001));
}

float FilterCurve::xOf(double f) const
{
    // The axis covers the three decades from 20 to 20000 Hz, so equal ratios take equal widths. In
    // a view 312 px wide the plot has 300 px, and 200 Hz, one decade up, lies at 6 + 100 = 106. f
    // has to be above 0.
    return 6.0f + plotWidth() * (float) (std::log(f / 20.0) / std::log(1000.0));
}

float FilterCurve::yOf(double db) const
{
    // The 54 dB from 18 at the top to -36 at the bottom share the height, which puts 0 dB a third
    // of the way down. Levels beyond either end are held at the edge, so curve and marker stay
    // inside the plot.
    return 8.0f + plotHeight() * (float) ((18.0 - std::clamp(db, -36.0, 18.0)) / 54.0);
}

void FilterCurve::refresh()
{
    const float t = param("filtType"), c = param("filtCutoff"), r = param("filtReso"), d = param("filtDrive");
    // Exact float comparison is enough here, because the members are plain copies of earlier reads
    // and not results of arithmetic.
    if (t == filterType && c == cutoff && r == resonance && d == drive)
        return;
    filterType = t;
    cutoff = c;
    resonance = r;
    drive = d;
    repaint();
}

void FilterCurve::mouseDown(const juce::MouseEvent& e)
{
    lastMouse = e.position;
    // The drag starts from the live parameters, not from the members, which may be older than the
    // last refresh. It then runs on in these two copies, so any rounding of a stored parameter
    // does not add up from event to event.
    dragCutoff = param("filtCutoff");
    dragResonance = param("filtReso");
}

void FilterCurve::mouseDrag(const juce::MouseEvent& e)
{
    // The factor applies to the movement since the last event, so pressing or releasing Shift in
    // mid-drag changes the speed without making the value jump.
    const float k = e.mods.isShiftDown() ? 0.15f : 1.0f;
    const float dx = e.position.x - lastMouse.x, dy = lastMouse.y - e.position.y;
    lastMouse = e.position;
    // the plot's width is the three decades of cutoff; one and a half heights the resonance range
    dragCutoff = std::clamp(dragCutoff * std::pow(1000.0f, dx * k / std::max((float) getWidth() - 12.0f, 40.0f)), 20.0f, 20000.0f);
    dragResonance = std::clamp(dragResonance + dy * k / std::max(1.5f * (float) getHeight(), 40.0f), 0.0f, 1.0f);
    edit.set("filtCutoff", dragCutoff);
    edit.set("filtReso", dragResonance);
}

void FilterCurve::mouseUp(const juce::MouseEvent&)
{
    edit.finish();
}

void FilterCurve::mouseDoubleClick(const juce::MouseEvent&)
{
    // An id that paramIndex does not know gives a negative index and is skipped, which keeps the
    // table access in range. Both resets come before the one finish.
    for (const char* id : { "filtCutoff", "filtReso" })
        if (const int i = paramIndex(id); i >= 0)
            edit.set(id, kParamInfo[i].def);
    edit.finish();
}

void FilterCurve::paint(juce::Graphics& g)
{
    drawViewFrame(g, *this);
    const float pw = plotWidth(), ph = plotHeight();

    g.setColour(col::border.withAlpha((juce::uint8) 0xb2));
    for (double f : { 100.0, 1000.0, 10000.0 })
        g.fillRect(xOf(f), 8.0f, 1.0f, ph);
    g.fillRect(6.0f, yOf(0.0), pw, 1.0f);

    const int type = (int) std::lround(filterType);
    if (type == 0)
    {
        drawCaption(g, "FILTER OFF", { 6.0f, 8.0f, pw, ph }, col::label, 9.5f, juce::Justification::centred, 0.12f);
        return;
    }

    // The same clamp as in magnitude, so the marker's x and the curve's peak use one cutoff.
    const double fc = std::clamp((double) cutoff, 20.0, 20000.0), r = resonance;
    juce::Path curve;
    curve.startNewSubPath(6.0f, yOf(levelDb(type, fc, r, 20.0)));
    // The width is cut to whole pixels for one point per column. Below 1 px the loop does not run,
    // so its division by pw cannot meet 0.
    const int columns = (int) pw;
    for (int i = 1; i <= columns; ++i)
        curve.lineTo(6.0f + (float) i, yOf(levelDb(type, fc, r, 20.0 * std::pow(1000.0, i / (double) pw))));

    // The closing edges go into a copy; added to the curve itself, they would be stroked along the
    // plot's sides and bottom.
    auto fill = curve;
    fill.lineTo(6.0f + pw, 8.0f + ph);
    fill.lineTo(6.0f, 8.0f + ph);
    fill.closeSubPath();
    g.setGradientFill(juce::ColourGradient(col::filter.withAlpha((juce::uint8) 0x47), 0.0f, 8.0f,
                                           col::filter.withAlpha((juce::uint8) 0x05), 0.0f, 8.0f + ph, false));
    g.fillPath(fill);
    g.setColour(col::filter);
    g.strokePath(curve, juce::PathStrokeType(1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    // The marker takes its height from the same function as the curve and so lies on it, or on the
    // top edge when the resonance peak exceeds 18 dB.
    const float mx = xOf(fc), my = yOf(levelDb(type, fc, r, fc));
    g.setColour(col::panelDeep);
    g.fillEllipse(mx - 5.0f, my - 5.0f, 10.0f, 10.0f);
    g.setColour(col::text);
    g.drawEllipse(mx - 5.0f, my - 5.0f, 10.0f, 10.0f, 1.5f);
}

// ---- EnvelopeView --------------------------------------------------------------------------------

namespace
{
// A time's share of the plot on the logarithmic axis of a segment whose longest time is T ms.
float segment(float t, float T, float share, float l)
{
    // The logarithm gives short times more room: with T = 10000, 100 ms reaches ln 21 / ln 2001,
    // about 40 % of the segment. Negative times count as 0.
    return share * l * std::log(1.0f + std::max(t, 0.0f) / 5.0f) / std::log(1.0f + T / 5.0f);
}

// The inverse: the time whose end lies at x in a segment starting at x0.
float timeAt(float x, float x0, float share, float l, float steps)
{
    const float u = std::clamp((x - x0) / std::max(share * l, 1.0f), 0.0f, 1.0f);
    // steps has to be 1 + T / 5 for the segment's T in pointPos, that is 2001 for 10000 ms, 1001
    // for 5000 and 4001 for 20000. Then u = 1 gives T back and u = 0 gives 0 ms.
    return 5.0f * (std::exp(std::log(steps) * u) - 1.0f);
}
} // namespace

EnvelopeView::EnvelopeView(juce::AudioProcessorValueTreeState& s, UiHost& host, HelpTarget& h)
    : Control(h, "Envelope", "Drag the points: attack, hold, decay with sustain level, and release."), state(s), edit(s, host)
{
    accent = col::env;
}

juce::String EnvelopeView::id(const char* suffix) const
{
    static const char* const prefixes[] = { "aenv", "fenv", "menv" };
    return juce::String(prefixes[std::clamp(envelope, 0, 2)]) + suffix;
}

void EnvelopeView::refresh(bool force)
{
    const auto read = [this](const char* suffix) { return paramValue(state, id(suffix).toRawUTF8()); };
    // Only the amp envelope has a hold. The 0 for the others makes the hold point coincide with
    // the attack point, so the decay starts there without a special case.
    const float a = read("Attack"), ho = envelope == 0 ? read("Hold") : 0.0f, d = read("Decay"), s = read("Sustain"),
                r = read("Release");
    // force matters when another envelope is selected: even with equal values the picture can
    // differ, because the sustain share and the hold handle depend on envelope.
    if (!force && a == attack && ho == hold && d == decay && s == sustain && r == release)
        return;
    attack = a;
    hold = ho;
    decay = d;
    sustain = s;
    release = r;
    repaint();
}

juce::Point<float> EnvelopeView::pointPos(Point point) const
{
    const float l = plotLength(), A = plotHeight();
    // The segments are laid end to end, so a longer attack pushes the later points right. For the
    // amp envelope the shares 0.24, 0.12, 0.24, 0.12 and 0.28 add up to 1, so the longest times
    // fill the plot exactly.
    const float xa = 8.0f + segment(attack, 10000.0f, 0.24f, l);
    const float xh = xa + segment(hold, 5000.0f, 0.12f, l);
    const float xd = xh + segment(decay, 20000.0f, 0.24f, l);
    switch (point)
    {
        case Point::hold: return { xh, 10.0f };
        case Point::decay: return { xd, 10.0f + A - A * std::clamp(sustain, 0.0f, 1.0f) };
        case Point::release: return { xd + sustainShare() * l + segment(release, 20000.0f, 0.28f, l), 10.0f + A };
        default: return { xa, 10.0f };
    }
}

float EnvelopeView::noteOffX() const
{
    return pointPos(Point::decay).x + sustainShare() * plotLength();
}

EnvelopeView::Point EnvelopeView::hitTest(juce::Point<float> at) const
{
    Point best = Point::none;
    float nearest = 12.0f;
    for (auto p : { Point::attack, Point::hold, Point::decay, Point::release })
    {
        // Without a hold this point lies on the attack point and is not drawn, so it must not be
        // offered for a drag.
        if (p == Point::hold && envelope != 0)
            continue;
        const float d = at.getDistanceFrom(pointPos(p));
        if (d < nearest)
        {
            nearest = d;
            best = p;
        }
    }
    return best;
}

void EnvelopeView::mouseMove(const juce::MouseEvent& e)
{
    const auto p = hitTest(e.position);
    if (p == hover)
        return;
    hover = p;
    repaint();
}

void EnvelopeView::mouseExit(const juce::MouseEvent& e)
{
    hover = Point::none;
    Control::mouseExit(e);
}

void EnvelopeView::mouseDown(const juce::MouseEvent& e)
{
    // The hit test is repeated at the press, since hover may be out of date, for example when no
    // move came before it.
    mouseMove(e);
    dragging = hover;
}

void EnvelopeView::mouseDrag(const juce::MouseEvent& e)
{
    if (dragging == Point::none)
        return;
    const float l = plotLength(), A = plotHeight(), x = e.position.x;
    switch (dragging)
    {
        case Point::attack: edit.set(id("Attack").toRawUTF8(), timeAt(x, 8.0f, 0.24f, l, 2001.0f)); break;
        case Point::hold: edit.set(id("Hold").toRawUTF8(), timeAt(x, pointPos(Point::attack).x, 0.12f, l, 1001.0f)); break;
        case Point::decay:
            // Decay and release are kept at 1 ms or more, while attack and hold may go to 0. Each
            // time is measured from the point before it, the same origin pointPos adds it to.
            edit.set(id("Decay").toRawUTF8(), std::max(timeAt(x, pointPos(Point::hold).x, 0.24f, l, 4001.0f), 1.0f));
            if (A > 0.0f)   // a view without plot height has no level to read
                edit.set(id("Sustain").toRawUTF8(), std::clamp((10.0f + A - e.position.y) / A, 0.0f, 1.0f));
            break;
        case Point::release: edit.set(id("Release").toRawUTF8(), std::max(timeAt(x, noteOffX(), 0.28f, l, 4001.0f), 1.0f)); break;
        default: break;
    }
    // Reads the written values back at once, so the next drag event measures from the points as
    // the parameters now place them.
    refresh(false);
}

void EnvelopeView::mouseUp(const juce::MouseEvent&)
{
    dragging = Point::none;
    edit.finish();
    repaint();
}

void EnvelopeView::paint(juce::Graphics& g)
{
    drawViewFrame(g, *this);
    const float A = plotHeight();
    const auto pa = pointPos(Point::attack), ph = pointPos(Point::hold), pd = pointPos(Point::decay), pr = pointPos(Point::release);
    const float s = noteOffX();

    juce::Path curve;
    curve.startNewSubPath(8.0f, 10.0f + A);
    curve.lineTo(pa);
    if (envelope == 0)
        curve.lineTo(ph);
    // The control point lies at the sustain level a quarter of the way along, so the curve drops
    // steeply and then flattens out. The release below is shaped the same way towards the
    // baseline.
    curve.quadraticTo(ph.x + 0.25f * (pd.x - ph.x), pd.y, pd.x, pd.y);
    curve.lineTo(s, pd.y);
    curve.quadraticTo(s + 0.25f * (pr.x - s), 10.0f + A, pr.x, pr.y);

    g.setColour(col::border.withAlpha((juce::uint8) 0xcc));
    g.fillRect(s, 10.0f, 1.0f, A);

    auto fill = curve;
    fill.lineTo(8.0f, 10.0f + A);
    fill.closeSubPath();
    g.setGradientFill(juce::ColourGradient(col::env.withAlpha((juce::uint8) 0x40), 0.0f, 10.0f, col::env.withAlpha((juce::uint8) 0x05),
                                           0.0f, 10.0f + A, false));
    g.fillPath(fill);
    g.setColour(col::env);
    g.strokePath(curve, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    for (auto p : { Point::attack, Point::hold, Point::decay, Point::release })
    {
        if (p == Point::hold && envelope != 0)
            continue;
        const bool lit = p == hover || p == dragging;
        const float d = lit ? 12.0f : 9.0f;
        const auto at = pointPos(p);
        const juce::Rectangle<float> box(at.x - d / 2.0f, at.y - d / 2.0f, d, d);
        g.setColour(col::panelDeep);
        g.fillEllipse(box);
        g.setColour(lit ? col::text : col::env);
        g.drawEllipse(box, 1.6f);
    }

    float ly = pd.y - 15.0f;
    // With the sustain near the top the caption would leave the plot, so it moves below the line:
    // at sustain 1 pd.y is 10, ly would be -5 and becomes 14.
    if (ly < 12.0f)
        ly = pd.y + 4.0f;
    drawCaption(g, "SUSTAIN", { s - 64.0f, ly, 60.0f, 12.0f }, col::hint, 8.0f, juce::Justification::centredRight, 0.1f);
}

// ---- LfoView -------------------------------------------------------------------------------------

LfoView::LfoView(juce::AudioProcessorValueTreeState& s, HelpTarget& h, int number)
    : ParamControl(s, h, "lfo" + juce::String(number) + "Shape", col::mod), state(s), lfoNumber(number)
{
}

juce::String LfoView::id(const char* suffix) const
{
    return "lfo" + juce::String(lfoNumber) + suffix;
}

void LfoView::refresh()
{
    const float f = paramValue(state, id("Fade").toRawUTF8());
    // Folds three parameters into one number. A synced LFO with division 3 gives -4, and a free
    // one gives its rate, so a switch of mode shows as a change too, as long as rates are not
    // negative.
    const float key = paramValue(state, id("Sync").toRawUTF8()) >= 0.5f ? -1.0f - paramValue(state, id("Div").toRawUTF8())
                                                                         : paramValue(state, id("Rate").toRawUTF8());
    if (f == fade && key == rateKey)
        return;
    fade = f;
    rateKey = key;
    repaint();
}

juce::PopupMenu LfoView::shapeMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    const auto names = paramChoices(paramID);
    const int current = (int) std::lround(value);
    // Item ids start at 1 because a PopupMenu reports 0 when it is dismissed; shapeChosen takes
    // the 1 off again.
    for (int i = 0; i < names.size(); ++i)
        menu.addItem(i + 1, names[i], true, i == current);
    return menu;
}

void LfoView::shapeChosen(int result)
{
    if (result < 1)
        return;
    setOutsideDrag((float) (result - 1));
}

void LfoView::mouseDown(const juce::MouseEvent&)
{
    if (!canShowMenus())
        return;
    // The menu answers asynchronously and the view may be gone by then; the safe pointer turns
    // null in that case.
    juce::Component::SafePointer<LfoView> self(this);
    showMenu(shapeMenu(), juce::PopupMenu::Options().withTargetComponent(this), [self](int result) {
        if (self != nullptr)
            self->shapeChosen(result);
    });
}

std::vector<float> LfoView::previewValues(int shape, int n) const
{
    // seeded anew each time, so the random shapes look the same on every repaint
    juce::Random random(lfoNumber * 7 + 3);
    const auto next = [&random] { return random.nextFloat() * 2.0f - 1.0f; };
    // n + 1 points cover both ends. n has to be at least 8 for shape 4 and 6 for shape 5, or the
    // step lengths n / 8 and n / 6 become 0 and the modulo divides by zero; paint passes 8 or
    // more.
    std::vector<float> v((size_t) n + 1, 0.0f);
    float held = 0.0f, drift = 0.0f;
    for (int i = 0; i <= n; ++i)
    {
        const double t = (double) i / n;
        // The phase runs through 0..1 twice: t = 0.25 gives 0.5, t = 0.5 starts the second cycle
        // at 0, and the last point wraps to 0 as well.
        const float p = (float) (2.0 * t - std::floor(2.0 * t));
        float y = 0.0f;
        switch (shape)
        {
            case 0: y = std::sin(juce::MathConstants<float>::twoPi * p); break;
            case 1: y = p < 0.25f ? 4.0f * p : p < 0.75f ? 2.0f - 4.0f * p : 4.0f * p - 4.0f; break;
            case 2: y = 1.0f - 2.0f * p; break;
            case 3: y = p < 0.5f ? 1.0f : -1.0f; break;
            case 4:
                // With n = 300 a new level is drawn at every 37th point and held in between.
                if (i % (n / 8) == 0)
                    held = next();
                y = held;
                break;
            case 5:
                if (i % (n / 6) == 0)
                    held = next();
                // Moves 6 % of the remaining way at each point. With n = 300 a target lasts 50
                // points, enough to cover about 95 % of the distance, so the steps become smooth
                // bends.
                drift += 0.06f * (held - drift);
                y = drift;
                break;
            default: break;
        }
        v[(size_t) i] = y;
    }
    return v;
}

void LfoView::paint(juce::Graphics& g)
{
    drawViewFrame(g, *this);
    const float w = (float) getWidth(), h = (float) getHeight();
    if (isMouseOver())
    {
        g.setColour(col::borderLight.brighter(0.2f));
        g.drawRoundedRectangle(0.5f, 0.5f, w - 1.0f, h - 1.0f, 6.0f, 1.0f);
    }

    const float pw = std::max(w - 16.0f, 0.0f), ph = std::max(h - 30.0f, 0.0f), yc = 22.0f + ph / 2.0f;
    g.setColour(col::border.withAlpha((juce::uint8) 0xcc));
    g.fillRect(8.0f, yc, pw, 1.0f);

    int n = (int) pw;
    if (n < 9)
        n = 8;
    const int shape = (int) std::lround(value);
    // The fade in ms becomes a share of the preview's width: 1000 ms gives 0.24, and from 3750 ms
    // on it stays at 0.9, so the end of the preview still shows full depth.
    const float ff = std::clamp(fade / 5000.0f * 1.2f, 0.0f, 0.9f);
    const auto v = previewValues(shape, n);
    juce::Path path;
    for (int i = 0; i <= n; ++i)
    {
        const float t = (float) i / (float) n;
        // The test of ff comes first so that a fade of 0 does not divide by zero. With ff = 0.24
        // the point at t = 0.12 is drawn at half height.
        const float gain = ff > 0.0f && t / ff < 1.0f ? t / ff : 1.0f;
        const juce::Point<float> at(8.0f + t * pw, yc - v[(size_t) i] * gain * 0.44f * ph);
        if (i == 0)
            path.startNewSubPath(at);
        else
            path.lineTo(at);
    }
    g.setColour(col::mod);
    g.strokePath(path, juce::PathStrokeType(1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    const auto names = paramChoices(paramID);
    if (!names.isEmpty())
        drawCaption(g, names[std::clamp(shape, 0, names.size() - 1)].toUpperCase(), { 8.0f, 4.0f, pw, 14.0f }, col::text, 9.0f,
                    juce::Justification::centredLeft, 0.1f);

    juce::Path chevron;
    g.setColour(col::mod);
    chevron.startNewSubPath(w - 15.5f, 9.2f);
    chevron.lineTo(w - 12.0f, 12.8f);
    chevron.lineTo(w - 8.5f, 9.2f);
    g.strokePath(chevron, juce::PathStrokeType(1.5f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}
} // namespace mvx::ui
