/*
 * Builds tones, noise, clicks and drum loops as float vectors, wraps them in SampleBuffer, and
 * moves them to and from disk as WAV or MIDI files that outside programs can read. findTool
 * locates a program and runTool runs it; recordedDrumLoop uses both, while renderMidi takes a tool
 * the caller has already found. Failure comes back as false, an empty File or an empty buffer, so
 * a caller checks the result before using it. The functions keep no state between calls; what they
 * share is the file system and the PATH variable.
 */
#pragma once
#include "support/TempFolder.h"
// Signals made at test time, and a thin layer over the outside tools the cross-checks run.
#include "import/SampleBuffer.h"
#include "support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace mvx::testing
{
// The right channel stays empty, so readers of the buffer must look at numChannels before touching
// it.
inline SampleBuffer monoBuffer(std::vector<float> samples, double rate = 48000.0)
{
    SampleBuffer b;
    b.sampleRate = rate;
    b.numChannels = 1;
    // The size is read before the move below, which leaves the source vector without its samples.
    b.numFrames = (int32_t) samples.size();
    b.left = std::move(samples);
    return b;
}

// The frame count comes from the left channel alone, so both vectors must have the same length.
inline SampleBuffer stereoBuffer(std::vector<float> left, std::vector<float> right, double rate = 48000.0)
{
    SampleBuffer b;
    b.sampleRate = rate;
    b.numChannels = 2;
    b.numFrames = (int32_t) left.size();
    b.left = std::move(left);
    b.right = std::move(right);
    return b;
}

// The length is rounded to the nearest whole frame, so 0.5 s at 48000 gives 24000 samples. The
// phase is in radians and each sample is worked out from its index, so rounding errors do not
// build up over a long tone.
inline std::vector<float> sine(double hz, double seconds, double rate = 48000.0, double amplitude = 1.0, double phase = 0.0)
{
    std::vector<float> out((size_t) std::lround(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (float) (amplitude * std::sin(2.0 * M_PI * hz * (double) i / rate + phase));
    return out;
}

// The generator starts from a fixed seed, so repeated calls with the same arguments give the same
// samples and a failing test can be run again on the same input. Another seed gives a different
// signal at the same level.
inline std::vector<float> noise(double seconds, double rate = 48000.0, double amplitude = 0.5, unsigned seed = 7)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> out((size_t) std::lround(seconds * rate));
    for (auto& v : out)
        v = (float) amplitude * dist(rng);
    return out;
}

// A short percussive click: a 2 ms decaying 3 kHz burst starting at `frame`.
inline void addClick(std::vector<float>& out, int64_t frame, double rate = 48000.0, double amplitude = 0.9)
{
    // At 48000 this is 96 frames. The decay constant below is 24 frames, so the burst has fallen
    // to about 2% of its level (e to the -4) when it is cut off. The burst is added to what is
    // there, and frames outside the vector are left out, so a click may overlap either end.
    const int64_t length = (int64_t) (0.002 * rate);
    for (int64_t i = 0; i < length && frame + i < (int64_t) out.size(); ++i)
        if (frame + i >= 0)
            out[(size_t) (frame + i)] += (float) (amplitude * std::sin(2.0 * M_PI * 3000.0 * (double) i / rate)
                                                   * std::exp(-(double) i / (0.0005 * rate)));
}

// Clicks fall at firstSeconds and then each intervalSeconds while the time is below the end: 1 s
// with a first click at 0.25 and an interval of 0.5 gives clicks at 0.25 and 0.75. The interval
// must be above zero, or the loop would not reach the end.
inline std::vector<float> clickTrain(double seconds, double firstSeconds, double intervalSeconds, double rate = 48000.0)
{
    std::vector<float> out((size_t) std::lround(seconds * rate), 0.0f);
    for (double t = firstSeconds; t < seconds; t += intervalSeconds)
        addClick(out, std::lround(t * rate), rate);
    return out;
}

// ---- outside tools -------------------------------------------------------------------------------

inline juce::File findTool(const juce::String& name)
{
    // getenv gives null when PATH is unset, and the two usual system folders are then searched
    // instead.
    const char* path = std::getenv("PATH");
    juce::StringArray dirs;
    dirs.addTokens(path != nullptr ? juce::String(path) : juce::String("/usr/bin:/bin"), ":", "");
    for (const auto& dir : dirs)
    {
        // An empty or relative entry would depend on the current folder, and juce::File expects an
        // absolute path.
        if (dir.isEmpty() || ! juce::File::isAbsolutePath(dir))
            continue;
        const juce::File f = juce::File(dir).getChildFile(name);
        if (f.existsAsFile())
            return f;
    }
    // An empty File answers false to existsAsFile, which is how callers tell that the tool is not
    // installed.
    return {};
}

// The defaults describe a tool that could not be started: not ok, with no output. A tool that ran
// and failed also has ok false, but keeps its output for the failure message.
struct ToolResult
{
    bool ok = false;
    juce::String output;
};

// Runs a tool with an argument list (no shell), collecting its standard output and error.
inline ToolResult runTool(const juce::File& tool, const juce::StringArray& args, int timeoutMs = 120000)
{
    juce::StringArray command;
    command.add(tool.getFullPathName());
    command.addArray(args);
    juce::ChildProcess process;
    ToolResult r;
    if (! process.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    // The output is drained before waiting for the exit. A tool that prints more than the pipe
    // holds would otherwise block on its write while this side waits for it to finish.
    r.output = process.readAllProcessOutput();
    r.ok = process.waitForProcessToFinish(timeoutMs) && process.getExitCode() == 0;
    return r;
}

// A fresh folder under the system's temporary folder, removed with its contents at scope end.
struct ScratchFolder
{
    ScratchFolder()
        : folder(mvx::test::uniqueTempFolder("mvx-analysis-test"))
    {
        folder.createDirectory();
    }
    // Whatever is still needed must be read into memory before the scope ends, as recordedDrumLoop
    // does with its decoded sounds.
    ~ScratchFolder() { folder.deleteRecursively(); }
    juce::File file(const juce::String& name) const { return folder.getChildFile(name); }

    juce::File folder;
};

inline bool writeWav(const juce::File& file, const SampleBuffer& buffer, int bits = 24)
{
    // JUCE opens an existing file for appending, so an old one has to go first or the new data
    // would land behind it.
    file.deleteFile();
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    juce::WavAudioFormat wav;
    // The stream stays with its unique_ptr until a writer exists, so a refused format still closes
    // the file on return.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), buffer.sampleRate, (unsigned) buffer.numChannels, bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();   // the writer owns it now
    const float* channels[2] = { buffer.left.data(), buffer.numChannels == 2 ? buffer.right.data() : nullptr };
    // The writer is destroyed on return, which completes the WAV header and closes the file, so
    // the file can be read as soon as this function is back.
    return writer->writeFromFloatArrays(channels, buffer.numChannels, buffer.numFrames);
}

// On failure `out` keeps its former contents. Files with more than two channels are cut to their
// first two.
inline bool readWav(const juce::File& file, SampleBuffer& out)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return false;
    const int frames = (int) reader->lengthInSamples;
    const int channels = std::min(2, (int) reader->numChannels);
    juce::AudioBuffer<float> audio(channels, frames);
    if (! reader->read(&audio, 0, frames, 0, true, channels > 1))
        return false;
    // Starting from a fresh buffer drops a right channel left from an earlier stereo read, which a
    // mono file would not overwrite.
    out = SampleBuffer();
    out.sampleRate = reader->sampleRate;
    out.numFrames = frames;
    out.numChannels = channels;
    out.left.assign(audio.getReadPointer(0), audio.getReadPointer(0) + frames);
    if (channels == 2)
        out.right.assign(audio.getReadPointer(1), audio.getReadPointer(1) + frames);
    return true;
}

// Numbers printed by a tool, one or more a line (words that are not numbers are skipped).
inline std::vector<double> numbersIn(const juce::String& text)
{
    std::vector<double> values;
    juce::StringArray tokens;
    tokens.addTokens(text, " \t\r\n", "");
    for (const auto& t : tokens)
        if (t.containsOnly("0123456789.-+eE") && t.containsAnyOf("0123456789"))
            values.push_back(t.getDoubleValue());
    return values;
}

// Share of reference times that have a measured time within `tolerance` seconds.
inline double agreement(const std::vector<double>& reference, const std::vector<double>& measured, double tolerance)
{
    // This avoids dividing by zero, and an empty reference scores as no agreement rather than full
    // agreement.
    if (reference.empty())
        return 0.0;
    int hits = 0;
    for (double r : reference)
        for (double m : measured)
            if (std::abs(r - m) <= tolerance)
            {
                ++hits;
                // A reference time counts once however many measured times are near it. References
                // 1.0 and 2.0 against measured 1.01 and 3.0 with a tolerance of 0.02 give 0.5;
                // surplus measured times do not lower the score.
                break;
            }
    return (double) hits / (double) reference.size();
}

// A MIDI file of one track on the GM drum channel: hits at quarter-note steps of `beats`.
struct DrumHit
{
    // Counted in quarter notes from the start, with fractions allowed: 1.5 is tick 720 in
    // writeDrumMidi.
    double beat;
    int note;
    int velocity;
};

inline bool writeDrumMidi(const juce::File& file, const std::vector<DrumHit>& hits, double bpm, double lengthBeats)
{
    constexpr int kTicks = 480;
    juce::MidiMessageSequence track;
    // MIDI stores tempo as microseconds per quarter note, so 120 bpm becomes 500000.
    track.addEvent(juce::MidiMessage::tempoMetaEvent((int) std::lround(60000000.0 / bpm)), 0.0);
    for (const auto& h : hits)
    {
        const double tick = h.beat * kTicks;
        track.addEvent(juce::MidiMessage::noteOn(10, h.note, (juce::uint8) h.velocity), tick);
        // Each hit is held for 60 ticks, an eighth of a quarter note.
        track.addEvent(juce::MidiMessage::noteOff(10, h.note), tick + kTicks / 8);
    }
    // The end marker stands at the full length rather than at the last hit, so the file keeps its
    // trailing silence. Hits should lie before lengthBeats.
    track.addEvent(juce::MidiMessage::endOfTrack(), lengthBeats * kTicks);
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(kTicks);
    midi.addTrack(track);
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && midi.writeTo(out);
}

// A note on a melodic channel: program (0-based GM), key, seconds held.
inline bool writeNoteMidi(const juce::File& file, int program, int key, double seconds)
{
    constexpr int kTicks = 480;   // at 120 bpm: 960 ticks a second
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::tempoMetaEvent(500000), 0.0);
    // The program change shares time 0 with the note and is added first, so the note starts with
    // the chosen instrument.
    track.addEvent(juce::MidiMessage::programChange(1, program), 0.0);
    track.addEvent(juce::MidiMessage::noteOn(1, key, (juce::uint8) 100), 0.0);
    track.addEvent(juce::MidiMessage::noteOff(1, key), seconds * 960.0);
    // One tick after the note-off, so the release comes before the track ends.
    track.addEvent(juce::MidiMessage::endOfTrack(), seconds * 960.0 + 1.0);
    track.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(kTicks);
    midi.addTrack(track);
    file.deleteFile();
    juce::FileOutputStream out(file);
    return out.openedOk() && midi.writeTo(out);
}

// A loop mixed from recorded drum hits of a Hydrogen kit (Debian's hydrogen-drumkits): kick, snare
// and closed hi-hat at the hits' beats; an empty buffer when the kit is missing.
inline SampleBuffer recordedDrumLoop(const std::vector<DrumHit>& hits, double bpm, double lengthBeats)
{
    const juce::File kit("/usr/share/hydrogen/data/drumkits/ColomboAcousticDrumkit");
    // Keyed by MIDI note number, the same numbers DrumHit carries. All four files are decoded
    // whatever the hits use, so one missing file makes the whole result empty.
    const std::map<int, juce::String> files {
        { 36, "bassdrum-4mics-br-stereo-normal3.flac" },
        { 38, "snare-opaque-normal-mic-normal_shot2.flac" },
        { 42, "hihat-closed-4.flac" },
        { 46, "hihat-open-4.flac" },
    };
    // sox decodes the FLAC files: JUCE's FLAC reader shifts negative values, which the
    // undefined-behaviour sanitizer stops on.
    const juce::File sox = findTool("sox");
    if (! sox.existsAsFile())
        return {};
    ScratchFolder scratch;
    std::map<int, SampleBuffer> sounds;
    for (const auto& [note, name] : files)
    {
        const juce::File wav = scratch.file(juce::String(note) + ".wav");
        // The mix below adds frames one to one without resampling, so a sound at another rate is
        // refused.
        if (! runTool(sox, { kit.getChildFile(name).getFullPathName(), "-b", "24", wav.getFullPathName() }).ok
            || ! readWav(wav, sounds[note]) || sounds[note].sampleRate != 44100.0)
            return {};
    }
    const double rate = 44100.0;
    // Eight beats at 120 bpm are 4 s, or 176400 frames.
    const int32_t frames = (int32_t) std::lround(lengthBeats * 60.0 / bpm * rate);
    std::vector<float> left((size_t) frames, 0.0f), right((size_t) frames, 0.0f);
    for (const auto& h : hits)
    {
        const auto found = sounds.find(h.note);
        // A hit on a note without a recording is left out and the rest of the loop is still mixed.
        if (found == sounds.end())
            continue;
        const SampleBuffer& s = found->second;
        const int64_t at = std::lround(h.beat * 60.0 / bpm * rate);
        const float gain = (float) h.velocity / 127.0f;
        // Sounds ring over one another and are summed without a limit on the level. A tail that
        // passes the end of the loop is cut, not wrapped round to the start.
        for (int32_t i = 0; i < s.numFrames && at + i < frames; ++i)
        {
            left[(size_t) (at + i)] += gain * s.left[(size_t) i];
            right[(size_t) (at + i)] += gain * (s.numChannels == 2 ? s.right[(size_t) i] : s.left[(size_t) i]);
        }
    }
    return stereoBuffer(std::move(left), std::move(right), rate);
}

// This gives the path whether or not the file exists, so the caller checks for it before
// rendering.
inline juce::File timGm6mb()
{
    return juce::File("/usr/share/sounds/sf2/TimGM6mb.sf2");
}

// Renders a MIDI file with FluidSynth (reverb and chorus off) at `rate`.
inline bool renderMidi(const juce::File& fluidsynth, const juce::File& soundFont, const juce::File& midi,
                       const juce::File& wav, int rate)
{
    // With any earlier result removed, the check for the file after the run shows that this run
    // wrote it.
    wav.deleteFile();
    // The -n and -i options keep FluidSynth from opening a MIDI input and its command prompt, so
    // it ends by itself once the file is rendered.
    const ToolResult r = runTool(fluidsynth, { "-ni", "-q", "-R", "0", "-C", "0", "-g", "0.5", "-r", juce::String(rate),
                                               "-F", wav.getFullPathName(), soundFont.getFullPathName(),
                                               midi.getFullPathName() });
    return r.ok && wav.existsAsFile();
}
} // namespace mvx::testing
