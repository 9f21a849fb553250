/*
 * Drives an editor through a rig that records each menu, file chooser and revealed folder instead
 * of showing it, then answers by calling the recorded done callback. What the answer causes is
 * read back from the host's call log, which is cleared between steps so that each check sees one
 * action. The last test leaves the rig out and runs the real folder reveal against a small script
 * named xdg-open.
 */
#include "support/EditorRig.h"
#include "support/MenuItems.h"
#include "ui/Reveal.h"
#include <gtest/gtest.h>

using namespace mvx;
using test::EditorRig;

TEST(MainMenu, ItemsTicksAndActions)
{
    EditorRig rig;
    rig.open();
    rig.content().showMainMenu();
    ASSERT_EQ(rig.menus.size(), 1u);
    // Each line is the item's id and text, then its state; "--" is a separator and ">" marks a
    // submenu, whose parent has id 0.
    const juce::StringArray expected { "1 Init", "2 Save preset...", "6 Export with samples...", "3 Open preset folder",
                                       "4 Load samples...", "5 Locate missing samples... [disabled]", "--",
                                       "0 Window size >", "--", "7 Morvessa Pro 0.2.0  -  Quellin Audio [disabled]" };
    EXPECT_EQ(test::itemLines(rig.menus[0].menu), expected);
    auto* sizes = test::subMenu(rig.menus[0].menu, "Window size");
    ASSERT_NE(sizes, nullptr);
    // The size ids are 1000 plus the percentage, which keeps them apart from the main menu's own
    // small ids.
    EXPECT_EQ(test::itemLines(*sizes), juce::StringArray({ "1075 75 %", "1090 90 %", "1100 100 % [ticked]",
                                                          "1110 110 %", "1125 125 %", "1150 150 %" }));

    // a scale set elsewhere that is none of the sizes ticks none; missing samples enable locating
    rig.host.uiScale = 0.8f;
    // Both host values change after the first menu was recorded, so the second one, at index 1,
    // shows that the menu is built afresh on every call.
    rig.host.missingSamples = 2;
    rig.content().showMainMenu();
    const auto lines = test::itemLines(*test::subMenu(rig.menus[1].menu, "Window size"));
    EXPECT_FALSE(lines.joinIntoString("|").contains("[ticked]"));
    EXPECT_TRUE(test::itemLines(rig.menus[1].menu).contains("5 Locate missing samples..."));

    // 110 % through float division, stored in the processor and the window resized
    rig.host.clear();
    // 1110 - 1000 = 110, and 110 / 100 gives 1.1; the editor is 1200 wide at 100 %, hence 1320.
    rig.menus[1].done(1110);
    EXPECT_FLOAT_EQ(rig.host.uiScale, 1.1f);
    EXPECT_EQ(rig.editor->getWidth(), 1320);
    EXPECT_GE(rig.host.count("getModelVersion"), 1);   // refreshed at once

    rig.host.clear();
    rig.menus[1].done(1);
    EXPECT_EQ(rig.host.commands(), juce::StringArray("loadInit"));
    rig.host.clear();
    // 0 is what JUCE reports for a dismissed menu. The check uses the full call log, not just the
    // commands, so even a query to the host would fail it.
    rig.menus[1].done(0);
    EXPECT_TRUE(rig.host.calls.isEmpty());
}

TEST(MainMenu, PresetFolderIsCreatedAndRevealedThroughTheOpener)
{
    EditorRig rig;
    rig.open();
    // a name that a shell would run
    const auto folder = rig.isolated.folder.getChildFile("presets $(touch pwned) `x` 'q'");
    rig.host.userPresetFolder = folder;
    // Calls the handler with the menu's id 3 directly; the folder does not exist yet, so the
    // handler has to create it before revealing it.
    rig.content().mainMenuChosen(3);
    EXPECT_TRUE(folder.isDirectory());
    EXPECT_EQ(rig.revealed, juce::StringArray(folder.getFullPathName()));

    // a folder that cannot be made is reported, and its parent is not opened instead
    const auto blocker = rig.isolated.folder.getChildFile("file");
    // A plain file where the parent folder should be makes creation fail whatever rights the user
    // running the tests has.
    blocker.replaceWithText("x");
    rig.host.userPresetFolder = blocker.getChildFile("presets");
    rig.revealed.clear();
    rig.content().mainMenuChosen(3);
    EXPECT_TRUE(rig.revealed.isEmpty());
    EXPECT_TRUE(rig.content().isFlashError());
    EXPECT_TRUE(rig.content().getFlashText().contains(blocker.getChildFile("presets").getFullPathName()));
}

TEST(PresetMenu, CategoriesMyPresetsAndCommands)
{
    EditorRig rig;
    // "Keys" and "keys" differ only in case and must stay two categories.
    rig.host.presets = { { "Velvet Tines", "Keys", "", true }, { "Deep Sub", "Bass", "", true },
                         { "Glass", "Keys", "", true },        { "Odd", "keys", "", true } };
    rig.host.currentPreset = 2;
    rig.open();
    rig.content().showPresetMenu();
    ASSERT_EQ(rig.menus.size(), 1u);
    EXPECT_EQ(rig.host.count("rescanUserPresets"), 1);
    const auto& menu = rig.menus[0].menu;
    // Categories come in order of first appearance, not alphabetically. The parent of the current
    // preset is ticked too, so it can be found without opening each submenu.
    EXPECT_EQ(test::itemLines(menu),
              juce::StringArray({ "# Factory", "0 Keys [ticked] >", "0 Bass >", "0 keys >", "--",
                                  "-1 My presets (none yet) [disabled]", "--", "100001 Save preset...",
                                  "100004 Export with samples...", "100002 Init", "100003 Open preset folder" }));
    // A preset's id is its index plus one, because 0 means dismissed: Glass, at index 2, gets id
    // 3. Commands start at 100001 to leave room for the presets.
    EXPECT_EQ(test::itemLines(*test::subMenu(menu, "Keys")), juce::StringArray({ "1 Velvet Tines", "3 Glass [ticked]" }));

    // A preset whose last field is false goes under My presets, and its index still counts on from
    // the factory ones: index 4, id 5.
    rig.host.presets.push_back({ "Mine", "", "", false });
    rig.host.currentPreset = 4;
    rig.content().showPresetMenu();
    const auto& again = rig.menus[1].menu;
    EXPECT_TRUE(test::itemLines(again).contains("0 My presets [ticked] >"));
    EXPECT_EQ(test::itemLines(*test::subMenu(again, "My presets")), juce::StringArray("5 Mine [ticked]"));

    struct Case
    {
        int id;
        const char* command;
    };
    const Case cases[] = { { 3, "loadPreset(2)" }, { 100002, "loadInit" }, { 5, "loadPreset(4)" } };
    for (auto& c : cases)
    {
        rig.host.clear();
        rig.menus[1].done(c.id);
        EXPECT_EQ(rig.host.commands(), juce::StringArray(c.command));
    }
    // Saving needs a name first, so this id opens a dialog where the others send a command at
    // once.
    rig.menus[1].done(100001);
    ASSERT_NE(rig.content().getDialog(), nullptr);
    EXPECT_EQ(rig.content().getDialog()->title, "SAVE PRESET");
}

TEST(Choosers, LoadingAndLocating)
{
    EditorRig rig;
    rig.open();
    auto& content = rig.content();
    content.browseFiles(UiHost::LoadTarget::addZones);
    ASSERT_EQ(rig.choosers.size(), 1u);
    const auto& load = rig.choosers[0].request;
    EXPECT_EQ(load.title, "Load samples, SFZ or SF2");
    EXPECT_EQ(load.patterns, "*.wav;*.wave;*.aif;*.aiff;*.flac;*.ogg;*.mp3;*.m4a;*.caf;*.sfz;*.sf2;*.mvxpreset");
    // In JUCE's browser flags 29 is openMode 1 + canSelectFiles 4 + canSelectDirectories 8 +
    // canSelectMultipleItems 16.
    EXPECT_EQ(load.flags, 29);

    rig.host.clear();
    // The folder and the unlisted extension are passed on unfiltered, in the chooser's order and
    // in one call.
    rig.choosers[0].done({ "/s/a.wav", "/s/folder", "/s/odd.xyz" });
    EXPECT_EQ(rig.host.commands(), juce::StringArray("loadFiles([/s/a.wav | /s/folder | /s/odd.xyz], 1, 0, -1)"));
    rig.host.clear();
    // An empty list is what a cancelled chooser returns.
    rig.choosers[0].done({});
    EXPECT_TRUE(rig.host.commands().isEmpty());

    // an SF2 of several presets goes through the drop at the centre: its preset menu opens
    rig.host.sf2Names = juce::StringArray("One", "Two");
    rig.host.supported = [](const juce::String& p) { return p.startsWithChar('/'); };
    rig.choosers[0].done({ "/s/bank.sf2" });
    EXPECT_EQ(rig.host.count("loadFiles"), 0);
    ASSERT_EQ(rig.menus.size(), 1u);
    // Menu id 2 is the second preset; the path suffix counts from zero, so it becomes #1.
    rig.menus[0].done(2);
    EXPECT_EQ(rig.host.commands(), juce::StringArray("loadFiles([/s/bank.sf2#1], 0, 0, -1)"));

    content.chooseLocateFolder();
    ASSERT_EQ(rig.choosers.size(), 2u);
    EXPECT_EQ(rig.choosers[1].request.title, "Folder with the missing samples");
    // 9 is openMode 1 + canSelectDirectories 8: one folder, no files.
    EXPECT_EQ(rig.choosers[1].request.flags, 9);
    rig.host.clear();
    rig.choosers[1].done({ "/s/found" });
    EXPECT_EQ(rig.host.commands(), juce::StringArray("locateMissing(/s/found)"));

    // an answer after the editor closed does nothing
    content.chooseLocateFolder();
    // Copies the callback so that it outlives the editor; it must notice that its content is gone
    // before touching it.
    auto late = rig.choosers.back().done;
    rig.editor.reset();
    rig.host.clear();
    late({ "/s/found" });
    EXPECT_EQ(rig.host.count("locateMissing"), 0);
}

TEST(FolderReveal, ThePathIsOneArgumentOfTheOpener)
{
    test::ScratchFolder scratch;
    const auto bin = scratch.folder.getChildFile("bin");
    bin.createDirectory();
    const auto record = scratch.folder.getChildFile("opened.txt");
    const auto opener = bin.getChildFile("xdg-open");
    // Writes only the first argument, without a newline, so a path split at its blank would leave
    // a shorter record. The last argument keeps plain line feeds: JUCE's default CRLF would spoil
    // the #! line.
    opener.replaceWithText("#!/bin/sh\nprintf '%s' \"$1\" > '" + record.getFullPathName() + "'\n", false, false, "\n");
    opener.setExecutePermission(true);
    test::ScopedEnv env;
    // The script's folder comes first so that it is found before an installed xdg-open. The system
    // folders stay on the path, otherwise touch could not run and the checks for its files would
    // prove nothing.
    env.set("PATH", bin.getFullPathName() + ":/usr/bin:/bin");

    const auto folder = scratch.folder.getChildFile("a $(touch pwned) `touch pwned2` 'q\" b");
    folder.createDirectory();
    ASSERT_TRUE(ui::revealFolder(folder));
    // The reveal does not wait for the opener, so poll for up to 200 x 10 ms, two seconds.
    for (int i = 0; i < 200 && !record.existsAsFile(); ++i)
        juce::Thread::sleep(10);
    // The shell creates the file before printf fills it; this pause lets the text arrive.
    juce::Thread::sleep(20);
    EXPECT_EQ(record.loadFileAsString(), folder.getFullPathName());
    // A relative touch would leave its file in the working directory, which the opener inherits.
    EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("pwned").exists());
    EXPECT_FALSE(juce::File::getCurrentWorkingDirectory().getChildFile("pwned2").exists());
}
