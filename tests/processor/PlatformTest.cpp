/*
 * Checks how mvx::platform turns environment variables into folders: explicit overrides, the XDG
 * base folders and the documents folder. HOME is pointed at a scratch folder first, and later
 * calls see each change of a variable at once, so nothing is cached between the checks.
 */
#include "processor/Platform.h"
#include "support/ScopedEnv.h"
#include <gtest/gtest.h>

using mvx::test::ScopedEnv;
using mvx::test::ScratchFolder;
namespace platform = mvx::platform;

TEST(Platform, EnvironmentPathCountsOnlyHomeAndAbsoluteValues)
{
    ScratchFolder home;
    ScopedEnv env;
    env.set("HOME", home.folder.getFullPathName());
    const auto h = home.folder.getFullPathName();
    struct Case
    {
        const char* value; // nullptr: unset
        juce::String path; // empty: the default location
    };
    // A value counts if it starts with "/" or is "~" alone or followed by "/". A leading blank is
    // not trimmed, and "~name" is not looked up as a user. The rejected ones give a juce::File
    // with an empty path, which tells the caller to use its default.
    const Case cases[] = {
        { nullptr, {} },
        { "", {} },
        { "relative/dir", {} },
        { "./dir", {} },
        { " /leading-blank", {} },
        { "off", {} },
        { "~", h },
        { "~/", h },
        { "~/Sounds/My Presets", h + "/Sounds/My Presets" },
        { "/srv/mvx/settings", "/srv/mvx/settings" },
        { "/", "/" },
        { "~no-such-user-mvx/x", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            env.set("MVX_SETTINGS_DIR", c.value);
        else
            env.unset("MVX_SETTINGS_DIR");
        const auto f = platform::envPath("MVX_SETTINGS_DIR");
        EXPECT_EQ(f.getFullPathName(), c.path);
    }
}

TEST(Platform, UserFoldersFollowXdgWithHomeFallbacks)
{
    ScratchFolder home;
    ScopedEnv env;
    env.set("HOME", home.folder.getFullPathName());
    env.unset("XDG_STATE_HOME");
    env.unset("XDG_DATA_HOME");
    EXPECT_EQ(platform::homeFolder(), home.folder);
    EXPECT_EQ(platform::logsFolder(), home.folder.getChildFile(".local/state"));
    EXPECT_EQ(platform::applicationSupportFolder(), home.folder.getChildFile(".local/share"));
    EXPECT_EQ(platform::documentsFolder(), home.folder.getChildFile("Documents"));

    env.set("XDG_STATE_HOME", "/var/tmp/mvx-state");
    env.set("XDG_DATA_HOME", "/var/tmp/mvx-data");
    EXPECT_EQ(platform::logsFolder().getFullPathName(), "/var/tmp/mvx-state");
    EXPECT_EQ(platform::applicationSupportFolder().getFullPathName(), "/var/tmp/mvx-data");

    // Relative XDG values are invalid and ignored.
    env.set("XDG_STATE_HOME", "state");
    // Unlike envPath, the XDG variables get no "~" expansion, so this value counts as relative.
    env.set("XDG_DATA_HOME", "~/data");
    EXPECT_EQ(platform::logsFolder(), home.folder.getChildFile(".local/state"));
    EXPECT_EQ(platform::applicationSupportFolder(), home.folder.getChildFile(".local/share"));

    // The documents folder honours the user's XDG folder list when it names an existing folder.
    home.folder.getChildFile("Papers").createDirectory();
    // Papers has to exist before the question is asked, as a listed folder that is missing does
    // not count. The $HOME in the entry is expanded to the scratch home.
    home.folder.getChildFile(".config").createDirectory();
    home.folder.getChildFile(".config/user-dirs.dirs").replaceWithText("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
    EXPECT_EQ(platform::documentsFolder(), home.folder.getChildFile("Papers"));
}
