#pragma once
// The MIDI a render plays: a short note list from the command line or a Standard MIDI File.
#include <juce_audio_basics/juce_audio_basics.h>
#include <vector>

namespace mvx::host
{
struct TimedMessage
{
    double seconds = 0.0;
    juce::MidiMessage message;
};

struct NoteSourceResult
{
    bool ok = false;
    juce::String error;
    std::vector<TimedMessage> events; // sorted by time; at one time, note-offs first
};

// "start:note:velocity:duration,..." with start and duration in seconds, on MIDI channel 1.
NoteSourceResult parseNoteList(const juce::String& list);

// Every track merged, times in seconds through the file's own tempo map; meta events dropped.
NoteSourceResult readMidiFile(const juce::File& file);

void sortEvents(std::vector<TimedMessage>& events);
} // namespace mvx::host
