/*
 * Shows a sample's waveform with the zone's markers, fades, loop or slices and turns mouse
 * gestures into edits. setModel takes the zone and its sample from an immutable-looking snapshot
 * held by pointer, copies zone and slices for local editing, and settles the visible frame range
 * viewStart..viewEnd. rebuild turns that range into pixel paths, so it has to run after a change
 * of sample, range or size and before the repaint. Drags change the local copies first and then
 * send them to the host inside one compound edit, which is opened at the first real change and
 * closed on release. Painting and hit testing share frameToX and flagRect, so what is drawn is
 * also what can be grabbed.
 */
#include "ui/WaveformView.h"
#include "import/Analysis.h"
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace mvx::ui
{
namespace
{
int roundHalfAway(double v)
{
    // Mirrors negative values so that halves move away from zero on both sides: 2.5 gives 3 and
    // -2.5 gives -3, where a plain floor(v + 0.5) would give -2.
    return (int) (v < 0.0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5));
}

float sampleAt(const SampleBuffer& b, int channel, int frame)
{
    // Channel 1 falls back to the left data when there is no right one. The frame is not checked,
    // so callers keep it within 0..numFrames - 1.
    const auto& data = channel == 1 && b.stereo() ? b.right : b.left;
    return data[(size_t) frame];
}

// The crossfade's limit: half the loop, and the room between the zone start and the loop start.
int crossfadeLimit(const Zone& z)
{
    // With start 1000, loop start 1500 and loop end 4500, half the loop is 1500 but the room
    // before it is 500, so 500 is the limit. A reversed loop or a loop start before the zone start
    // gives 0, not a negative length.
    return std::max(0, std::min((z.loopEnd - z.loopStart) / 2, z.loopStart - z.start));
}

// general number formatting: no fixed decimals, at most six significant digits
juce::String general(double v)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%g", v);
    return text;
}

juce::Rectangle<float> plotRegion(float x0, float x1, const juce::Rectangle<float>& plot)
{
    return juce::Rectangle<float>(x0, plot.getY(), x1 - x0, plot.getHeight()).getIntersection(plot);
}
} // namespace

WaveformView::WaveformView(UiHost& h, HelpTarget& help)
    : Control(help, "Waveform", "Drag the markers to set start, end, fades and loop; wheel zooms, Alt turns off zero snapping."),
      host(h)
{
    setOpaque(false);
}

WaveformView::~WaveformView()
{
    // The registration goes first, because its callback captures this. The compound edit is then
    // ended so that the host's begin does not stay without its end when the view is destroyed in
    // mid-drag.
    OpenEdits::closed(this);
    if (compoundOpen)
        host.endCompoundEdit();
}

int WaveformView::frames() const
{
    // A missing slot, missing data and unusable data count alike as 0 frames. The mouse handlers
    // and paint test samplePresent, built on this, before they use slot->data.
    return slot != nullptr && slot->data != nullptr && slot->data->usable() ? slot->data->numFrames : 0;
}

bool WaveformView::samplePresent() const
{
    return frames() >= 1;
}

bool WaveformView::sliceMode() const
{
    return model != nullptr && model->mode == (int32_t) PlayMode::slice;
}

bool WaveformView::loopOn() const
{
    // An empty or reversed loop counts as off, so the code behind this test can rely on at least
    // one frame between loopStart and loopEnd.
    return !sliceMode() && zone.loopMode != (int32_t) LoopMode::off && zone.loopEnd > zone.loopStart;
}

float WaveformView::frameToX(double f) const
{
    const double w = std::max(getWidth() - 2, 0);
    // The outer pixel on both sides belongs to the border. At 802 px width and a view of 0..8000,
    // frame 4000 lies at 800 * 0.5 + 1 = 401. Frames outside the view give positions outside the
    // plot, which callers clip or skip.
    return (float) (w * (f - viewStart) / std::max(viewEnd - viewStart, 1.0)) + 1.0f;
}

double WaveformView::xToFrame(float x) const
{
    // The inverse of frameToX: x = 401 gives frame 4000 again in that example. The result is not
    // limited to the sample, because a drag may leave the view; the callers clamp it.
    const float r = (x - 1.0f) / (float) std::max(std::max(getWidth() - 2, 0), 1);
    return viewStart + (viewEnd - viewStart) * (double) r;
}

juce::Rectangle<float> WaveformView::plot() const
{
    // The top 20 px hold the ruler and the flags, followed by a 1 px separator. A view 200 px high
    // leaves 178 px, from y = 21 to 199.
    return { 1.0f, 21.0f, (float) std::max(getWidth() - 2, 0), (float) std::max(std::max(getHeight() - 20, 0) - 2, 0) };
}

float WaveformView::laneHeight() const
{
    const int channels = slot != nullptr && slot->data != nullptr && slot->data->numChannels == 2 ? 2 : 1;
    return plot().getHeight() / (float) channels;
}

float WaveformView::laneCentre(int lane) const
{
    return plot().getY() + ((float) lane + 0.5f) * laneHeight();
}

// Limits the width first and the position second, so a range past an end is shifted and not cut:
// with 1000 frames, 900..1100 becomes 800..1000. The width stays between 48 frames, or the whole
// sample if that is shorter, and the full length.
void WaveformView::clampView(double s, double e)
{
    const double total = std::max(frames(), 1);
    double width = e - s;
    const double smallest = std::min(total, 48.0);
    width = width < smallest ? smallest : std::min(width, total);
    viewStart = s < 0.0 ? 0.0 : std::min(s, total - width);
    viewEnd = viewStart + width;
}

// Swaps in a new model and derives the zone, slot and slice lists from it. The model is stored
// before sliceMode is asked, since that reads the member. The view range is settled last, just
// before rebuild draws with it.
void WaveformView::setModel(ModelPtr m, uint32_t zoneId)
{
    // held before the old model goes: slot points into it, and a freed buffer's address could be reused
    const SampleBufferPtr before = slot != nullptr ? slot->data : nullptr;
    model = std::move(m);
    // Cleared before the search, so a model without zones or with an unknown sample id leaves no
    // pointer into the old model behind.
    slot = nullptr;
    sameSampleZones.clear();
    slices.clear();
    if (model != nullptr && !model->zones.empty())
    {
        // The first zone is the fallback for an unknown id. In slice mode it is taken whatever
        // zoneId says.
        const ZoneModel* picked = &model->zones.front();
        if (!sliceMode())
            for (auto& z : model->zones)
                if (z.zone.id == zoneId)
                {
                    picked = &z;
                    break;
                }
        zone = picked->zone;
        for (auto& s : model->samples)
            if (s.id == picked->sample)
            {
                // A pointer into model->samples, valid for as long as this view holds the model.
                slot = &s;
                break;
            }
        for (auto& z : model->zones)
            if (z.sample == picked->sample)
                sameSampleZones.push_back(z.zone.id);
        // A copy, because drags change the list locally before the host hears of it.
        if (slot != nullptr)
            slices.assign(slot->slices.begin(), slot->slices.end());
    }

    sliceStarts.clear();
    activeSlices.clear();
    if (sliceMode() && slot != nullptr)
    {
        // slices holds the sample's full list, while sliceStarts holds what lies in the zone. With
        // slices 0, 1000, 2000 and a zone starting at 500 the result is 500, 1000, 2000: 0 drops
        // out and the zone start goes in front. The test of front relies on ascending order.
        for (int p : slices)
            if (p >= zone.start && p < zone.end)
                sliceStarts.push_back(p);
        if (sliceStarts.empty() || sliceStarts.front() > zone.start)
            sliceStarts.insert(sliceStarts.begin(), zone.start);
        // One slice per key from sliceBaseKey up to key 127: a base key of 120 leaves room for 8.
        // The max keeps a base key above 128 from turning into a huge unsigned size.
        const size_t most = (size_t) std::max(0, 128 - model->sliceBaseKey);
        if (sliceStarts.size() > most)
            sliceStarts.resize(most);
    }

    const double total = std::max(frames(), 1);
    const SampleBufferPtr now = slot != nullptr ? slot->data : nullptr;
    // A different buffer shows the whole sample and a lost one falls back to 0..1. The same buffer
    // keeps its zoom, so a model that comes in after a marker edit does not throw the user out of
    // a close-up. The half frame absorbs rounding.
    if (slot != nullptr && now != before)
        viewStart = 0.0, viewEnd = total;
    else if (slot == nullptr && before != nullptr)
        viewStart = 0.0, viewEnd = 1.0;
    else if (viewEnd > total + 0.5)
        viewStart = 0.0, viewEnd = total;
    clampView(viewStart, viewEnd);
    rebuild();
    repaint();
}

void WaveformView::setPlayheads(std::vector<float> positions, std::vector<float> levels)
{
    // Positions are x coordinates of the view, since paint uses them without conversion. Nothing
    // is repainted here, so new playheads appear with the next repaint that covers them.
    playheadX = std::move(positions);
    playheadLevel = std::move(levels);
}

void WaveformView::setActiveSlices(std::vector<int> indices)
{
    // These index sliceStarts, not slices, so index 0 is the first slice of the zone. setModel
    // clears them, as a new list may number its slices differently.
    activeSlices = std::move(indices);
}

void WaveformView::setLoadState(bool busy, const juce::String& text)
{
    loading = busy;
    loadText = text;
}

void WaveformView::zoomBy(double factor, double anchor)
{
    if (!samplePresent())
        return;
    const double span = viewEnd - viewStart;
    const double total = frames();
    // A factor below 1 zooms in. The limits match those of clampView; without them here, s would
    // be worked out for a width that is changed afterwards, and the anchor would slip.
    const double width = juce::jlimit(std::min(total, 48.0), total, factor * span);
    // Keeps the anchor at the same relative position: for a view of 0..8000, anchor 2000 and
    // factor 0.5 the width is 4000, the share 0.25 and the new view 1000..5000. Near the ends
    // clampView may shift it.
    const double relative = span > 0.0 ? (anchor - viewStart) / span : 0.5;
    const double s = anchor - relative * width;
    clampView(s, s + width);
    rebuild();
    repaint();
}

void WaveformView::showWholeSample()
{
    viewStart = 0.0;
    viewEnd = samplePresent() && frames() >= 2 ? frames() : 1.0;
    rebuild();
    repaint();
}

void WaveformView::resized()
{
    // The paths are stored in pixels, so a new size makes them stale. The component repaints
    // itself after a resize.
    rebuild();
}

// Chooses between two pictures. With less than one frame per column it makes a line through the
// samples in linePaths; otherwise it makes an outline of each column's lowest and highest value in
// fillPaths and fillPieces. The lists not used stay empty, so paint can go through both kinds
// without asking which applies.
void WaveformView::rebuild()
{
    fillPaths.clear();
    fillPieces.clear();
    linePaths.clear();
    showDots = false;
    if (slot == nullptr || slot->data == nullptr || !slot->data->usable())
        return;
    const auto& b = *slot->data;
    const int n = b.numFrames;
    const int channels = b.numChannels == 2 && b.stereo() ? 2 : 1;
    // At least one column, so the division by columns below holds for a view of no width.
    const int columns = std::max((int) std::max((float) getWidth() - 2.0f, 0.0f), 1);
    const float laneH = laneHeight();
    const double fpc = (viewEnd - viewStart) / columns;

    if (fpc < 1.0)
    {
        // Below 0.2 frames per column neighbouring samples lie more than 5 px apart, enough room
        // for a 4 px dot on each.
        showDots = fpc < 0.2;
        for (int c = 0; c < channels; ++c)
        {
            const float centre = laneCentre(c);
            // The line starts one frame before the view and runs past its end, so it reaches both
            // edges of the plot. A view from 10.4 to 20.2 takes frames 9 to 22, within the bounds
            // of the sample.
            const int first = std::max((int) std::floor(viewStart), 1) - 1;
            const int last = std::min((int) std::ceil(viewEnd) + 1, n - 1);
            juce::Path p;
            for (int f = first; f <= last; ++f)
            {
                // Full scale takes 0.46 of the lane up and down, which leaves 4 % free at both
                // edges; values beyond ±1 are held there.
                const float y = centre - juce::jlimit(-1.0f, 1.0f, sampleAt(b, c, f)) * 0.46f * laneH;
                if (f == first)
                    p.startNewSubPath(frameToX(f), y);
                else
                    p.lineTo(frameToX(f), y);
            }
            linePaths.push_back(p);
        }
        return;
    }

    std::vector<float> top((size_t) columns), bottom((size_t) columns);
    for (int c = 0; c < channels; ++c)
    {
        const float centre = laneCentre(c);
        const auto* overview = slot->overview.get();
        const std::vector<float>* mins = nullptr;
        const std::vector<float>* maxs = nullptr;
        if (overview != nullptr)
        {
            mins = c == 0 ? &overview->min0 : &overview->min1;
            maxs = c == 0 ? &overview->max0 : &overview->max1;
        }
        // the stored overview where a column covers at least one of its points
        const bool useOverview = overview != nullptr && !mins->empty() && maxs->size() == mins->size()
                                 && overview->framesPerPoint > 0 && fpc >= overview->framesPerPoint;
        for (int col = 0; col < columns; ++col)
        {
            const double f0 = viewStart + col * fpc, f1 = f0 + fpc;
            float lo = 0.0f, hi = 0.0f;
            if (useOverview)
            {
                const double per = overview->framesPerPoint;
                const int last = (int) mins->size() - 1;
                const int i0 = juce::jlimit(0, last, (int) (f0 / per));
                const int iEnd = (int) std::ceil(f1 / per);
                // iEnd is exclusive. With 256 frames per point and a column from 1000 to 1600, i0
                // is 3 and iEnd 7, so points 3 to 6 are read. Rounding outwards means that no peak
                // is lost between columns. When i0 was clamped past iEnd, one point is still read.
                const int i1 = i0 >= iEnd ? i0 : std::min(iEnd - 1, last);
                lo = (*mins)[(size_t) i0];
                hi = (*maxs)[(size_t) i0];
                for (int i = i0 + 1; i <= i1; ++i)
                {
                    lo = std::min(lo, (*mins)[(size_t) i]);
                    hi = std::max(hi, (*maxs)[(size_t) i]);
                }
            }
            else
            {
                const int s0 = juce::jlimit(0, n - 1, (int) f0);
                const int ce = (int) std::ceil(f1);
                // The same outward rounding on the samples: a column from 10.5 to 12.5 reads
                // frames 10, 11 and 12. sEnd lies above s0 in both branches, and the column gets
                // at least one sample.
                const int sEnd = s0 >= ce ? s0 + 1 : std::min(ce, n);
                lo = hi = sampleAt(b, c, s0);
                for (int s = s0 + 1; s < sEnd; ++s)
                {
                    const float v = sampleAt(b, c, s);
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
            }
            top[(size_t) col] = centre - juce::jlimit(-1.0f, 1.0f, hi) * 0.46f * laneH - 0.5f;
            bottom[(size_t) col] = centre - juce::jlimit(-1.0f, 1.0f, lo) * 0.46f * laneH + 0.5f;
        }
        juce::Path p;
        // The outline runs left to right along the tops and back along the bottoms, which makes
        // one closed shape.
        p.startNewSubPath(1.0f, top[0]);
        for (int col = 1; col < columns; ++col)
            p.lineTo((float) col + 1.0f, top[(size_t) col]);
        for (int col = columns - 1; col >= 0; --col)
            p.lineTo((float) col + 1.0f, bottom[(size_t) col]);
        p.closeSubPath();
        fillPaths.push_back(p);

        // The same outline cut at whole-pixel columns into pieces: a repaint of a few strips fills
        // only the pieces under them. On a whole-pixel scale the cuts fall on pixel edges, so the
        // pixels come out the same; any other scale fills the whole outline.
        constexpr int kPieceColumns = 64;
        // Neighbouring pieces share their boundary column. With 200 columns the pieces cover
        // 0..64, 64..128, 128..192 and 192..199; starting at the next column instead would leave a
        // gap of 1 px.
        for (int c0 = 0; c0 < columns - 1; c0 += kPieceColumns)
        {
            const int c1 = std::min(c0 + kPieceColumns, columns - 1);
            juce::Path piece;
            piece.startNewSubPath((float) c0 + 1.0f, top[(size_t) c0]);
            for (int col = c0 + 1; col <= c1; ++col)
                piece.lineTo((float) col + 1.0f, top[(size_t) col]);
            for (int col = c1; col >= c0; --col)
                piece.lineTo((float) col + 1.0f, bottom[(size_t) col]);
            piece.closeSubPath();
            fillPieces.push_back(std::move(piece));
        }
    }
}

float WaveformView::sliceLabelWidth(int index) const
{
    // Widths are measured once and kept, since paint and hit tests ask for them again and again.
    // The list grows up to the index asked for, which has to be 0 or more. Labels count from 1, so
    // index 0 measures "1".
    if (index >= (int) sliceLabelWidths.size())
    {
        const auto labelFont = font(9.5f, Weight::demiBold, 0.0f);
        for (int i = (int) sliceLabelWidths.size(); i <= index; ++i)
            sliceLabelWidths.push_back(labelFont.getStringWidthFloat(juce::String(i + 1)));
    }
    return sliceLabelWidths[(size_t) index];
}

const juce::GlyphArrangement& WaveformView::sliceLabel(int index) const
{
    if (index >= (int) sliceLabels.size())
    {
        const auto labelFont = font(9.5f, Weight::bold, 0.0f);
        for (int i = (int) sliceLabels.size(); i <= index; ++i)
        {
            // as Graphics::drawText lays a label out, centred in its flag
            const float w = std::max(sliceLabelWidth(i) + 9.0f, 15.0f);
            juce::GlyphArrangement label;
            // The glyphs are laid out at the origin, so one stored label serves for all positions
            // and paint just shifts it to the flag.
            label.addCurtailedLineOfText(labelFont, juce::String(i + 1), 0.0f, 0.0f, w, false);
            label.justifyGlyphs(0, label.getNumGlyphs(), 0.0f, 0.0f, w, 16.0f, juce::Justification::centred);
            sliceLabels.push_back(std::move(label));
        }
    }
    return sliceLabels[(size_t) index];
}

juce::Rectangle<float> WaveformView::flagRect(Marker marker, int index) const
{
    // Start flags extend to the right of their frame and end flags to the left, so the two flags
    // of a range point inwards. An unknown slice index gives an empty rectangle, which findHit and
    // paintGrid test for.
    switch (marker)
    {
        case start: return { frameToX(zone.start), 2.0f, 16.0f, 16.0f };
        case loopStart: return { frameToX(zone.loopStart), 2.0f, 16.0f, 16.0f };
        case end: return { frameToX(zone.end) - 16.0f, 2.0f, 16.0f, 16.0f };
        case loopEnd: return { frameToX(zone.loopEnd) - 16.0f, 2.0f, 16.0f, 16.0f };
        case slice:
            if (index >= 0 && index < (int) slices.size())
                return { frameToX(slices[(size_t) index]), 2.0f, std::max(sliceLabelWidth(index) + 9.0f, 15.0f), 16.0f };
            return {};
        default: return {};
    }
}

// ---- marker editing ------------------------------------------------------------------------

juce::String WaveformView::markerHelp(Marker m)
{
    switch (m)
    {
        case start: return "Start  -  Where playback begins. Alt turns off zero snapping.";
        case end: return "End  -  Where playback stops.";
        case fadeIn: return "Fade in  -  Drag to fade in from the start.";
        case fadeOut: return "Fade out  -  Drag to fade out towards the end.";
        case loopStart: return "Loop start  -  The sustain loop jumps back here.";
        case loopEnd: return "Loop end  -  The sustain loop jumps back from here.";
        case crossfade: return "Crossfade  -  Drag to blend the loop seam smoothly.";
        case slice: return "Slice  -  Drag to move; double-click to delete. Double-click empty space to add one.";
        default: return {};
    }
}

// The order of the tests decides when markers overlap: flags first, then the round zones of the
// handles, then the lines. The loop's flags and lines come before those of start and end, so the
// loop marker wins when both share a frame.
WaveformView::Hit WaveformView::findHit(juce::Point<float> p) const
{
    if (!samplePresent())
        return {};
    auto onFlag = [&](Marker m, int i) {
        const auto r = flagRect(m, i);
        return !r.isEmpty() && p.x >= r.getX() - 1.0f && p.x < r.getRight() + 1.0f && p.y >= 1.0f && p.y < 19.0f;
    };
    auto onLine = [&](double frame) { return std::abs(frameToX(frame) - p.x) <= 6.0f; };
    auto onHandle = [&](juce::Point<float> c) { return c.getDistanceFrom(p) <= 8.0f; };
    const auto pl = plot();
    if (sliceMode())
        for (int i = (int) slices.size() - 1; i >= 0; --i)
            if (onFlag(slice, i))
                return { slice, i };
    if (loopOn())
    {
        if (onFlag(loopEnd, 0))
            return { loopEnd, 0 };
        if (onFlag(loopStart, 0))
            return { loopStart, 0 };
    }
    if (onFlag(end, 0))
        return { end, 0 };
    if (onFlag(start, 0))
        return { start, 0 };
    if (!sliceMode())
    {
        // With a fade of 0 the handle sits right on the start line. Testing it before the lines is
        // what makes it possible to pull a fade out of nothing. 29 is the middle of the box paint
        // draws from 24 to 34.
        if (onHandle({ frameToX(zone.start + zone.fadeIn), 29.0f }))
            return { fadeIn, 0 };
        if (onHandle({ frameToX(zone.end - zone.fadeOut), 29.0f }))
            return { fadeOut, 0 };
        if (loopOn() && onHandle({ frameToX(zone.loopEnd - zone.loopXfade), pl.getBottom() - 8.0f }))
            return { crossfade, 0 };
    }
    // In the ruler strip the flags alone count; the lines can be grabbed from y = 20 downwards.
    if (p.y < 20.0f)
        return {};
    if (sliceMode())
    {
        for (int i = (int) slices.size() - 1; i >= 0; --i)
            if (onLine(slices[(size_t) i]))
                return { slice, i };
    }
    else if (loopOn())
    {
        if (onLine(zone.loopEnd))
            return { loopEnd, 0 };
        if (onLine(zone.loopStart))
            return { loopStart, 0 };
    }
    if (onLine(zone.end))
        return { end, 0 };
    if (onLine(zone.start))
        return { start, 0 };
    return {};
}

int WaveformView::snapFrame(int frame, bool free) const
{
    const int n = frames();
    const int f = frame < 0 ? 0 : std::min(frame, n);
    if (slot == nullptr || !snap || free || slot->data == nullptr || !slot->data->usable())
        return f;
    // The search window is 6 px expressed in frames, so snapping feels alike at different zooms:
    // 80000 frames over 800 px give 600. Close up, 400 frames over 800 px give 3, which is raised
    // to 8.
    int window = (int) (6.0 * (viewEnd - viewStart) / std::max(std::max(getWidth() - 2, 0), 1));
    window = std::max(std::min(window, 4000), 8);
    // The sample's two ends are returned as they are; a search from there could move a marker off
    // frame 0 or off the last position.
    if (f <= 0 || f >= n)
        return f;
    return std::min(n, analysis::snapToZeroCrossing(*slot->data, f, window));
}

// Opens the undo group at the first real change and not at the press, so a click that moves
// nothing leaves no entry. Later calls in the same drag return at once.
void WaveformView::ensureCompound()
{
    if (compoundOpen)
        return;
    host.beginCompoundEdit();
    compoundOpen = true;
    // The callback closes the edit from outside the mouse handling. It clears the flag before
    // calling the host, so that a later mouseUp or the destructor does not end the edit twice, and
    // it drops the drag, so that further mouseDrag calls do nothing.
    OpenEdits::opened(this, this, [this] {
        if (compoundOpen)
        {
            compoundOpen = false;
            host.endCompoundEdit();
        }
        drag = {};
        repaint();
    });
}

juce::String WaveformView::getTooltip()
{
    const auto m = markerHelp(hover.marker);
    // The help text starts with the marker's name; the tooltip keeps the part after the separator.
    if (m.isNotEmpty())
        return m.fromFirstOccurrenceOf("  -  ", false, false);
    return Control::getTooltip();
}

void WaveformView::mouseMove(const juce::MouseEvent& e)
{
    const auto h = findHit(e.position);
    // Moves within the same hit stop here, which spares a repaint and a new help text for every
    // mouse event.
    if (h == hover)
        return;
    hover = h;
    help.showHelp(h.marker != none ? markerHelp(h.marker) : getTitle() + "  -  " + Control::getTooltip());
    setMouseCursor(h.marker != none ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void WaveformView::mouseDown(const juce::MouseEvent& e)
{
    if (!samplePresent() || isPopupClick(e))
        return;
    // The hit is fixed for the whole gesture, so a marker stays held even when the pointer runs
    // ahead of it or crosses another one. A press on empty space pans instead.
    drag = findHit(e.position);
    if (drag.marker == none)
    {
        panning = true;
        panStartView = viewStart;
        panDownX = e.position.x;
    }
}

int WaveformView::frameUnder(const juce::MouseEvent& e) const
{
    return roundHalfAway(xToFrame(e.position.x));
}

void WaveformView::mouseDrag(const juce::MouseEvent& e)
{
    if (!samplePresent())
        return;
    if (drag.marker == slice)
        dragSlice(e);
    else if (drag.marker != none)
        dragZoneMarker(e);
    else if (panning)
    {
        const double span = viewEnd - viewStart;
        // Measured from the press and not from the last event, so movement beyond an end is undone
        // on the way back. With 8000 frames over 800 px, 100 px to the right show a view 1000
        // frames earlier.
        const double s = panStartView - (double) (e.position.x - panDownX) * span / std::max(std::max(getWidth() - 2, 0), 1);
        clampView(s, s + span);
        rebuild();
        repaint();
    }
}

void WaveformView::dragZoneMarker(const juce::MouseEvent& e)
{
    // Both values are needed: marker positions use the snapped s, while fades and the crossfade
    // are lengths and follow the pointer through the unsnapped f.
    const int f = frameUnder(e);
    const int s = snapFrame(f, e.mods.isAltDown());
    const bool loop = loopOn();
    Zone z = zone;
    switch (drag.marker)
    {
        case start:
        {
            // With the loop on, the start may come up to the loop start; without it at least one
            // frame stays before the end. The end marker is limited in the same way from the other
            // side.
            const int limit = loop ? zone.loopStart : zone.end - 1;
            z.start = s < 0 ? 0 : std::min(s, limit);
            break;
        }
        case end:
        {
            const int low = loop ? zone.loopEnd : zone.start + 1;
            z.end = s < low ? low : std::min(s, frames());
            break;
        }
        // The handle lies at start + fadeIn, so the length is the distance from the start to the
        // pointer. The fade out and the crossfade are measured backwards from their end in the
        // same manner.
        case fadeIn: z.fadeIn = juce::jlimit(0, std::max(zone.end - zone.start, 0), f - zone.start); break;
        case fadeOut: z.fadeOut = juce::jlimit(0, std::max(zone.end - zone.start, 0), zone.end - f); break;
        // The loop points stay inside the zone and at least one frame apart, so dragging one of
        // them cannot empty the loop and switch it off through loopOn.
        case loopStart: z.loopStart = s < zone.start ? zone.start : std::min(s, zone.loopEnd - 1); break;
        case loopEnd: z.loopEnd = s <= zone.loopStart ? zone.loopStart + 1 : std::min(s, zone.end); break;
        case crossfade: z.loopXfade = juce::jlimit(0, crossfadeLimit(zone), zone.loopEnd - f); break;
        default: return;
    }
    // what no longer fits after the move shrinks with it
    z.fadeIn = z.fadeIn < 0 ? 0 : std::min(z.fadeIn, z.end - z.start);
    z.fadeOut = z.fadeOut < 0 ? 0 : std::min(z.fadeOut, z.end - z.start);
    // Uses the limit of the moved zone z, not the old one. With start 1000, loop end 5000 and the
    // loop start dragged from 2000 to 1200, the room before the loop falls to 200 frames and the
    // crossfade with it.
    if (z.loopEnd > z.loopStart)
        z.loopXfade = z.loopXfade < 0 ? 0 : std::min(z.loopXfade, crossfadeLimit(z));

    // A drag event that changes nothing returns before ensureCompound, so it neither opens an undo
    // group nor calls the host.
    if (z.start == zone.start && z.end == zone.end && z.loopStart == zone.loopStart && z.loopEnd == zone.loopEnd
        && z.fadeIn == zone.fadeIn && z.fadeOut == zone.fadeOut && z.loopXfade == zone.loopXfade)
        return;
    // The group has to be open before setZone for the change to fall into it. The local copy is
    // set first, so the next drag event starts from the new values whether or not a new model has
    // come in.
    ensureCompound();
    zone = z;
    host.setZone(z);
    repaint();
}

void WaveformView::dragSlice(const juce::MouseEvent& e)
{
    const int i = drag.index;
    if (i < 0 || i >= (int) slices.size())
        return;
    const int s = snapFrame(frameUnder(e), e.mods.isAltDown());
    // A slice stays strictly between its neighbours: with 0, 4000 and 9000 the middle one may move
    // from 1 to 8999. This keeps the list ascending and free of duplicates, and drag.index goes on
    // naming the same slice.
    const int lower = i == 0 ? 0 : slices[(size_t) i - 1] + 1;
    int upper = i + 1 < (int) slices.size() ? slices[(size_t) i + 1] - 1 : frames() - 1;
    // Neighbours that leave no room, such as equal ones, give an upper bound below the lower one;
    // the lower bound then wins.
    if (upper < lower)
        upper = lower;
    const int v = s < lower ? lower : std::min(s, upper);
    if (v == slices[(size_t) i])
        return;
    slices[(size_t) i] = v;
    ensureCompound();
    host.setSlices(slot->id, slices);
    repaint();
}

void WaveformView::mouseUp(const juce::MouseEvent&)
{
    // Deregisters before ending the edit, so the callback is out of the way when the host runs.
    // The compound is ended only if a change opened it.
    OpenEdits::closed(this);
    if (compoundOpen)
    {
        compoundOpen = false;
        host.endCompoundEdit();
    }
    drag = {};
    panning = false;
    repaint();
}

void WaveformView::sendSlices(std::vector<int> list)
{
    // For single edits such as adding or deleting, which need no compound. slot is used unchecked,
    // so callers test samplePresent first.
    slices = std::move(list);
    host.setSlices(slot->id, slices);
    repaint();
}

void WaveformView::mouseDoubleClick(const juce::MouseEvent& e)
{
    if (!samplePresent())
        return;
    const auto h = findHit(e.position);
    if (sliceMode())
    {
        if (h.marker == slice && h.index >= 0 && h.index < (int) slices.size())
        {
            auto list = slices;
            list.erase(list.begin() + h.index);
            sendSlices(std::move(list));
        }
        else if (h.marker == none)
        {
            const int s = snapFrame(frameUnder(e), e.mods.isAltDown());
            auto list = slices;
            // A frame that already holds a slice is not added again. A new one is sorted into
            // place, as dragSlice takes its limits from the neighbours in the list and setModel
            // looks at the first entry.
            if (std::find(list.begin(), list.end(), s) == list.end())
            {
                list.push_back(s);
                std::sort(list.begin(), list.end());
            }
            sendSlices(std::move(list));
        }
        return;
    }
    if (h.marker == none)
        showWholeSample();
}

void WaveformView::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (!samplePresent())
        return;
    const double span = viewEnd - viewStart;
    if (std::abs(wheel.deltaX) > std::abs(wheel.deltaY) || e.mods.isShiftDown())
    {
        // The larger of the two deltas counts, so Shift makes an ordinary vertical wheel pan. A
        // delta of 0.2 moves the view by a tenth of its width towards the start.
        const double shift = -0.5 * (std::abs(wheel.deltaX) > std::abs(wheel.deltaY) ? wheel.deltaX : wheel.deltaY) * span;
        clampView(viewStart + shift, viewEnd + shift);
        rebuild();
        repaint();
        return;
    }
    // With reversed scrolling the sign of deltaY is turned back, so the same physical movement
    // zooms the same way under both settings.
    const double d = wheel.isReversed ? wheel.deltaY : -wheel.deltaY;
    // The exponential makes opposite steps cancel: a delta of 0.25 multiplies the width by about
    // 0.67, and -0.25 by about 1.49.
    zoomBy(std::exp(1.6 * d), xToFrame(e.position.x));
}

void WaveformView::mouseMagnify(const juce::MouseEvent& e, float scale)
{
    if (scale <= 0.0f || !samplePresent())
        return;
    // A spread to twice the size has to show half the frames, hence the reciprocal. Scales of 0 or
    // less are turned away above, before the division.
    zoomBy(1.0 / scale, xToFrame(e.position.x));
}

// ---- painting --------------------------------------------------------------------------------

void WaveformView::paintEmpty(juce::Graphics& g)
{
    const auto pl = plot();
    // No slot means that there is nothing to show yet; a slot without usable data means a sample
    // that could not be had, which gets the warning colour and its name and path below.
    const auto accent = slot == nullptr ? col::sample : col::caution;
    const juce::Rectangle<float> box(pl.getX() + 14.0f, pl.getY() + 12.0f, std::max(pl.getWidth() - 28.0f, 0.0f),
                                     std::max(pl.getHeight() - 24.0f, 0.0f));
    g.setColour(accent.withAlpha((juce::uint8) 0x1a));
    g.fillRoundedRectangle(box, 10.0f);
    juce::Path outline, dashed;
    outline.addRoundedRectangle(box, 10.0f);
    const float dashes[] = { 6.0f, 5.0f };
    // createDashedStroke returns the finished outline of the dashes, which is why the result is
    // filled and not stroked.
    juce::PathStrokeType(1.2f).createDashedStroke(dashed, outline, dashes, 2);
    g.setColour(accent.withAlpha((juce::uint8) 0x73));
    g.fillPath(dashed);

    juce::String title, subtitle;
    if (slot == nullptr && loading)
    {
        title = loadText.isEmpty() ? juce::String("Loading...") : loadText;
        subtitle = "The instrument appears as soon as the samples are analysed.";
    }
    else if (slot == nullptr)
    {
        title = "Drop samples, folders, SFZ or SF2 here";
        subtitle = "One sample is enough: pitch, loop, slices and level are detected for you.";
    }
    else
    {
        title = "Sample missing";
        subtitle = slot->name + "  -  " + slot->path;
    }
    const float midY = pl.getY() + pl.getHeight() / 2.0f;
    g.setColour(col::text);
    g.setFont(font(20.0f, Weight::demiBold, 0.0f));
    g.drawText(title, juce::Rectangle<float>(pl.getX(), midY - 48.0f, pl.getWidth(), 28.0f), juce::Justification::centred, true);
    g.setColour(col::label);
    g.setFont(font(12.5f, Weight::medium, 0.0f));
    g.drawText(subtitle, juce::Rectangle<float>(pl.getX() + 40.0f, midY - 18.0f, pl.getWidth() - 80.0f, 20.0f),
               juce::Justification::centred, true);
}

void WaveformView::paintGrid(juce::Graphics& g)
{
    const auto pl = plot();
    const double sr = slot->data->sampleRate > 0.0 ? slot->data->sampleRate : 48000.0;
    // The time that about 110 px cover. It is rounded up to 1, 2 or 5 times a power of ten: 3 s
    // over 880 px give 0.375, so p is 0.1 and the step becomes 0.5 s.
    const double target = ((viewEnd - viewStart) / sr) / std::max((double) pl.getWidth() / 110.0, 1.0);
    const double p = std::pow(10.0, std::floor(std::log10(std::max(target, 0.000001))));
    double step = p;
    for (double m : { 1.0, 2.0, 5.0, 10.0 })
        if (m * p >= target)
        {
            step = m * p;
            break;
        }
    // labels keep clear of the flags; the flags are listed only once a label is repainted
    std::vector<juce::Rectangle<float>> flags;
    const auto listFlags = [&] {
        flags = { flagRect(start, 0), flagRect(end, 0) };
        if (zone.loopMode != (int32_t) LoopMode::off)
        {
            flags.push_back(flagRect(loopStart, 0));
            flags.push_back(flagRect(loopEnd, 0));
        }
        for (int i = 0; i < (int) slices.size(); ++i)
            flags.push_back(flagRect(slice, i));
    };
    const auto labelFont = font(9.5f, Weight::medium, 0.0f);
    // Starts at the first multiple of the step inside the view, so the lines stay on round times
    // while the view is panned.
    for (double t = std::ceil(viewStart / sr / step) * step; t * sr <= viewEnd; t += step)
    {
        const float x = frameToX(t * sr);
        g.setColour(col::border.brighter(0.2f));
        g.fillRect(x, 15.0f, 1.0f, 4.0f);
        g.setColour(col::border.withAlpha((juce::uint8) 0x99));
        g.fillRect(x, pl.getY(), 1.0f, pl.getHeight());
        const juce::Rectangle<float> labelArea(x + 3.0f, 3.0f, 60.0f, 14.0f);
        // Tick and line are already drawn; a label outside the repainted area would cost text
        // layout for nothing.
        if (!g.clipRegionIntersects(labelArea.getSmallestIntegerContainer()))
            continue;
        if (flags.empty())
            listFlags();
        juce::String text;
        // The number of decimals follows the step, so neighbouring labels differ: steps of 0.5 s
        // get one decimal, 0.05 s two, and smaller steps switch to milliseconds.
        if (step >= 1.0)
            text = general(t) + " s";
        else if (step >= 0.1)
            text = juce::String(t, 1) + " s";
        else if (step >= 0.01)
            text = juce::String(t, 2) + " s";
        else
            text = (step < 0.001 ? juce::String(t * 1000.0, 1) : general(t * 1000.0)) + " ms";
        const float lw = labelFont.getStringWidthFloat(text) + 2.0f;
        bool clear = true;
        // Leaves out a label that would come within 3 px of a flag on either side; its tick
        // remains.
        for (auto& f : flags)
            if (!f.isEmpty() && x + 3.0f < f.getRight() + 3.0f && x + 3.0f + lw > f.getX() - 3.0f)
                clear = false;
        if (clear)
        {
            g.setColour(col::hint);
            g.setFont(labelFont);
            g.drawText(text, labelArea, juce::Justification::centredLeft, false);
        }
    }
}

void WaveformView::paint(juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 7.0f);
    g.setColour(col::border.withAlpha((juce::uint8) 0xcc));
    g.drawRoundedRectangle(0.5f, 0.5f, std::max(w - 1.0f, 0.0f), std::max(h - 1.0f, 0.0f), 7.0f, 1.0f);
    if (!samplePresent())
    {
        paintEmpty(g);
        return;
    }
    const auto pl = plot();
    const auto& b = *slot->data;
    const int n = b.numFrames;
    const int channels = b.numChannels == 2 && b.stereo() ? 2 : 1;
    const float laneH = laneHeight();
    const bool slicing = sliceMode();
    paintGrid(g);
    g.setColour(col::border);
    g.fillRect(pl.getX(), 20.0f, pl.getWidth(), 1.0f);

    // A slice ends where the next one starts, and the last one runs to the end of the zone.
    auto sliceEnd = [&](const std::vector<int>& list, size_t i) { return i + 1 < list.size() ? list[i + 1] : zone.end; };
    if (slicing && !slices.empty())
    {
        g.setColour(col::sample.withAlpha((juce::uint8) 0x0b));
        // Tints every second slice, starting with the second, so neighbours can be told apart.
        for (size_t i = 1; i < slices.size(); i += 2)
            if (const auto r = plotRegion(frameToX(slices[i]), frameToX(sliceEnd(slices, i)), pl);
                g.clipRegionIntersects(r.getSmallestIntegerContainer()))
                g.fillRect(r);
    }
    g.setColour(col::sample.withAlpha((juce::uint8) 0x29));
    for (int i : activeSlices)
        if (i >= 0 && i < (int) sliceStarts.size())
            g.fillRect(plotRegion(frameToX(sliceStarts[(size_t) i]), frameToX(sliceEnd(sliceStarts, (size_t) i)), pl));

    const bool loop = loopOn();
    if (loop)
    {
        g.setColour(col::loop.withAlpha((juce::uint8) 0x12));
        g.fillRect(plotRegion(frameToX(zone.loopStart), frameToX(zone.loopEnd), pl));
        if (zone.loopXfade > 0)
        {
            const float xa = frameToX(zone.loopEnd - zone.loopXfade), xb = frameToX(zone.loopEnd);
            g.setGradientFill(juce::ColourGradient(col::loop.withAlpha((juce::uint8) 0), xa, 0.0f,
                                                   col::loop.withAlpha((juce::uint8) 0x38), xb, 0.0f, false));
            g.fillRect(plotRegion(xa, xb, pl));
            // Hatches a stretch as long as the crossfade just before the loop start;
            // crossfadeLimit keeps that stretch inside the zone.
            const float xs = frameToX(zone.loopStart - zone.loopXfade), xe = frameToX(zone.loopStart);
            g.setColour(col::loop.withAlpha((juce::uint8) 0x14));
            for (float x = xs; x < xe; x += 6.0f)
                if (x >= pl.getX() && x <= pl.getRight())
                    g.drawLine(x, pl.getBottom(), std::min(x + 10.0f, xe), pl.getBottom() - 10.0f, 1.0f);
        }
    }

    // the waveform: dimmed outside the played range
    const float x1 = std::max(frameToX(zone.start), pl.getX()), x2 = std::min(frameToX(zone.end), pl.getRight());
    // Rounded to whole pixels because the same rectangle is excluded from the dimmed pass and is
    // the clip of the bright one. The two then meet without a gap or an overlap.
    const juce::Rectangle<int> played((int) std::lround(x1), (int) std::lround(pl.getY()),
                                      (int) std::lround(std::max(x2, x1) - x1), (int) std::lround(pl.getHeight()));
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const bool wholePixels = scale == std::round(scale);
    auto drawPaths = [&] {
        // Picks the pieces on whole-pixel scales and skips those outside the clip, so moving
        // playheads do not cause the full outline to be filled again.
        for (auto& p : wholePixels ? fillPieces : fillPaths)
            if (!p.isEmpty() && g.clipRegionIntersects(p.getBounds().getSmallestIntegerContainer()))
                g.fillPath(p);
        for (auto& p : linePaths)
            if (!p.isEmpty())
                g.strokePath(p, juce::PathStrokeType(1.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    };
    // nothing dimmed to draw when the played range covers what is repainted (a whole sample sliced)
    if (!played.contains(g.getClipBounds().getIntersection(pl.getSmallestIntegerContainer())))
    {
        // Restores the clip at the end of the block; otherwise the exclusion would still hold for
        // the bright pass and leave it nothing to draw.
        juce::Graphics::ScopedSaveState save(g);
        g.excludeClipRegion(played);
        g.setColour(col::label.withAlpha((juce::uint8) 0x52));
        drawPaths();
    }
    if (x2 > x1)
    {
        juce::Graphics::ScopedSaveState save(g);
        g.reduceClipRegion(played);
        g.setColour(col::sample.withAlpha((juce::uint8) 0xd9));
        drawPaths();
        if (showDots)
        {
            g.setColour(col::text);
            for (int c = 0; c < channels; ++c)
                for (int f = std::max((int) viewStart, 0); f <= std::min((int) viewEnd, n - 1); ++f)
                    g.fillEllipse(frameToX(f) - 2.0f, laneCentre(c) - sampleAt(b, c, f) * 0.46f * laneH - 2.0f, 4.0f, 4.0f);
        }
    }

    g.setColour(col::border.withAlpha((juce::uint8) 0xe6));
    g.fillRect(pl.getX(), laneCentre(0), pl.getWidth(), 1.0f);
    if (channels == 2)
    {
        drawCaption(g, "L", { pl.getX() + 6.0f, pl.getY() + 4.0f, 12.0f, 12.0f }, col::hint, 8.5f,
                    juce::Justification::centredLeft, 0.0f);
        // Set again because the caption in between is drawn in a colour of its own.
        g.setColour(col::border.withAlpha((juce::uint8) 0xe6));
        g.fillRect(pl.getX(), laneCentre(1), pl.getWidth(), 1.0f);
        drawCaption(g, "R", { pl.getX() + 6.0f, pl.getY() + laneH + 4.0f, 12.0f, 12.0f }, col::hint, 8.5f,
                    juce::Justification::centredLeft, 0.0f);
        g.setColour(col::border);
        g.fillRect(pl.getX(), pl.getY() + laneH, pl.getWidth(), 1.0f);
    }

    auto highlighted = [&](Marker m) { return hover.marker == m || drag.marker == m; };
    if (!slicing)
    {
        juce::Path fades;
        if (zone.fadeIn > 0)
        {
            // Both fades go into one path as separate open lines: from the bottom at the start up
            // to the handle, and from the other handle down to the end.
            fades.startNewSubPath(frameToX(zone.start), pl.getBottom());
            fades.lineTo(frameToX(zone.start + zone.fadeIn), pl.getY() + 8.0f);
        }
        if (zone.fadeOut > 0)
        {
            fades.startNewSubPath(frameToX(zone.end - zone.fadeOut), pl.getY() + 8.0f);
            fades.lineTo(frameToX(zone.end), pl.getBottom());
        }
        g.setColour(col::text.withAlpha((juce::uint8) 0x8c));
        g.strokePath(fades, juce::PathStrokeType(1.2f));
        const std::pair<float, Marker> handles[] = { { frameToX(zone.start + zone.fadeIn), fadeIn },
                                                     { frameToX(zone.end - zone.fadeOut), fadeOut } };
        // The handles are drawn for a fade of 0 as well, since they are what a new fade is dragged
        // from.
        for (auto& [hx, marker] : handles)
            if (hx >= pl.getX() - 6.0f && hx <= pl.getRight() + 6.0f)
            {
                const juce::Rectangle<float> r(hx - 5.0f, 24.0f, 10.0f, 10.0f);
                g.setColour(col::panelDeep);
                g.fillRoundedRectangle(r, 2.5f);
                g.setColour(highlighted(marker) ? col::text : col::text.withAlpha((juce::uint8) 0xb2));
                g.drawRoundedRectangle(r, 2.5f, 1.4f);
            }
    }

    // a frame repaints strips of the view: what lies outside them costs nothing to skip
    const auto outsideClip = [&g](juce::Rectangle<float> r) { return !g.clipRegionIntersects(r.getSmallestIntegerContainer()); };
    auto line = [&](double frame, juce::Colour colour, bool band) {
        const float x = frameToX(frame);
        // The tested strip is 6 px wide, the width of the highlight band, so a band at the edge of
        // the repainted area is not left out.
        if (x < pl.getX() - 1.0f || x > pl.getRight() + 1.0f || outsideClip({ x - 3.0f, 20.0f, 6.0f, pl.getBottom() - 20.0f }))
            return;
        if (band)
        {
            g.setColour(colour.withAlpha((juce::uint8) 0x40));
            g.fillRect(x - 3.0f, pl.getY(), 6.0f, pl.getHeight());
        }
        g.setColour(colour);
        g.fillRect(x - 0.75f, 20.0f, 1.5f, pl.getBottom() - 20.0f);
    };
    const auto flagFont = font(9.5f, Weight::bold, 0.0f);
    auto flag = [&](Marker marker, int index, const juce::String& label, juce::Colour colour) {
        const auto r = flagRect(marker, index);
        if (r.getRight() < pl.getX() || r.getX() > pl.getRight() || outsideClip(r))
            return;
        const Hit hit { marker, index };
        g.setColour(hover == hit || drag == hit ? colour : colour.withAlpha((juce::uint8) 0xe0));
        g.fillRoundedRectangle(r, 3.0f);
        g.setColour(col::panelDeep);
        if (marker == slice)
            sliceLabel(index).draw(g, juce::AffineTransform::translation(r.getX(), r.getY()));
        else
        {
            g.setFont(flagFont);
            g.drawText(label, r, juce::Justification::centred, false);
        }
    };
    if (slicing && !slices.empty())
    {
        for (int i = 0; i < (int) slices.size(); ++i)
        {
            const Hit hit { slice, i };
            line(slices[(size_t) i], col::sample.withAlpha((juce::uint8) 0xbf), hover == hit || drag == hit);
        }
        for (int i = 0; i < (int) slices.size(); ++i)
            flag(slice, i, {}, col::sample);   // its label is laid out once, in sliceLabel
    }
    else if (loop)
    {
        line(zone.loopStart, col::loop, highlighted(loopStart));
        line(zone.loopEnd, col::loop, highlighted(loopEnd));
        flag(loopStart, 0, "L", col::loop);
        flag(loopEnd, 0, "L", col::loop);
        // Without a crossfade the handle shows up just when the pointer finds it, through the same
        // position that findHit tests.
        if (zone.loopXfade > 0 || hover.marker == crossfade)
        {
            const juce::Point<float> c(frameToX(zone.loopEnd - zone.loopXfade), pl.getBottom() - 8.0f);
            g.setColour(col::loop);
            g.fillRect(juce::Rectangle<float>(c.x - 3.889f, c.y - 3.889f, 7.778f, 7.778f));
        }
    }
    // Start and end come after the loop's lines and flags and so lie on top where they share a
    // frame.
    line(zone.start, col::text, highlighted(start));
    line(zone.end, col::text, highlighted(end));
    flag(start, 0, "S", col::text);
    flag(end, 0, "E", col::text);

    for (size_t i = 0; i < playheadX.size(); ++i)
    {
        const float x = playheadX[i];
        // The level sets the opacity from 0.35 to 1, so a quiet voice stays visible: 0.5 gives
        // 0.675 and an alpha of 172. A position without a level counts as level 0.
        const float a = (i < playheadLevel.size() ? playheadLevel[i] : 0.0f) * 0.65f + 0.35f;
        const auto alpha = (juce::uint8) (a <= 0.0f ? 0 : a >= 1.0f ? 255 : (int) std::lround(a * 255.0f));
        g.setColour(col::text.withAlpha(alpha));
        g.fillRect(x - 0.75f, pl.getY(), 1.5f, pl.getHeight());
        juce::Path tri;
        tri.addTriangle(x - 4.0f, pl.getY(), x + 4.0f, pl.getY(), x, pl.getY() + 5.0f);
        g.fillPath(tri);
    }

    // The position bar appears when less than the whole sample is in view; the half frame keeps
    // rounding from showing it at full width.
    if ((double) n - 0.5 > viewEnd - viewStart)
    {
        const float trackW = pl.getWidth() - 8.0f;
        g.setColour(col::border.brighter(0.1f));
        g.fillRoundedRectangle(pl.getX() + 4.0f, pl.getBottom() - 4.0f, trackW, 2.0f, 1.0f);
        g.setColour(col::sample.withAlpha((juce::uint8) 0xb2));
        // With 80000 frames, a view of 20000..40000 and a track of 792 px, the thumb starts 198 px
        // in and is 198 px wide. It is at least 4 px wide, so it can still be seen in a deep zoom.
        g.fillRoundedRectangle(pl.getX() + 4.0f + (float) (viewStart / n) * trackW, pl.getBottom() - 4.0f,
                               std::max((float) ((viewEnd - viewStart) / n) * trackW, 4.0f), 2.0f, 1.0f);
    }
}
} // namespace mvx::ui
