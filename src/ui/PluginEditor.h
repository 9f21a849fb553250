#pragma once
// The editor window: a frame of fixed units (1200 x 780, 1480 x 780 with the browser open) drawn
// at the scale the processor keeps. The main view shows the background and the preset box so far.
#include "processor/UiHost.h"
#include "ui/BrowserPanel.h"
#include "ui/FileChoosers.h"
#include "ui/Focus.h"
#include "ui/FxPanel.h"
#include "ui/HeaderBar.h"
#include "ui/KeyboardView.h"
#include "ui/ModPanel.h"
#include "ui/Widgets.h"
#include "ui/Widgets/SegmentBar.h"
#include "ui/SamplePanel.h"
#include "ui/SoundPanels.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace mvx
{
namespace ui
{
constexpr int kContentWidth = 1200;
constexpr int kBrowserWidth = 280;
constexpr int kFrameHeight = 780;

// Layout rectangles of the main view.
inline const juce::Rectangle<int> kUpper { 12, 62, 1176, 274 };
inline const juce::Rectangle<int> kUpperPage { 12, 96, 1176, 240 };
inline const juce::Rectangle<int> kLowerPage { 12, 378, 1176, 284 };
inline const juce::Rectangle<int> kKeys { 12, 670, 1176, 64 };
inline const juce::Rectangle<int> kStatusStrip { 0, 742, 1200, 38 };
inline const juce::Rectangle<int> kHintLine { 246, 346, 600, 24 };

enum UpperPage : int { upperSample = 0, upperMap = 1 };
enum LowerPage : int { lowerSound = 0, lowerMod = 1, lowerFx = 2 };

// The output meter's ballistics: one step per refresh tick (levels and hold marks in dB, the
// holds in ticks). Works on any meter with the output meter's fields; true when it needs a repaint.
template <class Meter>
bool stepOutputMeter(Meter& m, float peakLeft, float peakRight, float limiterReductionDb)
{
    bool changed = false;
    auto side = [&](float peak, float& level, float& hold, int& holdCount) {
        const float d = peak > 0.00001f ? 20.0f * std::log10(peak) : -100.0f;
        const float target = std::max(d, -70.0f);
        const float next = level < target ? target : std::max(level - 1.6f, target);
        if (std::abs(next - level) > 0.05f)
        {
            level = next;
            changed = true;
        }
        if (level >= hold)
        {
            changed = changed || hold != level;
            hold = level;
            holdCount = 45;
        }
        else
        {
            const bool falls = holdCount < 2;
            --holdCount;
            if (hold > -70.0f && falls)
            {
                hold = std::max(hold - 2.0f, -70.0f);
                changed = true;
            }
        }
    };
    side(peakLeft, m.levelLeft, m.peakLeft, m.peakHoldLeft);
    side(peakRight, m.levelRight, m.peakRight, m.peakHoldRight);

    const bool wasLit = m.limit > 0.0f;
    if (limiterReductionDb > 0.1f)
    {
        m.limit = limiterReductionDb;
        m.limitHold = 14;
    }
    else if (m.limitHold > 0)
    {
        m.limit = 0.1f;
        --m.limitHold;
    }
    else
        m.limit = 0.0f;
    return changed || wasLit != (m.limit > 0.0f);
}

// A gain-reduction meter's reading one tick on: rises at once, falls 0.6 dB a tick. Returns
// true when the reading moved enough to repaint.
template <class Meter>
bool stepReductionMeter(Meter& m, float targetDb)
{
    const float target = juce::jlimit(0.0f, 24.0f, targetDb);
    const float v = m.reductionDb;
    const float next = v < target ? target : std::max(v - 0.6f, target);
    if (std::abs(next - v) < 0.05f)
        return false;
    m.reductionDb = next;
    return true;
}

// What a drop at one point would do.
struct DropPlan
{
    bool ok = false;
    UiHost::LoadTarget target = UiHost::LoadTarget::replaceInstrument;
    int key = -1;
    juce::Rectangle<int> highlight;
    juce::String title;
    juce::String detail;
};

// Dims everything but the drop's target and shows the plan on a card; lets every click through.
class DropOverlay : public juce::Component
{
public:
    DropOverlay() { setInterceptsMouseClicks(false, false); }
    void paint(juce::Graphics& g) override;

    juce::Rectangle<int> highlight;
    juce::String title;
    juce::String detail;
    bool active = false;
    bool ok = true;
};

bool isAudioFile(const juce::String& path);
// Supported by the processor, an SF2 file with a preset number, or an existing folder.
bool isUsable(const UiHost& host, const juce::String& path);
// The path strings of an internal drag's description (an array of strings).
juce::StringArray pathsOf(const juce::var& description);

// The 1200 x 780 main view: header, upper and lower pages, keyboard and status strip. It polls
// the processor every 33 ms and pushes what changed into its children.
// A card over the whole main view that dims everything behind it: a title, up to two lines of
// message, an optional name field and one or two buttons ("OK" dialogs have no CANCEL).
class Dialog : public juce::Component
{
public:
    Dialog(HelpTarget& help, const juce::String& title, const juce::String& message, const juce::String& okText,
           bool withTextField, const juce::String& initialText, std::function<void(const juce::String&)> onAccept,
           std::function<void()> onClose);

    void accept();
    void cancel();
    juce::Rectangle<int> card() const;

    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::String title;
    juce::String message;
    std::function<void(const juce::String&)> onAccept;
    std::function<void()> onClose;
    PlainButton okButton;
    PlainButton cancelButton;
    std::unique_ptr<juce::TextEditor> textField;
};

class Content : public juce::Component,
                public HelpTarget,
                public juce::FileDragAndDropTarget,
                public juce::DragAndDropTarget,
                private juce::Timer
{
public:
    Content(juce::AudioProcessorValueTreeState& parameters, UiHost& host);
    ~Content() override;

    std::function<void()> onRefreshed;
    std::function<void()> onToggleBrowser;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool keyPressed(const juce::KeyPress& key) override;

    // hover help: outranks everything else in the status strip while not empty
    void showHelp(const juce::String& text) override;

    void refreshNow();
    juce::String getStatusText() const;
    bool isStatusError() const;
    juce::String getZoneInfo() const;
    juce::String getPageHint() const;

    int getUpperPage() const noexcept { return upperSwitch.selected; }
    int getLowerPage() const noexcept { return lowerSwitch.selected; }
    void selectUpperPage(int page);
    void selectLowerPage(int page);
    void stepZone(int direction);
    void stepSample(int direction);

    // the editor's own message in the status strip, shown for 15 s
    void flash(const juce::String& text, bool isError);
    void setBrowserLit(bool lit);

    // drops from the desktop and from the browser
    bool isInterestedInFileDrag(const juce::StringArray&) override { return true; }
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragMove(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    bool isInterestedInDragSource(const SourceDetails& details) override;
    void itemDragEnter(const SourceDetails& details) override;
    void itemDragMove(const SourceDetails& details) override;
    void itemDragExit(const SourceDetails& details) override;
    void itemDropped(const SourceDetails& details) override;

    DropPlan planDrop(const juce::StringArray& paths, juce::Point<int> point, bool alt) const;
    void previewDrop(const juce::StringArray& paths, juce::Point<int> point, bool alt);
    void performDrop(const juce::StringArray& paths, juce::Point<int> point, bool alt);
    // The SF2 preset menu's answer (0: dismissed) for the file and plan that menu was opened with.
    void sf2PresetChosen(int result, const juce::String& file, const DropPlan& plan);

    // Shows every popup menu of the main view; tests put a recorder in its place. By default the
    // menu shows asynchronously, and only when the desktop has a display.
    using MenuPresenter = std::function<void(juce::PopupMenu, juce::PopupMenu::Options, std::function<void(int)>)>;
    MenuPresenter presentMenu;

    // menus and choosers
    juce::PopupMenu::Options menuOptions(juce::Component* target = nullptr) const;
    juce::PopupMenu buildMainMenu() const;
    juce::PopupMenu buildPresetMenu();
    void showMainMenu();
    void showPresetMenu();
    void mainMenuChosen(int result);
    void presetMenuChosen(int result);
    void browseFiles(UiHost::LoadTarget target);
    void chooseLocateFolder();
    void setFileChoosers(std::unique_ptr<FileChoosers> service) { choosers = std::move(service); }
    // shows a folder in the file manager; tests put a recorder in its place
    std::function<bool(const juce::File&)> reveal;

    // dialogs, saving and export
    void askForPresetName(const juce::String& name, bool exportWithSamples);
    void savePreset(const juce::String& name, bool overwrite);
    void showMessage(const juce::String& title, const juce::String& message, const juce::String& okText,
                     std::function<void()> then);
    void closeDialog();
    void exportTo(const juce::String& name);
    Dialog* getDialog() noexcept { return dialog.get(); }

    HeaderBar header;
    SegmentBar upperSwitch, lowerSwitch;
    // the nine buttons of the upper area and the status strip
    PlainButton prevZoneButton, nextZoneButton, zoomOutButton, zoomInButton, zoomAllButton, locateButton;
    PlainButton prevSampleButton, nextSampleButton, randomSampleButton;

    KeyboardView& getKeyboard() noexcept { return keyboard; }
    MapPage& getMapPage() noexcept { return mapPage; }
    SamplePage& getSamplePage() noexcept { return samplePage; }
    SoundPage& getSoundPage() noexcept { return soundPage; }
    ModPage& getModPage() noexcept { return modPage; }
    FxPage& getFxPage() noexcept { return fxPage; }
    WaveformView& getWaveform() noexcept { return samplePage.wave; }
    DropOverlay& getOverlay() noexcept { return overlay; }
    const juce::String& getFlashText() const noexcept { return flashText; }
    bool isFlashError() const noexcept { return flashIsError; }

    const juce::String& getIdleText() const noexcept { return idleText; }
    const ModelPtr& getModel() const noexcept { return model; }

private:
    void timerCallback() override { refreshNow(); }
    void refreshModel();
    void refreshStatus();
    void undoOrRedo(bool redo);
    void clearDropPreview();
    void revealPresetFolder();
    void openDialog(std::unique_ptr<Dialog> next);
    juce::Component* menuButtonTarget() { return &header.menuButton; }
    juce::Component* presetBoxTarget() { return &header.presetBox; }
    void refreshHeader(const EngineStatus& es, const FxStatus& fx);
    void refreshPages(const FxStatus& fx);
    void refreshPlayheads(const EngineStatus& es);
    juce::StringArray usablePaths(const juce::StringArray& paths) const;
    void showSf2Menu(const juce::String& path, const juce::StringArray& names, const DropPlan& plan, juce::Point<int> at);
    bool hasLibrary() const noexcept { return libraryPresent; }
    int infoLineX() const noexcept { return libraryPresent ? 294 : 200; }
    float parameterValue(const char* id) const;

    juce::AudioProcessorValueTreeState& parameters;
    UiHost& host;
    std::unique_ptr<FileChoosers> choosers;
    bool libraryPresent = false;
    SamplePage samplePage;
    MapPage mapPage;
    SoundPage soundPage;
    ModPage modPage;
    FxPage fxPage;
    KeyboardView keyboard;

    ModelPtr model;
    int32_t lastVersion = -1;
    int64_t lastSelected = -1;
    int64_t lastStepZone = -1;
    int32_t lastStepVersion = -1;
    bool sampleButtonsEnabled = false;
    juce::String helpText;
    juce::String lastStatus;
    juce::String idleText;
    juce::String loadText;
    bool lastStatusIsError = false;
    bool busy = false;
    float progress = 0.0f;
    int32_t missingCount = -1;
    int32_t messageSerial = 0;
    juce::String messageText;
    juce::String flashText;
    bool messageIsError = false;
    bool flashIsError = false;
    uint32_t messageTime = 0;
    uint32_t flashTime = 0;
    DropOverlay overlay;
    std::unique_ptr<Dialog> dialog;
    juce::String pendingSf2File;
    DropPlan pendingSf2Plan;

    JUCE_DECLARE_NON_COPYABLE(Content)
};

// The main view and, when the processor has a library, the browser's place to its left. It
// follows the library's open state, which outlives the editor.
class Frame : public juce::Component, public juce::DragAndDropContainer
{
public:
    Frame(juce::AudioProcessorValueTreeState& parameters, UiHost& host);
    ~Frame() override;

    std::function<void()> onBrowserToggled;
    std::function<void()> onTick;

    bool hasBrowser() const noexcept { return browser != nullptr; }
    bool isBrowserOpen() const noexcept { return browserOpen; }
    void setBrowserOpen(bool open);
    int frameWidth() const noexcept { return browser != nullptr && browserOpen ? kContentWidth + kBrowserWidth : kContentWidth; }

    Content& getContent() noexcept { return content; }
    BrowserPanel* getBrowser() noexcept { return browser.get(); }
    juce::TooltipWindow& getTooltipWindow() noexcept { return tooltips; }

    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;
    // the focus: see FocusKeeper
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override { return focus.makeTraverser(); }
    void parentHierarchyChanged() override { focus.claimFromWindow(); }
    void dragOperationStarted(const juce::DragAndDropTarget::SourceDetails& details) override
    {
        focus.dragStarted(details.sourceComponent.get());
    }
    void dragOperationEnded(const juce::DragAndDropTarget::SourceDetails&) override { focus.dragEnded(); }

private:
    void tick();

    UiHost& host;
    Content content;
    std::unique_ptr<BrowserPanel> browser;
    juce::TooltipWindow tooltips { this, 900 };
    bool browserOpen = false;
    FocusKeeper focus { *this, content };

    JUCE_DECLARE_NON_COPYABLE(Frame)
};
} // namespace ui

class Editor : public juce::AudioProcessorEditor
{
public:
    Editor(juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters, UiHost& host);
    ~Editor() override;

    // Clamps to 0.75..1.5 (not finite: 1.0) and sizes the window; once built also stores it in the processor.
    void setScale(float scale);
    float getScale() const noexcept { return scale; }
    ui::Frame& getFrame() noexcept { return frame; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    // Tells the processor the editor has gone, after everything else of the editor.
    struct Closer
    {
        UiHost& host;
        ~Closer() { host.editorClosing(); }
    };

    void pollScale();

    UiHost& host;
    Closer closer;
    ui::Look look;
    ui::Frame frame;
    float scale = 1.0f;
    bool constructed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(Editor)
};
} // namespace mvx
