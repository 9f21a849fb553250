#include "processor/HostStateTestAccess.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "ui/PluginEditor.h"
#include <gtest/gtest.h>
#include <memory>

using namespace mvx;

namespace
{
class EditorWindow : public ::testing::Test
{
protected:
    test::IsolatedFolders isolated { "mvx-editor" };
    juce::File& folder = isolated.folder;
};

// Counts the editor's goodbye and checks that nothing of the editor is left when it comes.
struct ClosingProbe : Processor
{
    int closings = 0;
    bool editorGone = false;
    void editorClosing() override
    {
        ++closings;
        // the editor's base is still there; its frame is not
        editorGone = true;
        if (auto* e = getActiveEditor())
            for (auto* child : e->getChildren())
                if (dynamic_cast<ui::Frame*>(child) != nullptr)
                    editorGone = false;
        Processor::editorClosing();
    }
};

float brightness(juce::Colour c)
{
    return (c.getFloatRed() + c.getFloatGreen() + c.getFloatBlue()) / 3.0f;
}
} // namespace

TEST_F(EditorWindow, OpensAtTheStoredScale)
{
    struct Case
    {
        const char* name;
        float scale;
        bool browserOpen;
        int width, height;
    };
    const Case cases[] = {
        { "default", 1.0f, false, 1200, 780 },
        { "browser open", 1.0f, true, 1480, 780 },
        { "1.25 with browser", 1.25f, true, 1850, 975 },
        { "1.25 closed", 1.25f, false, 1500, 975 },
        { "0.5 clamps", 0.5f, false, 900, 585 },
        { "2 clamps", 2.0f, false, 1800, 1170 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Processor p;
        p.setUiScale(c.scale);
        p.getLibrary()->setBrowserOpen(c.browserOpen);
        std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditor());
        ASSERT_NE(dynamic_cast<Editor*>(editor.get()), nullptr);
        EXPECT_EQ(editor->getWidth(), c.width);
        EXPECT_EQ(editor->getHeight(), c.height);
        EXPECT_EQ(p.getUiScale(), std::clamp(c.scale, 0.75f, 1.5f));
        editor.reset();
    }
}

TEST_F(EditorWindow, OpeningTheBrowserWidensTheWindowAndKeepsTheScale)
{
    Processor p;
    p.setUiScale(1.25f);
    std::unique_ptr<Editor> editor(static_cast<Editor*>(p.createEditor()));
    ASSERT_EQ(editor->getWidth(), 1500);
    editor->getFrame().setBrowserOpen(true);
    EXPECT_TRUE(p.getLibrary()->getBrowserOpen());
    EXPECT_EQ(editor->getWidth(), 1850);
    EXPECT_EQ(editor->getHeight(), 975);
    EXPECT_EQ(editor->getFrame().getContent().getX(), 280);
    editor->getFrame().setBrowserOpen(false);
    EXPECT_EQ(editor->getWidth(), 1500);
    EXPECT_EQ(p.getUiScale(), 1.25f);

    // a host that resizes the window sets the stored scale
    editor->setSize(1560, 1014);
    EXPECT_FLOAT_EQ(p.getUiScale(), 1.3f);
}

TEST_F(EditorWindow, ClosingTellsTheProcessorLast)
{
    ClosingProbe p;
    auto* editor = p.createEditorIfNeeded();
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(p.closings, 0);
    delete editor;
    EXPECT_EQ(p.closings, 1);
    EXPECT_TRUE(p.editorGone);

    // and it opens again with the same scale
    p.setUiScale(0.8f);
    std::unique_ptr<juce::AudioProcessorEditor> again(p.createEditor());
    EXPECT_EQ(again->getWidth(), 960);
    again.reset();
    EXPECT_EQ(p.closings, 2);
}

TEST_F(EditorWindow, SnapshotShowsTheBackgroundAndThePresetName)
{
    Processor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditor());
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    ASSERT_EQ(image.getWidth(), 1200);
    ASSERT_EQ(image.getHeight(), 780);

#ifdef MVX_BINARY_DIR
    const juce::File png(MVX_BINARY_DIR "/editor-snapshot.png");
    png.deleteFile();
    juce::FileOutputStream out(png);
    ASSERT_TRUE(out.openedOk());
    EXPECT_TRUE(juce::PNGImageFormat().writeImageToStream(image, out));
#endif

    // the background runs from background2 at the top to background at the bottom
    const auto top = image.getPixelAt(20, 300), bottom = image.getPixelAt(20, 775);
    EXPECT_NEAR(top.getRed(), ui::col::background2.getRed(), 4);
    EXPECT_NEAR(top.getBlue(), ui::col::background2.getBlue(), 6);
    EXPECT_NEAR(bottom.getRed(), ui::col::background.getRed(), 2);
    EXPECT_NEAR(bottom.getBlue(), ui::col::background.getBlue(), 2);

    // the preset box holds light text: the name "Init"
    int light = 0;
    for (int y = 28; y < 50; ++y)
        for (int x = 540; x < 660; ++x)
            if (brightness(image.getPixelAt(x, y)) > 0.6f)
                ++light;
    EXPECT_GT(light, 20);
    int lightOutside = 0;
    for (int y = 28; y < 50; ++y)
        for (int x = 100; x < 220; ++x)
            if (brightness(image.getPixelAt(x, y)) > 0.6f)
                ++lightOutside;
    EXPECT_EQ(lightOutside, 0);
}
