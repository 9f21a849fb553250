// The in-editor dialog, the save and export flows and their answers.
#include "ui/PluginEditor.h"

namespace mvx::ui
{
Dialog::Dialog(HelpTarget& help, const juce::String& t, const juce::String& m, const juce::String& okText,
               bool withTextField, const juce::String& initialText, std::function<void(const juce::String&)> accepted,
               std::function<void()> closed)
    : title(t), message(m), onAccept(std::move(accepted)), onClose(std::move(closed)),
      okButton(help, okText, "Confirms."), cancelButton(help, "CANCEL", "Closes without changes.")
{
    okButton.setLit(true);
    addAndMakeVisible(okButton);
    // A text of exactly "OK" makes this a plain notice: the cancel button is still built and given
    // bounds, but not shown. A click outside the card still cancels.
    if (okText != "OK")
        addAndMakeVisible(cancelButton);
    okButton.onClick = [this] { accept(); };
    cancelButton.onClick = [this] { cancel(); };
    if (withTextField)
    {
        textField = std::make_unique<juce::TextEditor>();
        textField->setFont(font(15.0f, Weight::medium, 0.0f));
        textField->setText(initialText, false);
        // Typing is capped at 60 characters. The final true hands the filter to the editor, which
        // deletes it.
        textField->setInputFilter(new juce::TextEditor::LengthAndCharacterRestriction(60, {}), true);
        textField->setIndents(8, 7);
        textField->setTitle("Preset name");
        textField->onReturnKey = [this] { accept(); };
        textField->onEscapeKey = [this] { cancel(); };
        addAndMakeVisible(*textField);
    }
    setTitle(title);
}

// Text and callback are taken into locals first, so nothing after onClose() touches the dialog.
// The owner sees the closing before the accepted text and can queue work behind it.
void Dialog::accept()
{
    const auto text = textField != nullptr ? textField->getText() : juce::String();
    auto accepted = onAccept;   // closing may release this dialog's members
    if (textField != nullptr)
        textField->giveAwayKeyboardFocus();
    // Called without a check, so whoever builds a dialog has to supply onClose; onAccept may be
    // empty.
    onClose();
    if (accepted)
        accepted(text);
}

void Dialog::cancel()
{
    if (textField != nullptr)
        textField->giveAwayKeyboardFocus();
    onClose();
}

// Painting, layout and the outside-click test share this rectangle. It is centred across, with its
// middle 60 px above the view's: in a 1000 x 700 view with a text field it is x 270, y 192, 460 x
// 196.
juce::Rectangle<int> Dialog::card() const
{
    const int ch = textField != nullptr ? 196 : 164;
    return { getWidth() / 2 - 230, getHeight() / 2 - 60 - ch / 2, 460, ch };
}

void Dialog::mouseDown(const juce::MouseEvent& e)
{
    // The dialog covers the whole view, so clicks beside the card land here and not on the
    // controls beneath.
    if (!card().contains(e.getPosition()))
        cancel();
}

void Dialog::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black.withAlpha((juce::uint8) 0x99));
    const auto c = card();
    drawPanel(g, c.toFloat(), 12.0f);
    g.setColour(col::borderLight);
    // The half-pixel inset puts the 1 px outline on whole pixels; 459 is the card's width of 460
    // less one.
    g.drawRoundedRectangle((float) c.getX() + 0.5f, (float) c.getY() + 0.5f, 459.0f, (float) c.getHeight() - 1.0f,
                           12.0f, 1.0f);
    drawCaption(g, title, juce::Rectangle<float>((float) c.getX() + 24.0f, (float) c.getY() + 18.0f, 412.0f, 18.0f),
                col::text, 12.0f, juce::Justification::centredLeft, 0.14f);
    g.setColour(col::label);
    g.setFont(font(13.0f, Weight::medium, 0.0f));
    g.drawFittedText(message, c.getX() + 24, c.getY() + 46, 412, 36, juce::Justification::topLeft, 2);
}

void Dialog::resized()
{
    const auto c = card();
    if (textField != nullptr)
        textField->setBounds(c.getX() + 24, c.getY() + 98, 412, 34);
    // Either way the 32 px buttons end 20 px above the card's bottom: 144 + 32 = 176 of 196 with a
    // field, 112 + 32 = 144 of 164 without.
    const int y = c.getY() + (textField != nullptr ? 144 : 112);
    cancelButton.setBounds(c.getX() + 206, y, 110, 32);
    okButton.setBounds(c.getX() + 326, y, 110, 32);
}

// ---- the main view's dialogs -------------------------------------------------------------

void Content::openDialog(std::unique_ptr<Dialog> next)
{
    dialog = std::move(next);   // a previous one can only be hidden and closing
    dialog->setBounds(getLocalBounds());
    addAndMakeVisible(*dialog);
    dialog->toFront(false);
    if (auto* field = dialog->textField.get())
    {
        // The field can take the focus only once it is on screen, so this follows
        // addAndMakeVisible(). With all text selected, the first key typed replaces the
        // suggestion.
        field->grabKeyboardFocus();
        field->selectAll();
    }
}

void Content::askForPresetName(const juce::String& name, bool exportWithSamples)
{
    // Only a visible dialog blocks a new one; a hidden one waiting for its deletion does not.
    if (dialog != nullptr && dialog->isVisible())
        return;
    const auto initial = name.isEmpty() || name == "Init" ? juce::String("My Preset") : name;
    juce::Component::SafePointer<Content> safe(this);
    std::unique_ptr<Dialog> next;
    if (exportWithSamples)
        next = std::make_unique<Dialog>(
            *this, "EXPORT WITH SAMPLES", "Name of the package; next you choose the folder it is written to.", "NEXT",
            true, initial,
            [safe](const juce::String& text) {
                // accept() has already run closeDialog(), which queued the deletion of the old
                // dialog. Queuing this step behind it means the old one is gone when the step
                // runs, and the safe pointer covers an editor closed in between.
                juce::MessageManager::callAsync([safe, text] {
                    if (safe != nullptr)
                        safe->exportTo(text);
                });
            },
            [this] { closeDialog(); });
    else
        next = std::make_unique<Dialog>(
            *this, "SAVE PRESET", "Your own presets are stored in " + host.getUserPresetFolder().getFullPathName() + ".",
            "SAVE", true, initial,
            [safe](const juce::String& text) {
                juce::MessageManager::callAsync([safe, text] {
                    if (safe != nullptr)
                        safe->savePreset(text, false);
                });
            },
            [this] { closeDialog(); });
    openDialog(std::move(next));
}

void Content::showMessage(const juce::String& title, const juce::String& message, const juce::String& okText,
                          std::function<void()> then)
{
    // While another dialog is up the message is dropped, and its follow-up never runs.
    if (dialog != nullptr && dialog->isVisible())
        return;
    openDialog(std::make_unique<Dialog>(
        *this, title, message, okText, false, juce::String(),
        [then](const juce::String&) {
            // This runs inside the closing dialog's accept(), while that dialog is hidden but
            // still alive. A follow-up that opens another dialog must be posted, as savePreset()
            // does, or openDialog() would destroy the one still on the call stack.
            if (then)
                then();
        },
        [this] { closeDialog(); }));
}

void Content::closeDialog()
{
    if (dialog == nullptr)
        return;
    dialog->setVisible(false);
    juce::Component::SafePointer<Content> safe(this);
    // Kept for comparison only and never dereferenced. If a newer dialog has taken the slot before
    // the message arrives, the pointers differ and the newer one stays.
    const Dialog* closing = dialog.get();
    // destroyed only after the callback that closed it has returned
    juce::MessageManager::callAsync([safe, closing] {
        if (safe != nullptr && safe->dialog.get() == closing)
            safe->dialog.reset();
    });
}

void Content::savePreset(const juce::String& name, bool overwrite)
{
    const auto result = host.saveUserPreset(name, overwrite);
    // Trimmed for display only; the host receives the name as typed.
    const auto quoted = "\"" + name.trim() + "\"";
    juce::Component::SafePointer<Content> safe(this);
    // follow-up dialogs open after the closing one is gone
    auto post = [safe](std::function<void(Content&)> step) {
        juce::MessageManager::callAsync([safe, step] {
            if (safe != nullptr)
                step(*safe);
        });
    };
    switch (result)
    {
        case UiHost::SaveResult::saved:
            flash("Saved " + quoted + ".", false);
            refreshNow();
            break;
        case UiHost::SaveResult::exists:
            // The question is posted so the name dialog is gone first. The confirmed retry is
            // posted again, so the question is gone before a second savePreset(), now with
            // overwrite set, can report a failure.
            post([quoted, name, post](Content& c) {
                c.showMessage("REPLACE PRESET?", "A preset named " + quoted + " already exists.", "REPLACE",
                              [post, name] { post([name](Content& again) { again.savePreset(name, true); }); });
            });
            break;
        case UiHost::SaveResult::writeFailed:
            post([](Content& c) {
                c.showMessage("NOT SAVED",
                              "The preset could not be written to " + c.host.getUserPresetFolder().getFullPathName(),
                              "OK", nullptr);
            });
            break;
        case UiHost::SaveResult::invalidName:
            post([](Content& c) {
                c.showMessage("NAME NOT USABLE", "Please enter a name without slashes or other path characters.", "OK",
                              nullptr);
            });
            break;
        default: break;
    }
}

void Content::exportTo(const juce::String& name)
{
    ChooserRequest request { "Folder for the exported preset", host.getUserPresetFolder(), {},
                             juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories };
    juce::Component::SafePointer<Content> safe(this);
    choosers->open(request, [safe, name](const juce::StringArray& paths) {
        // The answer may come after the editor has closed, and an empty list or empty first path
        // ends the export silently. Only the first path is used.
        if (safe == nullptr || paths.isEmpty() || paths[0].isEmpty())
            return;
        juce::String error;
        // Success shows nothing here; a failure without a text is reported as "unknown reason".
        if (!safe->host.exportPresetWithSamples(juce::File(paths[0]), name, error))
            safe->flash("Export failed: " + (error.isEmpty() ? juce::String("unknown reason") : error), true);
    });
}
} // namespace mvx::ui
