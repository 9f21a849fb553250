// The load job for dropped files and applying its result.
#include "processor/PluginProcessor.h"

namespace mvx
{
void Processor::runLoad(const LoadRequest&) {}
void Processor::applyLoad(LoadOutcome&) {}
} // namespace mvx
