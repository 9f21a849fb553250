#pragma once
// The sample of the shown zone: ruler with the time grid and marker flags, one lane per channel,
// the played range, fades, loop with its crossfade, slices, playheads and an overview bar; and
// the marker editing (drags are one compound edit each, slices are moved, added and deleted).
#include "processor/UiHost.h"
#include "ui/Widgets.h"
#include <vector>

namespace mvx::ui
{
class WaveformView : public Control
{
public:
    enum Marker : int { none = 0, start = 1, end = 2, fadeIn = 3, fadeOut = 4, loopStart = 5, loopEnd = 6, crossfade = 7, slice = 8 };
    struct Hit
    {
        Marker marker = none;
        int index = -1;
        bool operator==(const Hit& o) const { return marker == o.marker && index == o.index; }
        bool operator!=(const Hit& o) const { return !(*this == o); }
    };

    WaveformView(UiHost& host, HelpTarget& help);
    ~WaveformView() override;

    void setModel(ModelPtr model, uint32_t zoneId);
    void setPlayheads(std::vector<float> positions, std::vector<float> levels);
    void setActiveSlices(std::vector<int> indices);
    void setLoadState(bool busy, const juce::String& text);

    void zoomBy(double factor, double anchorFrame);
    void showWholeSample();
    void rebuild();
    juce::Rectangle<float> flagRect(Marker marker, int index) const;

    float frameToX(double frame) const;
    double xToFrame(float x) const;
    juce::Rectangle<float> plot() const;

    Hit findHit(juce::Point<float> p) const;
    int snapFrame(int frame, bool free) const;
    static juce::String markerHelp(Marker marker);
    void ensureCompound();

    bool samplePresent() const;
    int frames() const;

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void mouseMagnify(const juce::MouseEvent& e, float scale) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    juce::String getTooltip() override;

    UiHost& host;
    ModelPtr model;
    const SampleSlot* slot = nullptr;
    Zone zone;
    std::vector<int> slices;
    std::vector<uint32_t> sameSampleZones;
    double viewStart = 0.0, viewEnd = 1.0;
    bool snap = true;
    std::vector<juce::Path> fillPaths, linePaths;
    bool showDots = false;
    Hit drag;
    bool compoundOpen = false;
    bool panning = false;
    double panStartView = 0.0;
    float panDownX = 0.0f;
    Hit hover;
    std::vector<float> playheadX, playheadLevel;
    std::vector<int> sliceStarts;
    std::vector<int> activeSlices;
    juce::String loadText;
    bool loading = false;

private:
    void clampView(double start, double end);
    bool sliceMode() const;
    bool loopOn() const;
    void dragZoneMarker(const juce::MouseEvent& e);
    void dragSlice(const juce::MouseEvent& e);
    void sendSlices(std::vector<int> list);
    int frameUnder(const juce::MouseEvent& e) const;
    float laneHeight() const;
    float laneCentre(int lane) const;
    void paintEmpty(juce::Graphics& g);
    void paintGrid(juce::Graphics& g);
    // The width of slice flag i's label "i + 1", and the label laid out in its flag at (0, 0): they
    // depend on nothing else, so each is made once (hundreds of slices repaint on every frame).
    float sliceLabelWidth(int index) const;
    const juce::GlyphArrangement& sliceLabel(int index) const;

    // fillPaths cut into pieces a few dozen pixels wide, which paint fills on a whole-pixel scale
    std::vector<juce::Path> fillPieces;
    mutable std::vector<float> sliceLabelWidths;
    mutable std::vector<juce::GlyphArrangement> sliceLabels;
};
} // namespace mvx::ui
