// Moving the voices to a new instrument list, and the lists kept for voices still playing.
#include "engine/EngineImpl.h"
#include "engine/Interpolation.h"
#include <algorithm>
#include <cmath>

namespace mvx
{
// ---- instrument hand-over ----------------------------------------------------------------

void Engine::Impl::cutVoicesOf(const Instrument* list) noexcept
{
    for (auto& v : voiceSlots)
        if (v.active && v.instrument == list)
            endVoice(v);
}

// Voices are matched to the new list by zone id. One whose zone still uses the same sample buffer
// plays on at the same frame; the others fade out on the old list, which therefore stays in
// retained while they sound.
void Engine::Impl::takeInstrument(const Instrument* next) noexcept
{
    if (next == nullptr || next == instrument)
        return;
    if (instrument == nullptr)
    {
        // startNote starts nothing without an instrument, so there is no voice to move and no old
        // list to keep.
        instrument = next;
        return;
    }
    const Instrument* old = instrument;
    const int numZones = std::min((int) next->zones.size(), kMaxZones);
    for (auto& v : voiceSlots)
    {
        if (!v.active || v.instrument != old)
            continue;
        const Zone* zone = nullptr;
        for (int i = 0; i < numZones && zone == nullptr; ++i)
            if (next->zones[(size_t) i].id == v.zoneId)
                zone = &next->zones[(size_t) i];
        bool movable = zone != nullptr && !v.fading && zone->data.get() == v.buffer;
        if (movable)
        {
            const SampleBuffer& b = *zone->data;
            movable = b.numFrames >= 1 && !b.left.empty() && std::min(zone->end, b.numFrames) > std::max(zone->start, 0);
        }
        if (!movable)
        {
            killFade(v, chokeLength());
            continue;
        }
        // bindZone overwrites v.map, so positions are first turned into sample frames with a copy
        // of the old map. Forward with start 100, position 50 is frame 150; in reverse with end
        // 1000, position 10 is frame 989.
        const dsp::PlayMap before = v.map;
        const bool warp = v.warpMode != 0;
        // sample frames of the voice's positions; a stretch position first folded into the loop
        auto frameOf = [&before, warp](double x) {
            if (warp)
                x = dsp::foldIntoLoop(before, x);
            return before.reverse ? before.end - 1 - x : before.start + x;
        };
        const double frame = frameOf(warp ? v.readHead : v.position);
        double grainFrames[6] {};
        if (warp)
            for (int k = 0; k < 6; ++k)
                grainFrames[k] = frameOf(v.grains[k].pos);
        if (!bindZone(v, *zone))
        {
            // A failed bind changes nothing in the voice, so it can fade on its old zone and still
            // counts as a user of the old list.
            killFade(v, chokeLength());
            continue;
        }
        v.instrument = next;
        const dsp::PlayMap& after = v.map;
        if (after == before)
            continue;
        // With a loop from 100 to 150, position 170 wraps to 120 in loop mode 1 and stops at 149
        // in the other mode.
        auto loopRule = [&after](double x) {
            if (after.looping && x >= after.loopEnd)
                x = after.loopMode == 1 ? after.loopStart + std::fmod(x - after.loopStart, (double) after.loopLength)
                                        : (double) (after.loopEnd - 1);
            return x;
        };
        if (warp)
        {
            auto place = [&after, &loopRule](double f) {
                return std::max(0.0, loopRule(after.reverse ? after.end - 1 - f : f - after.start));
            };
            const double x = place(frame);
            // Grain limits and the spectral centre shift by the same distance as the read head, so
            // their spacing to it is kept.
            const double d = x - v.readHead;
            v.readHead = x;
            for (int k = 0; k < 6; ++k)
            {
                auto& g = v.grains[k];
                if (!g.active)
                    continue;
                g.pos = place(grainFrames[k]);
                if (g.limit < 1e299)
                    g.limit += d;
            }
            dsp::primeScanner(v, x);
            if (v.spectralSlot >= 0 && v.spectralSlot < 16)
                spectral[v.spectralSlot].lastCentre += d;
            continue;
        }
        double x = after.reverse ? after.end - 1 - frame : frame - after.start;
        x = loopRule(std::max(0.0, x));
        v.position = x;
        v.readHead = x;
        // A backward voice that now lies before the loop start has no turning point ahead of it,
        // so it is sent forward.
        if (after.loopMode == 2 && v.direction < 0 && x < after.loopStart)
            v.direction = 1;
        v.turning = false;
        if (after.looping)
            v.inLoop = x >= after.loopStart;
        else
        {
            v.inLoop = false;
            if (x >= after.length)
                killFade(v, chokeLength());
        }
    }

    // When all 64 entries are taken the old list cannot be tracked, so its remaining voices end at
    // once, without a fade.
    if (numRetained < 64)
        retained[numRetained++] = old;
    else
        cutVoicesOf(old);

    for (;;)
    {
        int sounding = 0, oldest = -1;
        for (int i = 0; i < numRetained; ++i)
        {
            bool used = false;
            for (auto& v : voiceSlots)
                used |= v.active && v.instrument == retained[i];
            if (used)
            {
                ++sounding;
                if (oldest < 0)
                    oldest = i;
            }
        }
        // At most 8 retired lists may keep sounding. Each further pass ends the voices of the
        // oldest one, so the loop finishes.
        if (sounding <= 8)
            break;
        cutVoicesOf(retained[oldest]);
    }
    instrument = next;
}

// Gives out one list per call, or null when each retained list still has an active voice, fading
// ones included. Closing the gap keeps the entries in order of age, which takeInstrument relies on
// to find the oldest.
const Instrument* Engine::Impl::popUnplayedRetained() noexcept
{
    for (int i = 0; i < numRetained; ++i)
    {
        bool used = false;
        for (auto& v : voiceSlots)
            used |= v.active && v.instrument == retained[i];
        if (used)
            continue;
        const Instrument* list = retained[i];
        for (int j = i + 1; j < numRetained; ++j)
            retained[j - 1] = retained[j];
        retained[--numRetained] = nullptr;
        return list;
    }
    return nullptr;
}
} // namespace mvx
