/*
 * Builds the plugin window from three nested components: Editor scales Frame, Frame places an
 * optional browser beside Content, and Content holds the header, pages, keyboard and status line.
 * State is pulled from the host: refreshNow compares it with cached copies and repaints what
 * differs. It then calls onRefreshed, through which Frame ticks and Editor polls the stored scale.
 * Content and Frame lay themselves out in fixed coordinates, and a transform in Editor::resized
 * does the scaling. The callbacks between the layers capture the outer object, so each outer
 * destructor clears them before its members go.
 */
#include "ui/PluginEditor.h"
#include "library/Library.h"
#include "ui/Clock.h"
#include "ui/Reveal.h"
#include <algorithm>
#include <cmath>

namespace mvx
{
namespace ui
{
namespace
{
// Editor::setScale repeats both bounds as plain numbers in its size limits, so the two places must
// change together.
constexpr float kMinScale = 0.75f;
constexpr float kMaxScale = 1.5f;

} // namespace

// ---- Content ---------------------------------------------------------------------------------

namespace
{
constexpr uint32_t kFlashMs = 15000;
constexpr uint32_t kMessageMs = 15000;
// Used for host messages marked as errors; a flash lasts kFlashMs whether it is an error or not.
constexpr uint32_t kErrorMessageMs = 40000;
const char* const kDefaultStatus = "Drop samples anywhere to start. Point at any control to see what it does.";

// unsigned: the millisecond counter wraps after 49 days
bool within(uint32_t since, uint32_t limitMs)
{
    // Subtraction modulo 2^32 gives the right age across the wrap: since 4294967290 and now 10 are
    // 16 ms apart.
    return (uint32_t) (nowMs() - since) < limitMs;
}

// Joins the parts that are known. A zone whose sample id matches no slot loses the name and the
// format; a slot without data keeps its name and loses the format. Slice mode leaves out the key
// and velocity ranges. 96000 stereo frames at 48000 end in "48.0 kHz stereo  /  2.00 s".
juce::String joinedText(const InstrumentModel& m, const ZoneModel& r, bool slice, size_t position)
{
    juce::String text = slice ? juce::String("Slices")
                              : "Zone " + juce::String((int) position + 1) + " of " + juce::String((int) m.zones.size());
    const SampleSlot* slot = nullptr;
    for (auto& s : m.samples)
        if (s.id == r.sample)
        {
            slot = &s;
            break;
        }
    if (slot != nullptr)
        text << "  /  " << slot->name;
    if (!slice)
        text << "  /  " << noteName(r.zone.loKey) << "-" << noteName(r.zone.hiKey) << "  /  vel "
             << juce::String(r.zone.loVel) << "-" << juce::String(r.zone.hiVel);
    if (slot != nullptr && slot->data != nullptr)
    {
        const auto& d = *slot->data;
        // The rate divides the frame count below, so a zero or negative one is replaced first.
        const double rate = d.sampleRate > 0.0 ? d.sampleRate : 48000.0;
        text << "  /  " << juce::String(rate / 1000.0, 1) << " kHz " << (d.numChannels == 2 ? "stereo" : "mono")
             << "  /  " << juce::String((double) d.numFrames / rate, 2) << " s";
    }
    return text;
}
} // namespace

using Icon = PlainButton::Icon;

Content::Content(juce::AudioProcessorValueTreeState& p, UiHost& h)
    : header(p, h, *this),
      upperSwitch(*this, "Upper view",
                  "Sample shows the waveform of the selected zone; Map shows all zones over keys and velocity.",
                  { "Sample", "Map" }, col::sample),
      lowerSwitch(*this, "Lower view", "Sound shapes the voice, Mod routes modulation, FX adds the effects.",
                  { "Sound", "Mod", "FX" }, col::pitch),
      prevZoneButton(*this, "", "Selects the previous zone.", Icon::previous),
      nextZoneButton(*this, "", "Selects the next zone.", Icon::next),
      zoomOutButton(*this, "", "Zooms the waveform out.", Icon::zoomOut),
      zoomInButton(*this, "", "Zooms the waveform in around the centre.", Icon::zoomIn),
      zoomAllButton(*this, "", "Shows the whole sample.", Icon::zoomAll),
      locateButton(*this, "LOCATE...", "Choose a folder; missing samples are searched there by name.", Icon::folder),
      prevSampleButton(*this, "",
                       "Previous sample: swaps in the file before this one (browser list, else the sample's folder) and "
                       "keeps tuning, loudness, loop and slices matched. Not for SF2 or missing samples.",
                       Icon::previous),
      nextSampleButton(*this, "",
                       "Next sample: swaps in the file after this one (browser list, else the sample's folder) and "
                       "keeps tuning, loudness, loop and slices matched. Not for SF2 or missing samples.",
                       Icon::next),
      randomSampleButton(*this, "",
                         "Random sample: swaps in a random file from the same list or folder, matched to the zone like "
                         "the arrows. Not for SF2 or missing samples.",
                         Icon::random),
      parameters(p), host(h), choosers(makeSystemFileChoosers()), samplePage(h, *this), mapPage(h, *this),
      soundPage(p, h, *this), modPage(p, *this), fxPage(p, *this), keyboard(h, *this)
{
    // Read once: without a library the three sample-step buttons are never added as children,
    // although resized still gives them bounds.
    libraryPresent = host.getLibrary() != nullptr;
    reveal = [](const juce::File& folder) { return revealFolder(folder); };
    setSize(kContentWidth, kFrameHeight);
    setOpaque(true);
    setTitle("Morvessa Pro");
    setWantsKeyboardFocus(true);

    idleText = "Ctrl+Z undo    Shift fine    Alt free placement    Double-click default";
    idleText << "      v" << MVX_VERSION_STRING;

    presentMenu = [](juce::PopupMenu menu, juce::PopupMenu::Options options, std::function<void(int)> done) {
        showMenu(std::move(menu), options, std::move(done));
    };

    addAndMakeVisible(header);
    addAndMakeVisible(upperSwitch);
    addAndMakeVisible(lowerSwitch);
    upperSwitch.segmentHelp = { "Sample  -  Waveform of the selected zone with markers, loop and slices.",
                                "Map  -  All zones over keys and velocity." };
    lowerSwitch.segmentHelp = { "Sound  -  Pitch, filter, warp, envelopes, LFOs and vintage.",
                                "Mod  -  Eight modulation slots: source, target, amount.",
                                "FX  -  Drive, EQ, compressor, mod FX, delay, reverb, width and limiter." };
    upperSwitch.onChange = [this](int a) { selectUpperPage(a); };
    lowerSwitch.onChange = [this](int a) { selectLowerPage(a); };
    for (juce::Component* c : std::initializer_list<juce::Component*> { &samplePage, &mapPage, &soundPage, &modPage, &fxPage, &keyboard })
        addAndMakeVisible(c);
    for (auto* b : { &prevZoneButton, &nextZoneButton, &zoomOutButton, &zoomInButton, &zoomAllButton, &locateButton })
        addAndMakeVisible(b);
    if (libraryPresent)
        for (auto* b : { &prevSampleButton, &nextSampleButton, &randomSampleButton })
        {
            b->accent = col::browser;
            addAndMakeVisible(b);
        }
    // Added after the other children, which places it in front of them.
    addAndMakeVisible(overlay);
    locateButton.accent = col::caution;
    locateButton.setLit(true);

    header.onPresetMenu = [this] { showPresetMenu(); };
    header.onSave = [this] { askForPresetName(host.getCurrentPresetName(), false); };
    header.onExport = [this] { askForPresetName(host.getCurrentPresetName(), true); };
    header.onMenu = [this] { showMainMenu(); };
    header.onBrowser = [this] {
        // Tested at click time because Frame installs the callback after Content is built, only
        // when there is a library, and clears it again on destruction.
        if (onToggleBrowser)
            onToggleBrowser();
    };
    zoomInButton.onClick = [this] {
        auto& wave = samplePage.wave;
        // The anchor is the middle of the visible range: a view from 1000 to 3000 zooms around
        // 2000. The factors 0.5 here and 2.0 below cancel out.
        wave.zoomBy(0.5, (wave.viewStart + wave.viewEnd) * 0.5);
    };
    zoomOutButton.onClick = [this] {
        auto& wave = samplePage.wave;
        wave.zoomBy(2.0, (wave.viewStart + wave.viewEnd) * 0.5);
    };
    zoomAllButton.onClick = [this] { samplePage.wave.showWholeSample(); };
    prevZoneButton.onClick = [this] { stepZone(-1); };
    nextZoneButton.onClick = [this] { stepZone(+1); };
    locateButton.onClick = [this] { chooseLocateFolder(); };
    prevSampleButton.onClick = [this] { stepSample(-1); };
    nextSampleButton.onClick = [this] { stepSample(+1); };
    // Direction 0 asks for a random file; -1 and +1 ask for the neighbours.
    randomSampleButton.onClick = [this] { stepSample(0); };
    mapPage.onAdd = [this] { browseFiles(UiHost::LoadTarget::addZones); };
    samplePage.onBrowse = [this] { browseFiles(UiHost::LoadTarget::replaceInstrument); };
    samplePage.onLocate = [this] { chooseLocateFolder(); };

    // Bounds and page visibility are settled before the first pull of host state, and the timer
    // starts last, once the callbacks are in place. onRefreshed is still unset during this first
    // refreshNow, since Frame assigns it later.
    resized();
    selectUpperPage(upperSample);
    selectLowerPage(lowerSound);
    refreshNow();
    startTimer(33);
}

Content::~Content()
{
    // Stopped before any member is destroyed, so no tick can reach a half-dismantled object.
    stopTimer();
    choosers.reset();   // no chooser result arrives any more
}

// The coordinates are unscaled, so a change of window size never alters them. Both upper pages
// share one rectangle and the three lower pages another; the select methods decide which one
// shows.
void Content::resized()
{
    header.setBounds(0, 0, kContentWidth, 56);
    upperSwitch.setBounds(24, 68, 164, 24);
    lowerSwitch.setBounds(12, 346, 222, 24);
    samplePage.setBounds(kUpperPage);
    mapPage.setBounds(kUpperPage);
    for (juce::Component* page : std::initializer_list<juce::Component*> { &soundPage, &modPage, &fxPage })
        page->setBounds(kLowerPage);
    keyboard.setBounds(kKeys);
    prevSampleButton.setBounds(200, 68, 26, 24);
    nextSampleButton.setBounds(228, 68, 26, 24);
    randomSampleButton.setBounds(256, 68, 28, 24);
    zoomOutButton.setBounds(1010, 68, 26, 24);
    zoomInButton.setBounds(1040, 68, 26, 24);
    zoomAllButton.setBounds(1070, 68, 30, 24);
    prevZoneButton.setBounds(1120, 68, 26, 24);
    nextZoneButton.setBounds(1150, 68, 26, 24);
    locateButton.setBounds(1000, 748, 96, 24);
    overlay.setBounds(getLocalBounds());
    if (dialog != nullptr)
        dialog->setBounds(getLocalBounds());
}

// Converts the normalised value back to the parameter's own units. An unknown id gives 0, which
// callers that test a switch with >= 0.5 read as off.
float Content::parameterValue(const char* id) const
{
    if (auto* param = parameters.getParameter(id))
        return param->convertFrom0to1(param->getValue());
    return 0.0f;
}

void Content::selectUpperPage(int page)
{
    const int upperPage = juce::jlimit(0, 1, page);
    // The constructor also calls this directly, so the switch is brought in line here and not only
    // by a click. The clamped page is used throughout: 5 selects the map.
    upperSwitch.setSelected(upperPage);
    samplePage.setVisible(upperPage == upperSample);
    mapPage.setVisible(upperPage == upperMap);
    for (auto* b : { &zoomOutButton, &zoomInButton, &zoomAllButton })
        b->setVisible(upperPage == upperSample);
    repaint(kUpper);
}

void Content::selectLowerPage(int page)
{
    const int lowerPage = juce::jlimit(0, 2, page);
    lowerSwitch.setSelected(lowerPage);
    soundPage.setVisible(lowerPage == lowerSound);
    modPage.setVisible(lowerPage == lowerMod);
    fxPage.setVisible(lowerPage == lowerFx);
    // The hint text is chosen from lowerSwitch.selected, so its line goes stale with each page
    // change.
    repaint(kHintLine);
}

void Content::setBrowserLit(bool lit)
{
    header.browserButton.setLit(lit);
}

void Content::showHelp(const juce::String& text)
{
    if (text == helpText)
        return;
    // Help outranks every other status text, so an empty string here uncovers whatever ranks next.
    helpText = text;
    repaint(kStatusStrip);
}

void Content::flash(const juce::String& text, bool isError)
{
    flashText = text;
    flashIsError = isError;
    // No timer is set for the expiry. refreshStatus notices it, because getStatusText then returns
    // something other than lastStatus.
    flashTime = nowMs();
    repaint(kStatusStrip);
}

void Content::stepZone(int direction)
{
    if (model == nullptr || model->zones.empty())
        return;
    const auto selected = host.getSelectedZone();
    const int n = (int) model->zones.size();
    // A selection that is not in the model leaves i at 0, so the step starts from the first zone.
    int i = 0;
    for (int k = 0; k < n; ++k)
        if (model->zones[(size_t) k].zone.id == selected)
            i = k;
    // Adding n keeps the remainder from going negative: with 4 zones, stepping back from 0 gives
    // (4 + 0 - 1) % 4 = 3. This holds for steps no larger than n.
    host.selectZone(model->zones[(size_t) ((n + i + direction) % n)].zone.id);
    refreshNow();
}

void Content::stepSample(int direction)
{
    auto* library = host.getLibrary();
    if (model == nullptr || model->zones.empty())
        return;
    // 0 stands for no zone. Slice mode steps the first zone whatever is selected; otherwise the
    // selected id counts only if the model still contains it, so a stale selection does nothing.
    uint32_t zone = 0;
    if (model->mode == (int32_t) PlayMode::slice)
        zone = model->zones.front().zone.id;
    else
    {
        const auto selected = host.getSelectedZone();
        for (auto& z : model->zones)
            if (z.zone.id == selected)
                zone = selected;
    }
    if (library == nullptr || zone == 0)
        return;
    // the new sample arrives through the processor and shows on a later refresh
    if (library->canStepSample(zone))
        library->stepSample(zone, direction);
}

void Content::undoOrRedo(bool redo)
{
    // gestures and drags still open anywhere in the editor become their own steps first
    OpenEdits::closeWithin(getTopLevelComponent());
    if (redo)
        host.redo();
    else
        host.undo();
    refreshNow();
}

bool Content::keyPressed(const juce::KeyPress& key)
{
    // Returning false passes the key on to the parent component, so keys not handled here stay
    // usable elsewhere.
    if (!key.getModifiers().isCommandDown())
        return false;
    const int code = key.getKeyCode();
    if (code == 'Z' || code == 'z')
    {
        undoOrRedo(key.getModifiers().isShiftDown());
        return true;
    }
    if (code == 'Y' || code == 'y')
    {
        undoOrRedo(true);
        return true;
    }
    return false;
}

void Content::refreshNow()
{
    // The model goes first because the status pass places playheads using the zones and slices
    // that setModel hands to the wave. onRefreshed comes last, so that the outer layers see the
    // updated content.
    refreshModel();
    refreshStatus();
    if (onRefreshed)
        onRefreshed();
}

void Content::refreshModel()
{
    const int32_t version = host.getModelVersion();
    uint32_t sel = host.getSelectedZone();
    // The usual exit: with neither the version nor the selection changed, none of the work below
    // is needed.
    if (version == lastVersion && (int64_t) sel == lastSelected)
        return;
    // A change of selection alone reuses the model already held; only a new version, or having
    // none, fetches it again.
    if (version != lastVersion || model == nullptr)
    {
        model = host.getModel();
        lastVersion = version;
    }
    if (model != nullptr && !model->zones.empty())
    {
        const bool found = std::any_of(model->zones.begin(), model->zones.end(),
                                       [sel](const ZoneModel& z) { return z.zone.id == sel; });
        // When the selected zone is gone, for instance after it was deleted, the first zone takes
        // over and the host is told. An empty model leaves the selection as it is.
        if (!found)
        {
            sel = model->zones.front().zone.id;
            host.selectZone(sel);
        }
    }
    // Holds the corrected id, the one passed to selectZone, so the next refresh does not take the
    // fallback for a new selection.
    lastSelected = sel;
    samplePage.setModel(model, sel);
    mapPage.setModel(model, sel);
    keyboard.setModel(model, sel);

    if (auto* library = host.getLibrary())
    {
        uint32_t z = 0;
        if (model != nullptr && !model->zones.empty())
        {
            if (model->mode == (int32_t) PlayMode::slice)
                z = model->zones.front().zone.id;
            else if (std::any_of(model->zones.begin(), model->zones.end(),
                                 [sel](const ZoneModel& m) { return m.zone.id == sel; }))
                z = sel;
        }
        // canStepSample is asked again only when the zone or the model version changes. The choice
        // of z mirrors stepSample, so the buttons are enabled for the same zone that a click would
        // step.
        if ((int64_t) z != lastStepZone || lastVersion != lastStepVersion)
        {
            lastStepZone = z;
            lastStepVersion = lastVersion;
            sampleButtonsEnabled = z != 0 && library->canStepSample(z);
            for (auto* b : { &prevSampleButton, &nextSampleButton, &randomSampleButton })
                b->setEnabled(sampleButtonsEnabled);
        }
    }
    repaint(kUpper.withHeight(34));
}

void Content::refreshStatus()
{
    const auto es = host.getEngineStatus();
    const auto fx = host.getFxStatus();
    refreshPlayheads(es);
    keyboard.setSoundingKeys({ es.notesLow, es.notesHigh });
    // Has to precede getStatusText below, which reads the preset box's name, description and
    // changed mark.
    refreshHeader(es, fx);
    refreshPages(fx);

    const auto ls = host.getLoadState();
    const auto msg = host.getMessage();
    const int missing = host.getNumMissingSamples();
    bool changed = false;
    // The serial is compared and not the text, so the same message sent twice starts a new display
    // time.
    if (msg.serial != messageSerial)
    {
        messageSerial = msg.serial;
        messageText = msg.text;
        messageIsError = msg.isError;
        messageTime = nowMs();
        changed = true;
    }
    // The bar is 150 pixels wide, so a step of 0.004 is 0.6 of a pixel. progress keeps its old
    // value until the gap exceeds that, so small steps add up and are not lost.
    if (ls.busy != busy || std::abs(ls.progress - progress) > 0.004f || ls.status != loadText)
    {
        busy = ls.busy;
        progress = ls.progress;
        loadText = ls.status;
        changed = true;
    }
    if (missing != missingCount)
    {
        missingCount = missing;
        changed = true;
    }
    locateButton.setVisible(!busy && missingCount > 0);
    auto& wave = samplePage.wave;
    if (loadText != wave.loadText || busy != wave.loading)
    {
        wave.setLoadState(busy, loadText);
        if (wave.slot == nullptr)
            wave.repaint();   // its empty state shows the load text
    }

    const auto s = getStatusText();
    const bool e = isStatusError();
    // Comparing the finished text also catches texts that expired with no new event. changed
    // covers what the text does not show, such as the progress bar or the missing count.
    if (changed || s != lastStatus || e != lastStatusIsError)
    {
        lastStatus = s;
        lastStatusIsError = e;
        repaint(kStatusStrip);
    }
}

// Turns the engine's voice entries into playhead positions, levels and lit slices, then
// invalidates only the strips of the wave that differ. Without a slot or its data all lists stay
// empty, which clears what was shown before.
void Content::refreshPlayheads(const EngineStatus& es)
{
    auto& wave = samplePage.wave;
    std::vector<float> positions, levels;
    std::vector<int> sounding;
    const float w = (float) wave.getWidth();
    const float usable = std::max(0.0f, w - 2.0f);
    auto xOf = [&](double frame) {
        // Maps a frame to a pixel with a one-pixel margin at each side. For a width of 402 and a
        // view from 1000 to 3000, frame 2000 gives 1 + 400 * 0.5 = 201. The lower bound of 1.0
        // prevents division by zero on an empty view.
        return 1.0f + usable * (float) ((frame - wave.viewStart) / std::max(1.0, wave.viewEnd - wave.viewStart));
    };
    const bool slicing = wave.model != nullptr && wave.model->mode == (int32_t) PlayMode::slice;
    if (wave.slot != nullptr && wave.slot->data != nullptr && es.numEntries > 0)
        for (int i = 0; i < std::min(es.numEntries, 16); ++i)
        {
            const auto& v = es.voices[i];
            if (slicing)
            {
                // Slice ids count up from kSliceZoneIdBase, so the base plus 2 is slice 2. The
                // lower bound is tested first because the unsigned subtraction would wrap for
                // smaller ids. Ids past the last slice are skipped, which keeps k a valid index
                // into sliceStarts.
                if (v.zoneId < kSliceZoneIdBase || v.zoneId - kSliceZoneIdBase >= wave.sliceStarts.size())
                    continue;
                const int k = (int) (v.zoneId - kSliceZoneIdBase);
                // Several voices on one slice light it once.
                if (std::find(sounding.begin(), sounding.end(), k) == sounding.end())
                    sounding.push_back(k);
            }
            else if (std::find(wave.sameSampleZones.begin(), wave.sameSampleZones.end(), v.zoneId)
                     == wave.sameSampleZones.end())
                continue;
            const float x = xOf(v.position);
            // A voice outside the view draws no playhead, but its slice was recorded above and
            // stays lit.
            if (x < 1.0f || x > 1.0f + usable)
                continue;
            positions.push_back(std::round(x * 2.0f) / 2.0f);   // nearest half pixel, halves away from zero
            levels.push_back(juce::jlimit(0.0f, 1.0f, v.level));
        }

    // Sorted so that a mere change in voice order does not count as a difference.
    std::sort(sounding.begin(), sounding.end());
    if (sounding != wave.activeSlices)
    {
        auto columns = [&](int k) {
            const double from = wave.sliceStarts[(size_t) k];
            // A slice ends where the next one starts, and the last one ends with the zone. Two
            // extra pixels on each side cover edges that the rounding would cut.
            const double to = (size_t) k + 1 < wave.sliceStarts.size() ? wave.sliceStarts[(size_t) k + 1] : wave.zone.end;
            const int x0 = (int) std::floor(xOf(from)) - 2, x1 = (int) std::ceil(xOf(to)) + 2;
            wave.repaint(x0, 0, x1 - x0, wave.getHeight());
        };
        // The old slices may stem from a longer list than the current one, so they are
        // range-checked; those in sounding were checked when collected.
        for (int k : wave.activeSlices)
            if (k >= 0 && k < (int) wave.sliceStarts.size())
                columns(k);
        for (int k : sounding)
            columns(k);
        wave.setActiveSlices(sounding);
    }

    // Unequal sizes end the comparison before any indexing. Level changes below 0.05 are not
    // stored, so a slow fade is measured against the last drawn level and still gets through.
    bool differs = positions.size() != wave.playheadX.size();
    for (size_t i = 0; !differs && i < positions.size(); ++i)
        differs = positions[i] != wave.playheadX[i] || std::abs(levels[i] - wave.playheadLevel[i]) >= 0.05f;
    if (differs)
    {
        auto strip = [&](float x) {
            // Covers six pixels to each side: x = 20 gives left 14 and width 13. Close to the edge
            // the strip starts at 0.
            const int left = x < 7.0f ? 0 : (int) (x - 6.0f);
            wave.repaint(left, 0, (int) (x + 6.0f) - left + 1, wave.getHeight());
        };
        // Old strips are invalidated to erase, new ones to draw. Both loops must run before
        // setPlayheads, since the vectors are moved into it.
        for (float x : wave.playheadX)
            strip(x);
        for (float x : positions)
            strip(x);
        wave.setPlayheads(std::move(positions), std::move(levels));
    }
}

void Content::refreshHeader(const EngineStatus& es, const FxStatus& fx)
{
    // A limiter that is switched off feeds the meter 0, whatever reduction the status reports.
    const float limiterReduction = parameterValue("limOn") >= 0.5f ? fx.limReductionDb : 0.0f;
    if (stepOutputMeter(header.outputMeter, fx.peakLeft, fx.peakRight, limiterReduction))
        header.outputMeter.repaint();
    header.setVoices(es.activeVoices, (int) std::lround(parameterValue("voices")));

    const int index = host.getCurrentPresetIndex();
    juce::String description;
    // The index is checked because it may name no preset. Only a factory preset passes on its
    // description; with an empty one getStatusText falls back to the default line.
    if (index >= 0 && index < host.getNumPresets())
    {
        const auto entry = host.getPreset(index);
        if (entry.isFactory)
            description = entry.description;
    }
    const auto name = host.getCurrentPresetName();
    const auto category = host.getCurrentPresetCategory();
    header.presetBox.setPreset(name, category, description, host.isPresetDirty());

    header.aButton.setLit(host.getABSlot() == 0);
    header.bButton.setLit(host.getABSlot() == 1);
    header.undoButton.setEnabled(host.canUndo());
    header.redoButton.setEnabled(host.canRedo());
}

void Content::refreshPages(const FxStatus& fx)
{
    const float compressor = parameterValue("cmpOn") >= 0.5f ? fx.compReduction : 0.0f;
    const float limiter = parameterValue("limOn") >= 0.5f ? fx.limReductionDb : 0.0f;
    // The null test guards the dereference, and the step function's result decides whether the
    // meter is redrawn.
    if (fxPage.compressorMeter != nullptr && stepReductionMeter(*fxPage.compressorMeter, compressor))
        fxPage.compressorMeter->repaint();
    if (fxPage.limiterMeter != nullptr && stepReductionMeter(*fxPage.limiterMeter, limiter))
        fxPage.limiterMeter->repaint();
    // they run also while hidden, so a page shows current state the moment it is switched to
    soundPage.refresh();
    modPage.refresh();
    fxPage.refresh();
    samplePage.applyPendingSensitivity();
}

// The first text that applies wins: help, flash, host message, load text, then the preset's
// description or the default. Pointing at a control during a load therefore shows its help, and
// the load text returns once the help is cleared.
juce::String Content::getStatusText() const
{
    if (helpText.isNotEmpty())
        return helpText;
    if (flashText.isNotEmpty() && within(flashTime, kFlashMs))
        return flashText;
    if (messageText.isNotEmpty() && within(messageTime, messageIsError ? kErrorMessageMs : kMessageMs))
        return messageText;
    if (busy && loadText.isNotEmpty())
        return loadText;
    const auto& box = header.presetBox;
    if (box.description.isEmpty())
        return kDefaultStatus;
    return box.name + "  -  " + box.description + (box.modified ? "  (changed)" : "");
}

// Walks the same order as getStatusText, so that the colour belongs to the text shown. Help is
// never an error, and a fresh flash that is no error hides an older error message. A change of
// order in one method needs the same change in the other.
bool Content::isStatusError() const
{
    if (helpText.isNotEmpty())
        return false;
    if (flashText.isNotEmpty() && within(flashTime, kFlashMs))
        return flashIsError;
    return messageText.isNotEmpty() && messageIsError && within(messageTime, kErrorMessageMs);
}

juce::String Content::getZoneInfo() const
{
    if (model == nullptr || model->zones.empty())
        return "No samples loaded";
    const bool slice = model->mode == (int32_t) PlayMode::slice;
    // Position 0 also serves slice mode and a selection that matches no zone, so the index below
    // is valid for any non-empty model.
    size_t position = 0;
    if (!slice)
    {
        // A negative lastSelected becomes 0 before narrowing, where a plain cast would wrap it to
        // a large id.
        const auto selected = (uint32_t) juce::jmax((int64_t) 0, lastSelected);
        for (size_t k = 0; k < model->zones.size(); ++k)
            if (model->zones[k].zone.id == selected)
            {
                position = k;
                break;
            }
    }
    return joinedText(*model, model->zones[position], slice, position);
}

juce::String Content::getPageHint() const
{
    static const char* const hints[] = { "Point at a control to learn what it does.", "Route any source to any target.",
                                         "Signal flows left to right, top to bottom." };
    // The order must match the lower switch's segments: Sound, Mod, FX.
    return hints[juce::jlimit(0, 2, lowerSwitch.selected)];
}

void Content::paint(juce::Graphics& g)
{
    g.setGradientFill(juce::ColourGradient(col::background2, 0.0f, 0.0f, col::background, 0.0f, (float) kFrameHeight, false));
    g.fillAll();
    drawPanel(g, kUpper.toFloat(), 10.0f);

    const int x = infoLineX();
    g.setColour(col::label);
    g.setFont(font(11.5f, Weight::medium, 0.0f));
    // The text ends at 1000, ten pixels short of the zoom buttons, and is shortened with an
    // ellipsis if it is too long.
    g.drawText(getZoneInfo(), juce::Rectangle<int>(x, 68, 1000 - x, 24), juce::Justification::centredLeft, true);

    g.setColour(col::hint);
    g.setFont(font(11.0f, Weight::medium, 0.0f));
    g.drawText(getPageHint(), kHintLine, juce::Justification::centredLeft, false);

    g.setColour(col::border);
    g.fillRect(12, 742, 1176, 1);

    // status text at the left, with a dot for a message (not for help or the default text)
    const auto s = getStatusText();
    const bool error = isStatusError();
    int sx = 20;
    if (helpText.isEmpty() && (messageText.isNotEmpty() || flashText.isNotEmpty()) && s != kDefaultStatus)
    {
        g.setColour(error ? col::warn : col::output);
        g.fillEllipse(20.0f, 757.0f, 7.0f, 7.0f);
        sx = 34;
    }
    g.setColour(error ? col::warn : helpText.isNotEmpty() ? col::text.withAlpha((juce::uint8) 0xe6) : col::label);
    g.setFont(font(12.0f, Weight::medium, 0.0f));
    g.drawText(s, juce::Rectangle<int>(sx, 748, 700 - sx, 24), juce::Justification::centredLeft, true);

    // One of three things fills the right side: loading outranks missing samples, which outrank
    // the idle text.
    if (busy)
    {
        g.setColour(col::border);
        g.fillRoundedRectangle(740.0f, 758.0f, 150.0f, 5.0f, 2.5f);
        // Progress 0.4 fills 60 of the 150 pixels; values outside 0 to 1 are clamped so the fill
        // never leaves its track.
        const float w = 150.0f * juce::jlimit(0.0f, 1.0f, progress);
        if (w > 0.0f)
        {
            g.setColour(col::sample);
            g.fillRoundedRectangle(740.0f, 758.0f, w, 5.0f, 2.5f);
        }
        g.setColour(col::text);
        g.setFont(font(11.0f, Weight::demiBold, 0.0f));
        g.drawText(loadText.isEmpty() ? juce::String("Loading") : loadText, juce::Rectangle<int>(900, 748, 190, 24),
                   juce::Justification::centredLeft, true);
    }
    else if (missingCount >= 1)
    {
        g.setColour(col::caution);
        g.setFont(font(11.0f, Weight::demiBold, 0.0f));
        g.drawText(juce::String(missingCount) + (missingCount == 1 ? " SAMPLE MISSING" : " SAMPLES MISSING"),
                   juce::Rectangle<int>(760, 748, 232, 24), juce::Justification::centredRight, false);
    }
    else
    {
        g.setColour(col::hint);
        g.setFont(font(11.0f, Weight::medium, 0.0f));
        g.drawText(idleText, juce::Rectangle<int>(700, 748, 480, 24), juce::Justification::centredRight, false);
    }
}

// ---- Frame -----------------------------------------------------------------------------------

Frame::Frame(juce::AudioProcessorValueTreeState& parameters, UiHost& h) : host(h), content(parameters, h)
{
    setOpaque(true);
    addAndMakeVisible(content);

    // The browser exists only with a library, so the other methods test the pointer. It is added
    // hidden, and setBrowserOpen shows it if the library remembers it as open.
    if (auto* library = host.getLibrary())
    {
        browser = std::make_unique<BrowserPanel>(host, *library, content);
        browser->flash = [this](const juce::String& text, bool isError) { content.flash(text, isError); };
        addChildComponent(*browser);
        content.onToggleBrowser = [this] { setBrowserOpen(!browserOpen); };
        if (library->getBrowserOpen())
            setBrowserOpen(true);
    }
    content.onRefreshed = [this] { tick(); };
    // Sized last, once the browser is settled as open or closed.
    setSize(frameWidth(), kFrameHeight);
}

Frame::~Frame()
{
    // Both callbacks capture this frame, so they are cleared while all its members still exist.
    content.onRefreshed = nullptr;
    content.onToggleBrowser = nullptr;
}

void Frame::tick()
{
    if (onTick)
        onTick();
    // The library's flag can also change elsewhere; the frame follows it here. setBrowserOpen
    // makes the two equal, so the next tick finds nothing to do.
    if (auto* library = host.getLibrary())
        if (browser != nullptr && library->getBrowserOpen() != browserOpen)
            setBrowserOpen(library->getBrowserOpen());
    if (browser != nullptr)
        browser->tick();
}

void Frame::setBrowserOpen(bool open)
{
    // Asking for the present state does nothing, which also keeps tick from triggering repeated
    // layouts.
    if (browser == nullptr || browserOpen == open)
        return;
    browserOpen = open;
    if (auto* library = host.getLibrary())
        library->setBrowserOpen(open);
    // Focus is moved while the browser is still visible, because hiding a component takes the
    // focus away from it. The argument true includes its children, such as the search field.
    if (!open && browser->hasKeyboardFocus(true))
        content.grabKeyboardFocus();
    browser->setVisible(open);
    browser->setOpen(open);
    content.setBrowserLit(open);
    // Called directly, since the frame's own size may be unchanged while content has to shift by
    // the browser's width. The toggle callback runs last and lets Editor fit its window to the
    // finished layout.
    resized();
    repaint();
    if (onBrowserToggled)
        onBrowserToggled();
}

void Frame::paint(juce::Graphics& g)
{
    // Uses the same colours and height as Content's gradient, so the two backgrounds meet without
    // a seam.
    g.setGradientFill(juce::ColourGradient(col::background2, 0.0f, 0.0f, col::background, 0.0f, (float) kFrameHeight, false));
    g.fillAll();
}

bool Frame::keyPressed(const juce::KeyPress& key)
{
    // Ctrl+F belongs to the browser's search field while the browser shows
    if (browser != nullptr && browserOpen && key.getModifiers().isCommandDown()
        && juce::CharacterFunctions::toUpperCase((juce::juce_wchar) key.getKeyCode()) == 'F')
    {
        browser->focusSearch();
        return true;
    }
    // Keys that bubble up from the browser do not pass through content, so this call makes undo
    // and redo work from there as well.
    return content.keyPressed(key);
}

void Frame::resized()
{
    if (browser != nullptr)
        browser->setBounds(0, 0, kBrowserWidth, kFrameHeight);
    content.setBounds(browser != nullptr && browserOpen ? kBrowserWidth : 0, 0, kContentWidth, kFrameHeight);
}
} // namespace ui

// ---- Editor ----------------------------------------------------------------------------------

Editor::Editor(juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters, UiHost& h)
    : juce::AudioProcessorEditor(processor), host(h), closer { h }, frame(parameters, h)
{
    setLookAndFeel(&look);
    addAndMakeVisible(frame);
    setResizable(true, true);
    // Applying the same scale again changes the window width and the size limits to suit the frame
    // with or without the browser.
    frame.onBrowserToggled = [this] { setScale(scale); };
    frame.onTick = [this] { pollScale(); };
    setScale(host.getUiScale());
    // Until now setScale and resized did not write to the host, so building the window cannot
    // overwrite the stored scale.
    constructed = true;
}

Editor::~Editor()
{
    frame.onTick = nullptr;
    frame.onBrowserToggled = nullptr;
    // Detached before the look member is destroyed, as JUCE requires of a look-and-feel still in
    // use.
    setLookAndFeel(nullptr);
}

void Editor::setScale(float s)
{
    // NaN fails every comparison and would pass through clamp unchanged, so it is replaced first.
    if (!std::isfinite(s))
        s = 1.0f;
    scale = std::clamp(s, ui::kMinScale, ui::kMaxScale);
    const int w = frame.frameWidth();
    if (auto* c = getConstrainer())
    {
        // Ratio and limits depend on the frame's width, so they are renewed on every call. The
        // heights 585 and 1170 are 0.75 and 1.5 times 780 and have to follow any change of the
        // frame height or the scale bounds.
        c->setFixedAspectRatio((double) w / ui::kFrameHeight);
        c->setSizeLimits((int) std::lround(0.75 * w), 585, (int) std::lround(1.5 * w), 1170);
    }
    setSize((int) std::lround(w * scale), (int) std::lround(ui::kFrameHeight * scale));
    // setSize reaches the host through resized only when the size really changes; this call covers
    // the case where it does not.
    if (constructed)
        host.setUiScale(scale);
}

void Editor::pollScale()
{
    float s = host.getUiScale();
    // Limited as in setScale before comparing, so a stored 2.0 matches an applied 1.5 and does not
    // resize the window on every poll.
    s = std::isfinite(s) ? std::clamp(s, ui::kMinScale, ui::kMaxScale) : 1.0f;
    if (std::abs(s - scale) > 0.0001f)
        setScale(s);
}

void Editor::paint(juce::Graphics& g)
{
    g.fillAll(ui::col::background);
}

void Editor::resized()
{
    const float w = (float) frame.frameWidth();
    const float width = (float) getWidth(), height = (float) getHeight();
    // The smaller ratio lets the whole frame fit: 1.2 in width and 1.0 in height give 1.0, with
    // the spare width split between both sides. The floor of 0.01 keeps the transform invertible
    // when the window has no size yet.
    const float f = std::max(0.01f, std::min(width / w, height / (float) ui::kFrameHeight));
    // The frame keeps its unscaled bounds; only the transform below enlarges it, so its children
    // never see the scale.
    frame.setBounds(0, 0, (int) w, ui::kFrameHeight);
    // centred, never pushed left or up
    frame.setTransform(juce::AffineTransform::scale(f).translated(std::max(0.0f, (width - w * f) / 2.0f),
                                                                   std::max(0.0f, (height - ui::kFrameHeight * f) / 2.0f)));
    if (constructed)
    {
        // Dragging the window's edge changes the scale too. Storing it here and in the host
        // together keeps the next pollScale from undoing the drag.
        scale = std::clamp(f, ui::kMinScale, ui::kMaxScale);
        host.setUiScale(scale);
    }
}
} // namespace mvx
