/*
 * Draws a model's zones as boxes over keys and velocities and as rows of a list, and turns mouse
 * input into selections and zone edits for the host. Painting and hit testing share the same key
 * and velocity conversions, so a press lands on what is drawn. A drag starts in mouseDown, which
 * stores the zone as its origin; mouseDrag works out a new zone from that origin and sends it, and
 * mouseUp ends the compound edit that the first real change opened. The views do not alter the
 * model themselves: the changed zone arrives through setModel.
 */
#include "ui/MapView.h"
#include "processor/ModelEdit.h"
#include "ui/Look.h"
#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace mvx::ui
{
juce::Colour zoneColour(int index)
{
    static const juce::uint32 table[8] = { 0xff58b8ff, 0xffffa94d, 0xff7ee0a1, 0xffff6b81,
                                           0xffa48bff, 0xff4fd8cf, 0xffc5e86c, 0xfff28dd6 };
    // The mask works as a remainder because the table has eight entries, so index 8 gets the
    // colour of index 0 again. A table of another size needs another way to wrap.
    return juce::Colour(table[std::abs(index) & 7]);
}

juce::Colour zoneColourIn(const InstrumentModel& model, const ZoneModel& zone)
{
    const auto& slots = model.samples;
    const auto it = std::find_if(slots.begin(), slots.end(), [&](const SampleSlot& s) { return s.id == zone.sample; });
    return zoneColour(it == slots.end() ? 0 : (int) (it - slots.begin()));
}

const ZoneModel* zoneWithId(const ModelPtr& model, uint32_t id)
{
    return model != nullptr && id != 0 ? model::findZone(*model, id) : nullptr;
}

const std::vector<juce::Colour>& ZoneColours::of(const ModelPtr& model)
{
    // Models are compared by pointer, not by content, so a model changed in place would keep its
    // old colours. The returned reference is to the cache itself, and the next call with another
    // model overwrites what it shows.
    if (model == madeFor)
        return colours;
    madeFor = model;
    colours.clear();
    if (model == nullptr)
        return colours;
    // the first slot of an id counts, as in zoneColourIn
    std::unordered_map<uint32_t, int> position;
    for (size_t i = 0; i < model->samples.size(); ++i)
        position.emplace(model->samples[i].id, (int) i);
    colours.reserve(model->zones.size());
    // One colour is added per zone, even for a zone without a slot, because MapView::paint looks
    // colours up by the zone's place in the model.
    for (const auto& z : model->zones)
    {
        const auto it = position.find(z.sample);
        colours.push_back(zoneColour(it == position.end() ? 0 : it->second));
    }
    return colours;
}

namespace
{
bool inSliceMode(const ModelPtr& model) { return model != nullptr && model->mode == (int32_t) PlayMode::slice; }

juce::Rectangle<float> inset(juce::Rectangle<float> r)
{
    // Half a pixel in on each side puts a 1 px outline on whole pixels. Sizes stop at 0, so a tiny
    // box does not turn negative.
    return { r.getX() + 0.5f, r.getY() + 0.5f, std::max(r.getWidth() - 1.0f, 0.0f), std::max(r.getHeight() - 1.0f, 0.0f) };
}

// The panel both views sit on: a deep fill and a faint outline, corner 7.
void drawViewBackground(juce::Graphics& g, const juce::Component& view)
{
    const auto bounds = view.getLocalBounds().toFloat();
    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(bounds, 7.0f);
    g.setColour(col::border.withAlpha((juce::uint8) 0xcc));
    g.drawRoundedRectangle(inset(bounds), 7.0f, 1.0f);
}

juce::Font mediumFont(float height) { return font(height, Weight::medium, 0.0f); }
} // namespace

// ---- MapView ---------------------------------------------------------------------------------

MapView::MapView(UiHost& h, HelpTarget& help)
    : Control(help, "Key map",
              "Every zone as a box: drag to move, drag an edge to resize, click to select; drop files on a key to "
              "place them there."),
      host(h)
{
}

MapView::~MapView()
{
    // A view destroyed in the middle of a drag still ends its compound edit. The callback
    // registered with OpenEdits captures this view, so its entry is closed as well.
    OpenEdits::closed(this);
    closeEdit();
}

juce::Rectangle<float> MapView::gridArea() const
{
    // A view smaller than its margins gives a grid of size 0, not a negative one; mouseDrag tests
    // for that before it divides by the size.
    const float gw = std::max(std::max((float) getWidth() - 30.0f, 0.0f) - 6.0f, 0.0f);
    const float gh = std::max(std::max((float) getHeight() - 16.0f, 0.0f) - 4.0f, 0.0f);
    return { 30.0f, 4.0f, gw, gh };
}

// The left edge of a key. The grid is split into 128 columns, so keyX(128) is its right edge. With
// a grid 768 px wide a key takes 6 px, and key 60 starts at 360 + 30 = 390.
float MapView::keyX(int key) const { return (float) key * gridArea().getWidth() / 128.0f + 30.0f; }

float MapView::velocityY(int velocity) const
{
    const float gh = gridArea().getHeight();
    // Higher velocities lie further up: 127 is at y = 4 and 0 at the bottom of the grid. With gh =
    // 254 a step is 2 px, and velocity 100 gives -200 + 258 = 58.
    return (float) velocity * gh / -127.0f + (gh + 4.0f);
}

juce::Rectangle<float> MapView::zoneBox(const Zone& zone) const
{
    // The box runs to the far edge of hiKey and down to loVel - 1, so a zone of one key and one
    // velocity still has an area. Velocities 1..127 fill the full height of the grid.
    const float left = keyX(zone.loKey), top = velocityY(zone.hiVel);
    return { left, top, keyX(zone.hiKey + 1) - left, velocityY(zone.loVel - 1) - top };
}

const ZoneModel* MapView::zoneAt(juce::Point<float> p) const
{
    if (model == nullptr)
        return nullptr;
    // The selected zone is painted above the others, so it is tested first. The 2 px margin lets a
    // press just outside its box reach partAt, which needs that strip to resize narrow boxes.
    if (const auto* selected = zoneWithId(model, selectedZone))
    {
        const auto box = zoneBox(selected->zone);
        const juce::Rectangle<float> near(box.getX() - 2.0f, box.getY() - 2.0f, std::max(box.getWidth() + 4.0f, 0.0f),
                                          std::max(box.getHeight() + 4.0f, 0.0f));
        if (near.contains(p))
            return selected;
    }
    // Backwards, because paint draws in model order and a later zone covers an earlier one.
    for (auto it = model->zones.rbegin(); it != model->zones.rend(); ++it)
        if (zoneBox(it->zone).contains(p))
            return &*it;
    return nullptr;
}

MapView::DragMode MapView::partAt(const Zone& zone, juce::Point<float> p, bool edgeKey) const
{
    const auto box = zoneBox(zone);
    // One key is 6.4 px at the map's width: edge bands of 5 px would leave a one-key box nothing to
    // move it by, so a box that narrow keeps its inside for moving.
    constexpr float kNarrow = 8.0f, kBand = 5.0f;
    // Key edges are tested before velocity edges, so a corner resizes the keys. For a box from x =
    // 390 to 396, a press at 389 takes the low key and one at 396 the high key. With edgeKey, 391
    // takes the low key and 394 the high key, but only at a height inside the box; above or below
    // it the velocity tests decide.
    if (box.getWidth() > kNarrow)
    {
        if (std::abs(p.x - box.getX()) <= kBand)
            return DragMode::lowKey;
        if (std::abs(p.x - box.getRight()) <= kBand)
            return DragMode::highKey;
    }
    else if (p.x < box.getX() || (edgeKey && p.x < box.getCentreX() && p.y >= box.getY() && p.y < box.getBottom()))
        return DragMode::lowKey;
    else if (p.x >= box.getRight() || (edgeKey && p.y >= box.getY() && p.y < box.getBottom()))
        return DragMode::highKey;

    if (box.getHeight() > kNarrow)
    {
        if (std::abs(p.y - box.getY()) <= kBand)
            return DragMode::highVelocity;
        if (std::abs(p.y - box.getBottom()) <= kBand)
            return DragMode::lowVelocity;
    }
    else if (p.y < box.getY() || (edgeKey && p.y < box.getCentreY()))
        return DragMode::highVelocity;
    else if (p.y >= box.getBottom() || edgeKey)
        return DragMode::lowVelocity;
    return DragMode::move;
}

void MapView::setModel(ModelPtr newModel, uint32_t selected)
{
    // The drag fields are left alone, so a model that arrives during a drag, such as the one
    // carrying its own last change, does not disturb it.
    model = std::move(newModel);
    selectedZone = selected;
    repaint();
}

void MapView::mouseMove(const juce::MouseEvent& e)
{
    auto cursor = juce::MouseCursor::NormalCursor;
    // Uses the same zoneAt, partAt and modifier as mouseDown, so the cursor shows the part that a
    // press would take. isCommandDown means Command on macOS and Ctrl elsewhere.
    if (const auto* hit = zoneAt(e.position))
        switch (partAt(hit->zone, e.position, e.mods.isCommandDown()))
        {
            case DragMode::lowKey:
            case DragMode::highKey: cursor = juce::MouseCursor::LeftRightResizeCursor; break;
            case DragMode::highVelocity:
            case DragMode::lowVelocity: cursor = juce::MouseCursor::UpDownResizeCursor; break;
            default: cursor = juce::MouseCursor::DraggingHandCursor; break;
        }
    setMouseCursor(cursor);
}

void MapView::mouseDown(const juce::MouseEvent& e)
{
    // Cleared before the early returns, so that after a press on empty space, or in slice mode,
    // the mouseDrag calls that follow do nothing.
    dragMode = DragMode::none;
    if (model == nullptr || inSliceMode(model) || model->zones.empty())
        return;
    const auto* hit = zoneAt(e.position);
    if (hit == nullptr)
        return;
    if (hit->zone.id != selectedZone)
    {
        // Stored here as well as sent to the host, so the new selection is drawn without waiting
        // for the next model.
        selectedZone = hit->zone.id;
        host.selectZone(selectedZone);
        repaint();
    }
    // dragOrigin stays fixed until the next press, while dragZone follows the last zone sent to
    // the host.
    dragZone = dragOrigin = hit->zone;
    dragMode = partAt(hit->zone, e.position, e.mods.isCommandDown());
    downPosition = e.position;
}

void MapView::mouseDrag(const juce::MouseEvent& e)
{
    const auto grid = gridArea();
    // a grid without area has no key or velocity steps to count
    if (dragMode == DragMode::none || grid.getWidth() <= 0.0f || grid.getHeight() <= 0.0f)
        return;
    // Steps are counted from the press position, not from the previous event, so rounding errors
    // do not add up. With a grid 768 px wide, 20 px to the right is 3.33 keys, rounded to 3. The
    // velocity difference is taken the other way round because y grows downwards.
    const int dKey = juce::roundToInt((e.position.x - downPosition.x) / grid.getWidth() * 128.0f);
    const int dVel = juce::roundToInt((downPosition.y - e.position.y) / grid.getHeight() * 127.0f);

    Zone z = dragOrigin;
    switch (dragMode)
    {
        case DragMode::move:
        {
            // The step is limited, not the edges one by one, so the zone keeps its size at the
            // border. Keys 10..20 dragged by -15 move by only -10 and end at 0..10. Velocities
            // stop at 1, not 0.
            const int dk = std::min(std::max(dKey, -z.loKey), 127 - z.hiKey);
            const int dv = std::min(std::max(dVel, 1 - z.loVel), 127 - z.hiVel);
            z.loKey += dk;
            z.hiKey += dk;
            z.loVel += dv;
            z.hiVel += dv;
            // The root moves by the same limited step, which keeps its distance to the zone's
            // keys. It has its own clamp because it may lie outside the zone, where dk alone does
            // not keep it within 0..127.
            if (z.keyTrack)
                z.rootKey = juce::jlimit(0, 127, z.rootKey + dk);
            break;
        }
        // Each edge stops at the opposite edge of dragOrigin, so a range can shrink to a single
        // key or velocity but cannot turn around.
        case DragMode::lowKey: z.loKey = juce::jlimit(0, dragOrigin.hiKey, dragOrigin.loKey + dKey); break;
        case DragMode::highKey: z.hiKey = juce::jlimit(dragOrigin.loKey, 127, dragOrigin.hiKey + dKey); break;
        case DragMode::highVelocity: z.hiVel = juce::jlimit(dragOrigin.loVel, 127, dragOrigin.hiVel + dVel); break;
        case DragMode::lowVelocity: z.loVel = juce::jlimit(1, dragOrigin.hiVel, dragOrigin.loVel + dVel); break;
        case DragMode::none: break;
    }
    // Mouse movement smaller than a step sends nothing, and a plain click opens no compound edit.
    // The root needs no test, since it changes only when the keys move too.
    if (z.loKey == dragZone.loKey && z.hiKey == dragZone.hiKey && z.loVel == dragZone.loVel && z.hiVel == dragZone.hiVel)
        return;
    if (!editOpen)
    {
        // All changes of one drag go into a single compound edit. The callback can end it while
        // the button is still down; if dragMode were left set, the next movement would open a
        // second one.
        host.beginCompoundEdit();
        editOpen = true;
        OpenEdits::opened(this, this, [this] {
            closeEdit();
            dragMode = DragMode::none;   // the rest of this drag does nothing
        });
    }
    dragZone = z;
    // no repaint: the changed zone comes back with the next model
    host.setZone(z);
}

void MapView::mouseUp(const juce::MouseEvent&)
{
    OpenEdits::closed(this);
    closeEdit();
    dragMode = DragMode::none;
}

void MapView::closeEdit()
{
    if (!editOpen)
        return;
    // Cleared before the host is called, so a closeEdit that comes back in during that call
    // returns at once and the edit is ended only once.
    editOpen = false;
    host.endCompoundEdit();
}

void MapView::paint(juce::Graphics& g)
{
    drawViewBackground(g, *this);
    const auto grid = gridArea();
    const float gw = grid.getWidth(), gh = grid.getHeight();

    g.setFont(mediumFont(9.5f));
    for (int k = 0; k <= 120; k += 12)
    {
        const float x = keyX(k);
        g.setColour(col::border.withAlpha((juce::uint8) (k == 60 ? 0xff : 0xb2)));
        g.fillRect(x, 4.0f, 1.0f, gh);
        g.setColour(k == 60 ? col::label : col::hint);
        g.drawText(noteName(k), juce::Rectangle<float>(x + 2.0f, gh + 5.0f, 40.0f, 14.0f),
                   juce::Justification::centredLeft, false);
    }
    // Each of the first three lines sits one velocity below its label because a box's bottom is at
    // loVel - 1: a zone starting at velocity 32 rests exactly on the line marked 32. The line for
    // 127 is the top of the grid.
    const std::pair<int, const char*> velocityLines[] = { { 31, "32" }, { 63, "64" }, { 95, "96" }, { 127, "127" } };
    for (const auto& [v, label] : velocityLines)
    {
        const float y = velocityY(v);
        g.setColour(col::border.withAlpha((juce::uint8) 0xb2));
        g.fillRect(30.0f, y, gw, 1.0f);
        g.setColour(col::hint);
        g.drawText(label, juce::Rectangle<float>(2.0f, y - 7.0f, 24.0f, 14.0f), juce::Justification::centredRight, false);
    }
    drawCaption(g, "VEL", { 2.0f, gh + 2.0f, 26.0f, 14.0f }, col::hint, 8.0f, juce::Justification::centredRight, 0.08f);

    if (model == nullptr || model->zones.empty())
    {
        g.setColour(col::label);
        g.setFont(mediumFont(13.0f));
        g.drawText("No zones yet. Drop samples here or on a key below.", grid, juce::Justification::centred, false);
    }
    else
    {
        const bool slice = inSliceMode(model);
        const auto* selected = zoneWithId(model, selectedZone);
        const auto& zoneColours = colours.of(model);
        for (const auto& z : model->zones)
        {
            // Left out here and drawn after the loop, so that no other zone covers it.
            if (&z == selected)
                continue;
            const auto box = inset(zoneBox(z.zone));
            // Boxes outside the area being repainted are skipped. The extra pixel allows for the
            // outline, which reaches past the box.
            if (!g.clipRegionIntersects(box.getSmallestIntegerContainer().expanded(1)))
                continue;
            const auto c = zoneColours[(size_t) (&z - model->zones.data())];
            g.setColour(c.withAlpha((juce::uint8) (slice ? 0x1a : 0x38)));
            g.fillRoundedRectangle(box, 2.5f);
            g.setColour(c.withAlpha((juce::uint8) (slice ? 0x4c : 0xa6)));
            g.drawRoundedRectangle(box, 2.5f, 1.0f);
        }
        if (selected != nullptr)
        {
            const auto& zone = selected->zone;
            const auto box = inset(zoneBox(zone));
            // The index is a pointer difference, so selected has to point into this model's own
            // zones, not at a copy.
            g.setColour(zoneColours[(size_t) (selected - model->zones.data())].withAlpha((juce::uint8) 0x61));
            g.fillRoundedRectangle(box, 2.5f);
            g.setColour(col::text);
            g.drawRoundedRectangle(box, 2.5f, 1.6f);
            if (!slice && zone.keyTrack)
            {
                // The dot marks the middle of the root key's column, and lies beside the box when
                // the root is outside the zone's keys.
                const float cx = (keyX(zone.rootKey) + keyX(zone.rootKey + 1)) / 2.0f;
                g.fillEllipse(cx - 3.0f, box.getBottom() - 9.0f, 6.0f, 6.0f);
            }
            const auto* slot = model::findSlot(*model, selected->sample);
            if (slot != nullptr && box.getWidth() > 60.0f && box.getHeight() > 16.0f)
            {
                g.setFont(font(10.5f, Weight::demiBold, 0.0f));
                g.drawText(slot->name,
                           juce::Rectangle<float>(box.getX() + 6.0f, box.getY() + 2.0f,
                                                  std::max(box.getWidth() - 12.0f, 0.0f), 14.0f),
                           juce::Justification::centredLeft, true);
            }
        }
        if (slice)
        {
            g.setColour(col::label);
            g.setFont(mediumFont(12.0f));
            g.drawText("Slice mode: the slices sit on the keys from " + noteName(model->sliceBaseKey) + " upwards.",
                       juce::Rectangle<float>(30.0f, gh - 22.0f, gw, 26.0f), juce::Justification::centred, false);
        }
    }

    if (dropKey >= 0)
    {
        const float x = keyX(dropKey);
        g.setColour(col::sample.withAlpha((juce::uint8) 0x59));
        g.fillRect(x, 4.0f, keyX(dropKey + 1) - x, gh);
        g.setColour(col::sample);
        g.fillRect(x, 4.0f, 1.5f, gh);
    }
}

// ---- ZoneList --------------------------------------------------------------------------------

ZoneList::ZoneList(UiHost& h, HelpTarget& help)
    : Control(help, "Zones", "All zones with key range, velocity range and root; click one to edit it."), host(h)
{
}

void ZoneList::setModel(ModelPtr newModel, uint32_t selected)
{
    // The list scrolls only when the selection changes, so repeated models with the same selection
    // leave the user's scroll position alone. A clicked row is already stored by mouseDown and
    // does not make the list jump either.
    const bool changed = selected != selectedZone;
    model = std::move(newModel);
    selectedZone = selected;
    if (changed && model != nullptr)
    {
        const auto& zones = model->zones;
        const auto it = std::find_if(zones.begin(), zones.end(), [&](const ZoneModel& z) { return z.zone.id == selected; });
        if (it != zones.end())
        {
            const float top = kRowHeight * (float) (it - zones.begin());
            const float visible = (float) getHeight() - 20.0f;
            if (scroll > top)
                scroll = top;
            // Scrolls just far enough to show the whole row. With a height of 220 the visible part
            // is 200; row 12 starts at 264 and ends at 286, so scroll goes from 0 to 86.
            if (top + kRowHeight > scroll + visible)
                scroll = top + kRowHeight - visible;
        }
        scroll = std::max(scroll, 0.0f);
    }
    repaint();
}

void ZoneList::mouseDown(const juce::MouseEvent& e)
{
    if (model == nullptr || e.position.y < 21.0f)
        return;
    // The inverse of the row position in paint. At y = 70 with scroll 30 this is 78 / 22 = 3.5, so
    // row 3. floor matters between y = 21 and 22: it gives -1 for an unscrolled list, where a
    // plain cast would give row 0.
    const int row = (int) std::floor((e.position.y - 22.0f + scroll) / kRowHeight);
    if (row < 0 || row >= (int) model->zones.size())
        return;
    selectedZone = model->zones[(size_t) row].zone.id;
    host.selectZone(selectedZone);
    repaint();
}

void ZoneList::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (model == nullptr)
        return;
    // Twenty rows in a list 220 px high make 440 - 194 = 246 px of travel; a list that fits has
    // none. A positive deltaY lowers scroll and so moves towards the first row.
    const float maxScroll = std::max((float) model->zones.size() * kRowHeight - ((float) getHeight() - 26.0f), 0.0f);
    const float s = scroll - wheel.deltaY * 120.0f;
    scroll = s < 0.0f ? 0.0f : std::min(s, maxScroll);
    repaint();
}

void ZoneList::paint(juce::Graphics& g)
{
    drawViewBackground(g, *this);
    const float W = (float) getWidth(), H = (float) getHeight();
    const auto header = [&](const char* text, juce::Rectangle<float> area) {
        drawCaption(g, text, area, col::hint, 8.5f, juce::Justification::centredLeft, 0.12f);
    };
    header("SAMPLE", { 8.0f, 0.0f, W - 16.0f, 20.0f });
    header("KEYS", { W - 146.0f, 0.0f, 60.0f, 20.0f });
    header("VEL", { W - 74.0f, 0.0f, 66.0f, 20.0f });
    g.setColour(col::border);
    g.fillRect(6.0f, 20.0f, W - 12.0f, 1.0f);

    if (model == nullptr || model->zones.empty())
        return;
    juce::Graphics::ScopedSaveState saved(g);
    // Cuts off rows that are scrolled partly under the header. The saved state brings the old clip
    // region back when paint returns.
    g.reduceClipRegion(juce::Rectangle<float>(2.0f, 23.0f, W - 4.0f, H - 25.0f).toNearestInt());
    for (size_t i = 0; i < model->zones.size(); ++i)
    {
        const float y = 22.0f + kRowHeight * (float) i - scroll;
        if (y + kRowHeight < 20.0f || y > H)
            continue;   // only the rows that reach into the visible band
        const auto& z = model->zones[i];
        const bool isSelected = z.zone.id == selectedZone;
        if (isSelected)
        {
            g.setColour(col::borderLight.withAlpha((juce::uint8) 0xcc));
            g.fillRoundedRectangle(4.0f, y, W - 8.0f, 20.0f, 4.0f);
        }
        g.setColour(zoneColourIn(*model, z));
        g.fillRoundedRectangle(9.0f, y + 6.0f, 8.0f, 8.0f, 2.0f);

        const auto* slot = model::findSlot(*model, z.sample);
        // A slot without sample data shows its name in the caution colour, selected or not. A zone
        // whose sample has no slot at all shows "?" instead.
        if (slot != nullptr && slot->data == nullptr)
            g.setColour(col::caution);
        else
            g.setColour(isSelected ? col::text : col::text.withAlpha((juce::uint8) 0xd9));
        g.setFont(font(11.5f, isSelected ? Weight::demiBold : Weight::medium, 0.0f));
        g.drawText(slot != nullptr ? slot->name : juce::String("?"),
                   juce::Rectangle<float>(23.0f, y, std::max(std::max(W - 27.0f, 0.0f) - 140.0f, 0.0f), 20.0f),
                   juce::Justification::centredLeft, true);

        const auto& zone = z.zone;
        g.setColour(isSelected ? col::text : col::label);
        g.setFont(mediumFont(10.5f));
        const auto keys = zone.loKey == zone.hiKey ? noteName(zone.loKey) : noteName(zone.loKey) + "-" + noteName(zone.hiKey);
        g.drawText(keys, juce::Rectangle<float>(W - 138.0f, y, 72.0f, 20.0f), juce::Justification::centredLeft, true);
        g.drawText(juce::String(zone.loVel) + "-" + juce::String(zone.hiVel), juce::Rectangle<float>(W - 66.0f, y, 62.0f, 20.0f),
                   juce::Justification::centredLeft, true);
    }
}
} // namespace mvx::ui
