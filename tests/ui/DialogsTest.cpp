/*
 * Runs the dialogs for saving, exporting and messages from the first question to the resulting
 * host call. A dialog hides as soon as it is answered, but its answer is delivered and the object
 * removed through the message queue, so tests call settle() before they look at the outcome. The
 * host's saveResult and exportOk decide which branch follows. Folder choosers are recorded by the
 * rig and answered through their done callback.
 */
#include "support/EditorRig.h"
#include "support/MessagePump.h"
#include "support/MouseEvents.h"
#include "support/Pixels.h"
#include "support/Snapshot.h"
#include "support/TestClock.h"
#include <gtest/gtest.h>

using namespace mvx;
using test::EditorRig;

namespace
{
// Covers one round of posted work; a step that posts again needs a second call.
void settle()
{
    test::pumpMessages(30);
}

// The point is in the component's own coordinates, the same as those of card().
juce::MouseEvent pressAt(juce::Component& c, juce::Point<float> p)
{
    return test::mouseEvent(c, p, test::kLeft, 1, p);
}
} // namespace

TEST(SaveFlow, ProposedNamesAndTheField)
{
    struct Case
    {
        const char* current;
        const char* proposed;
    };
    // An empty name and "Init" count as unnamed and get a proposal, while any other name is kept.
    const Case cases[] = { { "Init", "My Preset" }, { "", "My Preset" }, { "Warm Pad", "Warm Pad" } };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.current);
        EditorRig rig;
        rig.open();
        // Set after opening, so the proposal has to come from the name as it is when the menu item
        // is chosen.
        rig.host.presetName = c.current;
        rig.content().mainMenuChosen(2);
        auto* dialog = rig.content().getDialog();
        ASSERT_NE(dialog, nullptr);
        ASSERT_NE(dialog->textField, nullptr);
        EXPECT_EQ(dialog->textField->getText(), c.proposed);
        // The whole text is selected, so typing replaces it.
        EXPECT_EQ(dialog->textField->getHighlightedText(), c.proposed);
    }

    EditorRig rig;
    rig.host.userPresetFolder = juce::File("/home/u/presets");
    rig.open();
    rig.content().askForPresetName("Pad", false);
    auto* dialog = rig.content().getDialog();
    EXPECT_EQ(dialog->message, "Your own presets are stored in /home/u/presets.");
    dialog->textField->setText({});
    // JUCE applies a field's length limit to inserted text, as when typing, but not to setText().
    // Of the 70 characters 60 remain.
    dialog->textField->insertTextAtCaret(juce::String::repeatedString("x", 70));
    EXPECT_EQ(dialog->textField->getText().length(), 60);

    // a second SAVE while the dialog shows is ignored
    rig.content().askForPresetName("Other", false);
    EXPECT_EQ(rig.content().getDialog(), dialog);
}

TEST(SaveFlow, AnswersToEachResult)
{
    // Flash texts age, and this clock moves only when told to, so pumping messages cannot make one
    // expire.
    test::TestClock clock;
    EditorRig rig;
    rig.host.userPresetFolder = juce::File("/home/u/presets");
    rig.open();
    auto& content = rig.content();

    // saved: the trimmed name in the flash; the name goes to the processor as typed
    content.askForPresetName("Pad 1", false);
    content.getDialog()->textField->setText("  Pad 1 ");
    content.getDialog()->accept();
    EXPECT_FALSE(content.getDialog()->isVisible());
    settle();
    EXPECT_EQ(rig.host.commands(), juce::StringArray("saveUserPreset(  Pad 1 , false)"));
    EXPECT_EQ(content.getFlashText(), "Saved \"Pad 1\".");
    EXPECT_FALSE(content.isFlashError());
    EXPECT_EQ(content.getDialog(), nullptr);

    // exists: REPLACE asks again with overwriting
    rig.host.clear();
    rig.host.saveResult = UiHost::SaveResult::exists;
    content.savePreset("Pad 1", false);
    settle();
    auto* replace = content.getDialog();
    ASSERT_NE(replace, nullptr);
    EXPECT_EQ(replace->title, "REPLACE PRESET?");
    EXPECT_EQ(replace->message, "A preset named \"Pad 1\" already exists.");
    EXPECT_TRUE(replace->cancelButton.isVisible());
    // Switched before the click, because the second save would otherwise be told again that the
    // name exists.
    rig.host.saveResult = UiHost::SaveResult::saved;
    replace->okButton.triggerClick();
    // triggerClick() only posts the click, so the first round delivers it and the second handles
    // the dialog's answer.
    settle();
    settle();
    EXPECT_EQ(rig.host.commands(),
              juce::StringArray("saveUserPreset(Pad 1, false)", "saveUserPreset(Pad 1, true)"));
    EXPECT_EQ(content.getFlashText(), "Saved \"Pad 1\".");

    // write failed: a message with OK only, naming the folder without a full stop
    rig.host.saveResult = UiHost::SaveResult::writeFailed;
    content.savePreset("Pad 1", false);
    settle();
    auto* failed = content.getDialog();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->title, "NOT SAVED");
    EXPECT_EQ(failed->message, "The preset could not be written to /home/u/presets");
    EXPECT_FALSE(failed->cancelButton.isVisible());
    // Answered and removed here, so the next dialog can only come from the next save.
    failed->accept();
    settle();

    rig.host.saveResult = UiHost::SaveResult::invalidName;
    content.savePreset("a/b", false);
    settle();
    ASSERT_NE(content.getDialog(), nullptr);
    EXPECT_EQ(content.getDialog()->title, "NAME NOT USABLE");
}

TEST(SaveFlow, CancellingByKeyOrOutsideClick)
{
    EditorRig rig;
    rig.open();
    auto& content = rig.content();
    content.askForPresetName("Pad", false);
    auto* dialog = content.getDialog();
    const auto card = dialog->card();
    EXPECT_EQ(card.getPosition(), juce::Point<int>(370, 232));

    dialog->mouseDown(pressAt(*dialog, card.getCentre().toFloat()));   // on the card: nothing
    EXPECT_TRUE(dialog->isVisible());
    dialog->mouseDown(pressAt(*dialog, { 20.0f, 20.0f }));
    EXPECT_FALSE(dialog->isVisible());
    settle();
    // A click outside counts as cancelling, so no save is sent.
    EXPECT_TRUE(rig.host.commands().isEmpty());

    content.askForPresetName("Pad", false);
    content.getDialog()->textField->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    settle();   // the field posts its keys
    EXPECT_EQ(content.getDialog(), nullptr);

    content.askForPresetName("Pad", false);
    // No settle() follows, so this dialog is hidden but not yet removed when the next request
    // comes.
    content.getDialog()->cancel();
    EXPECT_FALSE(content.getDialog()->isVisible());
    content.askForPresetName("Pad", false);   // a closing dialog is replaced at once
    EXPECT_TRUE(content.getDialog()->isVisible());
    content.getDialog()->textField->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    settle();
    // The record has run since the rig was made, so this single entry also shows that the three
    // cancelled dialogs saved nothing.
    EXPECT_EQ(rig.host.commands(), juce::StringArray("saveUserPreset(Pad, false)"));
}

TEST(ExportFlow, NameThenFolderThenExport)
{
    EditorRig rig;
    rig.host.userPresetFolder = juce::File("/home/u/presets");
    rig.open();
    auto& content = rig.content();
    content.askForPresetName("Pad", true);
    EXPECT_EQ(content.getDialog()->title, "EXPORT WITH SAMPLES");
    EXPECT_EQ(content.getDialog()->okButton.text, "NEXT");
    content.getDialog()->accept();
    settle();
    // Accepting the name leads to exactly one folder chooser. ASSERT ends the test otherwise,
    // because choosers[0] is used from here on.
    ASSERT_EQ(rig.choosers.size(), 1u);
    EXPECT_EQ(rig.choosers[0].request.title, "Folder for the exported preset");
    EXPECT_EQ(rig.choosers[0].request.initialFolder, juce::File("/home/u/presets"));
    EXPECT_EQ(rig.choosers[0].request.flags, 9);

    rig.choosers[0].done({});   // cancelled
    EXPECT_EQ(rig.host.count("exportPresetWithSamples"), 0);

    struct Case
    {
        const char* error;
        const char* flash;
    };
    // An empty error from the host gets a fallback text, so the flash does not end after the
    // colon.
    const Case cases[] = { { "", "Export failed: unknown reason" },
                           { "A folder named \"Pad\" exists there.", "Export failed: A folder named \"Pad\" exists there." } };
    for (auto& c : cases)
    {
        rig.host.exportOk = false;
        rig.host.exportError = c.error;
        // The same recorded chooser is answered again, so each pass is a new export attempt under
        // the name Pad.
        rig.choosers[0].done({ "/tmp/out" });
        EXPECT_EQ(content.getFlashText(), c.flash);
        EXPECT_TRUE(content.isFlashError());
    }
    // One call for each of the two cases; the cancelled chooser added none.
    EXPECT_EQ(rig.host.count("exportPresetWithSamples(/tmp/out, Pad)"), 2);
}

TEST(DialogSnapshot, CardsWithAndWithoutAField)
{
    EditorRig rig;
    rig.open();
    auto& content = rig.content();
    content.askForPresetName("Warm Pad", false);
    const auto withField = test::snapshot(content, "dialog-save");
    content.closeDialog();
    settle();
    content.showMessage("NOT SAVED", "The preset could not be written to /x", "OK", nullptr);
    // A width of 460 at x 370 centres the card in the 1200 px wide view. Without a field it starts
    // at y 248 instead of 232.
    EXPECT_EQ(content.getDialog()->card(), juce::Rectangle<int>(370, 248, 460, 164));
    const auto message = test::snapshot(content, "dialog-message");

    // dimmed outside the card, the panel inside, light title text at its top left
    EXPECT_LT(withField.getPixelAt(100, 100).getBrightness(), ui::col::background2.getBrightness() * 0.6f);
    EXPECT_TRUE(test::near(withField.getPixelAt(372, 300), ui::col::panel, 8));
    // Titles start 24 px right of the card's corner and 18 px below it: y 250 for the card at 232
    // and y 266 for the one at 248.
    EXPECT_GT(test::brightPixels(withField, { 394, 250, 200, 18 }, 0.6f), 20);
    EXPECT_GT(test::brightPixels(message, { 394, 266, 200, 18 }, 0.6f), 20);
    // the OK button alone in the message, at the card's right
    EXPECT_FALSE(content.getDialog()->cancelButton.isVisible());
    // The button ends at x 806, 24 px short of the card's right edge at 830, and at y 392, 20 px
    // above its bottom edge at 412.
    EXPECT_EQ(content.getDialog()->okButton.getBounds(), juce::Rectangle<int>(696, 360, 110, 32));
}
