// Export with samples: a folder holding the preset and copies of every sample it uses.
#include "processor/PluginProcessor.h"

namespace mvx
{
bool Processor::exportPresetWithSamples(const juce::File&, const juce::String&, juce::String& error)
{
    error = "Export is not available in this version.";
    return false;
}

void Processor::runExport(const LoadRequest&) {}
} // namespace mvx
