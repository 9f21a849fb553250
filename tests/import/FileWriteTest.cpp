#include "import/FileWrite.h"
#include "support/ScopedEnv.h"
#include "support/SmallDisk.h"
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

using namespace mvx;
using namespace mvx::loader;

namespace
{
// Every name in the folder, hidden ones included.
juce::StringArray allNames(const juce::File& folder)
{
    juce::StringArray out;
    if (DIR* dir = ::opendir(folder.getFullPathName().toRawUTF8()))
    {
        while (const dirent* e = ::readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                out.add(e->d_name);
        ::closedir(dir);
    }
    out.sort(false);
    return out;
}
} // namespace

// A disk that fills up part-way: nothing cut short is ever taken for the file, and the old one stays.
TEST(FileWrite, AFullDiskKeepsTheOldFileWholeAndLeavesNothingBehind)
{
    test::ScratchFolder scratch;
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
        fresh2.deleteFile();
        {
            test::ShortWrites limit(c.room);
            EXPECT_EQ(replaceFile(target, fresh.data(), fresh.size()), c.written);
        }
        EXPECT_EQ(target.loadFileAsString().toStdString(), c.written ? fresh : std::string("old"));
        {
            test::ShortWrites limit(c.room);
            EXPECT_EQ(writeNewFile(fresh2, fresh.data(), fresh.size()), c.written);
        }
        EXPECT_EQ(fresh2.existsAsFile(), c.written);
        EXPECT_EQ(allNames(scratch.folder), c.written ? juce::StringArray("Keep.mvxpreset", "New.mvxpreset")
                                                      : juce::StringArray("Keep.mvxpreset"));

        const auto streamed = scratch.folder.getChildFile("s.wav");
        streamed.deleteFile();
        CheckedFileOutput out(streamed);
        ASSERT_TRUE(out.openedOk());
        test::ShortWrites limit(c.room);
        out.write(fresh.data(), 10000);
        out.write(fresh.data() + 10000, fresh.size() - 10000);
        EXPECT_EQ(out.finish(), c.written);
        streamed.deleteFile();
    }
}

TEST(FileWrite, NewFilesNeverReplaceOnes)
{
    test::ScratchFolder scratch;
    const auto there = scratch.folder.getChildFile("a.wav");
    ASSERT_TRUE(there.replaceWithText("keep"));
    EXPECT_FALSE(writeNewFile(there, "x", 1));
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
    const auto held = scratch.folder.getChildFile(".mvx-00000002.part");
    CheckedFileOutput writer(held);   // another save, still writing
    ASSERT_TRUE(writer.openedOk());
    ASSERT_TRUE(replaceFile(scratch.folder.getChildFile("Keep.mvxpreset"), "whole", 5));
    EXPECT_EQ(allNames(scratch.folder), juce::StringArray(".mvx-00000002.part", "Keep.mvxpreset"));
    EXPECT_TRUE(writer.finish());
    removeStaleTemporaries(scratch.folder);
    EXPECT_EQ(allNames(scratch.folder), juce::StringArray("Keep.mvxpreset"));
}
