/*
 * Builds small folder trees on disk and compares the list returned by expandPaths with the
 * expected order and content. Folders are expanded into the sample files inside them, while other
 * absolute paths pass through as given. A Tree object owns the folder for one test and removes it
 * on destruction, so a failed assertion leaves nothing behind.
 */
#include "import/PathExpansion.h"
#include "support/TempFolder.h"
#include <gtest/gtest.h>

using mvx::loader::expandPaths;

namespace
{
struct Tree
{
    juce::File root = mvx::test::uniqueTempFolder("mvx-expand");
    Tree() { root.createDirectory(); }
    ~Tree() { root.deleteRecursively(); }
    // Creates missing parent folders and returns the absolute path. The content is a single
    // letter, so only names can decide what is picked.
    juce::String add(const juce::String& rel)
    {
        auto f = root.getChildFile(rel);
        f.getParentDirectory().createDirectory();
        f.replaceWithText("x");
        return f.getFullPathName();
    }
};
} // namespace

TEST(PathExpansion, FolderInNaturalOrderWithSubFoldersInPlace)
{
    Tree t;
    for (auto n : { "b.wav", "A.wav", "10.wav", "9.wav", "Drums/snare.aif", "notes.txt", ".hidden.wav", ".Hidden/kick.wav",
                    "Drums/Deeper/tom.wav", "Zed/inst.sfz", "Zed/bank.SF2" })
        t.add(n);
    // 9 sorts before 10, case is ignored for names and extensions, and hidden entries and the .txt
    // file are left out. Drums/Deeper/tom.wav is absent because only one level of sub-folders is
    // entered.
    const auto got = expandPaths({ t.root.getFullPathName() });
    const juce::String base = t.root.getFullPathName() + "/";
    const juce::StringArray expected { base + "9.wav", base + "10.wav", base + "A.wav", base + "b.wav", base + "Drums/snare.aif",
                                       base + "Zed/bank.SF2", base + "Zed/inst.sfz" };
    EXPECT_EQ(got, expected);
}

TEST(PathExpansion, FilesAndReferencesPassUnchanged)
{
    Tree t;
    const auto text = t.add("readme.txt");
    // A .txt file named directly is kept although a folder scan drops it, and a path that does not
    // exist also passes. The relative and empty entries are removed.
    const juce::StringArray in { text, "/nowhere/piano.sf2#3", "relative.wav", "" };
    EXPECT_EQ(expandPaths(in), (juce::StringArray { text, "/nowhere/piano.sf2#3" }));
    EXPECT_TRUE(expandPaths({ t.root.getChildFile("empty").getFullPathName() }).size() == 1);
    t.root.getChildFile("emptyDir").createDirectory();
    EXPECT_TRUE(expandPaths({ t.root.getChildFile("emptyDir").getFullPathName() }).isEmpty());
}

TEST(PathExpansion, LinkLoopEnds)
{
    Tree t;
    t.add("a/one.wav");
    ASSERT_TRUE(t.root.getChildFile("a").createSymbolicLink(t.root.getChildFile("a").getChildFile("loop"), true));
    const auto got = expandPaths({ t.root.getFullPathName() });
    // The link may add one.wav a second time through a/loop, so one or two results are accepted;
    // more would mean the loop was followed further.
    EXPECT_GE(got.size(), 1);
    EXPECT_LE(got.size(), 2);
}
