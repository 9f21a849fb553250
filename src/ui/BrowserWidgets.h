#pragma once
// The sample browser's own widgets: the file list, the preview strip, the kind chips, the drop-down
// boxes and the search field. They draw what the panel writes into them and report the user's
// clicks, drags and keys through callbacks; none of them talks to the library.
#include "library/LibraryHost.h"
#include "ui/Widgets/Control.h"
#include "ui/Widgets/PlainButton.h"
#include "ui/Widgets/SegmentBar.h"
#include <functional>
#include <memory>

namespace mvx::ui
{
// "" for 0 or less, "2.50 s" below 10 s, "12.3 s" below a minute, else "1:05".
juce::String secondsText(float seconds);
void drawFolderIcon(juce::Graphics& g, juce::Point<float> centre, juce::Colour colour);
// the colour of an analysis::SampleKind; col::label for anything else
juce::Colour kindColour(int kind);

// The scrolling rows of folders and files, 22 px each, with a notice row when the list was cut short.
class BrowserList : public Control
{
public:
    static constexpr int rowHeight = 22;

    BrowserList(HelpTarget& help, const juce::String& title, const juce::String& tooltip);

    void setEmptyText(const juce::String& title, const juce::String& detail);
    void keepVisible(int row);

    int count() const noexcept { return list != nullptr ? (int) list->entries.size() : 0; }
    float contentHeight() const noexcept;
    float maxScroll() const noexcept;
    // the row under y, -1 outside the rows
    int rowAt(float y) const noexcept;
    bool inStarCell(float x) const noexcept;
    bool inScrollStrip(float x) const noexcept { return x >= (float) getWidth() - 9.0f; }

    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void mouseWheelMove(const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void focusGained(FocusChangeType) override;
    void focusLost(FocusChangeType) override;
    void paint(juce::Graphics&) override;

    std::function<void(int)> onSelect;
    std::function<void(int)> onStarClick;
    std::function<void(int)> onMenu;
    std::function<void(int)> onDragStart;
    std::function<void(int, bool)> onActivate;
    std::function<bool(const juce::KeyPress&)> onKey;
    std::shared_ptr<const LibraryHost::List> list;
    int selected = -1;
    int hoverRow = -1;
    int hoverStar = -1;
    float scroll = 0.0f;
    bool focused = false;
    bool dragStarted = false;
    bool scrollDragging = false;
    float lastDragY = 0.0f;
    int pressedRow = -1;
    juce::String emptyTitle, emptyDetail;

private:
    void setScroll(float s);
    void paintRow(juce::Graphics& g, int i, const LibraryHost::Entry& e, float s);
};

// The waveform of the file being previewed with its play position; a click asks to play from there.
class PreviewWave : public Control
{
public:
    PreviewWave(HelpTarget& help, const juce::String& title, const juce::String& tooltip);

    juce::Rectangle<float> waveArea() const noexcept;
    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

    std::function<void(float)> onSeek;
    LibraryHost::PreviewState state;
};

// Kind filter chips: a segment bar whose chips are as wide as their texts plus an equal share of the rest.
class FilterChips : public SegmentBar
{
public:
    using SegmentBar::SegmentBar;

    juce::Rectangle<float> chipArea(int index) const;
    // the chip under x (up to 1.5 px right of its edge), the last one right of all, -1 without chips
    int chipAt(float x) const;

    void mouseMove(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
};

// A box that shows a value and leaves the menu to its owner.
class MenuBox : public Control
{
public:
    MenuBox(HelpTarget& help, const juce::String& title, const juce::String& tooltip);

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

    std::function<void()> onClick;
    juce::String caption;
    juce::String text;
    bool folderIcon = false;
};

// A rounded search field with a magnifier and a clear button; the owner wires both.
class SearchBox : public Control
{
public:
    SearchBox(HelpTarget& help, const juce::String& title, const juce::String& tooltip);

    void resized() override;
    void paint(juce::Graphics&) override;

    juce::TextEditor editor;
    PlainButton clearButton;
};
} // namespace mvx::ui
