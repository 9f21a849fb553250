/*
 * Runs the file writers against real scratch folders and checks both what they return and what is
 * left on the disk: the bytes, the names in the folder and, where it matters, the inode. Tables of
 * cases go through replaceFile, writeNewFile, writeOutput and CheckedFileOutput, and a case first
 * puts its targets into a known state. Scoped limits and fault hooks make writes, flushes and
 * closes fail at chosen points. The hooks and the creation counter are shared by the whole
 * process, so they are set just before a write and cleared after it.
 */
#include "import/FileWrite.h"
#include "support/ScopedEnv.h"
#include "support/SmallDisk.h"
#include "support/SpecialFiles.h"
#include <gtest/gtest.h>
#include <atomic>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

using namespace mvx;
using namespace mvx::loader;

// A disk that fills up part-way: nothing cut short is ever taken for the file, and the old one stays.
TEST(FileWrite, AFullDiskKeepsTheOldFileWholeAndLeavesNothingBehind)
{
    test::ScratchFolder scratch;
    // Five pages of 4096 bytes and 3257 bytes more, so a disk with room for one page runs out in
    // the middle of the content.
    const std::string fresh(23737, 'n');
    struct Case
    {
        const char* name;
        int64_t room;
        bool written;
    };
    const Case cases[] = {
        { "no room at all", 0, false },
        { "one page", 4096, false },
        { "a byte short", (int64_t) fresh.size() - 1, false },
        { "just enough", (int64_t) fresh.size(), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto target = scratch.folder.getChildFile("Keep.mvxpreset");
        ASSERT_TRUE(target.replaceWithText("old"));
        const auto fresh2 = scratch.folder.getChildFile("New.mvxpreset");
        // writeNewFile refuses a name that is taken, so its target has to be gone before each
        // case, while replaceFile needs the old file above to show what it keeps.
        fresh2.deleteFile();
        {
            // The limit lives only in this block: the next write gets one of its own, and the
            // checks between them run without any.
            test::ShortWrites limit(c.room);
            EXPECT_EQ(replaceFile(target, fresh.data(), fresh.size()), c.written);
        }
        EXPECT_EQ(target.loadFileAsString().toStdString(), c.written ? fresh : std::string("old"));
        {
            test::ShortWrites limit(c.room);
            EXPECT_EQ(writeNewFile(fresh2, fresh.data(), fresh.size()), c.written);
        }
        EXPECT_EQ(fresh2.existsAsFile(), c.written);
        // The whole listing is compared, hidden names too, so a temporary file left under any name
        // fails the case.
        EXPECT_EQ(test::namesIn(scratch.folder), c.written ? juce::StringArray("Keep.mvxpreset", "New.mvxpreset")
                                                      : juce::StringArray("Keep.mvxpreset"));

        const auto streamed = scratch.folder.getChildFile("s.wav");
        streamed.deleteFile();
        // Opened before the limit starts, because opening has to succeed even in the case with no
        // room; only the writes and finish may run short.
        CheckedFileOutput out(streamed);
        ASSERT_TRUE(out.openedOk());
        test::ShortWrites limit(c.room);
        out.write(fresh.data(), 10000);
        // The first piece of 10000 bytes is already too much for one page of room, while 23736
        // bytes run out only in this second piece of 13737. Neither result of write is looked at,
        // so finish alone has to report a failure from either piece.
        out.write(fresh.data() + 10000, fresh.size() - 10000);
        EXPECT_EQ(out.finish(), c.written);
        // Whatever is left of s.wav must go, since the next case's listing allows only the two
        // preset names.
        streamed.deleteFile();
    }
}

TEST(FileWrite, NewFilesNeverReplaceOnes)
{
    test::ScratchFolder scratch;
    const auto there = scratch.folder.getChildFile("a.wav");
    ASSERT_TRUE(there.replaceWithText("keep"));
    EXPECT_FALSE(writeNewFile(there, "x", 1));
    // The output is destroyed at the end of this statement, so the read below also shows that one
    // which failed to open does not remove the file it was refused.
    EXPECT_FALSE(CheckedFileOutput(there).openedOk());
    EXPECT_EQ(there.loadFileAsString(), "keep");
}

// Temporary files carry a hidden name no preset list or folder scan takes, and those left by a
// killed writer go at the next replace in the folder; one a writer still holds stays.
TEST(FileWrite, StaleTemporariesGoAndHeldOnesStay)
{
    test::ScratchFolder scratch;
    struct Name
    {
        const char* name;
        bool temporary;
    };
    // The refused names each depart from the accepted form: seven digits instead of eight,
    // capitals, no leading dot, a preset's ending, and last a name with nothing of the form in it.
    const Name names[] = { { ".mvx-0123abcd.part", true },  { ".mvx-0123abc.part", false },
                           { ".mvx-0123ABCD.part", false }, { "mvx-0123abcd.part", false },
                           { ".mvx-0123abcd.mvxpreset", false }, { "Keep_temp01.mvxpreset", false } };
    for (const auto& n : names)
    {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(isTemporaryName(n.name), n.temporary);
    }

    const auto stale = scratch.folder.getChildFile(".mvx-00000001.part");
    ASSERT_TRUE(stale.replaceWithText("cut"));
    // Both names have the temporary form, so only the open writer tells this file from the stale
    // one.
    const auto held = scratch.folder.getChildFile(".mvx-00000002.part");
    CheckedFileOutput writer(held);   // another save, still writing
    ASSERT_TRUE(writer.openedOk());
    // The sweep runs inside replaceFile. The listing below must lack the stale file and the
    // replace's own temporary, yet still show the held one.
    ASSERT_TRUE(replaceFile(scratch.folder.getChildFile("Keep.mvxpreset"), "whole", 5));
    EXPECT_EQ(test::namesIn(scratch.folder), juce::StringArray(".mvx-00000002.part", "Keep.mvxpreset"));
    EXPECT_TRUE(writer.finish());
    // finish has let go of the file, so the name that survived the first sweep is taken by this
    // one, although writer itself is still in scope.
    removeStaleTemporaries(scratch.folder);
    EXPECT_EQ(test::namesIn(scratch.folder), juce::StringArray("Keep.mvxpreset"));
}

// Whatever a target is, nothing but a regular file is ever renamed over: a link stays a link and
// the file it names gets the bytes; a FIFO or a device is refused by the plug-in's replace and
// written straight through by the tools' output, never waited on when no one reads it.
TEST(FileWrite, TargetsThatAreNoRegularFileStayWhatTheyAre)
{
    test::ScratchFolder scratch;
    const std::string fresh(5000, 'n');
    // What stands at the target path before the write. The two FIFO kinds differ only in whether a
    // reader has it open, the two link kinds only in whether the file they name exists yet.
    enum Kind
    {
        regular,
        link,
        danglingLink,
        fifoRead,
        fifoUnread,
        device,
        folder
    };
    struct Case
    {
        const char* name;
        Kind kind;
        bool output;         // the tools' writeOutput, else the plug-in's replaceFile
        bool written;
        const char* why;     // the start of the reason given when not written
    };
    const Case cases[] = {
        { "a regular file", regular, false, true, "" },
        { "a link into another folder", link, false, true, "" },
        { "a link to a file still to be made", danglingLink, false, true, "" },
        { "a FIFO with a reader", fifoRead, false, false, "it is a FIFO" },
        { "a device", device, false, false, "it is a device" },
        { "a folder", folder, false, false, "it is a folder" },
        { "output: a regular file", regular, true, true, "" },
        { "output: a link into another folder", link, true, true, "" },
        { "output: a FIFO with a reader", fifoRead, true, true, "" },
        { "output: a FIFO without one", fifoUnread, true, false, "no process reads the FIFO" },
        { "output: a device", device, true, true, "" },
        { "output: a folder", folder, true, false, "it is a folder" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto here = scratch.folder.getChildFile("here");
        const auto there = scratch.folder.getChildFile("there");
        // The case before may have left a link, a FIFO, a device or a folder under the same name,
        // so both folders are made anew.
        here.deleteRecursively();
        there.deleteRecursively();
        ASSERT_TRUE(here.createDirectory() && there.createDirectory());
        const auto target = here.getChildFile("Out.mvxpreset");
        const auto linked = there.getChildFile("Real.mvxpreset");
        const auto path = target.getFullPathName().toStdString();
        switch (c.kind)
        {
            case regular: ASSERT_TRUE(target.replaceWithText("old")); break;
            // Makes the file the link names, then shares the symlink step with danglingLink, which
            // leaves that file out.
            case link: ASSERT_TRUE(linked.replaceWithText("old")); [[fallthrough]];
            // A relative link counts from the folder it lies in, so this one leads from here to
            // there/Real.mvxpreset whatever the working directory is.
            case danglingLink: ASSERT_EQ(::symlink("../there/Real.mvxpreset", path.c_str()), 0); break;
            case fifoRead:
            case fifoUnread: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
            case device:
                // The continue belongs to the for loop, not the switch: when the device cannot be
                // made, the case is passed over and the rest still run.
                if (!test::makeNullDevice(target, c.name))
                    continue;
                break;
            case folder: ASSERT_TRUE(target.createDirectory()); break;
        }
        // With a link, the file behind it is the one to be replaced, so its inode is remembered
        // and not that of the target path.
        const auto inodeBefore = test::inodeOf(c.kind == link ? linked : target);
        std::unique_ptr<test::FifoReader> reader;
        // The reader must be there before the write starts, as writeOutput refuses a FIFO that no
        // process reads.
        if (c.kind == fifoRead)
            reader = std::make_unique<test::FifoReader>(target);

        juce::String why;
        const auto start = juce::Time::getMillisecondCounterHiRes();
        const bool written = c.output ? writeOutput(target, fresh.data(), fresh.size(), &why)
                                      : replaceFile(target, fresh.data(), fresh.size(), &why);
        // Opening a FIFO for writing normally blocks until a reader opens it; the case without a
        // reader has to come back with its reason instead.
        EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 5000.0) << "never waits for a reader";
        EXPECT_EQ(written, c.written) << why;
        if (!c.written)
        {
            EXPECT_TRUE(why.startsWith(c.why)) << why;
        }

        switch (c.kind)
        {
            case regular:
                EXPECT_EQ(target.loadFileAsString().toStdString(), c.written ? fresh : std::string("old"));
                EXPECT_NE(test::inodeOf(target), inodeBefore) << "replaced, not written over";
                break;
            case link:
            case danglingLink:
                EXPECT_TRUE(target.isSymbolicLink());
                EXPECT_EQ(linked.loadFileAsString().toStdString(), fresh);
                // The changed inode shows that the rename happened in the linked file's folder,
                // while the link itself was left alone.
                EXPECT_NE(test::inodeOf(linked), inodeBefore);
                break;
            case fifoRead:
                // A refused FIFO must not have received even a part of the data, and an accepted
                // one must deliver all 5000 bytes.
                EXPECT_EQ(reader->taken(), c.written ? fresh : std::string());
                [[fallthrough]];
            case fifoUnread: EXPECT_TRUE(test::isFifo(target)); break;
            case device: EXPECT_TRUE(test::isCharDevice(target)); break;
            case folder: EXPECT_TRUE(target.isDirectory()); break;
        }
        // no temporary file is left in either folder
        EXPECT_EQ(test::namesIn(here), juce::StringArray("Out.mvxpreset"));
        // For danglingLink the file listed here was made by the write itself, through the link.
        EXPECT_EQ(test::namesIn(there), c.kind == link || c.kind == danglingLink ? juce::StringArray("Real.mvxpreset")
                                                                             : juce::StringArray());
    }
}

namespace
{
// Counts the calls of sweepOnce. It has to be 0 before the hook is used, since only the first call
// sweeps.
std::atomic<int> created { 0 };

// Another process's sweep, run between a writer's first creation of a file and its lock.
void sweepOnce(const char* path)
{
    // fetch_add returns the value before the addition, so 0 marks the first call. Sweeping on
    // every call would take each new temporary file in turn, and the writer could never lock one.
    if (created.fetch_add(1) == 0)
        removeStaleTemporaries(juce::File(juce::String(juce::CharPointer_UTF8(path))).getParentDirectory());
}

// Clears every hook when the test ends, also when a failed ASSERT returns early; otherwise a
// pending fault or the sweep would reach later tests in the same process.
struct Faults
{
    ~Faults()
    {
        for (auto f : { loader::testing::Fault::fileSync, loader::testing::Fault::folderSync, loader::testing::Fault::close })
            loader::testing::failNext(f, 0);
        loader::testing::afterCreate(nullptr);
    }
};
} // namespace

// A write counts only once the file and its folder are on the disk; a close that fails once they
// are loses nothing; a temporary file that another process's sweep takes before it is locked is
// made again.
TEST(FileWrite, FlushesCloseAndSweepsBetweenOpenAndLock)
{
    test::ScratchFolder scratch;
    const Faults reset;
    using loader::testing::Fault;
    enum Write
    {
        replace,
        newFile,
        streamed
    };
    struct Case
    {
        const char* name;
        Write write;
        Fault fault;
        bool written;
        bool newContent;   // what the target holds afterwards
    };
    // The folder is flushed after the rename, so a replace that fails there returns false although
    // the new bytes already stand under the name. A new file that fails at the same step must not
    // keep them.
    const Case cases[] = {
        { "replace: the file not flushed", replace, Fault::fileSync, false, false },
        { "replace: the folder not flushed", replace, Fault::folderSync, false, true },
        { "replace: the close fails after the rename", replace, Fault::close, true, true },
        { "new file: the file not flushed", newFile, Fault::fileSync, false, false },
        { "new file: the folder not flushed", newFile, Fault::folderSync, false, false },
        { "new file: the close fails", newFile, Fault::close, true, true },
        { "streamed new file: the file not flushed", streamed, Fault::fileSync, false, false },
        { "streamed new file: the folder not flushed", streamed, Fault::folderSync, false, false },
        { "streamed new file: the close fails", streamed, Fault::close, true, true },
    };
    const std::string fresh(300, 'n');
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto target = scratch.folder.getChildFile("Keep.mvxpreset");
        target.deleteFile();
        if (c.write == replace)
        {
            ASSERT_TRUE(target.replaceWithText("old"));
        }
        // Armed only now, after the old file has been laid down, so the single failure falls on
        // the write under test.
        loader::testing::failNext(c.fault, 1);
        bool written = false;
        if (c.write == replace)
            written = replaceFile(target, fresh.data(), fresh.size());
        else if (c.write == newFile)
            written = writeNewFile(target, fresh.data(), fresh.size());
        else
        {
            // The block destroys the output before the checks, so they see the folder as its
            // destructor leaves it.
            CheckedFileOutput out(target);
            written = out.write(fresh.data(), fresh.size()) && out.finish();
        }
        // Disarms the fault in case the write ended without reaching that step, which would let it
        // strike the next case.
        loader::testing::failNext(c.fault, 0);
        EXPECT_EQ(written, c.written);
        const std::string old = c.write == replace ? "old" : "";
        if (c.write != streamed || c.newContent)
        {
            EXPECT_EQ(target.loadFileAsString().toStdString(), c.newContent ? fresh : old);
        }
        EXPECT_FALSE(test::namesIn(scratch.folder).joinIntoString(" ").contains(".part"));
    }

    const auto target = scratch.folder.getChildFile("Swept.mvxpreset");
    loader::testing::afterCreate(sweepOnce);
    created.store(0);
    juce::String why;
    EXPECT_TRUE(replaceFile(target, fresh.data(), fresh.size(), &why)) << why;
    // The first file is swept before its lock, the second is kept. A count of 1 would mean that
    // the writer went on with a file whose name was already gone.
    EXPECT_EQ(created.load(), 2) << "swept once, made again";
    EXPECT_EQ(target.loadFileAsString().toStdString(), fresh);
    EXPECT_FALSE(test::namesIn(scratch.folder).joinIntoString(" ").contains(".part"));
}
