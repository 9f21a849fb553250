// The hot swap of one zone's sample: the coalesced request, the swap job and applying its result.
#include "processor/PluginProcessor.h"
#include <algorithm>

namespace mvx
{
void Processor::requestSwap(uint32_t zone, const juce::String& path)
{
    if (path.isEmpty())
        return;
    const auto model = getModel();
    if (model == nullptr)
        return;
    if (model->mode == (int32_t) PlayMode::slice)
    {
        if (model->zones.empty())
            return;
        zone = model->zones.front().zone.id;
    }
    else if (std::none_of(model->zones.begin(), model->zones.end(), [zone](const ZoneModel& z) { return z.zone.id == zone; }))
        return;

    jobTicket.fetch_add(1);
    std::lock_guard<std::mutex> lock(jobRequestLock);
    const int32_t serial = swapSerial.fetch_add(1) + 1;
    LoadRequest request;
    request.kind = (int32_t) JobKind::swap;
    request.zone = zone;
    request.path = path;
    request.ticket = serial;
    pendingSwap = std::move(request);   // taken by the swap job once it exists
    lastSwapZone = zone;
    lastSwapPath = path;
}

void Processor::applySwap(LoadOutcome&) {}
} // namespace mvx
