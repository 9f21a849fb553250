// Writes the generated seeds of the fuzz targets: mvx_fuzz_seeds <tests/fuzz/seeds> [sf_spec_test.sf2]
// Small valid inputs of every format, so the fuzzers start inside the readers rather than at
// their first check. The SFZ and parameter-text seeds are kept by hand beside these.
#include "fuzz/FuzzEntries.h"
#include "processor/model/InstrumentModel.h"
#include "processor/Presets.h"
#include "support/Sf2Builder.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>
#include <cmath>
#include <cstdio>

using mvx::test::Sf2Builder;

namespace
{
// Root of the seed tree. main() sets it once from the command line before it calls any seed
// function, and the save() overloads resolve each target folder against it.
juce::File out;

// The other two overloads end up here. The file becomes <out>/<target>/<name>, so `target` has to
// be the folder name of one fuzz target's corpus. An existing file is replaced whole, which lets
// the tool be run again over an old tree.
void save(const char* target, const char* name, const void* data, size_t size)
{
    auto dir = out.getChildFile(target);
    dir.createDirectory();
    dir.getChildFile(name).replaceWithData(data, size);
}

void save(const char* target, const char* name, const std::vector<uint8_t>& bytes)
{
    save(target, name, bytes.data(), bytes.size());
}

// getNumBytesAsUTF8() leaves out the terminating zero, so the file holds the text alone.
void save(const char* target, const char* name, const juce::String& text)
{
    save(target, name, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// ---- SoundFont 2 ------------------------------------------------------------------------
Sf2Builder::Zone playing(std::vector<Sf2Builder::Gen> gens, int sample)
{
    // SoundFont 2 wants the sample generator last in an instrument zone, as a reader ignores what
    // comes after it. Appending it here keeps that order whatever the caller lists, and the key
    // range stays first where a caller put it first.
    gens.push_back(Sf2Builder::gen(53, sample));
    return gens;
}

void sf2Seeds(const juce::File& spec)
{
    using G = Sf2Builder;
    // Fills in audio and loop only, so the name, type and link of the sample passed in survive.
    // The 24 frames are a sine of peak 8000, and the loop from 4 to 20 lies inside them.
    auto small = [](Sf2Builder::Sample s) {
        s.data.assign(24, 0);
        for (size_t i = 0; i < s.data.size(); ++i)
            s.data[i] = (int16_t) (8000.0 * std::sin((double) i * 0.5));
        s.loopStart = 4;
        s.loopEnd = 20;
        return s;
    };

    {
        Sf2Builder b;
        b.samples.push_back(small({}));
        // The trailing 0 is an index into b.samples, just as the 0 of generator 41 in the preset
        // is an index into b.instruments. Both follow the push order.
        b.instruments.push_back({ "I", { playing({ G::range(43, 0, 127), G::gen(54, 1) }, 0) } });
        b.presets.push_back({ "Piano", 0, 0, { { G::gen(41, 0) } } });
        save("sf2", "one-preset.sf2", b.build());
    }
    {
        // a stereo pair, global zones, tuning, envelopes and a second bank
        Sf2Builder b;
        auto left = small({});
        left.name = "L";
        left.type = 4;
        // A link is the partner's index in b.samples: left is entry 0 and points to 1, right is
        // entry 1 and points to 0. Changing the order of the list below means changing both links.
        left.link = 1;
        auto right = small({});
        right.name = "R";
        right.type = 2;
        right.link = 0;
        right.root = 72;
        right.correction = -12;
        b.samples = { left, right };
        // The first zone does not go through playing(), so it names no sample, which is what makes
        // it the global zone: its values are defaults for the two zones after it. Those split the
        // keyboard at 63/64, one half of the pair on each side.
        b.instruments.push_back({ "Pair",
                                  { { G::gen(34, -1200), G::gen(36, 2000), G::gen(38, -3000), G::gen(48, 60) },
                                    playing({ G::range(43, 0, 63), G::range(44, 1, 100), G::gen(17, -500), G::gen(54, 3) }, 0),
                                    playing({ G::range(43, 64, 127), G::gen(17, 500), G::gen(51, -2), G::gen(52, 30),
                                              G::gen(58, 69), G::gen(56, 50) },
                                            1) } });
        // Answers to key 36 alone. Generators 0 and 1 move the sample's start up by 2 and its end
        // down by 2, leaving 20 of the 24 frames.
        b.instruments.push_back({ "Drum", { playing({ G::range(43, 36, 36), G::gen(57, 1), G::gen(0, 2), G::gen(1, -2) }, 0) } });
        // The same pattern one level up: the zone without generator 41 names no instrument and so
        // is the preset's global zone.
        b.presets.push_back({ "Pads", 3, 0, { { G::gen(48, 20) }, { G::range(43, 0, 100), G::gen(41, 0) } } });
        b.presets.push_back({ "Kit", 0, 128, { { G::gen(41, 1) } } });
        b.modulators = 1;
        save("sf2", "pairs-and-kit.sf2", b.build());
    }
    {
        Sf2Builder b;
        b.samples.push_back(small({}));
        b.withSm24 = true;
        // The sm24 chunk carries one extra low byte per 16-bit sample point. The 24 frames are
        // followed by the 46 zero points SoundFont 2 asks for after each sample, hence 70 bytes. A
        // change to the frame count in small() has to be made here too.
        b.sm24.assign(24 + 46, 7);
        // Generators 2 and 3 shift the loop points by +1 and -1, so the loop from 4 to 20 becomes
        // 5 to 19.
        b.instruments.push_back({ "I", { playing({ G::gen(54, 1), G::gen(2, 1), G::gen(3, -1) }, 0) } });
        b.presets.push_back({ "Deep", 1, 0, { { G::gen(41, 0) } } });
        save("sf2", "sm24.sf2", b.build());
    }

    // A real file's instrument data with its audio cut to a few hundred frames.
    juce::MemoryBlock whole;
    // Without a second argument `spec` is an empty File, existsAsFile() is false and this seed
    // alone is skipped.
    if (spec.existsAsFile() && spec.loadFileAsData(whole))
    {
        const auto* d = static_cast<const uint8_t*>(whole.getData());
        // Returns the offset of the LIST header whose type, 8 bytes in after the id and the size,
        // equals `tag`. 0 can mean "not found" because a RIFF file has its own id at offset 0. The
        // bound of i + 12 keeps both compares inside the block.
        auto find = [&](const char* tag) -> size_t {
            for (size_t i = 0; i + 12 <= whole.getSize(); ++i)
                if (std::memcmp(d + i, "LIST", 4) == 0 && std::memcmp(d + i + 8, tag, 4) == 0)
                    return i;
            return 0;
        };
        // RIFF sizes are little-endian: the bytes 10 02 00 00 give 0x210, or 528. Widening each
        // byte to unsigned before the shift keeps the top one out of the sign bit of an int.
        auto u32 = [&](size_t at) { return (uint32_t) d[at] | (uint32_t) d[at + 1] << 8 | (uint32_t) d[at + 2] << 16 | (uint32_t) d[at + 3] << 24; };
        const size_t pdta = find("pdta");
        if (pdta != 0)
        {
            // A LIST size counts from the type tag at +8, while the records start after it at +12.
            // A size of 100 therefore yields 96 bytes. The payload is copied whole, and the size
            // test further down decides whether the result is kept.
            std::vector<uint8_t> pdtaBytes(d + pdta + 12, d + pdta + 8 + u32(pdta + 4));
            // keep the first presets, instruments and samples only: the records stay consistent
            // enough to read, and the file stays a few kilobytes
            std::vector<uint8_t> smpl(2 * 256, 0);
            // Stands in for the real audio: 256 frames of a sine, two bytes each with the low byte
            // first.
            for (size_t i = 0; i < 256; ++i)
            {
                const auto v = (int16_t) (6000.0 * std::sin((double) i * 0.2));
                smpl[2 * i] = (uint8_t) v;
                // Going through uint16_t makes the shift bring in zeros for negative values: -2 is
                // 0xFFFE and is stored as FE FF.
                smpl[2 * i + 1] = (uint8_t) ((uint16_t) v >> 8);
            }
            // Built from the inside out, since each chunk() call needs its finished payload: smpl
            // into sdta, then both lists into the sfbk body, and that into RIFF.
            std::vector<uint8_t> sdta = Sf2Builder::tag("sdta");
            Sf2Builder::chunk(sdta, "smpl", smpl);
            std::vector<uint8_t> pdtaList = Sf2Builder::tag("pdta");
            pdtaList.insert(pdtaList.end(), pdtaBytes.begin(), pdtaBytes.end());
            std::vector<uint8_t> body = Sf2Builder::tag("sfbk");
            Sf2Builder::chunk(body, "LIST", sdta);
            Sf2Builder::chunk(body, "LIST", pdtaList);
            std::vector<uint8_t> file;
            Sf2Builder::chunk(file, "RIFF", body);
            if (file.size() <= 16384)
                save("sf2", "conformance-trimmed.sf2", file);
            else
                std::fprintf(stderr, "the real SoundFont's instrument data is %zu bytes: not kept\n", file.size());
        }
    }
}

// ---- model XML and host state --------------------------------------------------------------
mvx::InstrumentModel exampleModel()
{
    // Shared by the model, preset and host state seeds. A zone finds its sample by slot id, not by
    // position: z1 names 1 (Kick) and z2 names 2 (Pad), so ids and references have to change
    // together.
    mvx::InstrumentModel m;
    m.name = "Seed";
    mvx::SampleSlot a;
    a.id = 1;
    a.name = "Kick";
    a.path = "/samples/kick.wav";
    a.bpm = 120.0;
    a.slices = { 0, 100, 2000 };
    a.sliceGrid = 16;
    mvx::SampleSlot b;
    b.id = 2;
    b.name = "Pad";
    b.path = "/sounds/set.sf2#3:1";
    b.normalise = true;
    m.samples = { a, b };
    mvx::ZoneModel z1;
    z1.sample = 1;
    z1.zone.id = 1;
    z1.zone.loKey = 36;
    z1.zone.hiKey = 48;
    z1.zone.rootKey = 40;
    z1.zone.tune = -12.5f;
    z1.zone.gain = -3.0f;
    z1.zone.pan = 0.25f;
    z1.zone.chokeGroup = 2;
    z1.zone.trigger = 1;
    mvx::ZoneModel z2;
    z2.sample = 2;
    z2.zone.id = 2;
    z2.zone.loVel = 64;
    z2.zone.start = 10;
    z2.zone.end = 900;
    z2.zone.loopMode = 2;
    // The ranges nest: the loop from 100 to 800 lies within 10 to 900, and the crossfade of 50
    // fits into the 90 frames between the start and the loop.
    z2.zone.loopStart = 100;
    z2.zone.loopEnd = 800;
    z2.zone.loopXfade = 50;
    z2.zone.fadeIn = 5;
    z2.zone.fadeOut = 20;
    z2.zone.reverse = true;
    z2.zone.seqLength = 3;
    z2.zone.seqPosition = 1;
    z2.zone.bpm = 96.0;
    m.zones = { z1, z2 };
    return m;
}

void modelSeeds()
{
    auto m = exampleModel();
    save("model_xml", "two-slots.xml", mvx::model::toXml(m, juce::File("/samples"))->toString());
    m.mode = 1;
    m.sliceBaseKey = 48;
    // Drops z2 but keeps both slots, so this seed has a sample that no zone refers to.
    m.zones.resize(1);
    save("model_xml", "slice-mode.xml", mvx::model::toXml(m, {})->toString(juce::XmlElement::TextFormat().singleLine()));
    save("model_xml", "empty.xml", mvx::model::toXml(mvx::InstrumentModel(), {})->toString());
}

void presetSeeds()
{
    std::vector<float> params((size_t) mvx::kNumParams);
    for (int i = 0; i < mvx::kNumParams; ++i)
        params[(size_t) i] = mvx::param::defaultValue(i);
    const juce::File where("/presets/Lead.mvxpreset");
    save("preset_file", "two-slots.mvxpreset",
         mvx::presets::toXml("Lead", "Keys", params, exampleModel(), where)->toString());
    // Keeps the first six values, giving a preset with a shorter parameter list than the full one
    // above.
    params.resize(6);
    save("preset_file", "few-params.mvxpreset",
         mvx::presets::toXml("Empty", "User", params, mvx::InstrumentModel(), where)
             ->toString(juce::XmlElement::TextFormat().singleLine()));
}

void librarySeeds()
{
    mvx::library::Settings settings;
    // The ampersand is there on purpose of the format: XML text has to escape it, so the seed
    // contains an entity.
    settings.locations = { "/home/me/Samples", "/media/Drums & Loops" };
    settings.favourites = { "/home/me/Samples/kick.wav", "/home/me/Banks/piano.sf2#3" };
    settings.recent = { "/home/me/Samples/snare.wav" };
    settings.previewGainDb = -12.5f;
    settings.autoPreview = false;
    settings.lastFolder = "/home/me/Samples";
    const auto text = mvx::library::SettingsFile::toText(settings);
    save("library_xml", "three-lists.xml", text.data(), text.size());
    const auto defaults = mvx::library::SettingsFile::toText({});
    save("library_xml", "defaults.xml", defaults.data(), defaults.size());

    mvx::library::IndexRecords records;
    // The two records fill different parts: this one length and fingerprint, the bank below its
    // preset names. What they leave alone keeps its default.
    auto& wav = records["/home/me/Samples/kick.wav"];
    wav.size = 96044;
    wav.modified = 1700000000000;
    wav.indexedAt = 1700000001000;
    wav.lengthSeconds = 1.0f;
    wav.fingerprint.kind = 1;
    wav.fingerprint.rootKey = 36;
    auto& sf2 = records["/home/me/Banks/piano.sf2"];
    sf2.size = 5000000;
    sf2.presetNames = { "000:000 Piano", "000:001 Bright" };
    const auto index = mvx::library::encodeIndex(records);
    save("index_bin", "two-records.bin", index.data(), index.size());
}

// `p` has to be freshly constructed, as its state is saved under the name of the defaults. The
// later seeds edit one XML tree step by step, so their order matters.
void hostStateSeeds(mvx::Processor& p)
{
    juce::MemoryBlock state;
    p.getStateInformation(state);
    save("host_state", "defaults.bin", state.getData(), state.getSize());
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int) state.getSize()))
    {
        // a few parameters only, as bare XML text: the entry wraps it in the binary header
        while (auto* params = xml->getChildByName("Params"))
        {
            // Removes from the end, so the first six parameters stay. The break after it makes the
            // outer loop run once at most.
            while (params->getNumChildElements() > 6)
                params->removeChildElement(params->getChildElement(params->getNumChildElements() - 1), true);
            break;
        }
        save("host_state", "some-params.xml", xml->toString(juce::XmlElement::TextFormat().singleLine()));

        // an instrument of missing samples, and the same as the other A/B slot
        if (auto* model = xml->getChildByName("Model"))
            xml->replaceChildElement(model, mvx::model::toXml(exampleModel(), {}).release());
        auto* ab = xml->createNewChildElement("AB");
        // An XmlElement has one parent, so the AB branch gets a deep copy. By now Params is
        // already cut to six entries, and the copy is too. addChildElement() takes ownership,
        // hence the release() on the model.
        ab->addChildElement(new juce::XmlElement(*xml->getChildByName("Params")));
        ab->addChildElement(mvx::model::toXml(exampleModel(), {}).release());
        xml->setAttribute("abSlot", "1");
        save("host_state", "missing-samples-and-ab.xml", xml->toString(juce::XmlElement::TextFormat().singleLine()));
    }
}

// ---- WAV and AIFF --------------------------------------------------------------------------
bool writeAudio(juce::AudioFormat& format, const char* name, double rate, int channels, int bits, int frames,
                const juce::StringPairArray& meta)
{
    // Outlives the inner scope on purpose. The writer completes the header and flushes when it is
    // destroyed, so the block is only ready to save after that brace.
    juce::MemoryBlock block;
    {
        auto* stream = new juce::MemoryOutputStream(block, false);
        // On success the writer owns the stream and deletes it. On null, for a rate, channel count
        // or bit depth the format does not take, ownership stays here, hence the delete below.
        std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(stream, rate, (unsigned) channels, bits, meta, 0));
        if (writer == nullptr)
        {
            delete stream;
            return false;
        }
        juce::AudioBuffer<float> buffer(channels, frames);
        // The channel number is added to the phase, so the two sides of a stereo file differ.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample(c, i, 0.5f * (float) std::sin(0.3 * i + c));
        writer->writeFromAudioSampleBuffer(buffer, 0, frames);
    }
    save("audio", name, block.getData(), block.getSize());
    return true;
}

void audioSeeds()
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;

    juce::StringPairArray sampler;
    sampler.set("MidiUnityNote", "64");
    // 2147483648 is half of the 32-bit range, which the smpl chunk defines as half a semitone, 50
    // cents.
    sampler.set("MidiPitchFraction", "2147483648");
    sampler.set("NumSampleLoops", "1");
    sampler.set("Loop0Type", "0");
    sampler.set("Loop0Start", "8");
    sampler.set("Loop0End", "40");
    sampler.set("Loop0Identifier", "0");
    writeAudio(wav, "smpl-16bit-mono.wav", 44100.0, 1, 16, 48, sampler);

    juce::StringPairArray acid;
    acid.set("acid root set", "1");
    acid.set("acid root note", "50");
    // Four beats at 128 would last 1.875 s, far longer than the 40 frames written. The values
    // exercise the chunk and do not describe the audio.
    acid.set("acid tempo", "128");
    acid.set("acid beats", "4");
    acid.set("acid one shot", "0");
    writeAudio(wav, "acid-24bit-stereo.wav", 48000.0, 2, 24, 40, acid);
    writeAudio(wav, "plain-8bit.wav", 8000.0, 1, 8, 32, {});
    writeAudio(wav, "float-32bit.wav", 96000.0, 2, 32, 24, {});

    juce::StringPairArray marks;
    marks.set("MidiUnityNote", "60");
    marks.set("Detune", "-20");
    marks.set("NumSampleLoops", "1");
    marks.set("Loop0Type", "1");
    // AIFF loops name markers instead of frames. Identifier 1 leads to the cue at 4 and identifier
    // 2 to the cue at 30, so the loop runs from 4 to 30 of the 40 frames. The labels join to the
    // cues by the same identifiers.
    marks.set("Loop0StartIdentifier", "1");
    marks.set("Loop0EndIdentifier", "2");
    marks.set("NumCuePoints", "2");
    marks.set("Cue0Identifier", "1");
    marks.set("Cue0Offset", "4");
    marks.set("Cue1Identifier", "2");
    marks.set("Cue1Offset", "30");
    marks.set("CueLabel0Identifier", "1");
    marks.set("CueLabel0Text", "beg loop");
    marks.set("CueLabel1Identifier", "2");
    marks.set("CueLabel1Text", "end loop");
    marks.set("NumCueLabels", "2");
    writeAudio(aiff, "loop-16bit.aiff", 44100.0, 1, 16, 40, marks);
    writeAudio(aiff, "plain-24bit-stereo.aiff", 22050.0, 2, 24, 24, {});

    // the compressed forms (MP3 and M4A come from ffmpeg in scripts/fuzz.sh --seeds)
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    writeAudio(flac, "plain-16bit.flac", 44100.0, 1, 16, 600, {});
    writeAudio(flac, "stereo-24bit.flac", 48000.0, 2, 24, 300, {});
    writeAudio(ogg, "plain.ogg", 44100.0, 1, 16, 600, {});
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <seeds folder> [sf_spec_test.sf2]\n", argv[0]);
        return 2;
    }
    // Declared first so that it is destroyed last, after the Processor below.
    juce::ScopedJuceInitialiser_GUI juce;
    out = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    sf2Seeds(argc > 2 ? juce::File::getCurrentWorkingDirectory().getChildFile(argv[2]) : juce::File());
    modelSeeds();
    presetSeeds();
    librarySeeds();
    audioSeeds();
    // Comes before the Processor is constructed, the same order the fuzz targets use at start-up.
    mvx::fuzz::useScratchSettings();
    {
        mvx::Processor p;
        hostStateSeeds(p);
    }
    return 0;
}
