// The whole editor over the real processor and its library, headless: a folder of WAVs dropped,
// a key played on the on-screen keyboard, a parameter changed and undone, a user preset saved
// and loaded again. Every step leaves a picture under the build folder's snapshots ("e2e-*").
#include "import/AudioFixtures.h"
#include "processor/LoadTestAccess.h"
#include "processor/model/Parameters.h"
#include "support/MouseEvents.h"
#include "support/ScopedEnv.h"
#include "support/Snapshot.h"
#include "support/TempFolder.h"
#include "ui/PluginEditor.h"
#include <gtest/gtest.h>

using namespace mvx;

TEST(EditorEndToEnd, DropPlayEditUndoSaveAndReload)
{
    test::IsolatedFolders isolated { "mvx-e2e" };
    const auto folder = isolated.folder.getChildFile("Keys");
    folder.createDirectory();
    const struct
    {
        const char* name;
        double hz;
    } notes[] = { { "Keys C2.wav", 65.406 }, { "Keys C3.wav", 130.81 }, { "Keys C4.wav", 261.63 } };
    for (const auto& n : notes)
        ASSERT_TRUE(test::writeWav(folder.getChildFile(n.name), 48000.0, 1, 16, 24000, test::sine(n.hz, 48000.0)));

    Processor p;
    p.getLibrary()->setBrowserOpen(true);
    Editor editor(p, p.getParameterTree(), p);
    auto& content = editor.getFrame().getContent();
    content.refreshNow();
    const auto shot = [&](const char* step) {
        content.refreshNow();
        return test::snapshot(editor, juce::String("e2e-") + step);
    };

    // 1: the editor with the browser
    EXPECT_EQ(shot("1-open").getWidth(), 1480);
    EXPECT_EQ(editor.getHeight(), 780);
    ASSERT_NE(editor.getFrame().getBrowser(), nullptr);
    EXPECT_TRUE(editor.getFrame().isBrowserOpen());

    // 2: the folder dropped on the main view becomes a three-zone instrument
    content.performDrop({ folder.getFullPathName() }, { 600, 300 }, false);
    LoadTestAccess { p }.finish();
    shot("2-loaded");
    ASSERT_NE(p.getModel(), nullptr);
    EXPECT_EQ(p.getModel()->zones.size(), 3u);
    EXPECT_EQ(content.getStatusText(), "Mapped 3 samples as a multisample, C1 to C3.");

    // 3: a key played from the on-screen keyboard
    auto& kb = content.getKeyboard();
    const auto key = kb.keyRect(60);
    const auto loaded = shot("2b-before-key");
    kb.mouseDown(test::mouseEvent(kb, { key.getCentreX(), key.getBottom() - 6.0f }, test::kLeft));
    const auto played = shot("3-key");
    // the key lights up where it was pressed (the editor's frame puts the content right of the browser)
    const auto at = (key.getCentre() + kb.getPosition().toFloat() + content.getPosition().toFloat()).roundToInt();
    const auto lit = played.getPixelAt(at.x, at.y + 20), idle = loaded.getPixelAt(at.x, at.y + 20);
    EXPECT_GT((int) lit.getBlue() - (int) lit.getRed(), 40) << lit.toDisplayString(false);
    EXPECT_LT(std::abs((int) idle.getBlue() - (int) idle.getRed()), 40) << idle.toDisplayString(false);
    kb.mouseUp(test::mouseEvent(kb, { key.getCentreX(), key.getBottom() - 6.0f }));

    // 4: a parameter changed, then undone
    const int volume = paramIndex("volume");
    const float before = param::capture(p.getParameterTree())[(size_t) volume];
    auto& knob = *p.getParameterTree().getParameter("volume");
    knob.beginChangeGesture();   // as a dragged control does: one gesture, one undo step
    knob.setValueNotifyingHost(knob.convertTo0to1(-4.0f));
    knob.endChangeGesture();
    shot("4-changed");
    EXPECT_TRUE(p.isPresetDirty());
    p.undo();
    shot("5-undone");
    EXPECT_EQ(param::capture(p.getParameterTree())[(size_t) volume], before);
    EXPECT_EQ(p.getModel()->zones.size(), 3u) << "the undo took back the change, not the load";

    // 6: saved under a name and loaded again from the preset list
    ASSERT_EQ(p.saveUserPreset("E2E Keys", false), UiHost::SaveResult::saved);
    p.rescanUserPresets();
    shot("6-saved");
    EXPECT_EQ(p.getCurrentPresetName(), "E2E Keys");
    int index = -1;
    for (int i = 0; i < p.getNumPresets(); ++i)
        if (p.getPreset(i).name == "E2E Keys")
            index = i;
    ASSERT_GE(index, 0);
    p.loadPreset(index);
    LoadTestAccess { p }.finish();
    shot("7-reloaded");
    EXPECT_EQ(content.getStatusText(), "Loaded 'E2E Keys'.");
    EXPECT_EQ(p.getCurrentPresetName(), "E2E Keys");
    EXPECT_EQ(p.getModel()->zones.size(), 3u);
}
