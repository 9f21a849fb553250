#pragma once
// The effects page: the master rack in signal order on seven cards, the controls of switched-off modules
// dimmed, the delay's free time and tempo division swapped by its sync switch, and a small signal-chain
// diagram of the stages in use.
#include "ui/Widgets/Page.h"
#include <vector>

namespace mvx::ui
{
class Knob;
class ReductionMeter;

class FxPage : public Page
{
public:
    struct Module
    {
        const char* enable;              // the module's on/off parameter
        std::vector<const char*> ids;    // the controls it dims
    };

    FxPage(juce::AudioProcessorValueTreeState& state, HelpTarget& help);

    // Acts only when the state mask (modules on, delay sync, width away from 1) changed.
    void refresh() override;
    void paint(juce::Graphics&) override;

    // Bits 0-6: the modules on; bit 7: "dlySync" on; bit 8: "width" further than 0.005 from 1.
    int stateMask() const;

    std::vector<Module> modules;
    ReductionMeter* compressorMeter = nullptr;
    ReductionMeter* limiterMeter = nullptr;
    Knob* delayTimeKnob = nullptr;
    Knob* delayDivKnob = nullptr;
    juce::Rectangle<int> chainArea;
    int dimMask = -1;   // -1: the first refresh always applies
};
} // namespace mvx::ui
