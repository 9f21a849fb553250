/*
 * Searches a folder tree for the samples an instrument is missing and checks which file each slot
 * gets, the message and the undo step. Most tests publish a model whose slots have a path but no
 * audio, call locateMissing, and then use finish to wait for the job and apply its result. Others
 * call the directory walk directly with a request made by hand, to test its limits, its check for
 * stale tickets and its handling of link loops. A slot counts as found only once it has audio
 * data.
 */
#include "processor/Presets.h"
#include "processor/ServicesTestAccess.h"
#include "support/ScopedEnv.h"
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <climits>
#include <fcntl.h>
#include <unistd.h>
#include <set>

using namespace mvx;

namespace
{
// A short 16-bit mono WAV of `frames` frames.
void writeWav(const juce::File& file, int frames, double hz = 440.0)
{
    file.getParentDirectory().createDirectory();
    // A JUCE FileOutputStream appends to an existing file, so an old one has to go first.
    file.deleteFile();
    juce::AudioBuffer<float> buffer(1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample(0, i, 0.4f * (float) std::sin(2.0 * M_PI * hz * i / 48000.0));
    juce::WavAudioFormat wav;
    // The writer owns the stream. Its destructor at the end of this function completes the file,
    // so the wave can be read once writeWav has returned.
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(new juce::FileOutputStream(file), 48000.0, 1, 16, {}, 0));
    ASSERT_NE(writer, nullptr) << file.getFullPathName();
    writer->writeFromAudioSampleBuffer(buffer, 0, frames);
}

// What a saved instrument still knows about a lost sample: where it was, and how far its zone
// reached, which the search can use as the expected length in frames.
struct Stored
{
    juce::String path;
    int32_t end;   // of its one zone
};

// Missing slots 1.. with the given stored paths, one zone each.
ModelPtr missingModel(const std::vector<Stored>& stored)
{
    auto m = std::make_shared<InstrumentModel>();
    uint32_t id = 1;
    for (auto& s : stored)
    {
        SampleSlot slot;
        // Slot and zone ids are the position in the list plus one, so stored[0] belongs to slot 1.
        // Tests use this to look slots up.
        slot.id = id;
        slot.name = juce::File(s.path).getFileNameWithoutExtension();
        slot.path = s.path;
        m->samples.push_back(slot);
        ZoneModel z;
        z.zone.id = id;
        z.sample = id;
        m->zones.push_back(z);
        ++id;
    }
    // Runs before the ends are filled in, so nothing it does to an end can alter the values the
    // cases ask for.
    model::sanitise(*m);
    for (size_t i = 0; i < stored.size(); ++i)
        m->zones[i].zone.end = stored[i].end;   // a missing sample keeps whatever end it was saved with
    return m;
}

// The order of the members matters: the isolated folders come before the root inside them and
// before the processor, and the access object needs the processor. They go in reverse order, so
// the processor ends before its folders do.
class Locate : public ::testing::Test
{
protected:
    test::IsolatedFolders isolated { "mvx-locate" };
    juce::File root = isolated.folder.getChildFile("tree");
    Processor p;
    ServicesTestAccess a { p };

    // A failed ASSERT only leaves this helper, not the calling test; the result is then not
    // applied and the checks that follow see the old state.
    void finish()
    {
        ASSERT_TRUE(a.waitIdle());
        p.takeFinished();
    }
    // Empty for a slot without audio as well as for an unknown id, so the stale path of a missing
    // slot is never taken for a found file.
    juce::String pathOf(uint32_t slot)
    {
        for (auto& s : p.getModel()->samples)
            if (s.id == slot)
                return s.data != nullptr ? s.path : juce::String();
        return {};
    }
};
} // namespace

// The whole course: a preset is saved, its samples move, it loads with both missing, and one
// search restores them as a single undo step.
TEST_F(Locate, SamplesThatMovedIntoAnotherTreeComeBackInOneStep)
{
    const auto old = isolated.folder.getChildFile("old/Drums/Kit");
    writeWav(old.getChildFile("kick.wav"), 4800);
    writeWav(old.getChildFile("snare.wav"), 2400, 880.0);
    auto m = std::make_shared<InstrumentModel>();
    for (uint32_t id : { 1u, 2u })
    {
        SampleSlot s;
        s.id = id;
        s.name = id == 1 ? "kick" : "snare";
        s.path = old.getChildFile(s.name + ".wav").getFullPathName();
        m->samples.push_back(s);
        ZoneModel z;
        z.zone.id = id;
        z.sample = id;
        m->zones.push_back(z);
    }
    const auto preset = isolated.folder.getChildFile("Kit.mvxpreset");
    // Written while the samples are still in the old folder, so the preset stores paths that the
    // move below makes invalid.
    ASSERT_TRUE(presets::toXml("Kit", "User", param::capture(p.getParameterTree()), *m, juce::File())->writeTo(preset));
    // the kit moves; a file of the same name elsewhere in the tree is a worse match
    const auto moved = root.getChildFile("new/Drums/Kit");
    // Moving does not create the folders above the target, so they are made first.
    moved.getParentDirectory().createDirectory();
    ASSERT_TRUE(old.moveFileTo(moved));
    // It shares only the file name with the stored path, while the moved kit also shares the
    // folders Drums and Kit.
    writeWav(root.getChildFile("other/kick.wav"), 4800);

    p.loadFiles({ preset.getFullPathName() }, UiHost::LoadTarget::replaceInstrument, 0, -1);
    finish();
    ASSERT_EQ(p.getNumMissingSamples(), 2);
    const auto loaded = p.getModel();
    const auto steps = a.undoSize();

    p.locateMissing(root);
    // The request sets a status text at once, before its result is applied.
    EXPECT_EQ(p.getLoadState().status.isNotEmpty(), true);
    finish();
    EXPECT_EQ(p.getNumMissingSamples(), 0);
    EXPECT_EQ(p.getMessage().text, "Located 2 of 2 missing samples.");
    EXPECT_FALSE(p.getMessage().isError);
    EXPECT_EQ(pathOf(1), moved.getChildFile("kick.wav").getFullPathName());
    EXPECT_EQ(pathOf(2), moved.getChildFile("snare.wav").getFullPathName());
    EXPECT_EQ(p.getModel()->samples[0].name, "kick");
    EXPECT_EQ(a.undoSize(), steps + 1);
    p.undo();
    // The same object as before the search, with both samples missing again.
    EXPECT_EQ(p.getModel(), loaded);
}

// An invalid folder is an error, while having nothing to look for is just a message. In neither
// case is a job started.
TEST_F(Locate, RequestsThatStartNoJob)
{
    // plain.txt and the last case both need this folder to exist.
    isolated.folder.createDirectory();
    const auto file = isolated.folder.getChildFile("plain.txt");
    file.replaceWithText("x");
    struct Case
    {
        juce::File folder;
        bool missing;
        const char* message;
        bool isError;
    };
    const Case cases[] = {
        { juce::File(), true, "Folder not found.", true },
        { isolated.folder.getChildFile("nothing here"), true, "Folder not found.", true },
        { file, true, "Folder not found.", true },
        { isolated.folder, false, "No samples are missing.", false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.folder.getFullPathName());
        a.publish(c.missing ? missingModel({ { "/gone/kick.wav", 0 } }) : std::make_shared<InstrumentModel>());
        // A request that starts a job takes a new ticket, so an unchanged one shows that none was
        // started.
        const int32_t ticket = a.jobTicket();
        p.locateMissing(c.folder);
        EXPECT_EQ(p.getMessage().text, c.message);
        EXPECT_EQ(p.getMessage().isError, c.isError);
        EXPECT_EQ(a.jobTicket(), ticket);
        EXPECT_FALSE(p.getLoadState().busy);
    }
}

// Ranking of candidates, one rule per case: folder names shared with the stored path, the expected
// length, and then spreading slots over files that are equally good. A tie is reported by file
// name.
TEST_F(Locate, TheBestCandidateWins)
{
    struct File
    {
        const char* path;   // under the searched tree
        int frames;
    };
    struct Case
    {
        const char* name;
        std::vector<Stored> stored;
        std::vector<File> files;
        std::vector<std::set<juce::String>> accepted;   // per slot: candidates it may get ("" stays missing)
        std::vector<juce::String> duplicates;
        bool differentFiles;   // the slots must end on different files
    };
    // Where two files tie, either is accepted, because the order of folders is up to the file
    // system. In the length cases a zone that ends at 300 prefers a file of 300 frames to one of
    // 200, and one of 400 to one of 200.
    const Case cases[] = {
        { "a folder name in common beats walk order", { { "/Old/Drums/kick.wav", 0 } },
          { { "A/Drums/kick.wav", 100 }, { "B/Loops/kick.wav", 100 } }, { { "A/Drums/kick.wav" } }, {}, false },
        { "names compare without case", { { "/Old/kick.wav", 0 } }, { { "deep/er/KICK.WAV", 100 } },
          { { "deep/er/KICK.WAV" } }, {}, false },
        { "the claimed set", { { "/x/a/kick.wav", 0 }, { "/x/b/kick.wav", 0 } },
          { { "y/kick.wav", 100 }, { "z/kick.wav", 100 } }, { { "y/kick.wav", "z/kick.wav" }, { "y/kick.wav", "z/kick.wav" } },
          { "kick.wav" }, true },
        { "one candidate serves two slots", { { "/x/a/kick.wav", 0 }, { "/x/b/kick.wav", 0 } }, { { "y/kick.wav", 100 } },
          { { "y/kick.wav" }, { "y/kick.wav" } }, {}, false },
        { "the expected length decides", { { "/x/kick.wav", 300 } },
          { { "y/kick.wav", 200 }, { "z/kick.wav", 300 } }, { { "z/kick.wav" } }, {}, false },
        { "a longer file beats a shorter one", { { "/x/kick.wav", 300 } },
          { { "y/kick.wav", 200 }, { "z/kick.wav", 400 } }, { { "z/kick.wav" } }, {}, false },
        { "two of the expected length", { { "/x/kick.wav", 300 } },
          { { "y/kick.wav", 300 }, { "z/kick.wav", 300 } }, { { "y/kick.wav", "z/kick.wav" } }, { "kick.wav" }, false },
        { "no length to test", { { "/x/kick.wav", INT_MAX } },
          { { "y/kick.wav", 200 }, { "z/kick.wav", 300 } }, { { "y/kick.wav", "z/kick.wav" } }, { "kick.wav" }, false },
        { "nothing of that name", { { "/x/kick.wav", 0 } }, { { "y/snare.wav", 100 } }, { { "" } }, {}, false },
        { "no stored file", { { "kick.wav", 0 }, { "factory:kick-808", 0 } }, { { "kick.wav", 100 } }, { { "" }, { "" } }, {}, false },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts from an empty tree, so files of the case before cannot become candidates.
        root.deleteRecursively();
        root.createDirectory();
        for (auto& f : c.files)
            writeWav(root.getChildFile(f.path), f.frames);
        a.publish(missingModel(c.stored));
        std::vector<juce::String> duplicates;
        // Set before the search starts, so the outcome that finish applies reaches the list.
        a.onApplied([&](const ServicesTestAccess::Outcome& o) {
            for (auto& n : o.duplicateNames)
                duplicates.push_back(n);
        });
        p.locateMissing(root);
        finish();
        EXPECT_EQ(duplicates, c.duplicates);
        std::set<juce::String> got;
        for (size_t i = 0; i < c.accepted.size(); ++i)
        {
            const auto path = pathOf((uint32_t) i + 1);
            // A slot that stayed missing gives an empty string, which matches the "" entries of
            // the table.
            const auto relative = path.isEmpty() ? juce::String() : juce::File(path).getRelativePathFrom(root);
            EXPECT_EQ(c.accepted[i].count(relative), 1u) << "slot " << i + 1 << " got " << relative;
            got.insert(relative);
        }
        if (c.differentFiles)
        {
            // A set drops repeated paths, so it is as large as the number of slots only if they
            // all differ.
            EXPECT_EQ(got.size(), c.accepted.size());
        }
    }
}

TEST_F(Locate, MessagesOfTheResult)
{
    root.createDirectory();
    writeWav(root.getChildFile("a/kick.wav"), 100);
    writeWav(root.getChildFile("b/kick.wav"), 100);
    writeWav(root.getChildFile("a/snare.wav"), 100);
    // kick.wav exists twice, snare.wav once and hat.wav not at all, which gives 2 of 3 and one
    // name in the note on duplicates.
    a.publish(missingModel({ { "/x/kick.wav", 0 }, { "/x/snare.wav", 0 }, { "/x/hat.wav", 0 } }));
    p.locateMissing(root);
    finish();
    EXPECT_EQ(p.getMessage().text, "Located 2 of 3 missing samples; 'kick.wav' was found more than once, the closest match was used.");
    EXPECT_FALSE(p.getMessage().isError);

    a.publish(missingModel({ { "/x/hat.wav", 0 } }));
    p.locateMissing(root);
    finish();
    EXPECT_EQ(p.getMessage().text, "Located 0 of 1 missing sample.");
    // Finding nothing is an error, whereas finding only some of the samples above was not.
    EXPECT_TRUE(p.getMessage().isError);
}

// A result is applied to a slot only if the slot still has the path the search was started for.
TEST_F(Locate, ASlotChangedDuringTheSearchKeepsItsChange)
{
    root.createDirectory();
    writeWav(root.getChildFile("kick.wav"), 100);
    a.publish(missingModel({ { "/x/kick.wav", 0 } }));

    // outlives the block: the gate job may still be looking at it when the block ends
    std::atomic<bool> go { false };
    {
        // Keeps the job thread busy until go is set, so the search cannot finish before the slot
        // has been changed.
        a.post([&] {
            while (!go.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        p.locateMissing(root);
        // the user points the slot elsewhere before the result arrives
        auto changed = std::make_shared<InstrumentModel>(*p.getModel());
        // The tree holds a kick.wav that would fit by name, so only the changed path can keep the
        // slot from getting it.
        changed->samples[0].path = "/elsewhere/kick.wav";
        a.publish(changed);
        go.store(true);
    }
    finish();
    EXPECT_EQ(p.getNumMissingSamples(), 1);
    EXPECT_EQ(p.getModel()->samples[0].path, "/elsewhere/kick.wav");
    EXPECT_EQ(p.getMessage().text, "Located 0 of 1 missing sample.");
}

// A walk whose ticket is outdated gives up, but it looks at the ticket only now and then, so a
// small tree is still walked to its end.
TEST_F(Locate, TheWalkChecksForStalenessEvery256Entries)
{
    ServicesTestAccess::Request stale;
    stale.kind = (int32_t) Processor::JobKind::locate;
    // One behind the current ticket, so the request is stale from the start.
    stale.ticket = a.jobTicket() - 1;
    stale.folder = root.getFullPathName();
    struct Case
    {
        int files;
        bool finishes;
    };
    // 254 files end before the first check and the walk returns true; 300 files pass it and the
    // walk returns false.
    for (auto c : { Case { 254, true }, Case { 300, false } })
    {
        root.deleteRecursively();
        root.createDirectory();
        for (int i = 0; i < c.files; ++i)
            root.getChildFile("f" + juce::String(i)).create();
        std::map<juce::String, juce::StringArray> wanted;
        EXPECT_EQ(a.walk(stale, wanted), c.finishes) << c.files;
    }
}

// Links to folders may lead back up or give a second way into a folder. The walk has to end, and
// it may list each real file only once.
TEST_F(Locate, LinkLoopsAreWalkedOnce)
{
    const auto a1 = root.getChildFile("a");
    writeWav(a1.getChildFile("kick.wav"), 100);
    // JUCE makes the link at the path passed in and points it to the object of the call, so a/up
    // leads to root, and again leads to a.
    ASSERT_TRUE(root.createSymbolicLink(a1.getChildFile("up"), true));     // back to the top
    ASSERT_TRUE(a1.createSymbolicLink(root.getChildFile("again"), true));  // a second way into a
    ServicesTestAccess::Request r;
    r.kind = (int32_t) Processor::JobKind::locate;
    r.ticket = a.jobTicket();
    r.folder = root.getFullPathName();
    // The keys are the file names to look for; the walk adds the paths it finds to the list of
    // each.
    std::map<juce::String, juce::StringArray> wanted { { "kick.wav", {} } };
    EXPECT_TRUE(a.walk(r, wanted));
    EXPECT_EQ(wanted["kick.wav"].size(), 1);
}

// Makes 50 files more than the limit and counts how many the walk has seen. Each name is unique
// and wanted, so the lists together hold one entry per file.
TEST_F(Locate, TheWalkEndsAfter200000Files)
{
    root.createDirectory();
    std::map<juce::String, juce::StringArray> wanted;
    constexpr int kFiles = Processor::kMaxLocateFiles + 50;
    for (int i = 0; i < kFiles; ++i)
    {
        const juce::String name = "s" + juce::String(i) + ".wav";
        // a folder of 1000 files each: the order between folders is the file system's
        juce::File folder = root.getChildFile(juce::String(i / 1000));
        // The first file of each thousand makes the folder: file 12000 creates folder 12, which
        // also takes the files up to 12999.
        if (i % 1000 == 0)
            folder.createDirectory();
        const auto path = folder.getChildFile(name).getFullPathName();
        ::close(::open(path.toRawUTF8(), O_CREAT | O_WRONLY, 0644));
        wanted[name] = {};
    }
    ServicesTestAccess::Request r;
    r.kind = (int32_t) Processor::JobKind::locate;
    r.ticket = a.jobTicket();
    r.folder = root.getFullPathName();
    // Reaching the limit counts as a finished walk, unlike a stale ticket, so what was found up to
    // then can be used.
    EXPECT_TRUE(a.walk(r, wanted));
    int found = 0;
    for (auto& [name, list] : wanted)
        found += list.size();
    EXPECT_EQ(found, Processor::kMaxLocateFiles);
}

// A stored path can name one sample inside a SoundFont by a suffix after #. The search goes by the
// file name alone, and the suffix must be back on the path it found.
TEST_F(Locate, TiedSoundFontsAreReportedAndKeepTheSampleSuffix)
{
    const juce::File soundFont("/usr/share/sounds/sf2/TimGM6mb.sf2");
    if (!soundFont.existsAsFile())
        GTEST_SKIP() << "TimGM6mb.sf2 is not installed (package timgm6mb-soundfont)";
    for (auto folder : { "y", "z" })
    {
        root.getChildFile(folder).createDirectory();
        // Two identical copies at the same depth, so nothing makes one the better match and the
        // tie is reported.
        ASSERT_TRUE(soundFont.copyFileTo(root.getChildFile(folder).getChildFile("TimGM6mb.sf2")));
    }
    a.publish(missingModel({ { "/x/TimGM6mb.sf2#0:0", 300 } }));
    p.locateMissing(root);
    finish();
    EXPECT_EQ(p.getMessage().text,
              "Located 1 of 1 missing sample; 'TimGM6mb.sf2' was found more than once, the closest match was used.");
    const auto path = pathOf(1);
    EXPECT_TRUE(path.endsWith(".sf2#0:0")) << path;
    // Either copy will do, so only the tree and the suffix are checked.
    EXPECT_TRUE(path.startsWith(root.getFullPathName())) << path;
}
