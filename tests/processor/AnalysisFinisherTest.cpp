// Restores and SF2 loads play before their samples' analysis is made; the analysis that arrives
// afterwards is the one an immediate load makes, and a changed file is never served from an old one.
#include "import/AttachData.h"
#include "import/AudioReader.h"
#include "import/Sf2Loader.h"
#include "processor/HostStateTestAccess.h"
#include "support/Sf2Builder.h"
#include "support/StateBlob.h"
#include "support/TempFolder.h"
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>

using namespace mvx;

namespace
{
// Compares with == and no tolerance, because the late analysis must give the very values of an
// immediate one. A field added to the report has to be added here by hand, or a difference in it
// goes unnoticed.
bool sameReport(const analysis::Report& a, const analysis::Report& b)
{
    const auto &p = a.pitch, &q = b.pitch;
    return p.found == q.found && p.frequency == q.frequency && p.rootKey == q.rootKey && p.cents == q.cents
           && p.confidence == q.confidence && a.peakDb == b.peakDb && a.rmsDb == b.rmsDb && a.loudness == b.loudness
           && a.trim.start == b.trim.start && a.trim.end == b.trim.end && a.tempo.found == b.tempo.found
           && a.tempo.bpm == b.tempo.bpm && a.tempo.beats == b.tempo.beats && a.tempo.confidence == b.tempo.confidence
           && a.onsets == b.onsets && a.loop.found == b.loop.found && a.loop.start == b.loop.start && a.loop.end == b.loop.end
           && a.loop.crossfade == b.loop.crossfade && a.loop.quality == b.loop.quality && a.kind == b.kind && a.gainDb == b.gainDb;
}

bool sameOverview(const analysis::Overview* a, const analysis::Overview* b)
{
    // Two missing overviews do not count as equal, so an analysis that made none cannot pass.
    return a != nullptr && b != nullptr && a->framesPerPoint == b->framesPerPoint && a->min0 == b->min0 && a->max0 == b->max0
           && a->min1 == b->min1 && a->max1 == b->max1;
}

// A tone with a root key in its sampler chunk, so that the kept metadata shows in the report.
void writeWav(const juce::File& file, int frames, double hz)
{
    juce::WavAudioFormat wav;
    juce::StringPairArray meta;
    meta.set("MidiUnityNote", "64");
    // A FileOutputStream continues at the end of an existing file, so without this a second call
    // for the same name would append to the old WAV.
    file.deleteFile();
    // The writer owns the stream; the file is complete once the writer is destroyed at the end of
    // the function.
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 1, 24, meta, 0));
    ASSERT_NE(writer, nullptr);
    juce::AudioBuffer<float> buffer(1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample(0, i, 0.5f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / 48000.0));
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

juce::MemoryBlock blobOf(const juce::String& xmlText) { return test::stateBlob(xmlText); }

// The processor's timer as a host's message loop runs it, until every sample is analysed.
bool pumpUntilAnalysed(Processor& p)
{
    // A finisher that is stuck gives false after 60 seconds and fails the test instead of hanging
    // it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        p.finishAnalyses();
        if (!p.analysisPending())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// What an immediate load gives the file: its audio, analysis and metadata.
SampleSlot analysedNow(const juce::File& file)
{
    auto formats = loader::makeFormats();
    loader::FileMeta meta;
    juce::String error;
    // No id, name or path is set here, so callers compare audio, report and overview and not whole
    // slots.
    SampleSlot slot;
    loader::attachData(slot, loader::readAudioLimited(file, *formats, meta, error, 0.0, nullptr, {}, nullptr), meta);
    return slot;
}

class AnalysisFinisherTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running.
    void SetUp() override { ASSERT_TRUE(folder.createDirectory()); }
    void TearDown() override { folder.deleteRecursively(); }

    // Sample i gets id i + 1 and a zone of its own on key 40 + i. Samples from index normaliseFrom
    // on are normalised: with four paths and 3, just the last one is. The default of 99 leaves
    // short lists plain.
    juce::MemoryBlock stateOf(const juce::StringArray& paths, int normaliseFrom = 99) const
    {
        juce::String xml = "<MorvessaProState presetName=\"Files\"><Model name=\"Files\">";
        for (int i = 0; i < paths.size(); ++i)
            xml << "<Sample id=\"" << (i + 1) << "\" name=\"s" << i << "\" path=\"" << paths[i] << "\" normalise=\""
                << (i >= normaliseFrom ? 1 : 0) << "\"/>";
        for (int i = 0; i < paths.size(); ++i)
            xml << "<Zone id=\"" << (i + 10) << "\" sample=\"" << (i + 1) << "\" loKey=\"" << (40 + i) << "\" hiKey=\"" << (40 + i)
                << "\" rootKey=\"60\" end=\"100000\"/>";
        return blobOf(xml + "</Model></MorvessaProState>");
    }

    juce::File folder = test::uniqueTempFolder("mvx-finisher");
};
} // namespace

TEST_F(AnalysisFinisherTest, ARestorePlaysAtOnceAndEndsWithTheAnalysisOfAnImmediateLoad)
{
    const auto a = folder.getChildFile("a.wav"), b = folder.getChildFile("b.wav"), sf2 = folder.getChildFile("font.sf2");
    writeWav(a, 24000, 330.0);
    writeWav(b, 9000, 440.0);
    auto font = test::Sf2Builder::simple({ { test::Sf2Builder::gen(53, 0) } });
    for (size_t i = 0; i < font.samples[0].data.size(); ++i)
        font.samples[0].data[i] = (int16_t) (8000.0 * std::sin(0.07 * (double) i));
    const auto bytes = font.build();
    ASSERT_TRUE(sf2.replaceWithData(bytes.data(), bytes.size()));

    Processor p;
    // b twice: once plain, once normalised (its gain comes from the analysis, so it is there at once)
    const juce::StringArray paths { a.getFullPathName(), b.getFullPathName(), loader::sf2SamplePath(sf2, 0, 0), b.getFullPathName() };
    const auto blob = stateOf(paths, 3);
    p.setStateInformation(blob.getData(), (int) blob.getSize());

    // Holding this pointer keeps the first model alive for the comparisons with the finished one.
    const auto played = p.getModel();
    ASSERT_EQ(played->samples.size(), 4u);
    for (const auto& slot : played->samples)
        ASSERT_NE(slot.data, nullptr) << slot.name;
    EXPECT_TRUE(loader::analysisPending(played->samples[0]));
    EXPECT_FALSE(loader::analysisPending(played->samples[3]));
    // b is a 440 Hz tone, key 69, so 64 can only come from the file's metadata.
    EXPECT_EQ(played->samples[3].report.pitch.rootKey, 64);   // the file's own root key

    ASSERT_TRUE(pumpUntilAnalysed(p));
    const auto model = p.getModel();
    // The results arrive in a new model; the one that was playing is not the one filled in.
    ASSERT_NE(model, played);
    // The third entry stays empty: the SF2 sample has no WAV to read and is compared further down.
    const SampleSlot expected[] = { analysedNow(a), analysedNow(b), {}, analysedNow(b) };
    for (int i : { 0, 1, 3 })
    {
        SCOPED_TRACE(i);
        const auto& slot = model->samples[(size_t) i];
        EXPECT_EQ(slot.data, played->samples[(size_t) i].data);   // the same audio, not read again
        EXPECT_TRUE(slot.data->left == expected[i].data->left);
        EXPECT_TRUE(sameReport(slot.report, expected[i].report));
        EXPECT_TRUE(sameOverview(slot.overview.get(), expected[i].overview.get()));
    }
    EXPECT_EQ(model->samples[0].report.pitch.rootKey, 64);

    bool unreadable = true;
    // An immediate SF2 load is rebuilt by hand: preset 0 is read directly and its first sample
    // analysed with empty metadata.
    const auto direct = loader::readSf2Preset(sf2, 0, unreadable);
    ASSERT_TRUE(direct.ok);
    SampleSlot sf2Now;
    loader::attachData(sf2Now, direct.samples[0].data, {});
    EXPECT_TRUE(sameReport(model->samples[2].report, sf2Now.report));
    EXPECT_TRUE(sameOverview(model->samples[2].overview.get(), sf2Now.overview.get()));

    // the restored state is still the preset's own: the filled model replaced the baseline too
    HostStateTestAccess access { p };
    // If the baseline still held the first model, the filled one could look like an edit and the
    // state would be saved as changed.
    EXPECT_EQ(access.display().baseline.model, model);
    juce::MemoryBlock again;
    p.getStateInformation(again);
    // The XML starts after 8 bytes and is followed by one more, so its length is the size minus 9.
    EXPECT_TRUE(juce::String::fromUTF8(static_cast<const char*>(again.getData()) + 8, (int) again.getSize() - 9)
                    .contains("presetDirty=\"0\""));
}

TEST_F(AnalysisFinisherTest, AFileChangedOrGoneSinceTheStateIsReadAgainOrReported)
{
    const auto a = folder.getChildFile("a.wav");
    writeWav(a, 24000, 330.0);
    // The state holds the path and no audio, so the same blob restored three times gives whatever
    // the file is at that moment.
    const auto blob = stateOf({ a.getFullPathName() });
    Processor p;
    p.setStateInformation(blob.getData(), (int) blob.getSize());
    ASSERT_TRUE(pumpUntilAnalysed(p));
    // A copy of the slot, which stays valid when the next restore replaces the model.
    const auto before = p.getModel()->samples[0];

    // same name, other sound and length: the restore reads and analyses what is there now
    writeWav(a, 15000, 550.0);
    p.setStateInformation(blob.getData(), (int) blob.getSize());
    ASSERT_TRUE(pumpUntilAnalysed(p));
    const auto now = p.getModel()->samples[0];
    const auto expected = analysedNow(a);
    EXPECT_EQ(now.data->numFrames, 15000);
    EXPECT_TRUE(now.data->left == expected.data->left);
    EXPECT_TRUE(sameReport(now.report, expected.report));
    // Shows that the two tones differ in their analysis, so that a report kept from the old file
    // could not pass the check above.
    EXPECT_FALSE(sameReport(now.report, before.report));

    // gone: missing, as a restore reports it, and nothing of the old audio plays
    a.deleteFile();
    p.setStateInformation(blob.getData(), (int) blob.getSize());
    // Known as soon as the restore returns, without pumping the finisher.
    EXPECT_EQ(p.getModel()->samples[0].data, nullptr);
    EXPECT_EQ(p.getNumMissingSamples(), 1);
    EXPECT_EQ(p.getMessage().text, "1 sample is missing. Use Locate to find them.");
    // A missing sample must not count as pending, or pumpUntilAnalysed would run into its time
    // limit.
    EXPECT_FALSE(p.analysisPending());
}

TEST_F(AnalysisFinisherTest, AnSf2LoadLeavesTheAnalysisToTheProcessor)
{
    const auto sf2 = folder.getChildFile("font.sf2");
    const auto bytes = test::Sf2Builder::simple({ { test::Sf2Builder::gen(53, 0) } }).build();
    ASSERT_TRUE(sf2.replaceWithData(bytes.data(), bytes.size()));
    const auto bundle = loader::importSf2(sf2, 0, {}, {});
    ASSERT_TRUE(bundle.ok) << bundle.error;
    ASSERT_EQ(bundle.samples.size(), 1u);
    // A copy, so that finishAnalysis changes this slot and not the bundle.
    SampleSlot slot = bundle.samples[0];
    EXPECT_TRUE(loader::analysisPending(slot));
    loader::finishAnalysis(slot);
    SampleSlot now;
    // The same buffer is analysed in one go, so a difference could only come from the deferred
    // route.
    loader::attachData(now, slot.data, {});
    EXPECT_FALSE(loader::analysisPending(slot));
    EXPECT_TRUE(sameReport(slot.report, now.report));
    EXPECT_TRUE(sameOverview(slot.overview.get(), now.overview.get()));
}

TEST_F(AnalysisFinisherTest, CommandsThatReadTheAnalysisDoNotWaitForTheFinisher)
{
    juce::StringArray paths;
    for (int i = 0; i < 3; ++i)
    {
        const auto f = folder.getChildFile("n" + juce::String(i) + ".wav");
        writeWav(f, 12000, 220.0 * (i + 1));
        paths.add(f.getFullPathName());
    }
    const auto blob = stateOf(paths);
    // Each run uses its own Processor, so no mapping carries over. Without the wait, the analysis
    // is still pending when autoMapAll() is called and must be finished by the time it returns.
    auto mapped = [&](bool waitFirst) {
        Processor p;
        p.setStateInformation(blob.getData(), (int) blob.getSize());
        if (waitFirst)
            EXPECT_TRUE(pumpUntilAnalysed(p));
        else
            EXPECT_TRUE(p.analysisPending());
        p.autoMapAll();
        EXPECT_FALSE(p.analysisPending());
        std::vector<std::array<int, 4>> zones;
        for (const auto& z : p.getModel()->zones)
            zones.push_back({ z.zone.loKey, z.zone.hiKey, z.zone.rootKey, (int) z.sample });
        return zones;
    };
    const auto right = mapped(true);
    // Two empty lists would compare equal below and prove nothing.
    EXPECT_FALSE(right.empty());
    EXPECT_EQ(mapped(false), right);
}
