#pragma once
// The sound page: voice, filter, warp, envelope, LFO and vintage parameters on seven cards, with the
// filter curve, the envelope view and the two LFO previews. Controls that do not apply are dimmed, the
// LFO rate knobs swap with their tempo divisions, and the vintage buttons set three parameters in one step.
#include "processor/UiHost.h"
#include "ui/Widgets/Page.h"
#include <array>
#include <vector>

namespace mvx::ui
{
class EnvelopeView;
class FilterCurve;
class LfoView;
class PlainButton;
class SegmentBar;

class SoundPage : public Page
{
public:
    SoundPage(juce::AudioProcessorValueTreeState& state, UiHost& host, HelpTarget& help);
    ~SoundPage() override;

    // Every tick, shown or not: the views re-read their values, the vintage buttons their lit state;
    // visibility and dimming change only with the relevance mask.
    void refresh() override;
    // 0 amp, 1 filter, 2 mod (clamped): the selector, the knob row and the view follow.
    void showEnvelope(int type);
    // vintOn, vintRate and vintBits as one undo step; none when nothing changes.
    void applyVintage(float rate, float bits);

    // Bit 0/1: lfo1Sync/lfo2Sync on; 2: warp not off; 3: vintOn; 4: filter type not off.
    int relevanceMask() const;

    UiHost& host;
    FilterCurve* filterCurve = nullptr;
    EnvelopeView* envelopeView = nullptr;
    std::array<LfoView*, 2> lfoViews {};
    SegmentBar* envelopeSelector = nullptr;
    PlainButton* vintage12Button = nullptr;
    PlainButton* vintage8Button = nullptr;
    std::vector<juce::Component*> ampEnvKnobs, filterEnvKnobs, modEnvKnobs;
    std::array<Knob*, 2> lfoRateKnobs {}, lfoDivKnobs {};
    int dimMask = -1;   // -1: the first refresh always applies
};
} // namespace mvx::ui
