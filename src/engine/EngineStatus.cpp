// The status block: written by the audio thread, read by any thread through a sequence counter.
#include "engine/EngineImpl.h"
#include <algorithm>
#include <cmath>

namespace mvx
{
// ---- status ---------------------------------------------------------------------------------

void Engine::Impl::publishStatus(float peakL, float peakR) noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    // Only this thread advances the counter, so a relaxed load sees its latest value. It rests on
    // an even number between publications.
    const uint32_t s = statusSequence.load(relaxed);
    statusSequence.store(s + 1, relaxed);
    // Pairs with the acquire fence in readStatus: a reader that picks up any value stored below
    // also sees the odd counter, or a later one, on its second look and drops its copy.
    std::atomic_thread_fence(std::memory_order_release);
    int count = 0, entries = 0;
    uint64_t low = 0, high = 0;
    for (auto& v : voiceSlots)
    {
        if (!v.active)
            continue;
        // Note 60 sets bit 60 of low, note 72 sets bit 8 of high. Two voices on one note share a
        // bit but both add to count.
        const int k = v.note & 0x7F;
        if (k < 64)
            low |= 1ull << k;
        else
            high |= 1ull << (k - 64);
        ++count;
        // Voices past the sixteenth still reach count and the note masks; they just get no entry.
        if (entries < 16)
        {
            const auto& map = v.map;
            double p = v.warpMode != 0 ? v.readHead : v.position;
            // A warped voice's read head can lie past the loop's end, so it is folded back into
            // the loop here.
            if (v.warpMode != 0 && map.looping && p >= map.loopStart)
            {
                if (map.loopMode == 1)
                    p = map.loopStart + std::fmod(p - map.loopStart, (double) map.loopLength);
                else
                {
                    // Back and forth without repeating the end frames: a loopLength of 5 gives a
                    // period of 8, so offset 6 lands on loopStart + 2. A length of 1 gives period
                    // 0, which fmod would turn into NaN.
                    const double period = 2.0 * (map.loopLength - 1);
                    if (period <= 0.0)
                        p = map.loopStart;
                    else
                    {
                        const double m = std::fmod(p - map.loopStart, period);
                        p = m <= map.loopLength - 1 ? map.loopStart + m : map.loopStart + period - m;
                    }
                }
            }
            // A length of 0 or 1 gives 0 here, so the clamp's upper bound never falls below its
            // lower one.
            const double lastIndex = (map.length < 2 ? 1 : map.length) - 1;
            p = std::clamp(p, 0.0, lastIndex);
            const double frame = map.reverse ? map.end - 1 - p : map.start + p;
            stZoneIds[entries].store(v.zoneId, relaxed);
            stPositions[entries].store((float) frame, relaxed);
            stLevels[entries].store(v.level, relaxed);
            ++entries;
        }
    }
    for (int i = entries; i < 16; ++i)
    {
        stZoneIds[i].store(0, relaxed);
        stPositions[i].store(0.0f, relaxed);
        stLevels[i].store(0.0f, relaxed);
    }
    stActiveVoices.store(count, relaxed);
    stNumEntries.store(entries, relaxed);
    stNotesLow.store(low, relaxed);
    stNotesHigh.store(high, relaxed);
    stPeakLeft.store(peakL, relaxed);
    stPeakRight.store(peakR, relaxed);
    // The even value goes out with release order, so a reader that acquires it sees every field
    // stored above.
    statusSequence.store(s + 2, std::memory_order_release);
}

// Takes no lock and never holds up the writer: it copies the fields between two looks at the
// counter and keeps the copy only if both match.
EngineStatus Engine::Impl::readStatus() const noexcept
{
    constexpr auto relaxed = std::memory_order_relaxed;
    EngineStatus out;
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        const uint32_t s1 = statusSequence.load(std::memory_order_acquire);
        // An odd counter means a publication is under way; the retry uses up one of the 200
        // attempts.
        if (s1 & 1u)
            continue;
        EngineStatus copy;
        copy.activeVoices = stActiveVoices.load(relaxed);
        const int n = std::min(stNumEntries.load(relaxed), 16);
        copy.numEntries = n < 1 ? 0 : n;
        for (int i = 0; i < copy.numEntries; ++i)
            copy.voices[i] = { stZoneIds[i].load(relaxed), stPositions[i].load(relaxed), stLevels[i].load(relaxed) };
        copy.notesLow = stNotesLow.load(relaxed);
        copy.notesHigh = stNotesHigh.load(relaxed);
        copy.peakLeft = stPeakLeft.load(relaxed);
        copy.peakRight = stPeakRight.load(relaxed);
        // Keeps the field loads above from moving past the second look at the counter.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (statusSequence.load(relaxed) == s1)
            return copy;
    }
    // No consistent copy within the bound (the writer was pre-empted mid-publication): an
    // empty status rather than a mix of two publications.
    return out;
}
} // namespace mvx
