#pragma once
// Notes of SoundFont presets rendered by our importer and engine and by FluidSynth, and the
// measures that compare them as a listener would: pitch, level over time, release, brightness.
#include "engine/Engine.h"
#include "engine/EngineFixtures.h"
#include "import/Analysis.h"
#include "import/AnalysisDetail.h"
#include "import/AudioFixtures.h"
#include "import/AudioReader.h"
#include "import/LoadedBundle.h"
#include "import/Sf2Loader.h"
#include "import/Sf2Reader.h"
#include "support/Testdata.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <iostream>

namespace mvx::test::sf2ref
{
inline const juce::File kSoundFont("/usr/share/sounds/sf2/TimGM6mb.sf2");
inline const juce::File kSpecTest = test::testdata("soundfont-spec-test/sf_spec_test.sf2");
constexpr double kRate = 48000.0;

// One note: held for `hold` seconds, then released; `bend` (-1..1) is applied before it starts.
// A chord of `keys` keys plays key, key + 1 ... together.
struct Note
{
    int key = 60;
    int velocity = 127;
    double hold = 1.0;
    double bend = 0.0;
    int keys = 1;
};

// Each note gets its own stretch of this many seconds in a FluidSynth render (unless told another).
constexpr double kSlot = 4.0;
// FluidSynth's notes start this far into their slot; ours are shifted to match.
constexpr double kLead = 0.1;

struct Stereo
{
    std::vector<float> left, right;
};

inline Stereo slice(const std::vector<float>& left, const std::vector<float>& right, size_t from, size_t count)
{
    auto cut = [&](const std::vector<float>& x) {
        std::vector<float> out(count, 0.0f);
        for (size_t i = 0; i < count && from + i < x.size(); ++i)
            out[i] = x[from + i];
        return out;
    };
    return { cut(left), cut(right) };
}

// Every note of one preset in one FluidSynth run, one slot of `slot` seconds each; reverb and chorus off.
inline std::vector<Stereo> renderFluid(const juce::File& sf2, int bank, int program, const std::vector<Note>& notes, const test::TempDir& dir,
                                       double slot = kSlot)
{
    constexpr int ticksPerSecond = 1920;   // 960 a quarter at 120 bpm
    juce::MidiMessageSequence seq;
    // kits (bank 128) play on the drum channel, which no bank select reaches
    const int channel = bank == 128 ? 10 : 1;
    if (bank != 128)
        seq.addEvent(juce::MidiMessage::controllerEvent(channel, 0, bank), 0);
    seq.addEvent(juce::MidiMessage::programChange(channel, program), 0);
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& n = notes[i];
        const double at = (double) i * slot * ticksPerSecond;
        const int wheel = juce::jlimit(0, 16383, (int) std::lround(8192.0 + n.bend * (n.bend < 0 ? 8192.0 : 8191.0)));
        seq.addEvent(juce::MidiMessage::pitchWheel(channel, wheel), at + 1);
        for (int k = n.key; k < n.key + n.keys; ++k)
        {
            seq.addEvent(juce::MidiMessage::noteOn(channel, k, (juce::uint8) n.velocity), at + kLead * ticksPerSecond);
            seq.addEvent(juce::MidiMessage::noteOff(channel, k), at + (kLead + n.hold) * ticksPerSecond);
        }
        // what still sounds at the slot's end would reach into the next note's measures
        seq.addEvent(juce::MidiMessage::allSoundOff(channel), at + slot * ticksPerSecond - 1);
    }
    seq.addEvent(juce::MidiMessage::pitchWheel(channel, 8192), (double) notes.size() * slot * ticksPerSecond);
    seq.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(960);
    midi.addTrack(seq);
    const auto midFile = dir.file("notes.mid");
    midFile.deleteFile();   // an output stream appends to an existing file
    {
        juce::FileOutputStream out(midFile);
        midi.writeTo(out);
    }
    const auto wav = dir.file("fluid.wav");
    wav.deleteFile();
    if (!test::run({ "fluidsynth", "-n", "-i", "-q", "-R", "0", "-C", "0", "-g", "1.0", "-r", "48000", "-T", "wav", "-O", "float", "-F",
                     wav.getFullPathName(), sf2.getFullPathName(), midFile.getFullPathName() }))
        return {};
    auto formats = loader::makeFormats();
    loader::FileMeta meta;
    juce::String error;
    const auto buffer = loader::readAudioLimited(wav, *formats, meta, error);
    if (buffer == nullptr)
        return {};
    std::vector<Stereo> out;
    const auto frames = (size_t) (slot * kRate);
    for (size_t i = 0; i < notes.size(); ++i)
        out.push_back(slice(buffer->left, buffer->stereo() ? buffer->right : buffer->left, i * frames, frames));
    return out;
}

// One preset's import, ready to play.
struct Ours
{
    loader::Bundle bundle;
    std::vector<Zone> zones;

    Ours(const juce::File& sf2, int preset)
        : bundle(loader::importSf2(sf2, preset, {}, {})), zones(test::playableZones(bundle))
    {
    }

    // The gain of the last zone that plays key at full velocity (the file's attenuation).
    double gainAt(int key) const
    {
        double gain = 0.0;
        for (const auto& z : zones)
            if (z.loKey <= key && z.hiKey >= key && z.hiVel == 127)
                gain = z.gain;
        return gain;
    }

    // The rig playing this import as a load sets it up: its zones, envelope and parameter values.
    void prepare(test::EngineRig& rig) const
    {
        test::applyLoad(bundle, rig.params);
        rig.publish(zones);
    }

    Stereo render(const Note& n, double slot = kSlot) const
    {
        test::EngineRig rig(kRate);
        prepare(rig);
        const int total = (int) ((slot - kLead) * kRate), off = (int) (n.hold * kRate), block = 480;
        Stereo out;
        out.left.assign((size_t) (kLead * kRate), 0.0f);
        out.right = out.left;
        for (int at = 0; at < total; at += block)
        {
            std::vector<MidiEvent> events;
            if (at == 0)
            {
                events = { test::controlEvent(MidiEvent::pitchBend, (float) n.bend) };
                for (int k = n.key; k < n.key + n.keys; ++k)
                    events.push_back(test::noteOn(k, n.velocity / 127.0f));
            }
            if (off >= at && off < at + block)
                for (int k = n.key; k < n.key + n.keys; ++k)
                    events.push_back(test::noteOff(k, off - at));
            rig.render(block, events);
            out.left.insert(out.left.end(), rig.left.begin(), rig.left.end());
            out.right.insert(out.right.end(), rig.right.begin(), rig.right.end());
            // once released and every voice has ended, the rest is silence
            if (at + block > off && std::none_of(std::begin(rig.impl().voiceSlots), std::end(rig.impl().voiceSlots), [](const auto& v) { return v.active; }))
                break;
        }
        out.left.resize((size_t) (kLead * kRate) + (size_t) ((total + block - 1) / block * block), 0.0f);
        out.right.resize(out.left.size(), 0.0f);
        return out;
    }
};

inline double rmsDb(const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    to = std::min(to, x.size());
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10(std::max(1e-20, sum / (double) std::max<size_t>(1, to - from)));
}

inline std::vector<float> mid(const Stereo& s)
{
    std::vector<float> m(s.left.size());
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = 0.5f * (s.left[i] + s.right[i]);
    return m;
}

// Cents of the held part (0.3 s to 0.9 s after the start) against the key's equal-tempered pitch.
inline double centsOf(const std::vector<float>& x, int key)
{
    const int from = (int) ((kLead + 0.3) * kRate), to = (int) ((kLead + 0.9) * kRate);
    SampleBuffer b;
    b.sampleRate = kRate;
    b.numFrames = (int) x.size();
    b.left = x;
    const auto p = analysis::detectPitch(b, { from, to });
    if (!p.found)
        return NAN;
    return 1200.0 * std::log2(p.frequency / (440.0 * std::pow(2.0, (key - 69) / 12.0)));
}

// Level of the held part in dB.
inline double heldDb(const std::vector<float>& x) { return rmsDb(x, (size_t) ((kLead + 0.3) * kRate), (size_t) ((kLead + 0.9) * kRate)); }

// Seconds from the note-off until the level is 40 dB below its level at the note-off; the
// level is the RMS of a window of at least two periods of the key, in 1 ms steps.
inline double fall40(const std::vector<float>& x, const Note& n)
{
    const double hz = 440.0 * std::pow(2.0, (n.key - 69) / 12.0);
    const auto window = (size_t) std::max(0.01 * kRate, 2.0 * kRate / hz);
    const auto off = (size_t) ((kLead + n.hold) * kRate), step = (size_t) (0.001 * kRate);
    const double ref = rmsDb(x, off - window, off);
    double previous = ref;
    for (size_t at = off; at + window <= x.size(); at += step)
    {
        const double level = rmsDb(x, at, at + window);
        if (level <= ref - 40.0)
        {
            const double fraction = previous > level ? (previous - (ref - 40.0)) / (previous - level) : 1.0;
            return ((double) (at - off) - (1.0 - fraction) * (double) step + 0.5 * (double) window) / kRate;
        }
        previous = level;
    }
    return NAN;
}

inline int presetIndex(const juce::StringArray& presets, const char* bankAndProgram)
{
    for (int i = 0; i < presets.size(); ++i)
        if (presets[i].startsWith(bankAndProgram))
            return i;
    return -1;
}

inline bool haveFluidSynth() { return test::run({ "fluidsynth", "--version" }); }

// Why the TimGM6mb comparisons cannot run here; empty when they can.
inline juce::String missingForTimGM()
{
    if (!kSoundFont.existsAsFile())
        return "TimGM6mb.sf2 is not installed (package timgm6mb-soundfont)";
    if (!haveFluidSynth())
        return "fluidsynth is not installed";
    return {};
}

// The notes of one TimGM6mb preset (by "bank:program"), ours and FluidSynth's.
struct BothPlayed
{
    juce::String name;
    std::vector<Stereo> ours, fluid;
    double gainAt60 = 0.0;
};

inline BothPlayed playBoth(const juce::StringArray& presets, const char* wanted, const std::vector<Note>& notes, const test::TempDir& dir)
{
    BothPlayed out;
    const int index = presetIndex(presets, wanted);
    if (index < 0)
        return out;
    out.name = presets[index];
    out.fluid = renderFluid(kSoundFont, presets[index].substring(0, 3).getIntValue(), presets[index].substring(4, 7).getIntValue(),
                            notes, dir);
    const Ours ours(kSoundFont, index);
    for (const auto& n : notes)
        out.ours.push_back(ours.render(n));
    out.gainAt60 = ours.gainAt(60);
    return out;
}

inline double medianOf(std::vector<double> x)
{
    std::sort(x.begin(), x.end());
    return x[x.size() / 2];
}
// Level in dB of the window of `length` seconds that starts `at` seconds after the note's start.
inline double levelAt(const std::vector<float>& x, double at, double length = 0.05)
{
    return rmsDb(x, (size_t) ((kLead + at) * kRate), (size_t) ((kLead + at + length) * kRate));
}

// The loudest 10 ms of a note's first half second: its onset.
inline double onsetDb(const std::vector<float>& x)
{
    double peak = -200.0;
    for (double at = 0.0; at < 0.5; at += 0.005)
        peak = std::max(peak, levelAt(x, at, 0.01));
    return peak;
}

// Below its onset by this much a note has nothing left to release or to hold.
constexpr double kGoneDb = -60.0;

// Level of the 10 ms before `at` seconds after the note's start, against its onset.
inline double levelBefore(const std::vector<float>& x, double at) { return levelAt(x, at - 0.01, 0.01) - onsetDb(x); }

// The 40 dB fall after the note-off, ours against FluidSynth's, for notes that may have ended by
// then (a drum): 1 where both have, 0 where only ours has, infinite where only FluidSynth's has
// or ours never falls.
inline double releaseAgainst(const std::vector<float>& ours, const std::vector<float>& fluid, const Note& n)
{
    const bool oursGone = levelBefore(ours, n.hold) < kGoneDb, fluidGone = levelBefore(fluid, n.hold) < kGoneDb;
    if (oursGone || fluidGone)
        return oursGone && fluidGone ? 1.0 : oursGone ? 0.0 : INFINITY;
    const double o = fall40(ours, n), f = fall40(fluid, n);
    return std::isnan(o) ? INFINITY : o / f;
}

// How far our level against the onset lies from FluidSynth's over the first second, in 50 ms
// steps, in dB on the mean; each side counts down to kGoneDb.
inline double heldSecondApart(const std::vector<float>& ours, const std::vector<float>& fluid)
{
    const double o = onsetDb(ours), f = onsetDb(fluid);
    double sum = 0.0;
    int count = 0;
    for (double at = 0.05; at < 1.0 - 1e-9; at += 0.05, ++count)
        sum += std::abs(std::max(levelAt(ours, at) - o, kGoneDb) - std::max(levelAt(fluid, at) - f, kGoneDb));
    return sum / count;
}

// Power-weighted mean frequency of seconds [from, to) after the note's start, in Hz.
inline double centroidHz(const std::vector<float>& x, double from, double to)
{
    constexpr int n = 4096;
    analysis::detail::RealPowerFft fft(n);
    std::vector<float> frame((size_t) n), power((size_t) fft.bins());
    std::vector<double> sum((size_t) fft.bins(), 0.0);
    for (auto at = (size_t) ((kLead + from) * kRate); at + n <= (size_t) ((kLead + to) * kRate) && at + n <= x.size(); at += n / 2)
    {
        for (int i = 0; i < n; ++i)
            frame[(size_t) i] = x[at + (size_t) i] * (float) (0.5 - 0.5 * std::cos(2.0 * M_PI * i / n));
        fft.power(frame.data(), power.data());
        for (size_t k = 0; k < power.size(); ++k)
            sum[k] += power[k];
    }
    double weighted = 0.0, total = 0.0;
    for (size_t k = 1; k < sum.size(); ++k)
    {
        weighted += sum[k] * (double) k * kRate / n;
        total += sum[k];
    }
    return total > 0.0 ? weighted / total : NAN;
}

// A generated font written where FluidSynth and the loader can read it.
inline juce::File writeFont(const std::vector<uint8_t>& bytes, const test::TempDir& dir, const char* name = "font.sf2")
{
    const auto file = dir.file(name);
    file.replaceWithData(bytes.data(), bytes.size());
    return file;
}
} // namespace mvx::test::sf2ref
