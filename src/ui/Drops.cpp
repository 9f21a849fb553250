// Files dropped from the desktop and rows dragged from the browser: planning, preview, loading.
#include "ui/PluginEditor.h"
#include "ui/Clock.h"

namespace mvx::ui
{
namespace
{
bool endsWithIgnoringCase(const juce::String& path, const char* suffix)
{
    return path.endsWithIgnoreCase(suffix);
}

// The rectangle made integral outwards.
juce::Rectangle<int> outwards(juce::Rectangle<float> r)
{
    // Both edges are rounded, not the width, so no covered pixel is lost: x 10.3 with width 5.5
    // ends at 15.8 and becomes 10 to 16, width 6.
    const int x0 = (int) std::floor(r.getX()), y0 = (int) std::floor(r.getY());
    const int x1 = (int) std::ceil(r.getRight()), y1 = (int) std::ceil(r.getBottom());
    return { x0, y0, x1 - x0, y1 - y0 };
}

juce::String threeDigits(int n)
{
    return juce::String(n).paddedLeft('0', 3);
}
} // namespace

// Goes by the ending alone and does not open the file. planDrop() uses it to count samples for its
// wording, not to accept or refuse a path.
bool isAudioFile(const juce::String& path)
{
    static const char* const extensions[] = { ".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac",
                                              ".ogg", ".mp3", ".m4a", ".aac", ".caf", ".alac" };
    for (auto* e : extensions)
        if (endsWithIgnoringCase(path, e))
            return true;
    return false;
}

bool isUsable(const UiHost& host, const juce::String& path)
{
    if (host.isSupportedFile(path))
        return true;
    if (path.containsChar('#'))
    {
        // Splitting at the last "#" keeps one in a folder name intact: "/a#b/x.sf2#12" gives
        // "/a#b/x.sf2" and "12". The host is then asked about the file without its number.
        const auto base = path.upToLastOccurrenceOf("#", false, false);
        const auto number = path.fromLastOccurrenceOf("#", false, false);
        if (endsWithIgnoringCase(base, ".sf2") && number.containsOnly("0123456789"))
            return host.isSupportedFile(base);
    }
    // only absolute folders: JUCE would resolve a relative text against the host's working folder
    if (!(path.startsWithChar('/') || path.startsWithChar('~')))
        return false;
    return juce::File(path).isDirectory();
}

// A description that is not an array gives an empty list, which isInterestedInDragSource() turns
// into a refusal; items that are not strings are skipped.
juce::StringArray pathsOf(const juce::var& description)
{
    juce::StringArray out;
    if (auto* items = description.getArray())
        for (auto& item : *items)
            if (item.isString())
                out.add(item.toString());
    return out;
}

juce::StringArray Content::usablePaths(const juce::StringArray& paths) const
{
    // Order is kept and unusable paths are left out, so a mixed drop goes ahead with the rest.
    juce::StringArray out;
    for (auto& p : paths)
        if (isUsable(host, p))
            // a bare "#" after an SF2 file passes the test but would not load: it names the file itself
            out.add(endsWithIgnoringCase(p, ".sf2#") ? p.dropLastCharacters(1) : p);
    return out;
}

// Changes nothing, so the preview and the drop can both call it and agree for the same input. The
// first match wins: nothing usable, a keyboard key, a map column, Alt to add, then replacing the
// instrument.
DropPlan Content::planDrop(const juce::StringArray& paths, juce::Point<int> point, bool alt) const
{
    DropPlan plan;
    const auto usable = usablePaths(paths);
    // The whole view less a 6 px margin is the default target; the key and map cases narrow it.
    plan.highlight = getLocalBounds().reduced(6);
    if (usable.isEmpty())
    {
        plan.title = "Not a supported file";
        plan.detail = "Audio files, folders, SFZ, SF2 and Morvessa presets can be dropped.";
        return plan;
    }
    plan.ok = true;
    int audio = 0;
    for (auto& p : usable)
        if (isAudioFile(p))
            ++audio;
    const juce::String label = usable.size() == 1 ? juce::File(usable[0]).getFileName()
                                                  : juce::String(usable.size()) + " items";

    if (keyboard.getBounds().contains(point))
    {
        const int key = keyboard.keyAt((point - keyboard.getPosition()).toFloat());
        // Between or beside the keys there is no target key, and the drop falls through to the
        // rules for the rest of the view.
        if (key >= 0)
        {
            plan.target = UiHost::LoadTarget::addZones;
            plan.key = key;
            plan.highlight = outwards(keyboard.keyRect(key)) + keyboard.getPosition();
            plan.title = "Place on key " + noteName(key);
            // The number of audio files changes only this text; target and key are the same for
            // one file or many.
            plan.detail = label + (audio >= 2 ? " - spread upwards from this key" : " - root and range set to this key");
            return plan;
        }
    }

    if (mapPage.isVisible())
    {
        const auto& view = mapPage.mapView;
        // The point is in this view's coordinates, so the offsets of the page and of the map
        // inside it both come off, and are added back to the highlight below.
        const auto local = point - mapPage.getPosition() - view.getPosition();
        const auto grid = view.gridArea();
        const float gw = grid.getWidth();
        if (view.getLocalBounds().contains(local) && (float) local.x >= 30.0f && (float) local.x < 30.0f + gw
            && (float) local.y >= 4.0f && (float) local.y < 4.0f + grid.getHeight())
        {
            // The grid's width is split into 128 equal columns. At 640 px each is 5 px, so x = 350
            // gives 320 / 640 * 128 = key 64. The limit guards against rounding at the right edge.
            const int key = juce::jlimit(0, 127, (int) std::floor(((float) local.x - 30.0f) / gw * 128.0f));
            plan.target = UiHost::LoadTarget::addZones;
            plan.key = key;
            const juce::Rectangle<float> column(30.0f + gw * (float) key / 128.0f, grid.getY(), gw / 128.0f,
                                                grid.getHeight());
            // The column is widened by 2 px on each side to stay visible when keys are narrow: key
            // 64 in a 640 px grid spans 350 to 355 and is marked from 348 to 357.
            plan.highlight = outwards(column.withLeft(30.0f + gw * (float) key / 128.0f)
                                          .withRight(30.0f + gw * (float) (key + 1) / 128.0f))
                                 .expanded(2, 0)
                             + mapPage.getPosition() + view.getPosition();
            plan.title = "Place at key " + noteName(key);
            plan.detail = label + " - added as zones in the map";
            return plan;
        }
    }

    // A preset counts as one only when dropped alone, and then Alt has no effect. On a key or map
    // column this point is not reached.
    const bool isPreset = usable.size() == 1 && endsWithIgnoringCase(usable[0], ".mvxpreset");
    const bool hasZones = model != nullptr && !model->zones.empty();
    // Without zones there is nothing to add to, so Alt is ignored and the drop makes a new
    // instrument.
    if (alt && !isPreset && hasZones)
    {
        plan.target = UiHost::LoadTarget::addZones;
        plan.title = "Add as new zones";
        plan.detail = label + " - the current zones stay";
        return plan;
    }
    plan.target = UiHost::LoadTarget::replaceInstrument;
    if (isPreset)
    {
        plan.title = "Load preset";
        plan.detail = label;
    }
    else if (hasZones)
    {
        plan.title = "Replace the instrument";
        plan.detail = label + " - hold Alt to add instead";
    }
    else
    {
        plan.title = "New instrument";
        plan.detail = label + " - mapped automatically";
    }
    return plan;
}

void Content::previewDrop(const juce::StringArray& paths, juce::Point<int> point, bool alt)
{
    const auto plan = planDrop(paths, point, alt);
    // Drag moves arrive in a stream, so the overlay is repainted only when something it shows has
    // changed; the key marks below follow the same rule.
    if (!overlay.active || overlay.highlight != plan.highlight || overlay.title != plan.title
        || overlay.detail != plan.detail || overlay.ok != plan.ok)
    {
        overlay.highlight = plan.highlight;
        overlay.title = plan.title;
        overlay.detail = plan.detail;
        overlay.ok = plan.ok;
        overlay.active = true;
        overlay.repaint();
    }
    const bool overKeyboard = keyboard.getBounds().contains(point);
    // The plan's key does not say which view it belongs to. The point decides: over the keyboard
    // it marks a piano key, elsewhere a map column, so the two are not lit together.
    const int keyboardKey = plan.key >= 0 && overKeyboard ? plan.key : -1;
    if (keyboardKey != keyboard.dropKey)
    {
        keyboard.dropKey = keyboardKey;
        keyboard.repaint();
    }
    const int mapKey = plan.key >= 0 && mapPage.isVisible() && !overKeyboard ? plan.key : -1;
    if (mapKey != mapPage.mapView.dropKey)
    {
        mapPage.mapView.dropKey = mapKey;
        mapPage.mapView.repaint();
    }
}

void Content::clearDropPreview()
{
    if (overlay.active)
    {
        overlay.active = false;
        overlay.repaint();
    }
    if (keyboard.dropKey != -1)
    {
        keyboard.dropKey = -1;
        keyboard.repaint();
    }
    if (mapPage.mapView.dropKey != -1)
    {
        mapPage.mapView.dropKey = -1;
        mapPage.mapView.repaint();
    }
}

void Content::performDrop(const juce::StringArray& paths, juce::Point<int> point, bool alt)
{
    // Planned afresh from the drop itself, since Alt or the position may differ from the last
    // preview.
    const auto plan = planDrop(paths, point, alt);
    // Cleared before anything else, so neither the message nor the preset menu appears under a
    // leftover overlay.
    clearDropPreview();
    if (!plan.ok)
    {
        flash("Nothing loaded: " + plan.detail, true);
        return;
    }
    const auto usable = usablePaths(paths);
    // Only a single, plain SF2 file with two or more presets opens the menu. A path such as
    // "x.sf2#3" already names its preset and loads directly, as does an SF2 dropped along with
    // other files.
    if (usable.size() == 1 && endsWithIgnoringCase(usable[0], ".sf2"))
    {
        const auto names = host.getSf2PresetNames(juce::File(usable[0]));
        if (names.size() >= 2)
        {
            showSf2Menu(usable[0], names, plan, point);
            return;
        }
    }
    host.loadFiles(usable, plan.target, 0, plan.key);
}

void Content::showSf2Menu(const juce::String& path, const juce::StringArray& names, const DropPlan& plan,
                          juce::Point<int> at)
{
    pendingSf2File = path;
    pendingSf2Plan = plan;
    juce::PopupMenu menu;
    menu.setLookAndFeel(&getLookAndFeel());
    menu.addSectionHeader(juce::File(path).getFileName() + "  -  choose a preset");
    // Item ids start at 1 because a popup menu returns 0 when it is dismissed.
    for (int i = 0; i < names.size(); ++i)
        menu.addItem(i + 1, threeDigits(i + 1) + "  " + names[i]);
    // A 1 x 1 target in screen coordinates opens the menu at the drop point.
    auto options = juce::PopupMenu::Options().withTargetScreenArea(localAreaToGlobal(juce::Rectangle<int>(at.x, at.y, 1, 1)));
    // the file and plan go with this menu: a second drop while it is open has its own
    juce::Component::SafePointer<Content> safe(this);
    presentMenu(std::move(menu), options, [safe, path, plan](int result) {
        if (safe != nullptr)
            safe->sf2PresetChosen(result, path, plan);
    });
}

void Content::sf2PresetChosen(int result, const juce::String& file, const DropPlan& plan)
{
    // Cleared only if it still names this menu's file, so a later drop of another file keeps its
    // own entry.
    if (pendingSf2File == file)
        pendingSf2File = {};
    // A dismissed menu loads nothing. Otherwise the id goes back to a zero-based preset number:
    // the item shown as "005" has id 5 and loads "file.sf2#4", with the target and key planned at
    // the drop.
    if (result > 0 && file.isNotEmpty())
        host.loadFiles(juce::StringArray(file + "#" + juce::String(result - 1)), plan.target, 0, plan.key);
}

static bool altHeld()
{
    // Asks the system for the present key state. The modifiers of the last event could be stale,
    // because during a drag from another program key events need not reach the editor.
    return juce::ModifierKeys::getCurrentModifiersRealtime().isAltDown();
}

void Content::fileDragEnter(const juce::StringArray& files, int x, int y)
{
    previewDrop(files, { x, y }, altHeld());
}
void Content::fileDragMove(const juce::StringArray& files, int x, int y)
{
    previewDrop(files, { x, y }, altHeld());
}
void Content::fileDragExit(const juce::StringArray&)
{
    clearDropPreview();
}
void Content::filesDropped(const juce::StringArray& files, int x, int y)
{
    performDrop(files, { x, y }, altHeld());
}
bool Content::isInterestedInDragSource(const SourceDetails& details)
{
    // Accepts any drag with a path in it, usable or not, so that an unsupported file gets the
    // overlay's explanation and not silence.
    return !pathsOf(details.description).isEmpty();
}
void Content::itemDragEnter(const SourceDetails& details)
{
    itemDragMove(details);
}
void Content::itemDragMove(const SourceDetails& details)
{
    // localPosition is relative to this view, like the x and y of a desktop drag, so both kinds of
    // drag share one planning path.
    previewDrop(pathsOf(details.description), details.localPosition, altHeld());
}
void Content::itemDragExit(const SourceDetails&)
{
    clearDropPreview();
}
void Content::itemDropped(const SourceDetails& details)
{
    performDrop(pathsOf(details.description), details.localPosition, altHeld());
}

void DropOverlay::paint(juce::Graphics& g)
{
    if (!active)
        return;
    const auto c = ok ? col::sample : col::warn;
    {
        // The target is cut out of the clip while the rest is dimmed to about 55 % black. The
        // saved state ends with this block, so tint, outline and card can draw inside the target
        // again.
        juce::Graphics::ScopedSaveState save(g);
        g.excludeClipRegion(highlight);
        g.fillAll(juce::Colours::black.withAlpha((juce::uint8) 0x8c));
    }
    g.setColour(c.withAlpha((juce::uint8) 0x1f));
    g.fillRoundedRectangle(highlight.toFloat(), 8.0f);
    g.setColour(c);
    g.drawRoundedRectangle(highlight.reduced(1).toFloat(), 8.0f, 2.0f);

    const auto titleFont = font(17.0f, Weight::demiBold, 0.0f);
    const auto detailFont = font(12.5f, Weight::medium, 0.0f);
    auto widthOf = [](const juce::Font& f, const juce::String& s) {
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText(f, s, 0.0f, 0.0f);
        return glyphs.getBoundingBox(0, -1, true).getWidth();
    };
    // The wider of the two lines sets the card's width, with 24 px of room on each side.
    const float cw = std::max(widthOf(titleFont, title), widthOf(detailFont, detail)) + 48.0f;
    auto centre = highlight.toFloat().getCentre();
    if (highlight.getHeight() <= 119)
    {
        // a key: the card floats above it, kept inside the overlay
        centre.y = (float) highlight.getY() - 54.0f;
        // With the centre 54 px above the key and a 70 px card, 19 px stay free between them.
        // Sideways a 12 px margin is kept: a 300 px card in an 800 px overlay has its centre
        // between 162 and 638. If the card is too wide for both margins, the left one wins.
        centre.x = std::max(12.0f + cw / 2.0f, std::min(centre.x, (float) getWidth() - cw / 2.0f - 12.0f));
    }
    const juce::Rectangle<float> card(centre.x - cw / 2.0f, centre.y - 35.0f, cw, 70.0f);
    g.setColour(col::panel.brighter(0.06f));
    g.fillRoundedRectangle(card, 10.0f);
    g.setColour(c);
    g.drawRoundedRectangle(card.reduced(0.5f), 10.0f, 1.5f);
    g.setColour(col::text);
    g.setFont(titleFont);
    g.drawText(title, card.withTrimmedTop(8.0f).withHeight(32.0f), juce::Justification::centred, false);
    g.setColour(col::label);
    g.setFont(detailFont);
    g.drawText(detail, card.withTrimmedTop(38.0f).withHeight(22.0f), juce::Justification::centred, false);
}
} // namespace mvx::ui
