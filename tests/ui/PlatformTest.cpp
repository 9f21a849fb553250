// The folder reveal on the real system: a stand-in opener on PATH records what it was given.
#include "support/ScopedEnv.h"
#include "ui/Reveal.h"
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace mvx;

namespace
{
// Children of this process that have exited and were never waited for.
int zombieChildren()
{
    int n = 0;
    for (const auto& dir : juce::File("/proc").findChildFiles(juce::File::findDirectories, false))
    {
        const auto stat = dir.getChildFile("stat").loadFileAsString();
        // "pid (name) state ppid ...": the name may hold blanks, so read after its closing parenthesis
        const auto fields = juce::StringArray::fromTokens(stat.fromLastOccurrenceOf(")", false, false), " ", {});
        if (fields.size() > 2 && fields[1] == "Z" && fields[2].getIntValue() == (int) ::getpid())
            ++n;
    }
    return n;
}
} // namespace

TEST(RevealFolder, TheOpenerGetsThePathAsOneArgumentAndLeavesNoZombie)
{
    auto scratch = test::uniqueTempFolder("mvx-reveal");
    ASSERT_TRUE(scratch.createDirectory());
    const auto bin = scratch.getChildFile("bin");
    bin.createDirectory();
    const auto record = scratch.getChildFile("opened.txt");
    const auto opener = bin.getChildFile("xdg-open");
    // one line per argument, so a path split by a shell would show as several
    opener.replaceWithText("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + record.getFullPathName()
                           + ".part\"\nmv \"" + record.getFullPathName() + ".part\" \"" + record.getFullPathName() + "\"\n",
                           false, false, "\n");
    ASSERT_EQ(::chmod(opener.getFullPathName().toRawUTF8(), 0755), 0);
    // a folder name that a shell would take apart and run
    const auto folder = scratch.getChildFile("My Kits $(touch pwned); ls");
    ASSERT_TRUE(folder.createDirectory());

    test::ScopedEnv env;
    env.set("PATH", bin.getFullPathName() + ":/usr/bin:/bin");
    const int before = zombieChildren();
    ASSERT_TRUE(ui::revealFolder(folder));
    for (int i = 0; i < 500 && !record.existsAsFile(); ++i)
        juce::Thread::sleep(10);
    ASSERT_TRUE(record.existsAsFile()) << "the opener never ran";
    EXPECT_EQ(record.loadFileAsString(), folder.getFullPathName() + "\n");
    EXPECT_FALSE(scratch.getChildFile("pwned").exists());
    EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("pwned").exists());

    // the opener has exited by now; nothing of it is left for this process to wait for
    juce::Thread::sleep(100);
    EXPECT_LE(zombieChildren(), before);

    // no opener on PATH: reported, nothing started
    env.set("PATH", scratch.getChildFile("empty").getFullPathName());
    EXPECT_FALSE(ui::revealFolder(folder));
    scratch.deleteRecursively();
}
