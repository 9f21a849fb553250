#pragma once
// The graphic editors of the sound page: the filter's response curve, the envelope with its handles and
// an LFO's two-cycle preview with its shape menu. Each re-reads its parameters in refresh and repaints
// only when they changed; drags go through a MultiEdit, so one drag is one undo step.
#include "ui/MultiEdit.h"
#include "ui/Widgets/Page.h"
#include "ui/Widgets/ParamControl.h"

namespace mvx::ui
{
class FilterCurve : public Control
{
public:
    FilterCurve(juce::AudioProcessorValueTreeState& state, UiHost& host, HelpTarget& help);

    // Magnitude (linear) of filter type (the engine's numbering) at frequency f for cutoff fc (clamped
    // to 20..20000) and resonance r (clamped to 0..1), as the voice filter responds; 1 for an unknown
    // type. Drive does not enter.
    static double magnitude(int type, double fc, double r, double f);
    // The drawn level in dB: 20 log10 of the magnitude, not below -80.
    static double levelDb(int type, double fc, double r, double f);

    float param(const char* id) const { return paramValue(state, id); }
    void refresh();

    // Plot geometry in view coordinates.
    float plotWidth() const { return std::max((float) getWidth() - 12.0f, 0.0f); }
    float plotHeight() const { return std::max((float) getHeight() - 16.0f, 0.0f); }
    float xOf(double f) const;
    float yOf(double db) const;

    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void mouseDoubleClick(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

    juce::AudioProcessorValueTreeState& state;
    MultiEdit edit;
    float filterType = 0.0f, cutoff = 0.0f, resonance = 0.0f, drive = 0.0f;   // as refresh last read them
    juce::Point<float> lastMouse;
    float dragCutoff = 0.0f, dragResonance = 0.0f;
};

class EnvelopeView : public Control
{
public:
    enum class Point : int32_t { none = 0, attack = 1, hold = 2, decay = 3, release = 4 };

    EnvelopeView(juce::AudioProcessorValueTreeState& state, UiHost& host, HelpTarget& help);

    // Re-reads the shown envelope; repaints when a value changed, or always with force.
    void refresh(bool force);
    juce::Point<float> pointPos(Point point) const;
    // The end of the sustain segment, where the note is released.
    float noteOffX() const;
    // The nearest handle closer than 12 px, the earlier one on a tie; none otherwise.
    Point hitTest(juce::Point<float> at) const;

    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void mouseDrag(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

    juce::AudioProcessorValueTreeState& state;
    MultiEdit edit;
    int envelope = 0;   // 0 amp, 1 filter, 2 mod; set through the page's showEnvelope
    Point hover = Point::none;
    Point dragging = Point::none;
    float attack = 0.0f, hold = 0.0f, decay = 0.0f, sustain = 0.0f, release = 0.0f;   // ms; sustain 0..1

private:
    juce::String id(const char* suffix) const;
    float plotLength() const { return std::max((float) getWidth() - 16.0f, 0.0f); }
    float plotHeight() const { return std::max((float) getHeight() - 20.0f, 0.0f); }
    float sustainShare() const { return envelope == 0 ? 0.12f : 0.18f; }
};

class LfoView : public ParamControl
{
public:
    LfoView(juce::AudioProcessorValueTreeState& state, HelpTarget& help, int lfoNumber);

    void refresh();
    // The shape menu as it is shown, and what picking item result does (below 1: nothing).
    juce::PopupMenu shapeMenu();
    void shapeChosen(int result);
    // The preview's value at point i of n + 1 points for shape k (before the fade), with the random
    // shapes drawn from a generator seeded by the LFO number, as on every paint.
    std::vector<float> previewValues(int shape, int n) const;

    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;

    juce::AudioProcessorValueTreeState& state;
    int lfoNumber;
    float fade = -1.0f;
    float rateKey = -1.0f;   // the rate in Hz, or -1 - the division index while synced

private:
    juce::String id(const char* suffix) const;
};
} // namespace mvx::ui
