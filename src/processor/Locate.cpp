// Locating missing samples: the request, the search job and applying what it found.
#include "processor/PluginProcessor.h"
#include <algorithm>

namespace mvx
{
int Processor::getNumMissingSamples() const
{
    const auto model = getModel();
    if (model == nullptr)
        return 0;
    return (int) std::count_if(model->samples.begin(), model->samples.end(),
                               [](const SampleSlot& s) { return s.data == nullptr; });
}

void Processor::locateMissing(const juce::File&) {}

void Processor::runLocate(const LoadRequest&) {}
void Processor::applyLocated(LoadOutcome&) {}
} // namespace mvx
