/*
 * Turns a typed note list or a MIDI file into one list of messages timed in seconds. Both readers
 * collect events in input order and finish with sortEvents, because the renderer walks the list
 * once, forwards. On failure ok stays false, error holds the sentence to print and no events are
 * returned.
 */
#include "NoteSource.h"
#include <algorithm>

namespace mvx::host
{
void sortEvents(std::vector<TimedMessage>& events)
{
    // For "0:60:100:1,1:60:100:1" the first note's end and the second's start both fall at 1.0.
    // The note-off must go first, or it would end the new note at once. The stable sort keeps
    // other simultaneous messages in input order.
    std::stable_sort(events.begin(), events.end(), [](const TimedMessage& a, const TimedMessage& b) {
        if (a.seconds != b.seconds)
            return a.seconds < b.seconds;
        return a.message.isNoteOff() && !b.message.isNoteOff();
    });
}

NoteSourceResult parseNoteList(const juce::String& list)
{
    NoteSourceResult r;
    auto fail = [&](const juce::String& item, const juce::String& why) {
        r.error = "Note \"" + item + "\": " + why + " (expected start:note:velocity:duration, e.g. 0:60:100:1.0).";
        r.events.clear();
        return r;
    };
    for (auto item : juce::StringArray::fromTokens(list, ",", ""))
    {
        item = item.trim();
        // Empty items, such as one after a trailing comma, are skipped, so an empty list succeeds
        // with no events.
        if (item.isEmpty())
            continue;
        const auto fields = juce::StringArray::fromTokens(item, ":", "");
        if (fields.size() != 4)
            return fail(item, "four fields are needed");
        // Text that is no number would otherwise be read as 0 and pass as a start time or a note.
        for (const auto& f : fields)
            if (!f.trim().containsOnly("0123456789.+-") || f.trim().isEmpty())
                return fail(item, "\"" + f + "\" is not a number");
        const double start = fields[0].getDoubleValue();
        const int note = fields[1].getIntValue();
        const int velocity = fields[2].getIntValue();
        const double duration = fields[3].getDoubleValue();
        if (!std::isfinite(start) || start < 0.0)
            return fail(item, "the start must be 0 or later");
        if (note < 0 || note > 127)
            return fail(item, "the note must be 0..127");
        if (velocity < 1 || velocity > 127)
            return fail(item, "the velocity must be 1..127");
        if (!std::isfinite(duration) || duration <= 0.0)
            return fail(item, "the duration must be above 0");
        r.events.push_back({ start, juce::MidiMessage::noteOn(1, note, (juce::uint8) velocity) });
        r.events.push_back({ start + duration, juce::MidiMessage::noteOff(1, note) });
    }
    sortEvents(r.events);
    r.ok = true;
    return r;
}

NoteSourceResult readMidiFile(const juce::File& file)
{
    NoteSourceResult r;
    juce::FileInputStream in(file);
    if (!in.openedOk())
    {
        r.error = "Cannot open the MIDI file \"" + file.getFullPathName() + "\".";
        return r;
    }
    juce::MidiFile midi;
    int fileType = 0;
    if (!midi.readFrom(in, true, &fileType))
    {
        r.error = "\"" + file.getFullPathName() + "\" is not a Standard MIDI File.";
        return r;
    }
    // Must run before the loop: it turns ticks into seconds using the tempo meta events, which the
    // loop then leaves out.
    midi.convertTimestampTicksToSeconds();
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* e : *midi.getTrack(t))
            if (!e->message.isMetaEvent())
                r.events.push_back({ juce::jmax(0.0, e->message.getTimeStamp()), e->message });
    sortEvents(r.events);
    r.ok = true;
    return r;
}
} // namespace mvx::host
