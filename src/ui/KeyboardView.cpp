/*
 * Turns mouse presses on a drawn keyboard into note-ons and note-offs, and paints what the current
 * model and the sounding notes look like on the keys. keyRect is the one source of key geometry:
 * hit testing, velocity, partial repaints and painting all go through it, so they agree on where a
 * key lies. The mouse handlers share heldKey, the single note this view has started, and pair each
 * play with a release. Painting reads the model through shownOf, which settles slice or classic
 * mode once, and through the cached set from zoneKeys.
 */
#include "ui/KeyboardView.h"
#include "processor/ModelEdit.h"
#include "ui/Look.h"
#include "ui/MapView.h"

namespace mvx::ui
{
// For a black key this is the white key to its left, so keyRect can centre the black key on that
// white key's right edge.
int whiteIndex(int pitchClass)
{
    static const int table[12] = { 0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6 };
    // Adding 12 after the first remainder keeps the index valid for negative input: -1 becomes 11
    // and yields 6.
    return table[((pitchClass % 12) + 12) % 12];
}

bool isBlackKey(int key)
{
    // Bits 1, 3, 6, 8 and 10 of 0x54a are set, one for each black pitch class counted from C. Key
    // 61 has remainder 1, so it is black; key 64 has remainder 4, so it is white.
    return ((0x54a >> (((key % 12) + 12) % 12)) & 1) != 0;
}

namespace
{
const juce::Colour kWhiteKey { 0xffd9dee6 };
const juce::Colour kWhiteKeyInZone { 0xffc4ccd8 };
const juce::Colour kBlackKey { 0xff1a1f28 };
const juce::Colour kNoteName { 0xff3d4555 };
const juce::Colour kSliceNumberOnWhite { 0xff1a2b40 };

// What the keys show of the instrument, worked out once a paint.
struct Shown
{
    const ZoneModel* selected = nullptr;   // classic mode only
    // Points into the model's zones like selected, so a Shown must not outlive the model it was
    // made from.
    const ZoneModel* first = nullptr;
    bool slice = false;
    int rangeLo = 0, rangeHi = -1;   // the highlighted range, empty when lo > hi
    int slices = 0;                  // slice keys from the model's slice base key
    // Stays the sample colour in slice mode and with no selection; otherwise it becomes the
    // selected zone's colour.
    juce::Colour accent = col::sample;

    bool highlighted(int k) const { return k >= rangeLo && k <= rangeHi; }
};

Shown shownOf(const ModelPtr& model, uint32_t selectedZone)
{
    Shown s;
    if (model == nullptr)
        return s;
    // Slice mode returns early and leaves selected null, which is what keeps the root dot in paint
    // out of that mode.
    s.slice = model->mode == (int32_t) PlayMode::slice;
    s.first = model->zones.empty() ? nullptr : &model->zones.front();
    if (s.slice)
    {
        if (s.first != nullptr)
            if (const auto* slot = model::findSlot(*model, s.first->sample))
                s.slices = std::min((int) slot->slices.size(), std::max(128 - model->sliceBaseKey, 0));
        s.rangeLo = model->sliceBaseKey;
        s.rangeHi = model->sliceBaseKey + s.slices - 1;
        return s;
    }
    s.selected = zoneWithId(model, selectedZone);
    if (s.selected != nullptr)
    {
        s.accent = zoneColourIn(*model, *s.selected);
        s.rangeLo = s.selected->zone.loKey;
        s.rangeHi = s.selected->zone.hiKey;
    }
    return s;
}

// The extra pixel takes in antialiased edges. A key's rectangle starts at y 10, so its repaint
// area starts at 9 and misses the 8 pixel strip that paint tests for.
juce::Rectangle<int> outwards(juce::Rectangle<float> r) { return r.expanded(1.0f).getSmallestIntegerContainer(); }
} // namespace

KeyboardView::KeyboardView(UiHost& h, HelpTarget& help)
    : Control(help, "Keyboard", "Click to play; lower on the key plays louder. Drop a sample on a key to place it there."),
      host(h),
      octaveDown(help, "", "Shows lower octaves of the keyboard.", PlainButton::Icon::previous),
      octaveUp(help, "", "Shows higher octaves of the keyboard.", PlainButton::Icon::next)
{
    addAndMakeVisible(octaveDown);
    addAndMakeVisible(octaveUp);
    octaveDown.onClick = [this] { shiftOctave(-1); };
    octaveUp.onClick = [this] { shiftOctave(+1); };
}

KeyboardView::~KeyboardView()
{
    // closing the editor while a key is held leaves no hanging note
    release();
}

juce::Rectangle<float> KeyboardView::keyRect(int key) const
{
    if (key < lowestKey || key >= lowestKey + 85 || key > 127)
        return {};
    const float ww = whiteWidth(), kh = keyHeight();
    // Counts white keys from the left edge. With lowestKey 24, key 61 gives 7 * (5 - 2) + 0 - 0 =
    // 21, and as a black key it is centred on the border between white keys 21 and 22.
    const int p = 7 * (key / 12 - lowestKey / 12) + whiteIndex(key % 12) - whiteIndex(lowestKey % 12);
    if (!isBlackKey(key))
        return { 24.0f + (float) p * ww, 10.0f, ww, kh };
    const float bw = 0.62f * ww;
    return { 24.0f + (float) (p + 1) * ww - bw / 2.0f, 10.0f, bw, 0.6f * kh };
}

int KeyboardView::keyAt(juce::Point<float> p) const
{
    const float ww = whiteWidth(), kh = keyHeight();
    // The right and bottom edges are exclusive, and the 24 pixel margins with the octave buttons
    // count as no key.
    if (p.x < 24.0f || p.x >= 24.0f + 50.0f * ww || p.y < 10.0f || p.y >= 10.0f + kh)
        return -1;
    // black keys lie over the white ones
    for (int pass = 0; pass < 2; ++pass)
        for (int k = lowestKey; k <= lastShownKey(); ++k)
            if (isBlackKey(k) == (pass == 0) && keyRect(k).contains(p))
                return k;
    return -1;
}

float KeyboardView::velocityAt(int key, float y) const
{
    // The scale follows the key's own height, so a black key reaches full velocity at its shorter
    // end. Halfway down either kind gives 0.08 + 0.46 = 0.54; a key that is not shown gets 0.8.
    const auto r = keyRect(key);
    if (r.getWidth() <= 0.0f || r.getHeight() <= 0.0f)
        return 0.8f;
    return juce::jlimit(0.08f, 1.0f, 0.08f + 0.92f * (y - r.getY()) / std::max(r.getHeight(), 1.0f));
}

void KeyboardView::setModel(ModelPtr newModel, uint32_t selected)
{
    // The zone key set is not rebuilt here; zoneKeys notices the new pointer at the next paint.
    model = std::move(newModel);
    selectedZone = selected;
    repaint();
}

void KeyboardView::setSoundingKeys(KeySet keys)
{
    if (keys == soundingKeys)
        return;
    // The old set is still needed for this comparison, so it is replaced after the loop. Changes
    // on keys out of view are stored without a repaint.
    for (int k = lowestKey; k <= lastShownKey(); ++k)
        if (keys.has(k) != soundingKeys.has(k))
            repaintKey(k);
    soundingKeys = keys;
}

void KeyboardView::repaintKey(int key)
{
    const auto r = keyRect(key);
    if (!r.isEmpty())
        repaint(outwards(r).getIntersection(getLocalBounds()));
}

void KeyboardView::shiftOctave(int direction)
{
    // Steps of 12 keep the pattern of black and white keys in place. From 24 one step up reaches
    // 36, where the clamp stops further steps and the up button goes disabled. A held note is not
    // touched, since heldKey is a key number and not a position.
    const int next = juce::jlimit(0, kHighestLowestKey, lowestKey + (direction > 0 ? 12 : -12));
    if (next == lowestKey)
        return;
    lowestKey = next;
    octaveDown.setEnabled(lowestKey > 0);
    octaveUp.setEnabled(lowestKey < kHighestLowestKey);
    repaint();
}

void KeyboardView::play(int key, float y)
{
    heldKey = key;
    host.uiNoteOn(key, velocityAt(key, y));
}

void KeyboardView::release()
{
    // Makes a second call harmless, so the destructor, a drag and mouse-up can all call this and
    // the note-off is still sent once.
    if (heldKey == -1)
        return;
    host.uiNoteOff(heldKey);
    heldKey = -1;
}

void KeyboardView::mouseDown(const juce::MouseEvent& e)
{
    const int k = keyAt(e.position);
    if (k == -1)
        return;
    play(k, e.position.y);
    repaintKey(k);
}

void KeyboardView::mouseDrag(const juce::MouseEvent& e)
{
    // A drag that began off the keys plays nothing, even when it moves onto them.
    if (heldKey == -1)
        return;
    const int k = keyAt(e.position);
    // Moving within the held key does not retrigger it, so its velocity stays as it was at the
    // press.
    if (k == -1 || k == heldKey)
        return;   // off the keys the held note goes on sounding
    // the note-off goes out before the next note-on
    release();
    repaint();
    play(k, e.position.y);
    repaint();
}

void KeyboardView::mouseUp(const juce::MouseEvent&)
{
    if (heldKey == -1)
        return;
    release();
    repaint();
}

void KeyboardView::mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    // The larger axis decides, with the horizontal one reversed: deltaX 0.3 and deltaY 0.1 give
    // -0.3, an octave down. Movements of 0.05 or less are ignored, and each larger event moves a
    // whole octave whatever its size.
    const float d = std::abs(wheel.deltaX) > std::abs(wheel.deltaY) ? -wheel.deltaX : wheel.deltaY;
    if (std::abs(d) <= 0.05f)
        return;
    shiftOctave(d > 0.0f ? +1 : -1);
}

void KeyboardView::resized()
{
    // The buttons are 20 wide inside the 24 pixel margins that whiteWidth subtracts on both sides,
    // which leaves 4 pixels to the keys.
    octaveDown.setBounds(0, 10, 20, getHeight() - 10);
    octaveUp.setBounds(getWidth() - 20, 10, 20, getHeight() - 10);
}

const KeySet& KeyboardView::zoneKeys()
{
    // Compares pointers, not contents: a model altered in place behind the same pointer would go
    // on showing the old set.
    if (model == zoneKeysFor)
        return zoneKeySet;
    zoneKeysFor = model;
    zoneKeySet = {};
    if (model != nullptr)
        for (const auto& z : model->zones)
            for (int k = std::max(z.zone.loKey, 0); k <= std::min(z.zone.hiKey, 127); ++k)
                (k < 64 ? zoneKeySet.low : zoneKeySet.high) |= uint64_t { 1 } << (k & 63);
    return zoneKeySet;
}

void KeyboardView::paint(juce::Graphics& g)
{
    const float ww = whiteWidth();
    const auto s = shownOf(model, selectedZone);
    const int last = lastShownKey();

    g.setColour(col::panelDeep);
    g.fillRoundedRectangle(24.0f, 1.0f, 50.0f * ww, 6.0f, 2.0f);
    const auto rangeBar = [&](int lo, int hi, juce::Colour c) {
        // Cuts the bar to the shown keys: with lowestKey 24 a zone from 0 to 127 is drawn from key
        // 24 to key 108. A zone wholly to one side is dropped by the next test.
        const int a = std::max(lo, lowestKey), b = std::min(hi, lowestKey + 84);
        if (lo > lowestKey + 84 || hi < lowestKey)
            return;
        const auto ra = keyRect(a), rb = keyRect(b);
        if (ra.isEmpty() || rb.isEmpty())
            return;
        g.setColour(c);
        g.fillRoundedRectangle(ra.getX() + 0.5f, 1.0f, rb.getRight() - ra.getX() - 1.0f, 6.0f, 2.0f);
    };
    // a sounding key repaints only itself, below the strip
    if (model != nullptr && !s.slice && g.clipRegionIntersects({ 0, 0, getWidth(), 8 }))
        for (const auto& z : model->zones)
            rangeBar(z.zone.loKey, z.zone.hiKey, col::label.withAlpha((juce::uint8) 0x47));
    // Drawn after the faint zone bars so that it lies over them. Slice mode without slices falls
    // back to the first zone's range. With no model both pointers are null, so the model is
    // dereferenced only when there is one.
    if (s.slice && s.slices > 0)
        rangeBar(s.rangeLo, s.rangeHi, col::sample.withAlpha((juce::uint8) 0xd9));
    else if (const auto* z = s.slice ? s.first : s.selected)
        rangeBar(z->zone.loKey, z->zone.hiKey, zoneColourIn(*model, *z).withAlpha((juce::uint8) 0xe6));

    const auto& inZones = zoneKeys();
    const auto inAnyZone = [&](int k) { return s.slice ? s.highlighted(k) : inZones.has(k); };
    const auto lit = [&](int k) { return soundingKeys.has(k) || k == heldKey; };

    // White keys are finished before any black key is drawn, because the black ones overlap their
    // neighbours.
    for (int k = lowestKey; k <= last; ++k)
    {
        if (isBlackKey(k))
            continue;
        const auto r = keyRect(k);
        // Later states override earlier ones: the zone tint, then a mix with the accent, then a
        // sounding or held key, and last the drop target.
        auto c = inAnyZone(k) ? kWhiteKeyInZone : kWhiteKey;
        if (s.highlighted(k))
            c = c.interpolatedWith(s.accent, 0.16f);
        if (lit(k))
            c = s.accent.brighter(0.2f);
        if (k == dropKey)
            c = col::sample;
        g.setColour(c);
        g.fillRoundedRectangle(r.getX() + 0.5f, 7.0f, std::max(r.getWidth() - 1.0f, 0.0f), r.getHeight() + 3.0f, 3.0f);
        g.setColour(col::background.withAlpha((juce::uint8) 0xa6));
        g.fillRect(r.getRight() - 1.0f, 10.0f, 1.0f, r.getHeight());
        // Only the C keys carry a name, and not those inside the slice range.
        if (k % 12 == 0 && !(s.slice && s.highlighted(k)))
            drawCaption(g, noteName(k), { r.getX() + 0.5f, 10.0f + r.getHeight() - 15.0f, r.getWidth() - 1.0f, 15.0f },
                        kNoteName, 8.5f, juce::Justification::centred, 0.0f);
    }
    for (int k = lowestKey; k <= last; ++k)
    {
        if (!isBlackKey(k))
            continue;
        const auto r = keyRect(k);
        auto c = kBlackKey;
        if (s.highlighted(k))
            c = c.interpolatedWith(s.accent, 0.35f);
        if (lit(k))
            c = s.accent;
        if (k == dropKey)
            c = col::sample;
        g.setColour(c);
        g.fillRoundedRectangle(r.getX(), 7.0f, r.getWidth(), r.getHeight() + 3.0f, 2.5f);
        g.setColour(juce::Colours::white.withAlpha((juce::uint8) 0x14));
        g.fillRect(r.getX() + 3.0f, 10.0f + r.getHeight() - 10.0f, std::max(r.getWidth() - 6.0f, 0.0f), 6.0f);
    }

    if (s.selected != nullptr && s.selected->zone.keyTrack)
    {
        const int root = s.selected->zone.rootKey;
        const auto r = keyRect(root);
        if (!r.isEmpty())
        {
            // The dot sits 22 pixels above the bottom of a white key to clear the 15 pixel note
            // name. The 9 pixel dark disc leaves a 1.5 pixel ring around the 6 pixel coloured one.
            const juce::Point<float> centre(r.getCentreX(), 10.0f + r.getHeight() - (isBlackKey(root) ? 7.0f : 22.0f));
            g.setColour(col::panelDeep);
            g.fillEllipse(juce::Rectangle<float>(9.0f, 9.0f).withCentre(centre));
            g.setColour(s.accent);
            g.fillEllipse(juce::Rectangle<float>(6.0f, 6.0f).withCentre(centre));
        }
    }
    if (s.slice)
        for (int i = 0; i < s.slices; ++i)
        {
            // Numbers follow the slice, not the view: with a base key of 36, key 40 reads 5 even
            // when earlier slices are scrolled out.
            const int k = s.rangeLo + i;
            const auto r = keyRect(k);
            if (r.isEmpty())
                continue;
            if (isBlackKey(k))
                drawCaption(g, juce::String(i + 1), { r.getX(), 10.0f + r.getHeight() - 16.0f, r.getWidth(), 16.0f },
                            col::text, 8.5f, juce::Justification::centred, 0.0f);
            else
                drawCaption(g, juce::String(i + 1), { r.getX(), 10.0f + r.getHeight() - 32.0f, r.getWidth(), 15.0f },
                            kSliceNumberOnWhite, 8.5f, juce::Justification::centred, 0.0f);
        }
}
} // namespace mvx::ui
