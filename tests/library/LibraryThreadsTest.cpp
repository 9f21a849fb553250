// The library's threads and shared files under stress: a job that runs out of memory, a thread held
// past the stop limit while the library goes, another process holding the folder lock, and writes
// that still fail at shutdown.
#include "import/AudioFixtures.h"
#include "library/LibraryIndex.h"
#include "library/LibrarySettings.h"
#include "library/LibraryTestSupport.h"
#include "processor/LateThreads.h"
#include <gtest/gtest.h>
#include <future>
#include <sys/file.h>

using namespace mvx;
using test::LibraryFixture;

namespace
{
bool wav(const juce::File& f) { return test::writeWav(f, 44100.0, 1, 16, 4410, test::sine(220.0, 44100.0)); }

const LibraryHost::Entry* row(const LibraryHost::List& list, const juce::String& name)
{
    for (const auto& e : list.entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

// Another process holding ".lock" in a library folder until release() or the end of the test.
struct ForeignLock
{
    explicit ForeignLock(const juce::File& folder)
    {
        folder.createDirectory();
        const auto lockPath = folder.getChildFile(".lock").getFullPathName().toStdString();
        int locked[2];
        if (::pipe(locked) != 0 || ::pipe(releaseFd) != 0)
            return;
        holder = test::forkChild([&] {
            ::alarm(120);
            const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0644);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                return 1;
            (void) !::write(locked[1], "x", 1);
            char byte;
            ::close(releaseFd[1]);
            (void) !::read(releaseFd[0], &byte, 1);   // until the test closes its end
            return 0;
        });
        ::close(releaseFd[0]);
        char byte = 0;
        held = ::read(locked[0], &byte, 1) == 1;
        ::close(locked[0]);
        ::close(locked[1]);
    }
    ~ForeignLock() { release(); }

    bool stillHeld() const
    {
        int status = 0;
        return held && ::waitpid(holder, &status, WNOHANG) == 0;
    }

    // the child's exit code
    int release()
    {
        if (holder > 0 && exitCode < 0)
        {
            ::close(releaseFd[1]);
            exitCode = test::waitChild(holder);
        }
        return exitCode;
    }

    pid_t holder = -1;
    int releaseFd[2] = { -1, -1 };
    bool held = false;
    int exitCode = -1;
};

// Tells when the last copy of it goes: the seams it is captured in die with what the threads share.
struct Marker
{
    Marker() = default;
    Marker(const Marker&) = delete;
    ~Marker() { gone->set_value(); }
    std::shared_ptr<std::promise<void>> gone = std::make_shared<std::promise<void>>();
};
} // namespace

TEST(LibraryThreads, AJobThatRunsOutOfMemoryEndsWithAMessageAndTheThreadGoesOn)
{
    LibraryFixture fx;
    ASSERT_TRUE(wav(fx.samples.getChildFile("big.wav")));
    ASSERT_TRUE(wav(fx.samples.getChildFile("small.wav")));
    auto& lib = fx.make();
    Library::Seams seams;
    seams.beforeIndex = [](const juce::File& f) {
        if (f.getFileName() == "big.wav")
            throw std::bad_alloc();
    };
    seams.beforeDecode = [](const juce::String& path) {
        if (path.endsWith("big.wav"))
            throw std::bad_alloc();
    };
    lib.setSeams(std::move(seams));

    // the worker: the first file's analysis fails, the next one is measured
    lib.openFolder(fx.samples);
    ASSERT_TRUE(fx.pumpUntil([&] {
        const auto* small = row(*lib.getList(), "small");
        return small != nullptr && small->measured && fx.owner.messages.contains("Not enough memory to load 'big.wav'.");
    }));
    const auto* big = row(*fx.settled(), "big");
    ASSERT_NE(big, nullptr);
    EXPECT_FALSE(big->measured);

    // the preview thread likewise
    fx.owner.messages.clear();
    lib.preview(fx.samples.getChildFile("big.wav").getFullPathName(), 0.0f);
    ASSERT_TRUE(fx.pumpUntil([&] { return fx.owner.messages.contains("Not enough memory to load 'big.wav'."); }));
    lib.preview(fx.samples.getChildFile("small.wav").getFullPathName(), 0.0f);
    EXPECT_TRUE(fx.pumpUntil([&] { return lib.getPreviewState().lengthSeconds > 0.0f; }));
    lib.shutdown();
}

// A thread that misses the stop limit is left running; the library goes at once and the thread,
// released later, ends at its next check without reaching freed memory (ASan watches), letting go
// of what it shared with the library.
TEST(LibraryThreads, AThreadHeldPastTheStopLimitOutlivesTheLibrary)
{
    struct Case
    {
        const char* name;
        bool decode;
    };
    for (const auto& c : { Case { "index job", false }, Case { "preview decode", true } })
    {
        SCOPED_TRACE(c.name);
        LibraryFixture fx;
        test::CapturedLog log(fx.folders.folder);
        const auto file = fx.samples.getChildFile("held.wav");
        ASSERT_TRUE(wav(file));
        auto entered = std::make_shared<std::promise<void>>();
        auto release = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = release->get_future().share();
        auto inside = entered->get_future();
        auto marker = std::make_shared<Marker>();
        auto gone = marker->gone->get_future();
        {
            auto held = [entered, released, m = std::exchange(marker, nullptr)]() mutable {
                if (entered != nullptr)
                {
                    std::exchange(entered, nullptr)->set_value();
                    released.wait();
                }
            };
            Library::Seams seams;
            if (c.decode)
                seams.beforeDecode = [held](const juce::String&) mutable { held(); };
            else
                seams.beforeIndex = [held](const juce::File&) mutable { held(); };
            seams.stopLimitMs = 200;
            fx.make().setSeams(std::move(seams));
        }
        auto& lib = *fx.library;
        lib.openFolder(fx.samples);
        if (c.decode)
            lib.preview(file.getFullPathName(), 0.0f);
        ASSERT_TRUE(fx.pumpUntil([&] { return inside.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));

        const int lateBefore = lateThreads::running();
        lib.shutdown();
        fx.library.reset();
        EXPECT_GE(lateThreads::running(), lateBefore + 1) << "the held thread counts as late";
        release->set_value();
        EXPECT_EQ(gone.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        for (int i = 0; i < 2000 && lateThreads::running() != lateBefore; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(lateThreads::running(), lateBefore) << "it ended as a late one";
        EXPECT_TRUE(log.lines().joinIntoString("\n").contains("did not stop within 0.2 s; it ends at its next check."));
    }
}

// Another process holds ".lock": the library's calls return without waiting for it, and what was
// set meanwhile is in the file once the lock is free: while the library runs, or only while
// shutdown waits for it (up to 5 s), after the writer gave up its own wait.
TEST(LibraryThreads, ALockedFolderNeverHoldsTheMessageThreadAndNothingIsLost)
{
    for (const bool atShutdown : { false, true })
    {
        SCOPED_TRACE(atShutdown ? "freed while shutdown waits" : "freed while the library runs");
        LibraryFixture fx;
        test::CapturedLog log(fx.folders.folder);
        auto& lib = fx.make();
        lib.openFolder(fx.samples);
        fx.settled();
        const auto settings = fx.settingsFolder();
        ForeignLock foreign(settings);
        ASSERT_TRUE(foreign.held);

        const auto fav = fx.samples.getChildFile("fav.wav").getFullPathName();
        const auto recent = fx.samples.getChildFile("loaded.wav").getFullPathName();
        lib.setFavourite(fav, true);   // handed to the writer, which waits for the lock
        lib.noteLoaded(recent);        // waits behind it
        lib.setPreviewGainDb(-12.0f);
        for (int i = 0; i < 5; ++i)
        {
            lib.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(foreign.stillHeld()) << "the calls returned while the lock was held";
        library::Settings disk;
        auto inFile = [&] {
            bool damaged = true;
            library::SettingsFile::parse(settings.getChildFile("Library.xml"), disk, damaged);
            return disk.favourites.contains(fav) && disk.recent.contains(recent) && disk.previewGainDb == -12.0f;
        };
        EXPECT_FALSE(inFile());

        if (atShutdown)
        {
            int exitCode = -1;
            std::thread releaser([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                exitCode = foreign.release();
            });
            lib.shutdown();
            releaser.join();
            EXPECT_EQ(exitCode, 0);
            EXPECT_TRUE(inFile());
            EXPECT_EQ(disk.lastFolder, fx.samples.getFullPathName());
        }
        else
        {
            EXPECT_EQ(foreign.release(), 0);
            EXPECT_TRUE(fx.pumpUntil(inFile));
            lib.shutdown();
        }
        EXPECT_FALSE(log.lines().joinIntoString("\n").contains("lost")) << log.lines().joinIntoString("\n");
    }
}

// A small file system: the settings and the index cannot be written. The library keeps retrying in
// silence; at shutdown what is lost is logged with the reason and told to the user.
TEST(LibraryThreads, WritesThatStillFailAtShutdownAreLoggedWithTheReason)
{
    LibraryFixture fx;
    test::CapturedLog log(fx.folders.folder);
    const auto folder = fx.settingsFolder();
    {
        // files larger than the limit, written before it
        library::SettingsFile seed(folder);
        for (int i = 0; i < 3000; ++i)
            seed.push({ library::SettingsFile::addFavourite, "/seed/favourite " + juce::String(i) + ".wav" });
        ASSERT_TRUE(seed.flush());
        library::IndexStore index;
        for (int i = 0; i < 1000; ++i)
        {
            library::IndexRecord r;
            r.size = i;
            index.store("/seed/sample " + juce::String(i) + ".wav", r);
        }
        ASSERT_TRUE(index.save(folder.getChildFile("Index.bin")));
    }
    ASSERT_TRUE(wav(fx.samples.getChildFile("tone.wav")));
    ASSERT_GT(folder.getChildFile("Library.xml").getSize(), 64 * 1024);
    ASSERT_GT(folder.getChildFile("Index.bin").getSize(), 64 * 1024);
    juce::StringArray lines;
    {
        const test::FileSizeLimit limit(64 * 1024);
        auto& lib = fx.make();
        lib.openFolder(fx.samples);
        ASSERT_TRUE(fx.pumpUntil([&] {
            const auto* tone = row(*lib.getList(), "tone");
            return tone != nullptr && tone->measured;
        }));
        lib.setFavourite(fx.samples.getChildFile("tone.wav").getFullPathName(), true);
        fx.settled();
        lib.shutdown();
        lines = log.lines();
    }
    auto lineFor = [&lines](const juce::File& f) {
        for (const auto& l : lines)
            if (l.startsWith("Library: could not write " + f.getFullPathName() + " (") && l.contains("lost."))
                return l;
        return juce::String();
    };
    const auto settingsLine = lineFor(folder.getChildFile("Library.xml"));
    const auto indexLine = lineFor(folder.getChildFile("Index.bin"));
    EXPECT_TRUE(settingsLine.contains("); 2 changes to the library settings are lost.")) << settingsLine;
    EXPECT_TRUE(indexLine.endsWith("); 1 new measurement is lost.")) << indexLine;
    // the reason: the write failed, in the system's words
    EXPECT_TRUE(indexLine.contains(" (file too large);")) << indexLine;
    EXPECT_TRUE(settingsLine.contains(" (file too large);")) << settingsLine;
    ASSERT_EQ(fx.owner.messages.size(), 2);
    EXPECT_TRUE(fx.owner.messages[0].startsWith("Could not save the library settings (file too large)")) << fx.owner.messages[0];
    EXPECT_EQ(fx.owner.messages[1], "Could not save the sample index (file too large); 1 new measurement is lost.");

    // the files on disk are the old ones, whole
    library::Settings disk;
    bool damaged = true;
    library::SettingsFile::parse(folder.getChildFile("Library.xml"), disk, damaged);
    EXPECT_FALSE(damaged);
    EXPECT_EQ(disk.favourites.size(), 3000);
    library::IndexRecords records;
    library::IndexStore::read(folder.getChildFile("Index.bin"), records, damaged);
    EXPECT_FALSE(damaged);
    EXPECT_EQ(records.size(), 1000u);
}
