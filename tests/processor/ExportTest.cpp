/*
 * Runs Processor::exportPresetWithSamples and inspects the package it leaves on disk: a preset
 * file next to a Samples folder with copied and rendered audio. A request is accepted or refused
 * at once, but the writing is a job on the loader thread, so a test waits with waitIdle() and then
 * calls takeFinished() before it reads the message. Models are published straight into the
 * Processor, which lets a slot's path and its loaded audio disagree. Several tests force failures
 * with size limits, short writes and special files, and check that what the export wrote is gone.
 */
#include "import/AudioReader.h"
#include "processor/Presets.h"
#include "processor/ServicesTestAccess.h"
#include "support/ScopedEnv.h"
#include "support/SmallDisk.h"
#include "support/SpecialFiles.h"
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <sys/resource.h>
#include <csignal>
#include <sys/stat.h>

using namespace mvx;

namespace
{
SampleBufferPtr buffer(int frames, int channels, double rate = 44100.0, size_t stored = 0)
{
    auto b = std::make_shared<SampleBuffer>();
    b->sampleRate = rate;
    b->numFrames = frames;
    b->numChannels = channels;
    const size_t n = stored != 0 ? stored : (size_t) frames;
    for (size_t i = 0; i < n; ++i)
        b->left.push_back(0.25f * (float) std::sin(0.01 * (double) i));
    if (channels == 2)
        b->right.assign(n, -0.5f);
    return b;
}

void writeWav(const juce::File& file, int frames)
{
    file.getParentDirectory().createDirectory();
    juce::AudioBuffer<float> audio(1, frames);
    for (int i = 0; i < frames; ++i)
        audio.setSample(0, i, 0.3f * (float) std::sin(0.05 * i));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(new juce::FileOutputStream(file), 44100.0, 1, 24, {}, 0));
    ASSERT_NE(writer, nullptr);
    writer->writeFromAudioSampleBuffer(audio, 0, frames);
}

// The path and the audio decide what an export does: an existing file is copied, audio without a
// usable file is rendered, a factory path is kept, and a slot with neither is left out.
SampleSlot slot(uint32_t id, const juce::String& name, const juce::String& path, SampleBufferPtr data)
{
    SampleSlot s;
    s.id = id;
    s.name = name;
    s.path = path;
    s.data = std::move(data);
    return s;
}

ModelPtr modelOf(std::vector<SampleSlot> slots)
{
    auto m = std::make_shared<InstrumentModel>();
    m->name = "Kit";
    for (auto& s : slots)
    {
        ZoneModel z;
        z.zone.id = s.id;
        z.sample = s.id;
        z.zone.loKey = z.zone.hiKey = z.zone.rootKey = 36 + (int) s.id;
        m->zones.push_back(z);
    }
    m->samples = std::move(slots);
    model::sanitise(*m);
    return m;
}

juce::StringArray filesIn(const juce::File& folder)
{
    juce::StringArray names;
    // Not recursive and files only, so the Samples folder does not appear in a package's list.
    for (auto& f : folder.findChildFiles(juce::File::findFiles, false))
        names.add(f.getFileName());
    // The folder is listed in no fixed order. Sorting without regard to case puts kick before
    // Piano, and "kick 2.wav" before "kick.wav", as a space sorts before a dot.
    names.sort(true);
    return names;
}

SampleBufferPtr readBack(const juce::File& file, int& bits, bool& isFloat)
{
    juce::WavAudioFormat wav;
    // true deletes the stream if no reader can be made; otherwise the reader owns it. bits and
    // isFloat stay as they were when nullptr is returned.
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
        return nullptr;
    bits = (int) reader->bitsPerSample;
    isFloat = reader->usesFloatingPointData;
    auto b = std::make_shared<SampleBuffer>();
    b->sampleRate = reader->sampleRate;
    b->numFrames = (int) reader->lengthInSamples;
    b->numChannels = (int) reader->numChannels;
    juce::AudioBuffer<float> audio((int) reader->numChannels, b->numFrames);
    reader->read(&audio, 0, b->numFrames, 0, true, true);
    b->left.assign(audio.getReadPointer(0), audio.getReadPointer(0) + b->numFrames);
    if (b->numChannels == 2)
        b->right.assign(audio.getReadPointer(1), audio.getReadPointer(1) + b->numFrames);
    return b;
}

class Export : public ::testing::Test
{
protected:
    // Declared first: sources and target are built from it, and the Processor is constructed
    // inside the isolated folders and destroyed before them.
    test::IsolatedFolders isolated { "mvx-export" };
    juce::File sources = isolated.folder.getChildFile("sources");
    juce::File target = isolated.folder.getChildFile("target");
    Processor p;
    ServicesTestAccess a { p };

    void SetUp() override
    {
        sources.createDirectory();
        target.createDirectory();
    }
    bool exportAs(const juce::String& name, juce::String& error)
    {
        const bool posted = p.exportPresetWithSamples(target, name, error);
        EXPECT_TRUE(a.waitIdle());
        p.takeFinished();
        return posted;
    }
};
} // namespace

TEST_F(Export, ThePackageHoldsCopiesRendersAndAPresetThatReloadsFromIt)
{
    writeWav(sources.getChildFile("a/kick.wav"), 3000);
    writeWav(sources.getChildFile("b/kick.wav"), 2000);
    writeWav(sources.getChildFile("gone.wav"), 1000);
    const auto gone = sources.getChildFile("gone.wav");
    p.getParameterTree().getParameter("volume")->setValueNotifyingHost(0.3f);
    // One slot per kind: two files with the same name, an SF2 sample, a file about to be deleted,
    // and a built-in sample without audio.
    a.publish(modelOf({ slot(1, "kick", sources.getChildFile("a/kick.wav").getFullPathName(), buffer(3000, 1)),
                        slot(2, "kick", sources.getChildFile("b/kick.wav").getFullPathName(), buffer(2000, 1)),
                        slot(3, "Piano C4", "/fonts/piano.sf2#0:3", buffer(500, 2, 32000.0)),
                        slot(4, "gone", gone.getFullPathName(), buffer(1000, 1)),
                        slot(5, "808", "factory:kick-e", nullptr) }));
    gone.deleteFile();   // its audio is still loaded

    juce::String error;
    // The spaces around the name are trimmed before it becomes the folder's name and part of the
    // message.
    ASSERT_TRUE(exportAs("  Kit  ", error)) << error;
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(p.getMessage().text, "Exported 'Kit' with its samples.");
    EXPECT_FALSE(p.getMessage().isError);
    const auto package = target.getChildFile("Kit");
    const auto samples = package.getChildFile("Samples");
    EXPECT_EQ(filesIn(package), juce::StringArray { "Kit.mvxpreset" });
    EXPECT_EQ(filesIn(samples), (juce::StringArray { "gone.wav", "kick 2.wav", "kick.wav", "Piano C4.wav" }));

    // copies are byte for byte
    juce::MemoryBlock original, copy;
    sources.getChildFile("b/kick.wav").loadFileAsData(original);
    samples.getChildFile("kick 2.wav").loadFileAsData(copy);
    EXPECT_EQ(original, copy);

    // renders are 32-bit float at the buffer's rate and channel count
    int bits = 0;
    bool isFloat = false;
    const auto piano = readBack(samples.getChildFile("Piano C4.wav"), bits, isFloat);
    ASSERT_NE(piano, nullptr);
    EXPECT_EQ(bits, 32);
    EXPECT_TRUE(isFloat);
    EXPECT_EQ(piano->sampleRate, 32000.0);
    EXPECT_EQ(piano->numChannels, 2);
    EXPECT_EQ(piano->numFrames, 500);
    EXPECT_EQ(piano->right[10], -0.5f);
    const auto rendered = readBack(samples.getChildFile("gone.wav"), bits, isFloat);
    ASSERT_NE(rendered, nullptr);
    // 32-bit float stores the buffer's values unchanged, so the samples can be compared exactly.
    EXPECT_EQ(rendered->left, buffer(1000, 1)->left);

    // the package moves and the sources go: everything reloads through the relative paths
    sources.deleteRecursively();
    // The package folder gets another name, but the preset inside is still Kit.mvxpreset; with the
    // sources gone, absolute paths into them would find nothing.
    const auto moved = isolated.folder.getChildFile("elsewhere");
    ASSERT_TRUE(package.moveFileTo(moved));
    p.loadFiles({ moved.getChildFile("Kit.mvxpreset").getFullPathName() }, UiHost::LoadTarget::replaceInstrument, 0, -1);
    ASSERT_TRUE(a.waitIdle());
    p.takeFinished();
    EXPECT_EQ(p.getMessage().text, "Loaded 'Kit'.");
    const auto reloaded = p.getModel();
    ASSERT_EQ(reloaded->samples.size(), 5u);
    for (auto& s : reloaded->samples)
    {
        SCOPED_TRACE(s.name);
        // This holds for the built-in sample too, which was exported without audio and gets it on
        // loading.
        ASSERT_NE(s.data, nullptr);
        if (!s.path.startsWith("factory:"))
        {
            EXPECT_TRUE(s.path.startsWith(moved.getFullPathName())) << s.path;
        }
    }
    EXPECT_EQ(reloaded->samples[4].path, "factory:kick-e");
    // The lengths 3000 and 2000 show that the two kicks have not been swapped.
    EXPECT_EQ(reloaded->samples[0].data->numFrames, 3000);
    EXPECT_EQ(reloaded->samples[1].data->numFrames, 2000);
}

TEST_F(Export, RenderedNamesAndLeftOutSamples)
{
    struct Case
    {
        const char* slotName;
        const char* file;
    };
    // Names clash without regard to case, so "kick" after "Kick" becomes "kick 2". Slashes and
    // colons are removed; where nothing is left, as with "///", the name is Sample, here taken
    // already and therefore "Sample 2".
    const Case cases[] = { { "Kick", "Kick.wav" },       { "kick", "kick 2.wav" },  { "a/b", "ab.wav" },
                           { "c:d", "cd.wav" },          { "", "Sample.wav" },       { "///", "Sample 2.wav" } };
    std::vector<SampleSlot> slots;
    uint32_t id = 1;
    for (auto& c : cases)
        slots.push_back(slot(id++, c.slotName, "", buffer(100, 1)));
    // No audio and no file to copy: both are left out and counted, whether a path is known or not.
    slots.push_back(slot(id++, "lost one", "/nowhere/lost.wav", nullptr));
    slots.push_back(slot(id++, "lost two", "", nullptr));
    a.publish(modelOf(slots));
    juce::String error;
    ASSERT_TRUE(exportAs("Names", error));
    EXPECT_EQ(p.getMessage().text, "Exported 'Names' with its samples; 2 missing samples were left out.");
    const auto samples = target.getChildFile("Names/Samples");
    for (auto& c : cases)
        EXPECT_TRUE(samples.getChildFile(c.file).existsAsFile()) << c.file;
    EXPECT_EQ(filesIn(samples).size(), (int) std::size(cases));

    // the preset keeps the old path of what was left out
    presets::Contents contents;
    ASSERT_TRUE(presets::readFile(target.getChildFile("Names/Names.mvxpreset"), contents));
    EXPECT_EQ(contents.model.samples[6].path, "/nowhere/lost.wav");
}

TEST_F(Export, RequestsThatAreRefused)
{
    a.publish(modelOf({}));
    juce::String error;
    // A model without samples still makes a package, and its folder is what the first case runs
    // into.
    ASSERT_TRUE(exportAs("Twice", error));
    EXPECT_EQ(p.getMessage().text, "Exported 'Twice' with its samples.");
    const auto file = target.getChildFile("file.txt");
    file.replaceWithText("x");
    struct Case
    {
        juce::File folder;
        const char* name;
        const char* error;
    };
    const Case cases[] = {
        { target, "Twice", "A folder named 'Twice' already exists there." },
        { target, "a/b", "Please use a name without path characters." },
        { target, "", "Please use a name without path characters." },
        { target.getChildFile("none"), "New", "The target folder does not exist." },
        { file, "New", "The target folder does not exist." },
        { juce::File(), "New", "The target folder does not exist." },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.error);
        juce::String e = "left over";
        EXPECT_FALSE(p.exportPresetWithSamples(c.folder, c.name, e));
        EXPECT_EQ(e, c.error);
    }
    EXPECT_TRUE(target.getChildFile("Twice/Twice.mvxpreset").existsAsFile());
    EXPECT_FALSE(target.getChildFile("New").exists());
}

TEST_F(Export, ACopyThatFailsHalfWayRemovesEverythingTheExportWrote)
{
    writeWav(sources.getChildFile("small.wav"), 100);
    // a source larger than what the process may write
    const auto big = sources.getChildFile("big.wav");
    // 400000 frames of 3 bytes make 1.2 MB, four times the limit set below.
    writeWav(big, 400000);
    // The first two samples fit under the limit, so there are files to remove when the third
    // fails.
    a.publish(modelOf({ slot(1, "small", sources.getChildFile("small.wav").getFullPathName(), buffer(100, 1)),
                        slot(2, "rendered", "", buffer(100, 1)),
                        slot(3, "big", big.getFullPathName(), buffer(100, 1)) }));
    rlimit before {};
    ::getrlimit(RLIMIT_FSIZE, &before);
    // By default SIGXFSZ ends the process; ignored, the write that passes the limit fails with an
    // error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = before;
    // The soft limit alone is lowered, so the process may raise it again afterwards.
    tight.rlim_cur = 300000;   // bytes a file may hold
    ::setrlimit(RLIMIT_FSIZE, &tight);
    juce::String error;
    // exportAs() waits for the job, so the loader thread writes under the limit, which holds for
    // the whole process. The result is asserted after the limit is back, because an early return
    // would leave it in place for later tests.
    const bool posted = exportAs("Full", error);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(posted) << error;
    EXPECT_EQ(p.getMessage().text, "Export failed: Could not copy 'big.wav'.");
    EXPECT_TRUE(p.getMessage().isError);
    EXPECT_FALSE(target.getChildFile("Full").exists());
    EXPECT_TRUE(filesIn(target).isEmpty());
}

TEST_F(Export, AnExportDroppedAtShutDownLeavesNoFolders)
{
    {
        Processor q;
        ServicesTestAccess b { q };
        std::atomic<bool> running { false };
        auto& stop = b.shuttingDown();
        // Occupies the loader thread until shutdown begins, so the export queued behind it never
        // gets to run.
        b.post([&] {
            running.store(true);
            while (!stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        // Once running is true the job reads nothing but stop. That matters because running goes
        // out of scope before q is destroyed.
        while (!running.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        juce::String error;
        ASSERT_TRUE(q.exportPresetWithSamples(target, "Queued", error));
        // The request makes the folders itself, before its job runs, so a dropped job has to
        // remove them.
        EXPECT_TRUE(target.getChildFile("Queued/Samples").isDirectory());
    }
    EXPECT_FALSE(target.getChildFile("Queued").exists());
    // A folder left behind would make this second request fail as a name already in use.
    a.publish(modelOf({}));
    juce::String error;
    EXPECT_TRUE(exportAs("Queued", error)) << error;
    EXPECT_EQ(p.getMessage().text, "Exported 'Queued' with its samples.");
}

TEST_F(Export, ARenderNeverReadsPastWhatTheChannelHolds)
{
    // The buffer claims 1000 frames but each channel holds 400, and 400 is what the file must
    // have.
    a.publish(modelOf({ slot(1, "short", "", buffer(1000, 2, 44100.0, 400)) }));
    juce::String error;
    ASSERT_TRUE(exportAs("Short", error));
    int bits = 0;
    bool isFloat = false;
    const auto back = readBack(target.getChildFile("Short/Samples/short.wav"), bits, isFloat);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->numFrames, 400);
}

TEST_F(Export, BuiltInSamplesKeepTheirPathsAndWriteNoFile)
{
    // These slots have no audio either, but a factory path can be loaded again, so they are not
    // counted as missing.
    a.publish(modelOf({ slot(1, "a", "factory:kick-e", nullptr), slot(2, "b", "factory:snare-e", nullptr),
                        slot(3, "c", "factory:hatc-e", nullptr), slot(4, "d", "factory:clap-e", nullptr) }));
    juce::String error;
    ASSERT_TRUE(exportAs("Four", error));
    EXPECT_EQ(p.getMessage().text, "Exported 'Four' with its samples.");
    EXPECT_TRUE(filesIn(target.getChildFile("Four/Samples")).isEmpty());
    EXPECT_FALSE(p.getLoadState().busy);
}

// Every file an export writes is checked: on a nearly full disk, a preset file or a sample copy
// that comes out short fails the export, and the package goes.
TEST_F(Export, AnExportOnANearlyFullDiskFailsAndRemovesThePackage)
{
    struct Case
    {
        const char* name;
        bool smallFileSystem;
        int copyFrames;       // a sample file copied, 0 for none
        int renderFrames;     // a sample rendered, 0 for none
        int64_t room;         // bytes (short writes) or pages (file system) left
        const char* error;
    };
    // A copied file of 10000 frames has 30000 bytes of audio, under 32 KB but over the 10000 bytes
    // of room. A render of 10000 float frames needs 40000 bytes and is cut; one of 100 frames
    // needs 400 and fits in 2000, so the preset file is what fails there.
    const Case cases[] = {
        { "the preset file cut on a small file system", true, 0, 100, 2, "Could not write the preset file." },
        { "a copy under 32 KB cut on a small file system", true, 10000, 0, 3, "Could not copy 'small.wav'." },
        { "the preset file written short", false, 0, 100, 2000, "Could not write the preset file." },
        { "a copy under 32 KB written short", false, 10000, 0, 10000, "Could not copy 'small.wav'." },
        { "a rendered sample written short", false, 0, 10000, 10000, "Could not write 'rendered.wav'." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        test::SmallDisk disk;
        if (!disk.availableFor(c.smallFileSystem, c.name))
            continue;
        const auto folder = c.smallFileSystem ? disk.folder : target;
        std::vector<SampleSlot> slots;
        if (c.copyFrames > 0)
        {
            // writeWav() would append to the file of an earlier case.
            sources.getChildFile("small.wav").deleteFile();
            writeWav(sources.getChildFile("small.wav"), c.copyFrames);
            ASSERT_LT(sources.getChildFile("small.wav").getSize(), 32768);
            slots.push_back(slot(1, "small", sources.getChildFile("small.wav").getFullPathName(), buffer(100, 1)));
        }
        if (c.renderFrames > 0)
            slots.push_back(slot(2, "rendered", "", buffer(c.renderFrames, 1)));
        a.publish(modelOf(std::move(slots)));

        juce::String error;
        bool posted;
        if (c.smallFileSystem)
        {
            ASSERT_TRUE(disk.leaveFree((int) c.room));
            posted = p.exportPresetWithSamples(folder, "Kit", error);
            ASSERT_TRUE(a.waitIdle());
        }
        else
        {
            // Must live until waitIdle() returns, because the writes happen on the loader thread;
            // it ends with this block, before the results are read.
            test::ShortWrites cut(c.room);
            posted = p.exportPresetWithSamples(folder, "Kit", error);
            ASSERT_TRUE(a.waitIdle());
        }
        p.takeFinished();
        ASSERT_TRUE(posted) << error;
        EXPECT_EQ(p.getMessage().text, juce::String("Export failed: ") + c.error);
        EXPECT_TRUE(p.getMessage().isError);
        EXPECT_FALSE(folder.getChildFile("Kit").exists());
    }
}

// A sample path that names a FIFO or a link to /dev/zero is neither opened nor copied: the export
// ends at once, writes the audio the sample has as a WAV of its own and nothing large.
TEST_F(Export, ASampleThatIsAFifoOrADeviceIsNotCopied)
{
    const auto fifo = sources.getChildFile("fifo.wav");
    // Opening a FIFO for reading blocks until a writer comes, and /dev/zero has no end, so an
    // export that opened either could hang or fill the disk.
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0644), 0);
    const auto zero = sources.getChildFile("zero.wav");
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(zero, true));
    a.publish(modelOf({ slot(1, "fifo", fifo.getFullPathName(), buffer(100, 1)),
                        slot(2, "zero", zero.getFullPathName(), buffer(100, 1)) }));
    juce::String error;
    ASSERT_TRUE(exportAs("Odd", error)) << error;
    EXPECT_EQ(p.getMessage().text, "Exported 'Odd' with its samples.");
    const auto samples = target.getChildFile("Odd").getChildFile("Samples");
    EXPECT_EQ(filesIn(samples), juce::StringArray("fifo.wav", "zero.wav"));
    for (const auto& f : samples.findChildFiles(juce::File::findFiles, false))
        EXPECT_LT(f.getSize(), 4096) << f.getFileName();
}

// An export writes new files only. A target folder that is a link takes the package in the folder it
// names; a link, a FIFO or a device found where the package's preset file goes fails the export and
// stays as it was (its target untouched, nothing read from it, nothing written to it); one where a
// sample's copy goes makes the copy take the next name.
TEST_F(Export, LinksFifosAndDevicesInThePackageAreNeverWrittenThroughNorRemoved)
{
    using test::Odd;
    struct Case
    {
        const char* name;
        Odd kind;
        bool atPreset;   // else where the sample's copy goes
    };
    const Case cases[] = {
        { "a link at the preset file", Odd::link, true },      { "a FIFO at the preset file", Odd::fifo, true },
        { "a device at the preset file", Odd::device, true }, { "a link at the sample's copy", Odd::link, false },
        { "a FIFO at the sample's copy", Odd::fifo, false },
    };
    const auto elsewhere = isolated.folder.getChildFile("elsewhere");
    writeWav(sources.getChildFile("kick.wav"), 1000);
    a.publish(modelOf({ slot(1, "kick", sources.getChildFile("kick.wav").getFullPathName(), buffer(1000, 1)) }));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // An export refuses a name that exists, so the package of the last case has to go first.
        target.getChildFile("Odd").deleteRecursively();
        elsewhere.deleteRecursively();
        ASSERT_TRUE(elsewhere.createDirectory());
        // the loader thread is held until the odd file is in place
        std::atomic<bool> release { false };
        // The request has made the folders by the time it returns, while the held job keeps the
        // export from writing; that gap is where the odd file is put in.
        a.post([&release] {
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        juce::String error;
        const bool posted = p.exportPresetWithSamples(target, "Odd", error);
        const auto odd = c.atPreset ? target.getChildFile("Odd/Odd.mvxpreset") : target.getChildFile("Odd/Samples/kick.wav");
        const auto linked = elsewhere.getChildFile("real");
        const bool made = test::makeOdd(c.kind, odd, linked, c.name);
        // Released even when the odd file could not be made, or waitIdle() would wait for ever.
        // After waitIdle() the job no longer refers to release, which is local to this round.
        release.store(true);
        ASSERT_TRUE(a.waitIdle());
        p.takeFinished();
        ASSERT_TRUE(posted) << error;
        // Skipped only now, after the queue has drained, so that the next case starts idle.
        if (!made)
            continue;

        EXPECT_TRUE(test::isStill(c.kind, odd));
        // In the link cases the target does not exist beforehand, so a write through the link
        // would create it.
        EXPECT_FALSE(linked.exists()) << "written through the link";
        if (c.atPreset)
        {
            EXPECT_EQ(p.getMessage().text, "Export failed: Could not write the preset file.");
            // The Samples folder is gone, and the package folder remains because it still holds
            // the odd entry.
            EXPECT_EQ(test::namesIn(target.getChildFile("Odd")), juce::StringArray("Odd.mvxpreset"));
        }
        else
        {
            EXPECT_EQ(p.getMessage().text, "Exported 'Odd' with its samples.");
            EXPECT_EQ(test::namesIn(target.getChildFile("Odd/Samples")), juce::StringArray("kick 2.wav", "kick.wav"));
            // The preset has to name the copy that was really written, not the occupied name.
            EXPECT_TRUE(target.getChildFile("Odd/Odd.mvxpreset").loadFileAsString().contains("kick 2.wav"));
        }
    }

    // a target folder that is a link: the package goes where it points, and the link stays
    const auto linkedTarget = isolated.folder.getChildFile("linked");
    ASSERT_TRUE(elsewhere.createSymbolicLink(linkedTarget, true));
    juce::String error;
    const bool posted = p.exportPresetWithSamples(linkedTarget, "Through", error);
    ASSERT_TRUE(a.waitIdle());
    p.takeFinished();
    ASSERT_TRUE(posted) << error;
    EXPECT_EQ(p.getMessage().text, "Exported 'Through' with its samples.");
    EXPECT_TRUE(linkedTarget.isSymbolicLink());
    EXPECT_TRUE(elsewhere.getChildFile("Through/Through.mvxpreset").existsAsFile());
    EXPECT_TRUE(elsewhere.getChildFile("Through/Samples/kick.wav").existsAsFile());
}
