// Notes of real SoundFont presets rendered by our importer and engine, against FluidSynth.
#include "engine/Engine.h"
#include "engine/EngineFixtures.h"
#include "import/Analysis.h"
#include "import/AudioFixtures.h"
#include "import/AudioReader.h"
#include "import/Sf2Loader.h"
#include "import/Sf2Reader.h"
#include <gtest/gtest.h>
#include <cmath>
#include <iostream>

using namespace mvx;

namespace
{
const juce::File kSoundFont("/usr/share/sounds/sf2/TimGM6mb.sf2");
constexpr double kRate = 48000.0;
constexpr int kKey = 60;

struct Level
{
    double cents = 0.0;   // detected pitch against the key
    double rmsDb = -200.0;
    bool pitched = false;
    double gainDb = 0.0;  // our zone gain at the key (from the file's attenuation)
};

Level measure(std::vector<float> mono)
{
    Level l;
    // The held part of the note: 0.3 s to 0.9 s after its start.
    const int from = (int) (0.3 * kRate), to = (int) (0.9 * kRate);
    if ((int) mono.size() < to)
        return l;
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double) mono[(size_t) i] * mono[(size_t) i];
    l.rmsDb = 10.0 * std::log10(std::max(1e-20, sum / (to - from)));
    SampleBuffer b;
    b.sampleRate = kRate;
    b.numFrames = (int) mono.size();
    b.left = std::move(mono);
    const auto p = analysis::detectPitch(b, { from, to });
    l.pitched = p.found;
    l.cents = 1200.0 * std::log2(p.frequency / (440.0 * std::pow(2.0, (kKey - 69) / 12.0)));
    return l;
}

std::vector<float> renderOurs(int preset, double& gainDb)
{
    const auto bundle = loader::importSf2(kSoundFont, preset, {}, {});
    EXPECT_TRUE(bundle.ok) << bundle.error;
    std::vector<Zone> zones;
    uint32_t id = 1;
    gainDb = 0.0;
    for (const auto& [index, zone] : bundle.zones)
    {
        if (zone.loKey <= kKey && zone.hiKey >= kKey && zone.hiVel == 127)
            gainDb = zone.gain;
        Zone z = zone;
        z.id = id++;
        z.data = bundle.samples[(size_t) index].data;
        if (z.data != nullptr)
            zones.push_back(z);
    }
    test::EngineRig rig(kRate);
    auto& p = rig.params;
    const auto& env = bundle.envelope;
    p[pid::aenvAttack] = legalValue(pid::aenvAttack, env.attackMs);
    p[pid::aenvHold] = legalValue(pid::aenvHold, env.holdMs);
    p[pid::aenvDecay] = legalValue(pid::aenvDecay, env.decayMs);
    p[pid::aenvSustain] = legalValue(pid::aenvSustain, env.sustain);
    p[pid::aenvRelease] = legalValue(pid::aenvRelease, env.releaseMs);
    rig.publish(zones);
    // Start the note 0.1 s in, like the MIDI file given to FluidSynth.
    auto out = rig.renderLeft((int) (1.2 * kRate), { test::noteOn(kKey, 1.0f, 0) });
    out.insert(out.begin(), (size_t) (0.1 * kRate), 0.0f);
    return out;
}

std::vector<float> renderFluid(int bank, int program, const test::TempDir& dir)
{
    juce::MidiMessageSequence seq;
    seq.addEvent(juce::MidiMessage::controllerEvent(1, 0, bank), 0);
    seq.addEvent(juce::MidiMessage::programChange(1, program), 0);
    // 960 ticks a quarter at 120 bpm: 1920 ticks a second.
    seq.addEvent(juce::MidiMessage::noteOn(1, kKey, (juce::uint8) 127), 192);
    seq.addEvent(juce::MidiMessage::noteOff(1, kKey), 192 + 1920 * 2);
    seq.updateMatchedPairs();
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(960);
    midi.addTrack(seq);
    const auto midFile = dir.file("note.mid");
    midFile.deleteFile();   // an output stream appends to an existing file
    {
        juce::FileOutputStream out(midFile);
        midi.writeTo(out);
    }
    const auto wav = dir.file("fluid.wav");
    wav.deleteFile();
    if (!test::run({ "fluidsynth", "-n", "-i", "-q", "-R", "0", "-C", "0", "-g", "1.0", "-r", "48000", "-T", "wav", "-F",
                     wav.getFullPathName(), kSoundFont.getFullPathName(), midFile.getFullPathName() }))
        return {};
    auto formats = loader::makeFormats();
    loader::FileMeta meta;
    juce::String error;
    const auto buffer = loader::readAudioLimited(wav, *formats, meta, error);
    return buffer != nullptr ? buffer->left : std::vector<float> {};
}
} // namespace

TEST(Sf2Reference, NotesMatchFluidSynthInPitchAndRelativeLevel)
{
    if (!kSoundFont.existsAsFile())
        GTEST_SKIP() << "TimGM6mb.sf2 is not installed (package timgm6mb-soundfont)";
    if (!test::run({ "fluidsynth", "--version" }))
        GTEST_SKIP() << "fluidsynth is not installed";
    const auto presets = loader::sf2PresetNames(kSoundFont);
    struct Row
    {
        juce::String name;
        Level ours, fluid;
    };
    std::vector<Row> rows;
    test::TempDir dir;
    for (const char* wanted : { "000:000", "000:019", "000:040", "000:056", "000:073", "000:024" })
    {
        const int index = presets.indexOf(presets[0]) >= 0 ? [&] {
            for (int i = 0; i < presets.size(); ++i)
                if (presets[i].startsWith(wanted))
                    return i;
            return -1;
        }()
                                                            : -1;
        ASSERT_GE(index, 0) << wanted;
        const int bank = presets[index].substring(0, 3).getIntValue(), program = presets[index].substring(4, 7).getIntValue();
        const auto fluid = renderFluid(bank, program, dir);
        ASSERT_FALSE(fluid.empty()) << "fluidsynth rendered nothing for " << presets[index];
        double gainDb = 0.0;
        auto ours = measure(renderOurs(index, gainDb));
        ours.gainDb = gainDb;
        rows.push_back({ presets[index], ours, measure(fluid) });
    }
    // FluidSynth's overall gain differs from ours: compare levels after removing the median offset.
    // It also applies only 0.4 of a file's attenuation (a deliberate compatibility choice), where we
    // apply it as the file format defines: that part of the difference is taken out first.
    std::vector<double> offsets;
    for (const auto& r : rows)
        offsets.push_back(r.ours.rmsDb - r.fluid.rmsDb - 0.6 * r.ours.gainDb);
    auto sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const auto& r = rows[i];
        std::cout << r.name << ": ours " << r.ours.cents << " ct " << r.ours.rmsDb << " dB, FluidSynth " << r.fluid.cents << " ct "
                   << r.fluid.rmsDb << " dB, zone gain " << r.ours.gainDb << " dB, level offset " << offsets[i] - median << " dB\n";
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(r.ours.pitched && r.fluid.pitched);
        EXPECT_NEAR(r.ours.cents, r.fluid.cents, 5.0);
        EXPECT_NEAR(offsets[i], median, 3.0);
    }
}
