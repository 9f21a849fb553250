/*
 * Draws the browser's own controls (file list, preview waveform, filter chips, menu box and search
 * box) and turns mouse and key input into callbacks. The controls do not call the library: the
 * owner puts a list or a state into them, and they report back through callbacks that may be unset
 * and are tested before use. In the list, painting and hit testing share the same scroll offset
 * and row height, so they must change together. A press runs through mouseDown, mouseDrag and
 * mouseUp, which share the scroll flag, the pressed row and the drag flag. A plain click does not
 * move the list's selection itself but leaves that to onSelect.
 */
#include "ui/BrowserWidgets.h"
#include "ui/Look.h"
#include <algorithm>
#include <cmath>

namespace mvx::ui
{
namespace
{
juce::PathStrokeType roundStroke(float thickness)
{
    return juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
}

// addStar wants the inner radius before the outer one, the reverse of this function's order. Angle
// 0 points the first tip upwards.
juce::Path starPath(juce::Point<float> c, float outer, float inner)
{
    juce::Path p;
    p.addStar(c, 5, inner, outer, 0.0f);
    return p;
}
} // namespace

juce::String secondsText(float seconds)
{
    if (!(seconds > 0.0f))
        return {};
    if (seconds < 10.0f)
        return juce::String(seconds, 2) + " s";
    if (seconds < 60.0f)
        return juce::String(seconds, 1) + " s";
    const int whole = (int) seconds;
    const int minutes = whole / 60;
    const int rest = whole % 60;
    return juce::String(minutes) + ":" + (rest < 10 ? "0" : "") + juce::String(rest);
}

// The shape is 11 wide and 8 high around the centre, with the tab at the upper left. A faint fill
// lies under the outline in the same colour.
void drawFolderIcon(juce::Graphics& g, juce::Point<float> centre, juce::Colour colour)
{
    const float cx = centre.x, cy = centre.y;
    juce::Path p;
    p.startNewSubPath(cx - 5.5f, cy + 4.0f);
    p.lineTo(cx - 5.5f, cy - 4.0f);
    p.lineTo(cx - 1.8f, cy - 4.0f);
    p.lineTo(cx - 0.4f, cy - 2.2f);
    p.lineTo(cx + 5.5f, cy - 2.2f);
    p.lineTo(cx + 5.5f, cy + 4.0f);
    p.closeSubPath();
    g.setColour(colour.withAlpha((juce::uint8) 0x2e));
    g.fillPath(p);
    g.setColour(colour);
    g.strokePath(p, roundStroke(1.3f));
}

// The kind is used as an index, so the order of the table is tied to the numbers of the kinds. A
// number outside it gets the neutral label colour instead of reading past the end.
juce::Colour kindColour(int kind)
{
    static const juce::Colour colours[4] = { col::pitch, col::sample, col::loop, col::mod };
    return kind >= 0 && kind < 4 ? colours[kind] : col::label;
}

// ---- BrowserList -----------------------------------------------------------------------------

BrowserList::BrowserList(HelpTarget& h, const juce::String& title, const juce::String& tooltip) : Control(h, title, tooltip)
{
    // Without keyboard focus keyPressed would not be called; a click on the list takes it.
    setWantsKeyboardFocus(true);
    setMouseClickGrabsKeyboardFocus(true);
    setOpaque(false);
}

// The panel calls this on each refresh, so an unchanged text must not cause a repaint.
void BrowserList::setEmptyText(const juce::String& title, const juce::String& detail)
{
    if (title == emptyTitle && detail == emptyDetail)
        return;
    emptyTitle = title;
    emptyDetail = detail;
    repaint();
}

// A truncated list is one row taller, which makes room for the note that paint draws under the
// last entry.
float BrowserList::contentHeight() const noexcept
{
    const bool truncated = list != nullptr && list->truncated;
    return (float) ((count() + (truncated ? 1 : 0)) * rowHeight);
}

// The furthest offset at which the last row still touches the bottom: content of 500 in a list 374
// high gives 126. It is 0 when everything fits.
float BrowserList::maxScroll() const noexcept
{
    return std::max(contentHeight() - (float) getHeight(), 0.0f);
}

// floor matters above the first row: a cast alone would turn -0.5 into row 0. The note under a
// truncated list is not an entry and gives -1, like the empty space below.
int BrowserList::rowAt(float y) const noexcept
{
    const int row = (int) std::floor((y + scroll) / (float) rowHeight);
    return row >= 0 && row < count() ? row : -1;
}

// The cell is 22 pixels wide and centred on the star that paintRow draws at 19 from the right
// edge: in a list 252 wide it runs from 222 to 244. The last 8 pixels belong to the scroll bar.
bool BrowserList::inStarCell(float x) const noexcept
{
    const float w = (float) getWidth();
    return x >= w - 30.0f && x < w - 8.0f;
}

// Limited before the comparison, so turning the wheel at either end does not repaint.
void BrowserList::setScroll(float s)
{
    s = juce::jlimit(0.0f, maxScroll(), s);
    if (s == scroll)
        return;
    scroll = s;
    repaint();
}

// Moves as little as possible: a row above the view lands at the top edge, one below it at the
// bottom edge, and a visible row changes nothing. A negative row means no selection.
void BrowserList::keepVisible(int row)
{
    if (row < 0)
        return;
    const float top = (float) (row * rowHeight);
    const float before = scroll;
    if (scroll > top)
        scroll = std::min(top, maxScroll());
    else if (top + (float) rowHeight > scroll + (float) getHeight())
        scroll = juce::jlimit(0.0f, maxScroll(), top + (float) rowHeight - (float) getHeight());
    if (scroll != before)
        repaint();
}

void BrowserList::mouseMove(const juce::MouseEvent& e)
{
    const auto p = e.position;
    const int row = rowAt(p.y);
    // The row test comes first and guards the access to the list. Folders have no star, so over
    // them hoverStar stays -1.
    const bool isFile = row >= 0 && !list->entries[(size_t) row].isFolder;
    const int star = isFile && inStarCell(p.x) ? row : -1;
    if (row == hoverRow && star == hoverStar)
        return;
    hoverRow = row;
    hoverStar = star;
    repaint();
}

void BrowserList::mouseExit(const juce::MouseEvent&)
{
    hoverRow = -1;
    hoverStar = -1;
    help.showHelp({});
    repaint();
}

// The checks run from special to general: scroll bar, context menu, star, then the row itself. The
// first three return early with pressedRow at -1, so none of them can turn into a file drag.
void BrowserList::mouseDown(const juce::MouseEvent& e)
{
    dragStarted = false;
    pressedRow = -1;
    const auto p = e.position;
    // The strip counts only when there is something to scroll; otherwise a press there falls
    // through to the row.
    if (inScrollStrip(p.x) && contentHeight() > (float) getHeight())
    {
        scrollDragging = true;
        lastDragY = p.y;
        return;
    }
    const int row = rowAt(p.y);
    if (row < 0)
        return;
    if (isPopupClick(e))
    {
        // The row is marked directly and not through onSelect, so opening the menu does not set
        // off what the owner ties to selecting a file.
        if (row != selected)
        {
            selected = row;
            repaint();
        }
        keepVisible(row);
        if (onMenu)
            onMenu(row);
        return;
    }
    if (inStarCell(p.x) && !list->entries[(size_t) row].isFolder)
    {
        if (onStarClick)
            onStarClick(row);
        return;
    }
    // Set even if the row is already selected, so that it can still be dragged. onSelect is called
    // only for a different row.
    pressedRow = row;
    if (row != selected && onSelect)
        onSelect(row);
}

void BrowserList::mouseDrag(const juce::MouseEvent& e)
{
    if (scrollDragging)
    {
        const float y = e.position.y;
        // A pointer movement is scaled by the ratio of list to view: with 3740 pixels of rows in a
        // height of 374, one pixel scrolls ten. Each event adds only the step since the last one,
        // so lastDragY has to be updated every time.
        setScroll(scroll + (y - lastDragY) * (float) (count() * rowHeight) / (float) std::max(getHeight(), 1));
        lastDragY = y;
        return;
    }
    // A drag needs about 6 pixels of movement, so a shaky click stays a click. It starts once per
    // press and carries the row that was pressed, not the one now under the pointer.
    if (pressedRow >= 0 && !dragStarted && juce::roundToInt(e.position.getDistanceFrom(e.mouseDownPosition)) >= 6)
    {
        dragStarted = true;
        if (onDragStart)
            onDragStart(pressedRow);
    }
}

void BrowserList::mouseUp(const juce::MouseEvent&)
{
    scrollDragging = false;
    pressedRow = -1;
    // The scroll thumb is drawn brighter while it is dragged, so it has to be redrawn on release.
    repaint();
}

// JUCE sends mouseDown for both clicks first, so the row has already gone through the selection
// path. The star cell is left out because two quick clicks there are two star clicks, not a wish
// to load the file.
void BrowserList::mouseDoubleClick(const juce::MouseEvent& e)
{
    const auto p = e.position;
    const int row = rowAt(p.y);
    if (row < 0 || inStarCell(p.x) || inScrollStrip(p.x))
        return;
    if (onActivate)
        onActivate(row, e.mods.isAltDown());
}

// A positive delta moves towards the top. A step of 0.5 scrolls 45 pixels on a notched wheel and
// 80 on a smooth one.
void BrowserList::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // kept here: the list is the only scrolling thing under the pointer
    setScroll(scroll - wheel.deltaY * (wheel.isSmooth ? 160.0f : 90.0f));
}

// Returning false lets JUCE offer the key to the parent components.
bool BrowserList::keyPressed(const juce::KeyPress& key)
{
    return onKey ? onKey(key) : false;
}

// The flag drives the outline that paintRow puts around the selected row, so a change of focus
// needs a repaint.
void BrowserList::focusGained(FocusChangeType)
{
    if (!focused)
    {
        focused = true;
        repaint();
    }
}

void BrowserList::focusLost(FocusChangeType)
{
    if (focused)
    {
        focused = false;
        repaint();
    }
}

void BrowserList::paint(juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const int n = count();
    // At a height of 374 the title starts at 105 and the detail at 127, ending at 161.
    // BrowserPanel::layoutAddFolderButton relies on the same 0.28 to put its button below.
    if (n == 0)
    {
        const float titleH = (float) juce::roundToInt(std::min(0.72f * h, 22.0f));
        const float top = 0.28f * h;
        g.setColour(col::text.withAlpha((juce::uint8) 0xe6));
        g.setFont(font(13.0f, Weight::demiBold, 0.0f));
        g.drawFittedText(emptyTitle, 14, juce::roundToInt(top), (int) std::max(w - 28.0f, 0.0f), (int) titleH,
                         juce::Justification::centred, 1);
        g.setColour(col::hint);
        g.setFont(font(11.0f, Weight::medium, 0.0f));
        g.drawFittedText(emptyDetail, 14, juce::roundToInt(top + titleH), (int) std::max(w - 28.0f, 0.0f),
                         juce::roundToInt(std::min(0.72f * h - titleH, 34.0f)), juce::Justification::centredTop, 2);
        return;
    }

    const auto clip = g.getClipBounds();
    // Only rows that touch the area to be redrawn are painted, so a long list costs no more than
    // the visible part. Both ends are limited to rows that exist.
    const int first = std::max(0, (int) std::floor(((float) clip.getY() + scroll) / (float) rowHeight));
    const int last = std::min(n - 1, (int) std::floor(((float) clip.getBottom() + scroll) / (float) rowHeight));
    // The right edge of the row contents; the 8 pixels beyond it are kept for the scroll bar.
    const float s = w - 8.0f;
    for (int i = first; i <= last; ++i)
        paintRow(g, i, list->entries[(size_t) i], s);

    const float y = (float) (n * rowHeight) - scroll;
    if (list->truncated && (float) clip.getBottom() > y)
    {
        g.setColour(col::caution);
        g.setFont(font(10.5f, Weight::demiBold, 0.0f));
        g.drawText("First " + juce::String(n) + " matches - refine the search",
                   juce::Rectangle<float>(8.0f, y, std::max(w - 24.0f, 0.0f), (float) rowHeight), juce::Justification::centred,
                   true);
    }

    const float content = contentHeight();
    if (content > h)
    {
        const float track = h - 4.0f;
        // With 3740 pixels of content in a height of 374 the thumb is 374 * 370 / 3740 = 37 long.
        // At the largest scroll offset it starts at 335 and ends at 372, 2 above the bottom. The
        // minimum of 18 keeps it easy to grab in very long lists.
        const float thumb = std::max(h * track / content, 18.0f);
        const float thumbY = 2.0f + (track - thumb) * scroll / std::max(maxScroll(), 1.0f);
        g.setColour(scrollDragging ? col::borderLight : col::borderLight.withAlpha((juce::uint8) 0xcc));
        g.fillRoundedRectangle(w - 5.0f, thumbY, 3.0f, thumb, 1.5f);
    }
}

void BrowserList::paintRow(juce::Graphics& g, int i, const LibraryHost::Entry& e, float s)
{
    const float w = (float) getWidth();
    const float t = (float) (i * rowHeight) - scroll;
    const juce::Rectangle<float> rowBox(1.0f, t + 1.0f, std::max(w - 10.0f, 0.0f), 20.0f);

    // The layers go from back to front: the mark of the current entry, then either the selection
    // or the hover fill. Those fills are translucent, so the mark still shows through.
    if (e.isCurrent)
    {
        g.setColour(col::sample.withAlpha((juce::uint8) 0x1a));
        g.fillRoundedRectangle(rowBox, 4.0f);
        g.setColour(col::sample);
        g.fillRoundedRectangle(1.0f, t + 5.0f, 2.5f, 12.0f, 1.25f);
    }
    if (i == selected)
    {
        g.setColour(col::borderLight.withAlpha((juce::uint8) 0xbf));
        g.fillRoundedRectangle(rowBox, 4.0f);
        if (focused)
        {
            g.setColour(col::browser.withAlpha((juce::uint8) 0xcc));
            g.drawRoundedRectangle(1.5f, t + 1.5f, std::max(w - 11.0f, 0.0f), 19.0f, 4.0f, 1.0f);
        }
    }
    else if (i == hoverRow)
    {
        g.setColour(col::borderLight.withAlpha((juce::uint8) 0x59));
        g.fillRoundedRectangle(rowBox, 4.0f);
    }

    const juce::Point<float> icon(13.0f, t + 11.0f);
    // This edge moves left as each column takes its space. In a list 252 wide it goes for a file
    // from 240 to 222 after the star, 174 after the length and 140 after the key, leaving 116 for
    // the name. A folder has no columns and gets 216.
    float right = s - 4.0f;
    if (e.isFolder)
        drawFolderIcon(g, icon, col::label);
    else
    {
        // A filled dot means the kind is known and a hollow ring that the file is not measured
        // yet. Instruments need no measurement for their colour.
        if (e.isInstrument || e.measured)
        {
            g.setColour(e.isInstrument ? col::env : kindColour(e.kind));
            g.fillEllipse(icon.x - 3.5f, icon.y - 3.5f, 7.0f, 7.0f);
        }
        else
        {
            g.setColour(col::dim);
            g.drawEllipse(icon.x - 3.0f, icon.y - 3.0f, 6.0f, 6.0f, 1.0f);
        }

        // Favourites keep their filled star; other files show an outline only under the pointer or
        // when selected, as a hint where to click.
        if (e.isFavourite || i == selected || i == hoverRow)
        {
            const auto star = starPath({ s - 11.0f, t + 11.0f }, 5.6f, 2.4f);
            if (e.isFavourite)
            {
                g.setColour(col::loop);
                g.fillPath(star);
            }
            else
            {
                g.setColour(i == hoverStar ? col::text : col::label);
                g.strokePath(star, roundStroke(1.1f));
            }
        }
        right = s - 22.0f;

        g.setFont(font(10.0f, Weight::demiBold, 0.0f));
        g.setColour(col::label);
        if (e.measured)
            g.drawText(secondsText(e.lengthSeconds), juce::Rectangle<float>(right - 44.0f, t, 44.0f, 22.0f),
                       juce::Justification::centredRight, false);
        // The space is taken even if nothing was drawn, so names do not jump when the measurements
        // arrive.
        right -= 48.0f;

        if (e.measured)
        {
            // A loop with a known tempo shows the tempo even if it also has a root key, so 127.6
            // reads "128". Otherwise the key comes first, and the tempo fills in only when the
            // root key is negative. The colour tells the loop tempo from the rest.
            const bool tempoLoop = e.kind == (int) analysis::SampleKind::loop && e.tempo > 0.0f;
            juce::String key;
            if (tempoLoop)
                key = juce::String(juce::roundToInt(e.tempo));
            else if (e.rootKey >= 0)
                key = noteName(e.rootKey);
            else if (e.tempo > 0.0f)
                key = juce::String(juce::roundToInt(e.tempo));
            g.setColour(tempoLoop ? col::loop : col::sample);
            g.drawText(key, juce::Rectangle<float>(right - 30.0f, t, 30.0f, 22.0f), juce::Justification::centredRight, false);
        }
        right -= 34.0f;
    }

    const float nameWidth = std::max(right - 24.0f, 10.0f);
    g.setFont(font(11.5f, Weight::medium, 0.0f));
    g.setColour(e.isCurrent ? col::sample.brighter(0.4f) : e.isFolder ? col::text : col::text.withAlpha((juce::uint8) 0xeb));
    g.drawText(e.name, juce::Rectangle<float>(24.0f, t, nameWidth, 22.0f), juce::Justification::centredLeft, true);

    // The bar under the name appears only in the similarity order. A negative value means there is
    // none to show; 0.5 fills half of the name's width.
    if (list->sort == LibraryHost::Sort::similar && e.similarity >= 0.0f && !e.isFolder)
    {
        g.setColour(col::border);
        g.fillRoundedRectangle(24.0f, t + 18.0f, nameWidth, 2.0f, 1.0f);
        g.setColour(col::browser.withAlpha((juce::uint8) 0xd9));
        g.fillRoundedRectangle(24.0f, t + 18.0f, nameWidth * juce::jlimit(0.0f, 1.0f, e.similarity), 2.0f, 1.0f);
    }
}

// ---- PreviewWave -----------------------------------------------------------------------------

PreviewWave::PreviewWave(HelpTarget& h, const juce::String& title, const juce::String& tooltip) : Control(h, title, tooltip) {}

// Painting, seeking and the panel's half-pixel test all use this area. For a control of 244 x 46
// it is 232 wide and runs from y 16, just under the name line, to 42.
juce::Rectangle<float> PreviewWave::waveArea() const noexcept
{
    return { 6.0f, 16.0f, (float) std::max(getWidth() - 12, 0), (float) std::max(getHeight() - 32, 0) + 12.0f };
}

void PreviewWave::mouseDown(const juce::MouseEvent& e)
{
    if (!onSeek)
        return;
    const float width = waveArea().getWidth();
    // The 6 is the left edge of waveArea. In a control 244 wide, x 122 gives (122 - 6) / 232 =
    // 0.5, and clicks in the margins count as the start or the end. The width test avoids a
    // division by zero.
    onSeek(width > 1.0f ? juce::jlimit(0.0f, 1.0f, (e.position.x - 6.0f) / width) : 0.0f);
}

void PreviewWave::paint(juce::Graphics& g)
{
    const float w = (float) getWidth(), h = (float) getHeight();
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(0.0f, 0.0f, w, h, 6.0f);
    g.setColour(col::border.withAlpha((juce::uint8) 0xcc));
    g.drawRoundedRectangle(0.5f, 0.5f, std::max(w - 1.0f, 0.0f), std::max(h - 1.0f, 0.0f), 6.0f, 1.0f);

    if (state.path.isEmpty())
    {
        g.setColour(col::hint);
        g.setFont(font(11.0f, Weight::medium, 0.0f));
        g.drawText("Select a file to hear it", getLocalBounds(), juce::Justification::centred, false);
        return;
    }

    // an SF2 preset reference shows the SoundFont's name
    auto path = state.path;
    if (path.containsIgnoreCase(".sf2#"))
        path = path.upToLastOccurrenceOf("#", false, false);
    const auto name = juce::File::createFileWithoutCheckingPath(path).getFileNameWithoutExtension();
    const float inner = std::max(w - 16.0f, 0.0f);
    g.setColour(col::text.withAlpha((juce::uint8) 0xe6));
    g.setFont(font(10.5f, Weight::demiBold, 0.0f));
    g.drawText(name, juce::Rectangle<float>(8.0f, 3.0f, std::max(inner - 50.0f, 0.0f), 13.0f), juce::Justification::centredLeft,
               true);
    g.setColour(col::label);
    g.setFont(font(10.0f, Weight::demiBold, 0.0f));
    g.drawText(secondsText(state.lengthSeconds), juce::Rectangle<float>(8.0f, 3.0f, inner, 13.0f),
               juce::Justification::centredRight, false);

    const auto area = waveArea();
    const auto* ov = state.overview.get();
    // The name and length are already drawn at this point, so they show before the waveform
    // exists. The loading text appears only while the file is playing.
    if (ov == nullptr || ov->max0.empty())
    {
        if (state.playing)
        {
            g.setColour(col::hint);
            g.setFont(font(10.5f, Weight::medium, 0.0f));
            g.drawText("Loading...", area, juce::Justification::centred, false);
        }
        return;
    }

    const float W = area.getWidth(), H = area.getHeight();
    const int n = W >= 2.0f ? (int) W : 1;
    const int P = (int) ov->max0.size();
    // The second channel is read only if its arrays are as long as the first one's, because the
    // loop below uses one index for all of them. Without matching minimum values in the first
    // channel, its lower half stays at the centre line.
    const bool stereo = ov->max1.size() == ov->max0.size() && ov->min1.size() == ov->max1.size();
    const bool hasMin0 = ov->min0.size() == ov->max0.size();
    const float c = 16.0f + H / 2.0f;
    std::vector<float> tops((size_t) n), bottoms((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        // Each pixel column covers its share of the points: with 1000 points on 232 columns,
        // column 0 takes 0 to 3 and column 1 takes 4 to 7. With fewer points than columns, from +
        // 1 ensures at least one, so points repeat. The 64-bit product cannot overflow for long
        // overviews.
        const int from = (int) ((int64_t) i * P / n);
        const int to = std::min(P, std::max(from + 1, (int) ((int64_t) (i + 1) * P / n)));
        // Starting at 0 keeps the centre line inside the shape, even where the sound lies on one
        // side of it.
        float hi = 0.0f, lo = 0.0f;
        for (int k = from; k < to; ++k)
        {
            hi = std::max(hi, ov->max0[(size_t) k]);
            if (hasMin0)
                lo = std::min(lo, ov->min0[(size_t) k]);
            if (stereo)
            {
                hi = std::max(hi, ov->max1[(size_t) k]);
                lo = std::min(lo, ov->min1[(size_t) k]);
            }
        }
        // Peaks beyond full level are cut at the edge of the area. With a height of 26 the centre
        // is at 29, so full level reaches from 16 to 42.
        tops[(size_t) i] = c - std::min(hi, 1.0f) * H / 2.0f;
        bottoms[(size_t) i] = c - std::max(lo, -1.0f) * H / 2.0f;
    }
    // One closed outline: along the tops from left to right, then back along the bottoms.
    juce::Path env;
    env.startNewSubPath(6.0f, tops[0]);
    for (int i = 1; i < n; ++i)
        env.lineTo(6.0f + (float) i, tops[(size_t) i]);
    for (int i = n - 1; i >= 0; --i)
        env.lineTo(6.0f + (float) i, bottoms[(size_t) i]);
    env.closeSubPath();
    g.setColour(col::browser.withAlpha((juce::uint8) 0x8c));
    g.fillPath(env);

    if (state.playing)
    {
        // The played part is the same shape filled again in the full colour, clipped at the play
        // position: 0.25 of 232 pixels puts it at x 64. The inner scope ends the clipping before
        // the line is drawn, which would otherwise lose its right half.
        const float x = 6.0f + W * juce::jlimit(0.0f, 1.0f, state.position);
        {
            juce::Graphics::ScopedSaveState save(g);
            g.reduceClipRegion(6, 0, juce::roundToInt(x - 6.0f), juce::roundToInt(h));
            g.setColour(col::browser);
            g.fillPath(env);
        }
        g.setColour(col::text);
        g.fillRect(x - 0.75f, 14.0f, 1.5f, H + 4.0f);
    }
}

// ---- FilterChips -----------------------------------------------------------------------------

namespace
{
// Must match the size and spacing that paint passes to drawCaption, or the chips would be measured
// for a different text width. It is created on first use and then kept.
const juce::Font& chipFont()
{
    static const juce::Font f = font(8.5f, Weight::demiBold, 0.06f);
    return f;
}
} // namespace

// Each chip gets its text width plus an equal share of what is left, with gaps of 3 between chips.
// Six chips with 169 pixels of text in a width of 244 share 244 - 169 - 15 = 60, so each gets 10
// extra and the last one ends at the right edge. An index outside the labels gives an empty area.
juce::Rectangle<float> FilterChips::chipArea(int index) const
{
    const int n = segments.size();
    if (index < 0 || index >= n)
        return {};
    std::vector<float> widths((size_t) n);
    float total = 0.0f;
    for (int k = 0; k < n; ++k)
        total += widths[(size_t) k] = chipFont().getStringWidthFloat(segments[k]);
    const float spare = ((float) getWidth() - total - 3.0f * (float) (n - 1)) / (float) n;
    float x = 0.0f;
    for (int k = 0; k < index; ++k)
        x += widths[(size_t) k] + spare + 3.0f;
    return { x, 0.0f, widths[(size_t) index] + spare, (float) getHeight() };
}

// Each gap is split in the middle, 1.5 to either side, so there are no dead spots between chips.
// Anything further right counts as the last chip; without labels the result is -1.
int FilterChips::chipAt(float x) const
{
    const int n = segments.size();
    for (int i = 0; i < n; ++i)
        if (x < chipArea(i).getRight() + 1.5f)
            return i;
    return n - 1;
}

void FilterChips::mouseMove(const juce::MouseEvent& e)
{
    const int chip = chipAt(e.position.x);
    if (chip == hovered)
        return;
    hovered = chip;
    // The help texts are set separately from the labels, so a chip without one passes an empty
    // text.
    help.showHelp(chip >= 0 && chip < segmentHelp.size() ? segmentHelp[chip] : juce::String());
    repaint();
}

void FilterChips::mouseDown(const juce::MouseEvent& e)
{
    if (isPopupClick(e))
        return;
    const int chip = chipAt(e.position.x);
    if (chip < 0)
        return;
    if (chip != selected)
    {
        selected = chip;
        repaint();
    }
    // Called even when the chip was already selected, so the owner must accept a repeated choice.
    if (onChange)
        onChange(chip);
}

void FilterChips::paint(juce::Graphics& g)
{
    for (int i = 0; i < segments.size(); ++i)
    {
        auto r = chipArea(i);
        // The inset of half a pixel puts the middle of the 1 pixel outline between pixel edges, so
        // it is drawn sharp. The corner radius of half the height gives round ends.
        r = { r.getX() + 0.5f, r.getY() + 0.5f, std::max(r.getWidth() - 1.0f, 0.0f), std::max(r.getHeight() - 1.0f, 0.0f) };
        const float corner = r.getHeight() / 2.0f;
        const bool isSelected = i == selected, isHovered = i == hovered;
        g.setColour(isSelected ? accent.withAlpha((juce::uint8) 0x2b)
                               : isHovered ? col::borderLight.withAlpha((juce::uint8) 0x80) : col::panelDeep);
        g.fillRoundedRectangle(r, corner);
        g.setColour(isSelected ? accent.withAlpha((juce::uint8) 0xd9) : col::borderLight);
        g.drawRoundedRectangle(r, corner, 1.0f);
        drawCaption(g, segments[i], r, isSelected || isHovered ? col::text : col::label, 8.5f, juce::Justification::centred, 0.06f);
    }
}

// ---- MenuBox ---------------------------------------------------------------------------------

MenuBox::MenuBox(HelpTarget& h, const juce::String& title, const juce::String& tooltip) : Control(h, title, tooltip)
{
    accent = col::browser;
}

// Reacts to the press and to any mouse button, unlike the filter chips, which ignore popup clicks.
void MenuBox::mouseDown(const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void MenuBox::paint(juce::Graphics& g)
{
    const auto r = boxOf(*this);
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(r, 5.0f);
    g.setColour(isMouseOver(true) ? col::borderLight.brighter(0.25f) : col::borderLight);
    g.drawRoundedRectangle(r, 5.0f, 1.0f);

    // The start of the text moves right past the optional icon and caption, so both have to be
    // handled before the text is drawn.
    float x0 = 9.5f;
    if (folderIcon)
    {
        drawFolderIcon(g, { 14.5f, r.getHeight() / 2.0f + 0.5f }, accent);
        x0 = 25.5f;
    }
    if (caption.isNotEmpty())
    {
        // Measured with the same size and spacing as the caption drawn below, plus a little slack,
        // so that it is not cut.
        const float c = font(8.5f, Weight::demiBold, 0.12f).getStringWidthFloat(caption) + 4.0f;
        drawCaption(g, caption, { x0, 0.5f, c, r.getHeight() }, col::label, 8.5f, juce::Justification::centredLeft, 0.12f);
        x0 += c + 4.0f;
    }
    g.setColour(col::text);
    g.setFont(font(folderIcon ? 12.5f : 11.0f, Weight::demiBold, 0.0f));
    // About 22 pixels at the right stay free for the arrow; a longer text ends in an ellipsis.
    g.drawText(text, juce::Rectangle<float>(x0, 0.5f, r.getWidth() + 0.5f - 22.0f - x0, r.getHeight()),
               juce::Justification::centredLeft, true);

    const float cx = r.getWidth() - 10.5f, cy = r.getHeight() / 2.0f + 0.5f;
    juce::Path chevron;
    chevron.startNewSubPath(cx - 3.5f, cy - 1.8f);
    chevron.lineTo(cx, cy + 1.8f);
    chevron.lineTo(cx + 3.5f, cy - 1.8f);
    g.setColour(col::label);
    g.strokePath(chevron, roundStroke(1.5f));
}

// ---- SearchBox -------------------------------------------------------------------------------

SearchBox::SearchBox(HelpTarget& h, const juce::String& title, const juce::String& tooltip)
    : Control(h, title, tooltip), clearButton(h, "X", {}, PlainButton::Icon::none)
{
    editor.setName({});
    editor.setFont(font(12.0f, Weight::medium, 0.0f));
    editor.setIndents(0, 4);
    editor.setTextToShowWhenEmpty("Search", col::hint);
    editor.setTitle("Search");
    // The editor draws no background or outline of its own, since paint draws the rounded box
    // around it.
    const auto clear = juce::Colours::transparentBlack;
    editor.setColour(juce::TextEditor::backgroundColourId, clear);
    editor.setColour(juce::TextEditor::outlineColourId, clear);
    editor.setColour(juce::TextEditor::focusedOutlineColourId, clear);
    editor.setColour(juce::TextEditor::textColourId, col::text);
    editor.setColour(juce::TextEditor::highlightColourId, col::browser.withAlpha((juce::uint8) 0x59));
    editor.setColour(juce::CaretComponent::caretColourId, col::browser);
    editor.setInputRestrictions(80);
    // the text area is most of the box: its hover help and tooltip are the box's
    editor.setTooltip(tooltip);
    // The flag includes the editor's child components, which hold the text and would otherwise
    // receive the mouse alone.
    editor.addMouseListener(this, true);
    addAndMakeVisible(editor);

    clearButton.textHeight = 8.5f;
    // Added hidden; the panel shows it as soon as there is text to clear.
    addChildComponent(clearButton);
}

// In a box 244 wide the text runs from 26 to 216 and the button from 219 to 240, so they cannot
// overlap. The space on the left is for the magnifier.
void SearchBox::resized()
{
    const int w = getWidth(), h = getHeight();
    editor.setBounds(26, 3, std::max(w - 54, 0), std::max(h - 6, 0));
    clearButton.setBounds(w - 25, 4, 21, h - 8);
}

void SearchBox::paint(juce::Graphics& g)
{
    const auto r = boxOf(*this);
    const float corner = r.getHeight() / 2.0f;
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(r, corner);
    // The box gets no notice when the editor's focus changes, so the owner has to repaint it then,
    // as the panel does.
    g.setColour(editor.hasKeyboardFocus(true) ? col::browser.withAlpha((juce::uint8) 0xcc) : col::borderLight);
    g.drawRoundedRectangle(r, corner, 1.0f);

    const float cy = r.getHeight() / 2.0f;
    g.setColour(col::label);
    g.drawEllipse(10.0f, cy - 4.5f, 8.0f, 8.0f, 1.4f);
    g.drawLine(17.0f, cy + 2.5f, 20.0f, cy + 5.5f, 1.6f);
}
} // namespace mvx::ui
