#pragma once
// The modulation page: the eight slots of the modulation matrix, each a source, a target and an amount.
#include "ui/Widgets/Page.h"
#include <array>

namespace mvx::ui
{
class AmountBar;
class Choice;

class ModPage : public Page
{
public:
    struct Slot
    {
        juce::Rectangle<int> area;   // the slot's row, page coordinates
        Choice* source = nullptr;
        Choice* target = nullptr;
        AmountBar* amount = nullptr;
    };

    ModPage(juce::AudioProcessorValueTreeState& state, HelpTarget& help);

    // Dims amounts that route nothing; repaints only when the set of busy slots changes.
    void refresh() override;
    void paint(juce::Graphics&) override;

    // Source and target both set; busy: routed with an amount beyond 0.0001.
    bool isRouted(int slot) const;
    bool isBusy(int slot) const;

    std::array<Slot, 8> slots;
    int activeMask = -1;   // -1: the first refresh always repaints
};
} // namespace mvx::ui
