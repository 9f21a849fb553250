// The processor services the editor reaches through UiHost: undo and A/B, model edits and loading.
// Here they keep their least behaviour: the reads and the swap request are real; commands that need
// the background jobs or the undo history do nothing yet.
#include "import/AudioReader.h"
#include "processor/PluginProcessor.h"
#include <algorithm>

namespace mvx
{
// ---- presets (the list and the preset commands are in ProcessorPresets.cpp) ---------------

// ---- the model -----------------------------------------------------------------------------

void Processor::selectZone(uint32_t zone)
{
    const auto model = getModel();
    if (model == nullptr)
        return;
    for (auto& z : model->zones)
        if (z.zone.id == zone)
        {
            selectedZone.store(zone);
            return;
        }
}

void Processor::setMode(PlayMode) {}
void Processor::setSliceBaseKey(int) {}
void Processor::setZone(const Zone&) {}
uint32_t Processor::addZone(uint32_t, int, int, int) { return 0; }
uint32_t Processor::duplicateZone(uint32_t) { return 0; }
void Processor::removeZone(uint32_t) {}
void Processor::setSlices(uint32_t, const std::vector<int>&) {}
void Processor::setSampleBpm(uint32_t, double) {}
void Processor::setNormalise(uint32_t, bool) {}
void Processor::detectRoot(uint32_t) {}
void Processor::findLoop(uint32_t) {}
void Processor::autoTrim(uint32_t) {}
void Processor::autoSlice(uint32_t, float) {}
void Processor::gridSlice(uint32_t, int) {}
void Processor::autoMapAll() {}

} // namespace mvx
