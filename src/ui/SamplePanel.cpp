/*
 * Builds and runs the controls under the waveform that edit one zone and its sample. Data comes in
 * through setModel, which settles on the zone to show, passes it to the waveform and refreshes
 * every control's value and state. User changes go the other way: a control's callback hands a
 * changed zone copy or a sample id to the host, and the stored model stays as it is until the next
 * setModel. Drags are bracketed by beginEdit and endEdit, so their many changes form one compound
 * edit. A mode switch changes which controls the second row holds.
 */
#include "ui/SamplePanel.h"
#include "ui/Look.h"
#include <algorithm>
#include <cmath>

namespace mvx::ui
{
namespace
{
// Stands in when a sample has no data or reports a rate of zero or less, so the division from
// frames to seconds keeps a usable divisor.
constexpr double kDefaultRate = 48000.0;

// The leading decimal number of a text, 0 when there is none.
double number(const juce::String& text)
{
    // readDoubleValue moves the pointer it is given, so it needs a named local. Reading stops at
    // the first character that is not part of the number: "12.5 dB" gives 12.5.
    auto p = text.getCharPointer();
    return juce::CharacterFunctions::readDoubleValue(p);
}

juce::String noteText(double v)
{
    return noteName((int) v);
}

// Works in whole percent: -0.25 becomes "L25", 0.4 becomes "R40", and 0.004 rounds to 0 and shows
// as "C".
juce::String panText(double v)
{
    const int p = (int) std::nearbyint(v * 100.0);   // halves to the even neighbour
    if (p == 0)
        return "C";
    return p < 0 ? "L" + juce::String(-p) : "R" + juce::String(p);
}

// The way back from panText, in either letter case: "L25" gives -0.25 and "r40" gives 0.4. A bare
// number counts as percent with its sign, so "-30" gives -0.3. Nothing is limited here.
double panParse(const juce::String& text)
{
    const auto t = text.trim().toUpperCase();
    if (t.startsWith("L"))
        return -number(t.substring(1)) / 100.0;
    if (t.startsWith("R"))
        return number(t.substring(1)) / 100.0;
    if (t == "C")
        return 0.0;
    return number(t) / 100.0;
}

// Takes a plain key number or a note name in any letter case. A minus sign is not a digit, so such
// text goes to the name search; text that matches none of the 128 names gives key 60.
int keyParse(const juce::String& text)
{
    const auto t = text.trim().toUpperCase();
    if (t.isNotEmpty() && t.containsOnly("0123456789"))
    {
        // a long digit string stays a large number; the field limits it to its range
        const double v = number(t);
        // The limit has to come before the cast, because converting a double beyond the range of
        // int is undefined. "99999999999" becomes 1000000.
        return (int) std::min(v, 1.0e6);
    }
    for (int k = 0; k < 128; ++k)
        if (noteName(k).toUpperCase() == t)
            return k;
    return 60;
}

// Fractions are cut, not rounded: 12.9 shows as "+12 ct". Zero gets no sign.
juce::String centsText(double v)
{
    return (v > 0.0 ? "+" : "") + juce::String((int) v) + " ct";
}

juce::String decibelText(double v)
{
    return juce::String(v, 1) + " dB";
}

// From 100 up one decimal is shown, below that two, so the text keeps a similar width: 120 gives
// "120.0" and 87.5 gives "87.50".
juce::String tempoText(double v)
{
    if (v <= 0.0)
        return "--";
    return juce::String(v, v >= 100.0 ? 1 : 2);
}

juce::String percentText(double v)
{
    return juce::String((int) std::nearbyint(v * 100.0)) + " %";
}

// The rate must not be zero. 24000 frames at 48000 give "0.500 s"; from 100 seconds on, one
// decimal fewer is shown.
juce::String secondsText(double frames, double rate)
{
    const double seconds = frames / rate;
    return juce::String(seconds, seconds >= 100.0 ? 2 : 3) + " s";
}

// The result points into the model's own list, so it is valid only while that model is held. Null
// means that no slot has this id.
const SampleSlot* slotOf(const InstrumentModel& m, uint32_t id)
{
    for (const auto& s : m.samples)
        if (s.id == id)
            return &s;
    return nullptr;
}

// The frame fields, each with the setter that keeps the zone consistent.
struct FrameField
{
    // Also the key under which SamplePage keeps the control in its fields map; setModel and
    // layoutRows look it up by the same text.
    const char* id;
    const char* label;
    const char* tooltip;
    // Picks the accent colour only. Which fields dim when the loop is off is decided by id in
    // setModel.
    bool loop;
    // A plain function pointer, so the setters in the table must not capture anything.
    void (*set)(Zone&, int);
};

// Each setter writes only its own member and takes its limits from the others: with end at 1000, a
// start of 1500 becomes 999. The upper limit of END is not checked here; it comes from the field's
// maximum, which setModel sets. In LOOP IN the inner max keeps the upper limit from falling below
// the lower one, as jlimit requires.
const FrameField kFrameFields[] = {
    { "start", "START", "Where playback begins in the sample.", false,
      [](Zone& z, int v) { z.start = v < 0 ? 0 : std::min(v, z.end - 1); } },
    { "end", "END", "Where playback stops in the sample.", false, [](Zone& z, int v) { z.end = std::max(v, z.start + 1); } },
    { "fadeIn", "FADE IN", "Length of the fade at the start.", false,
      [](Zone& z, int v) { z.fadeIn = v < 0 ? 0 : std::min(v, z.end - z.start); } },
    { "fadeOut", "FADE OUT", "Length of the fade at the end.", false,
      [](Zone& z, int v) { z.fadeOut = v < 0 ? 0 : std::min(v, z.end - z.start); } },
    { "loopStart", "LOOP IN", "Where the sustain loop begins.", true,
      [](Zone& z, int v) { z.loopStart = juce::jlimit(z.start, std::max(z.start, z.loopEnd - 1), v); } },
    { "loopEnd", "LOOP OUT", "Where the sustain loop jumps back.", true,
      [](Zone& z, int v) { z.loopEnd = v <= z.loopStart ? z.loopStart + 1 : std::min(v, z.end); } },
    { "xfade", "X-FADE", "Crossfade across the loop seam.", true,
      [](Zone& z, int v) {
          // The fade may use at most half the loop and no more than the frames between zone start
          // and loop start. With start 0 and a loop from 1000 to 9000 that is min(4000, 1000) =
          // 1000. A loop beginning at the zone start allows none, and the outer max turns a
          // negative length into 0.
          const int limit = std::max(0, std::min((z.loopEnd - z.loopStart) / 2, z.loopStart - z.start));
          z.loopXfade = v < 0 ? 0 : std::min(v, limit);
      } },
};

ValueField::Spec spec(double minimum, double maximum, double defaultValue, double dragPerPixel, double step,
                      std::function<juce::String(double)> format, std::function<double(const juce::String&)> parse)
{
    ValueField::Spec s;
    s.minimum = minimum;
    s.maximum = maximum;
    s.defaultValue = defaultValue;
    s.dragPerPixel = dragPerPixel;
    s.step = step;
    s.format = std::move(format);
    s.parse = std::move(parse);
    return s;
}
} // namespace

// Creates each control once under a text id. setModel and layoutRows find the controls by these
// ids, so renaming one here means renaming it there too.
SamplePage::SamplePage(UiHost& h, HelpTarget& helpTarget) : host(h), help(helpTarget), wave(h, helpTarget)
{
    addAndMakeVisible(wave);
    auto keyParseDouble = [](const juce::String& t) { return (double) keyParse(t); };

    auto& mode = segs("mode", "Mode", "Classic plays the zones as mapped; Slice puts every slice of the sample on its own key.",
                      { "Classic", "Slice" }, col::sample);
    mode.segmentHelp = { "Classic  -  The zones play as mapped, pitched across the keys.",
                         "Slice  -  Every slice of the sample sits on its own key, unpitched." };
    // The mode belongs to the whole model, not to a zone, so it goes straight to the host instead
    // of through editZone.
    mode.onChange = [this](int i) { host.setMode(i == 1 ? PlayMode::slice : PlayMode::classic); };

    field("root", "ROOT", "Key at which the sample plays at its original pitch.",
          spec(0, 127, 60, 0.25, 1, noteText, keyParseDouble), col::pitch)
        .onChange = [this](double v) { editZone([v](Zone& z) { z.rootKey = (int) v; }); };
    button("detect", "DETECT", "Measures the pitch of the sample and sets root and tune.", col::sample).onClick = [this] {
        if (zoneId != 0)
            host.detectRoot(zoneId);
    };
    field("tune", "TUNE", "Fine tuning of this zone in cents.", spec(-1200, 1200, 0, 1, 1, centsText, number), col::pitch)
        .onChange = [this](double v) { editZone([v](Zone& z) { z.tune = (float) v; }); };
    field("gain", "GAIN", "Level of this zone.", spec(-60, 24, 0, 0.1, 0.1, decibelText, number), col::sample).onChange =
        [this](double v) { editZone([v](Zone& z) { z.gain = (float) v; }); };
    field("pan", "PAN", "Position of this zone between left and right.", spec(-1, 1, 0, 0.005, 0.01, panText, panParse),
          col::sample)
        .onChange = [this](double v) { editZone([v](Zone& z) { z.pan = (float) v; }); };
    segs("trigger", "Trigger", "Gate stops on key release; One Shot always plays to the end.", { "Gate", "One Shot" },
         col::sample)
        .onChange = [this](int i) {
        editZone([i](Zone& z) { z.trigger = (int32_t) (i == 1 ? TriggerMode::oneShot : TriggerMode::gate); });
    };
    auto& loop = segs("loop", "Loop", "Sustain loop: off, forward, or back and forth.", { "Off", "Loop", "Ping-Pong" },
                      col::loop);
    loop.segmentHelp = { "Loop off  -  The sample plays once.",
                         "Loop  -  Repeats between the loop markers while the note sounds.",
                         "Ping-Pong  -  Plays the loop forwards and backwards." };
    loop.onChange = [this](int i) {
        editZone([i](Zone& z) {
            // The segment index is stored as the loop mode and setModel selects the segment from
            // that value, so the order of the three labels must match the values of LoopMode.
            z.loopMode = i;
            if (i != 0 && z.loopEnd <= z.loopStart)
            {
                // an unusable loop becomes the played range, so switching it on is audible at once
                z.loopStart = z.start;
                // With start 100, end 5000 and both loop points at 0, the loop becomes 100 to
                // 5000. Mode and points travel in the same zone copy, so the host gets them as one
                // change.
                z.loopEnd = z.end;
            }
        });
    };
    button("findLoop", "FIND LOOP", "Searches a seamless sustain loop and sets it with a crossfade.", col::loop).onClick = [this] {
        if (zoneId != 0)
            host.findLoop(zoneId);
    };
    button("trim", "TRIM", "Removes silence at the start and the end.", col::sample).onClick = [this] {
        if (zoneId != 0)
            host.autoTrim(zoneId);
    };
    button("normalize", "NORMALIZE", "Matches the loudness of the sample to its kind (on or off).", col::sample).onClick = [this] {
        // The new state is the opposite of what the model holds, not of the button's light, which
        // follows at the next setModel.
        if (auto* s = currentSample())
            host.setNormalise(s->id, !s->normalise);
    };

    for (const auto& f : kFrameFields)
    {
        // The range 0 to 1, the default rate and the empty parser are placeholders. setModel
        // replaces them once it knows the length and rate of the sample shown.
        auto& vf = field(f.id, f.label, f.tooltip,
                         spec(0, 1, 0, 1, 1, [](double v) { return secondsText(v, kDefaultRate); }, {}),
                         f.loop ? col::loop : col::sample);
        auto* set = f.set;
        vf.onChange = [this, set](double v) { editZone([set, v](Zone& z) { set(z, (int) v); }); };
    }

    button("reverse", "REVERSE", "Plays the zone backwards (on or off).", col::sample).onClick = [this] {
        editZone([](Zone& z) { z.reverse = !z.reverse; });
    };
    auto& bpm = field("bpm", "BPM", "Tempo of the sample, used by Tempo Sync in warp mode; 0 means unknown.",
                      spec(0, 999, 0, 0.1, 0.01, tempoText, number), col::pitch);
    // The tempo is kept per sample, so the change is addressed by sample id and holds for other
    // zones that use the same sample.
    bpm.onChange = [this](double v) {
        if (auto* s = currentSample())
            host.setSampleBpm(s->id, v);
    };
    bpm.onDragStart = [this] { beginEdit(); };
    bpm.onDragEnd = [this] { endEdit(); };

    auto& snap = button("snap", "SNAP", "Markers snap to zero crossings; hold Alt while dragging to place them freely.",
                        col::sample);
    // setModel does not touch this button, so its light changes only here and in the handler
    // below, which copies it from the waveform's flag.
    snap.setLit(true);
    snap.onClick = [this] {
        wave.snap = !wave.snap;
        buttons["snap"]->setLit(wave.snap);
    };

    auto& sensitivity = field("sensitivity", "SENSITIVITY", "How many hits become slices; the slices update while you drag.",
                              spec(0, 1, 0.5, 0.004, 0.01, percentText, [](const juce::String& t) { return number(t) / 100.0; }),
                              col::sample);
    // The map owns the control through a unique_ptr, so this plain pointer stays valid when
    // further fields are added.
    sensitivityField = &sensitivity;
    sensitivity.horizontal = true;
    sensitivity.repaint();
    sensitivity.onChange = [this](double v) { sensitivityChanged(v); };
    sensitivity.onDragStart = [this] { beginEdit(); };
    // The last value must be applied before the edit is closed; otherwise the slicing would fall
    // outside the compound edit of the drag.
    sensitivity.onDragEnd = [this] {
        applyPendingSensitivity();
        endEdit();
    };

    auto& grid = segs("grid", "Grid", "Cuts the sample into equal slices.", { "4", "8", "16", "32" }, col::sample);
    grid.segmentHelp = { "Grid  -  4 equal slices.", "Grid  -  8 equal slices.", "Grid  -  16 equal slices.",
                         "Grid  -  32 equal slices." };
    grid.momentary = true;
    grid.onChange = [this](int i) {
        // Index 0 to 3 gives 4, 8, 16 or 32 slices, in the order of the labels above.
        if (auto* s = currentSample())
            host.gridSlice(s->id, 4 << i);
    };

    auto& baseKey = field("baseKey", "FIRST KEY", "Key of the first slice; the others follow upwards.",
                          spec(0, 127, 36, 0.25, 1, noteText, keyParseDouble), col::sample);
    baseKey.onChange = [this](double v) { host.setSliceBaseKey((int) v); };
    baseKey.onDragStart = [this] { beginEdit(); };
    baseKey.onDragEnd = [this] { endEdit(); };

    button("browse", "BROWSE FILES...", "Opens a file browser to load samples, SFZ or SF2.", col::sample).onClick = [this] {
        if (onBrowse)
            onBrowse();
    };
    button("locate", "LOCATE...", "Choose a folder; missing samples are searched there by name.", col::caution).onClick = [this] {
        if (onLocate)
            onLocate();
    };
    // they float over the waveform
    for (const char* id : { "browse", "locate" })
    {
        // button() made them children of the page. Under the waveform their bounds count from its
        // corner, as resized() assumes, while the buttons map still owns them.
        removeChildComponent(buttons[id].get());
        wave.addAndMakeVisible(*buttons[id]);
    }
}

SamplePage::~SamplePage()
{
    for (auto& entry : fields)
        entry.second->onDragEnd = nullptr;   // a field dragged now must not call back into a page being taken apart
    // The closure given to OpenEdits in beginEdit captures this page, so the edit is reported
    // closed before the page goes.
    OpenEdits::closed(this);
    if (editing)
    {
        // an edit still open when the editor closes becomes one undo step all the same
        editing = false;
        host.endCompoundEdit();
    }
}

// The map owns the control and the returned reference lasts as long as its entry. Using an id
// twice would destroy the earlier control.
SegmentBar& SamplePage::segs(const juce::String& id, const juce::String& title, const juce::String& tooltip,
                             const juce::StringArray& names, juce::Colour accent)
{
    auto& slot = segments[id];
    slot = std::make_unique<SegmentBar>(help, title, tooltip, names, accent);
    addAndMakeVisible(*slot);
    return *slot;
}

// Every field starts with drag handlers that open and close a compound edit, so a caller usually
// adds just onChange. Replacing a handler means calling beginEdit or endEdit from the new one.
ValueField& SamplePage::field(const juce::String& id, const juce::String& label, const juce::String& tooltip,
                              const ValueField::Spec& s, juce::Colour accent)
{
    auto& slot = fields[id];
    slot = std::make_unique<ValueField>(help, label, tooltip, s, accent);
    slot->onDragStart = [this] { beginEdit(); };
    slot->onDragEnd = [this] { endEdit(); };
    addAndMakeVisible(*slot);
    return *slot;
}

PlainButton& SamplePage::button(const juce::String& id, const juce::String& label, const juce::String& tooltip,
                                juce::Colour accent)
{
    auto& slot = buttons[id];
    slot = std::make_unique<PlainButton>(help, label, tooltip);
    slot->accent = accent;
    slot->repaint();
    addAndMakeVisible(*slot);
    return *slot;
}

// Null only without a model or without zones. An id that no longer exists falls back to the first
// zone, so the page still has something to show. The pointer belongs to the model held now.
const ZoneModel* SamplePage::currentZone() const
{
    if (model == nullptr || model->zones.empty())
        return nullptr;
    // In slice mode the first zone stands for the instrument, whatever zone id was asked for.
    if (model->mode == (int32_t) PlayMode::slice)
        return &model->zones.front();
    for (const auto& z : model->zones)
        if (z.zone.id == zoneId)
            return &z;
    return &model->zones.front();
}

// Null means no zone, or a zone whose sample id is not in the model. A sample whose audio is
// absent still has a slot, but with null data; callers that need audio must check that separately.
const SampleSlot* SamplePage::currentSample() const
{
    const auto* z = currentZone();
    return z != nullptr ? slotOf(*model, z->sample) : nullptr;
}

// Dims a control without disabling or hiding it. The early return spares a repaint when a refresh
// changes nothing.
void SamplePage::setActive(Control& c, bool on)
{
    if (c.active == on)
        return;
    c.active = on;
    c.setAlpha(on ? 1.0f : 0.4f);
}

// The model is stored first because currentZone and currentSample read it. The pointers they
// return stay valid for the rest of this method, since the page holds the model.
void SamplePage::setModel(ModelPtr newModel, uint32_t newZoneId)
{
    model = std::move(newModel);
    zoneId = newZoneId;
    const auto* zm = currentZone();
    // Replaces the requested id by the one really shown, so button handlers act on the visible
    // zone. Asked for 9 when only 3 and 4 exist, in that order, it becomes 3; without a zone it is
    // 0, which the handlers take as nothing to do.
    zoneId = zm != nullptr ? zm->zone.id : 0;
    wave.setModel(model, zoneId);

    const auto* sample = currentSample();
    const bool missing = sample != nullptr && sample->data == nullptr;
    const bool slice = model != nullptr && model->mode == (int32_t) PlayMode::slice;
    // The two floating buttons share one spot but never show together: a missing sample implies a
    // zone, and BROWSE appears only without one.
    buttons["browse"]->setVisible(zm == nullptr);
    buttons["locate"]->setVisible(missing);
    segments["mode"]->setSelected(slice ? 1 : 0);

    if (zm == nullptr)
    {
        // The fields keep their old values in this branch; the loop further down marks them blank
        // instead.
        buttons["reverse"]->setLit(false);
        buttons["normalize"]->setLit(false);
    }
    else
    {
        const auto& z = zm->zone;
        // Without audio the zone's end serves as the length, so the fields can still hold its
        // markers. At least 1 keeps the range from being empty.
        double frames = std::max(1, z.end), rate = kDefaultRate;
        if (sample != nullptr && sample->data != nullptr)
        {
            frames = sample->data->numFrames;
            rate = sample->data->sampleRate > 0.0 ? sample->data->sampleRate : kDefaultRate;
        }
        // The new ranges go in before the setValue calls below, so the values meet the limits of
        // their own sample.
        if (frames != frameRange || rate != frameRate)
        {
            // only a new range or rate changes the fields' texts, so only then do they repaint
            frameRange = frames;
            frameRate = rate;
            for (const auto& f : kFrameFields)
            {
                auto& vf = *fields[f.id];
                vf.spec.minimum = 0.0;
                vf.spec.maximum = frames;
                // About 900 pixels of dragging cross the whole sample, but never at less than one
                // frame per pixel: 90000 frames give 100 per pixel, 500 frames give 1.
                vf.spec.dragPerPixel = std::max(1.0, frames / 900.0);
                vf.spec.format = [rate](double v) { return secondsText(v, rate); };
                // The user types seconds while the field holds frames: "0.5" at 44100 gives 22050.
                // The rate is captured by value because the closure outlives this call.
                vf.spec.parse = [rate](const juce::String& t) { return number(t) * rate; };
                vf.repaint();
            }
        }
        fields["root"]->setValue(z.rootKey);
        fields["tune"]->setValue(z.tune);
        fields["gain"]->setValue(z.gain);
        fields["pan"]->setValue(z.pan);
        fields["start"]->setValue(z.start);
        fields["end"]->setValue(z.end);
        fields["fadeIn"]->setValue(z.fadeIn);
        fields["fadeOut"]->setValue(z.fadeOut);
        fields["loopStart"]->setValue(z.loopStart);
        fields["loopEnd"]->setValue(z.loopEnd);
        fields["xfade"]->setValue(z.loopXfade);
        segments["trigger"]->setSelected(z.trigger == (int32_t) TriggerMode::oneShot ? 1 : 0);
        segments["loop"]->setSelected(z.loopMode);
        buttons["reverse"]->setLit(z.reverse);
    }

    sliceCount = sample != nullptr ? (int) sample->slices.size() : 0;
    if (model != nullptr)
        fields["baseKey"]->setValue(model->sliceBaseKey);
    // Forgetting the id makes the field load its value afresh when a sample appears again, even
    // the same one.
    if (sample == nullptr)
        sensitivitySample = 0;
    else
    {
        fields["bpm"]->setValue(sample->bpm);
        buttons["normalize"]->setLit(sample->normalise);
        // During a drag the field must not jump under the mouse. The id stays unchanged then, so a
        // later setModel makes up for the skipped reset.
        if (sample->id != sensitivitySample && !sensitivityField->dragging)
        {
            // only another sample resets the field: an undo on this one keeps the user's choice
            sensitivityField->setValue(sample->sliceSensitivity);
            sensitivitySample = sample->id;
            // -1 lies outside the field's 0 to 1 and means no value. Without the reset, a value
            // applied to the previous sample could suppress the same value on this one.
            pendingSensitivity = appliedSensitivity = -1.0;
        }
    }

    const bool hasZone = zm != nullptr;
    const bool loopOn = hasZone && zm->zone.loopMode != (int32_t) LoopMode::off;
    for (auto& [id, f] : fields)
    {
        // These do not describe the zone: bpm is handled after the loop, and the other two appear
        // only in slice mode.
        if (id == "sensitivity" || id == "baseKey" || id == "bpm")
            continue;
        bool on = hasZone;
        if (id == "loopStart" || id == "loopEnd" || id == "xfade")
            on = loopOn;
        // Slices play unpitched, so root and tune have no use there.
        if (id == "root" || id == "tune")
            on = hasZone && !slice;
        setActive(*f, on);
        f->setBlank(!hasZone);
    }
    setActive(*segments["loop"], hasZone && !slice);
    for (const char* id : { "trigger", "mode" })
        setActive(*segments[id], hasZone);
    setActive(*fields["bpm"], hasZone);
    // The flag for missing audio is also false when there is no sample at all, hence the separate
    // null test.
    const bool audio = hasZone && sample != nullptr && !missing;
    for (const char* id : { "detect", "findLoop" })
        buttons[id]->setEnabled(audio && !slice);
    for (const char* id : { "trim", "normalize" })
        buttons[id]->setEnabled(audio);
    // Reversing flips a flag in the zone, so it needs no loaded audio.
    buttons["reverse"]->setEnabled(hasZone);

    // Placing the rows is needed only when the mode or the presence of a zone changes; other
    // refreshes leave the bounds alone.
    if (slice != sliceMode || !hasZone != noZone)
    {
        sliceMode = slice;
        noZone = !hasZone;
        layoutRows();
    }
    // The slice count is painted by the page itself, not by a child, so no control repaints it.
    repaint(sliceCountArea);
}

// Changes a copy and sends it whole, so members the callback leaves alone keep their values.
// Without a zone the callback is not run.
void SamplePage::editZone(const std::function<void(Zone&)>& change)
{
    const auto* zm = currentZone();
    if (zm == nullptr)
        return;
    Zone copy = zm->zone;
    change(copy);
    host.setZone(copy);
}

void SamplePage::beginEdit()
{
    // A second drag joins the edit already open, and the first endEdit then closes it for both.
    if (editing)
        return;
    editing = true;
    host.beginCompoundEdit();
    // OpenEdits gets a way to end the edit from outside. The flag is tested again inside, so begin
    // and end calls to the host stay paired.
    OpenEdits::opened(this, this, [this] {
        if (editing)
        {
            editing = false;
            host.endCompoundEdit();
        }
    });
}

void SamplePage::endEdit()
{
    OpenEdits::closed(this);
    if (!editing)
        return;
    // Cleared before the host is called, so a call coming back into the page cannot end the same
    // edit twice.
    editing = false;
    host.endCompoundEdit();
}

// While dragging, only the newest value is noted, which avoids slicing anew on each mouse move. A
// change without a drag, such as typed text, is applied at once.
void SamplePage::sensitivityChanged(double v)
{
    if (sensitivityField->dragging)
    {
        pendingSensitivity = v;
        return;
    }
    if (auto* s = currentSample())
    {
        host.autoSlice(s->id, (float) v);
        appliedSensitivity = v;
    }
}

void SamplePage::applyPendingSensitivity()
{
    // A drag that ends on the value applied last does not slice again. The pending value is
    // cleared in either case.
    if (pendingSensitivity >= 0.0 && pendingSensitivity != appliedSensitivity)
        if (auto* s = currentSample())
        {
            host.autoSlice(s->id, (float) pendingSensitivity);
            appliedSensitivity = pendingSensitivity;
        }
    pendingSensitivity = -1.0;
}

void SamplePage::resized()
{
    // Fixed height with 8 pixels at each side; the max keeps a very narrow page from giving a
    // negative width. A page 1176 wide gives a waveform of 1160.
    wave.setBounds(8, 2, std::max(getWidth() - 16, 0), 152);
    const int w = wave.getWidth(), h = wave.getHeight();
    // Half the button's width is taken off the middle: in a waveform 1160 wide, x is 580 - 75 =
    // 505.
    buttons["browse"]->setBounds(w / 2 - 75, h / 2 + 15, 150, 30);
    buttons["locate"]->setBounds(w / 2 - 60, h / 2 + 15, 120, 30);
    layoutRows();
}

void SamplePage::layoutRows()
{
    const int width = getWidth();
    // Looks through fields, then buttons, then segments; at() throws for an id found nowhere. It
    // also makes the control visible, so hiding by mode has to come before the second row is
    // placed.
    auto place = [this](const juce::String& id, int x, int y, int w) {
        juce::Component* c = nullptr;
        if (auto f = fields.find(id); f != fields.end())
            c = f->second.get();
        else if (auto b = buttons.find(id); b != buttons.end())
            c = b->second.get();
        else
            c = segments.at(id).get();
        c->setBounds(x, y, w, 28);
        c->setVisible(true);
    };
    struct Cell
    {
        const char* id;
        int x, w;
    };
    static const Cell first[] = { { "mode", 8, 132 },     { "root", 156, 82 },  { "detect", 242, 64 }, { "tune", 318, 98 },
                                  { "gain", 422, 100 },   { "pan", 528, 74 },   { "trigger", 614, 128 }, { "loop", 754, 172 },
                                  { "findLoop", 930, 80 }, { "trim", 1022, 56 } };
    for (const auto& c : first)
        place(c.id, c.x, 162, c.w);
    // Takes the rest of the row up to a margin of 8, but at least 80: at a width of 1176 it gets
    // 84.
    place("normalize", 1084, 162, std::max(80, width - 1092));

    for (const char* id : { "fadeIn", "fadeOut", "loopStart", "loopEnd", "xfade" })
        fields[id]->setVisible(!sliceMode);
    for (const char* id : { "sensitivity", "baseKey" })
        fields[id]->setVisible(sliceMode);
    segments["grid"]->setVisible(sliceMode);

    if (sliceMode)
    {
        static const Cell second[] = { { "sensitivity", 8, 184 }, { "grid", 248, 152 }, { "baseKey", 500, 108 },
                                       { "start", 624, 122 },     { "end", 752, 122 } };
        for (const auto& c : second)
            place(c.id, c.x, 198, c.w);
        // The caption and the count fill the gaps around the grid buttons, which span 248 to 400.
        // Both areas are set only in this mode, the only one in which paint() draws them.
        gridCaptionArea = { 208, 198, 36, 28 };
        sliceCountArea = { 408, 198, 84, 28 };
    }
    else
    {
        static const Cell second[] = { { "start", 8, 118 },     { "end", 132, 118 },     { "fadeIn", 262, 118 },
                                       { "fadeOut", 386, 118 }, { "loopStart", 516, 118 }, { "loopEnd", 640, 118 },
                                       { "xfade", 764, 118 } };
        for (const auto& c : second)
            place(c.id, c.x, 198, c.w);
    }
    // The last three hang on the right edge. At a width of 1176 REVERSE starts at 904, clear of
    // X-FADE, which ends at 882; below 1154 they would overlap.
    place("reverse", width - 272, 198, 84);
    place("bpm", width - 182, 198, 92);
    place("snap", width - 84, 198, 76);
    // Repaints the whole page, so the caption and count of slice mode vanish when the mode is
    // left.
    repaint();
}

void SamplePage::paint(juce::Graphics& g)
{
    if (!sliceMode)
        return;
    drawCaption(g, "GRID", gridCaptionArea.toFloat(), col::label, 8.5f, juce::Justification::centredRight, 0.12f);
    g.setColour(col::sample);
    g.setFont(font(11.5f, Weight::demiBold, 0.0f));
    const auto area = sliceCountArea.toFloat();
    // Only exactly one takes the singular; zero reads "0 SLICES".
    g.drawText(juce::String(sliceCount) + (sliceCount == 1 ? " SLICE" : " SLICES"),
               juce::Rectangle<float>(area.getX() + 0.5f, area.getY() + 0.5f, area.getWidth() - 1.0f, area.getHeight() - 1.0f),
               juce::Justification::centred, false);
}
} // namespace mvx::ui
