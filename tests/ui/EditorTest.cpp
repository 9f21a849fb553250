/*
 * Checks how the editor's size, the stored scale and the browser state follow each other, what it
 * draws at first, and what its host hears when it closes. The EditorWindow tests use the real
 * processor in isolated folders, while the EditorFit tests use a rig whose host and library fields
 * can be set and read directly. The sizes all come from a layout of 1200 x 780, widened by 280 for
 * an open browser, times a scale kept between 0.75 and 1.5.
 */
#include "processor/HostStateTestAccess.h"
#include "support/ScopedEnv.h"
#include "support/EditorRig.h"
#include "support/Pixels.h"
#include "support/Snapshot.h"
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
    // Built before the test body and destroyed after it, so it outlives each processor made there.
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
        // Looks among the children of the active editor. With no active editor the flag stays
        // true, so the check means something only for an editor the processor has registered.
        if (auto* e = getActiveEditor())
            for (auto* child : e->getChildren())
                if (dynamic_cast<ui::Frame*>(child) != nullptr)
                    editorGone = false;
        Processor::editorClosing();
    }
};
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
    // With the browser at 1.25 the width is (1200 + 280) x 1.25 = 1850 and the height 780 x 1.25 =
    // 975. A scale of 0.5 is raised to 0.75, giving 900 x 585, and 2 is lowered to 1.5, giving
    // 1800 x 1170.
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
        // Owned here and released before the processor it works on goes out of scope.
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
    // This is in the frame's own units, before scaling: the window grew by 350 pixels, which is
    // 280 x 1.25.
    EXPECT_EQ(editor->getFrame().getContent().getX(), 280);
    editor->getFrame().setBrowserOpen(false);
    EXPECT_EQ(editor->getWidth(), 1500);
    EXPECT_EQ(p.getUiScale(), 1.25f);

    // a host that resizes the window sets the stored scale
    editor->setSize(1560, 1014);
    // The browser is closed again, so the base is 1200 x 780, and both 1560 / 1200 and 1014 / 780
    // give 1.3.
    EXPECT_FLOAT_EQ(p.getUiScale(), 1.3f);
}

TEST_F(EditorWindow, ClosingTellsTheProcessorLast)
{
    ClosingProbe p;
    // Unlike createEditor(), this registers the editor as the active one, which the probe needs to
    // look at its children. The caller still owns it and deletes it.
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

TEST_F(EditorWindow, SnapshotShowsTheBackgroundAndTheStatusStrip)
{
    Processor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor(p.createEditor());
    const auto image = test::snapshot(*editor, "editor");
    ASSERT_EQ(image.getWidth(), 1200);
    ASSERT_EQ(image.getHeight(), 780);

    // the background runs from background2 at the top to background at the bottom
    const auto top = image.getPixelAt(6, 300), bottom = image.getPixelAt(6, 775);
    // Row 300 is already part of the way down the gradient, so it gets more tolerance than row 775
    // near the bottom.
    EXPECT_NEAR(top.getRed(), ui::col::background2.getRed(), 4);
    EXPECT_NEAR(top.getBlue(), ui::col::background2.getBlue(), 6);
    EXPECT_NEAR(bottom.getRed(), ui::col::background.getRed(), 2);
    EXPECT_NEAR(bottom.getBlue(), ui::col::background.getBlue(), 2);

    // the separator above the status strip, and text in the strip's left and right parts
    EXPECT_TRUE(test::near(image.getPixelAt(600, 742), ui::col::border));
    // Counting bright pixels proves that something is written there without tying the test to
    // wording or glyph shapes.
    EXPECT_GT(test::brightPixels(image, { 20, 748, 400, 24 }, 0.35f), 20);
    EXPECT_GT(test::brightPixels(image, { 900, 748, 280, 24 }, 0.3f), 20);
    // the sound page is the lower page shown first: its envelope card has labels and knobs there
    EXPECT_GT(test::brightPixels(image, { 20, 600, 400, 40 }, 0.35f), 20);
}

TEST(EditorFit, HostSizesAreFittedAndCentred)
{
    struct Case
    {
        const char* name;
        int width, height;
        float factor, dx, dy, stored;
    };
    // The smaller of width / 1200 and height / 780 wins, and the space left over is split evenly.
    // For 1500 x 900 that is 900 / 780 = 1.1538 rather than 1.25; the frame then covers 1384.6
    // pixels, leaving 57.69 on each side. For 6 x 4 the drawn factor stops at 0.01 and the offsets
    // at 0, while the stored scale stops at 0.75.
    const Case cases[] = {
        { "1500 x 900", 1500, 900, 900.0f / 780.0f, 57.69f, 0.0f, 900.0f / 780.0f },
        { "wide", 2400, 780, 1.0f, 600.0f, 0.0f, 1.0f },
        { "tall", 1200, 1000, 1.0f, 0.0f, 110.0f, 1.0f },
        { "tiny", 6, 4, 0.01f, 0.0f, 0.0f, 0.75f },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without a library there is no browser, so the base width stays 1200.
        test::EditorRig rig(false);
        auto& editor = rig.open();
        rig.host.clear();
        editor.setSize(c.width, c.height);
        // mat00 and mat11 hold the scale, mat02 and mat12 the offset. The frame's bounds stay 1200
        // x 780 throughout, so child layout never depends on the window size.
        const auto t = rig.frame().getTransform();
        EXPECT_NEAR(t.mat00, c.factor, 1e-4);
        EXPECT_NEAR(t.mat11, c.factor, 1e-4);
        EXPECT_NEAR(t.mat02, c.dx, 0.05);
        EXPECT_NEAR(t.mat12, c.dy, 0.05);
        EXPECT_NEAR(rig.host.uiScale, c.stored, 1e-4);
        EXPECT_EQ(rig.frame().getBounds(), juce::Rectangle<int>(0, 0, 1200, 780));
    }
}

TEST(EditorFit, ScalePollAndNonFiniteScales)
{
    test::EditorRig rig;
    // Set before opening, because the first size comes from it. NaN passes through ordinary
    // comparisons unnoticed, yet the editor must open as at scale 1.
    rig.host.uiScale = std::numeric_limits<float>::quiet_NaN();
    auto& editor = rig.open();
    EXPECT_EQ(editor.getWidth(), 1200);
    EXPECT_EQ(editor.getHeight(), 780);
    EXPECT_EQ(rig.host.count("setUiScale"), 0);   // opening never writes the scale back

    // Too small a change to move the window: 1200 x 1.00005 is 1200.06, still 1200 whole pixels.
    rig.host.uiScale = 1.00005f;
    rig.content().refreshNow();
    EXPECT_EQ(editor.getWidth(), 1200);

    rig.host.uiScale = 1.25f;
    rig.content().refreshNow();
    EXPECT_EQ(editor.getWidth(), 1500);
    EXPECT_EQ(editor.getHeight(), 975);

    // A scale out of range that arrives while the editor is open is clamped to 1.5 for the window
    // and also written back to the host.
    rig.host.uiScale = 9.0f;
    rig.content().refreshNow();
    EXPECT_EQ(editor.getWidth(), 1800);
    EXPECT_EQ(rig.host.uiScale, 1.5f);
}

TEST(EditorFit, TheLibraryKeepsTheBrowserState)
{
    test::EditorRig rig;
    rig.library.browserOpen = true;
    auto& editor = rig.open();
    EXPECT_EQ(editor.getWidth(), 1480);
    EXPECT_EQ(rig.content().getX(), 280);
    ASSERT_NE(rig.frame().getBrowser(), nullptr);
    EXPECT_TRUE(rig.frame().getBrowser()->isVisible());

    // a change made elsewhere (a restored host state) is followed within one refresh
    rig.library.browserOpen = false;
    // Setting the field notified nobody; the refresh is what reads the library and closes the
    // browser.
    rig.content().refreshNow();
    EXPECT_EQ(editor.getWidth(), 1200);
    EXPECT_EQ(rig.content().getX(), 0);
    // Closing hides the panel but keeps the object, so it can still be reached here.
    EXPECT_FALSE(rig.frame().getBrowser()->isVisible());

    // the editor's own toggle writes the library
    rig.frame().setBrowserOpen(true);
    EXPECT_TRUE(rig.library.browserOpen);
    EXPECT_EQ(editor.getWidth(), 1480);

    // without a library there is no browser and nothing opens
    test::EditorRig bare(false);
    auto& plain = bare.open();
    EXPECT_FALSE(bare.frame().hasBrowser());
    bare.frame().setBrowserOpen(true);
    EXPECT_EQ(plain.getWidth(), 1200);
}

TEST(EditorFit, ClosingCallsEditorClosingLastAndOnce)
{
    test::EditorRig rig;
    rig.open();
    rig.editor.reset();
    ASSERT_FALSE(rig.host.calls.isEmpty());
    // Being the last entry shows that nothing in the editor's teardown calls the host after the
    // goodbye.
    EXPECT_EQ(rig.host.calls[rig.host.calls.size() - 1], "editorClosing");
    EXPECT_EQ(rig.host.count("editorClosing"), 1);
}
