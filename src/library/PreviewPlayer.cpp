/*
 * Mixes one preview sound at a time into the host's output buffers and passes its data between
 * threads without freeing memory while rendering. A new preview waits in an atomic slot; render()
 * fades the sounding one out, takes the waiting one in a later call, and resamples it with its
 * gain and fades. Finished previews go into a ring, or a small overflow array when that is full,
 * and collect() deletes them. It has to be called regularly, because render() takes no new preview
 * while both are full.
 */
#include "library/PreviewPlayer.h"
#include <algorithm>
#include <cmath>

namespace mvx::library
{
// Rendering must have ended by now: the sounding preview and the overflow array are plain members,
// read here without synchronisation.
PreviewPlayer::~PreviewPlayer()
{
    collect();
    destroy(pending.exchange(nullptr));
    destroy(current);
    current = nullptr;
    for (int i = 0; i < overflowCount; ++i)
        destroy(overflow[i]);
    overflowCount = 0;
}

void PreviewPlayer::destroy(PreviewData* item)
{
    if (item == nullptr)
        return;
    delete item;
    liveCount.fetch_sub(1, std::memory_order_relaxed);
}

// The smaller of the two lengths counts: 1000 frames declared over 900 stored values give 900, and
// a negative frame count gives 0.
int PreviewPlayer::playableFrames(const SampleBuffer& audio) noexcept
{
    return (int) std::clamp<int64_t>((int64_t) audio.left.size(), 0, std::max<int64_t>(audio.numFrames, 0));
}

void PreviewPlayer::release(PreviewData* item, bool onMessageThread)
{
    if (item == nullptr)
        return;
    if (onMessageThread)
    {
        destroy(item);
        return;
    }
    // Off the message thread the item is only parked; the next collect() deletes it.
    const std::lock_guard<std::mutex> lock(reclaimMutex);
    reclaimed.push_back(item);
}

void PreviewPlayer::start(std::unique_ptr<PreviewData> data, bool onMessageThread)
{
    if (data != nullptr && data->audio != nullptr && data->audio->numFrames > 0)
    {
        // Counted before the exchange, since from then on another thread can own the item and its
        // deletion must not be counted first.
        liveCount.fetch_add(1, std::memory_order_relaxed);
        // a pending one never taken is ours again; the sounding one fades out on its own
        release(pending.exchange(data.release()), onMessageThread);
        return;
    }
    // Without playable data this is a stop. The waiting preview is withdrawn before the stop is
    // raised, or render() could use up the stop and then still start it.
    release(pending.exchange(nullptr), onMessageThread);
    stopRequest.store(true);
}

void PreviewPlayer::collect()
{
    std::vector<PreviewData*> displaced;
    {
        // Only the swap happens under the lock, so a caller of release() never waits for the
        // deletions.
        const std::lock_guard<std::mutex> lock(reclaimMutex);
        displaced.swap(reclaimed);
    }
    for (auto* item : displaced)
        destroy(item);

    // Acquire pairs with the release store in retire(): each slot up to this index is filled
    // before it is read here.
    const int w = retireWrite.load(std::memory_order_acquire);
    int r = retireRead.load(std::memory_order_relaxed);
    while (r != w)
    {
        destroy(retired[r]);
        retired[r] = nullptr;
        r = (r + 1) % kRetireSlots;
    }
    retireRead.store(r, std::memory_order_release);
}

bool PreviewPlayer::retireHasRoom() const noexcept
{
    // One slot stays empty so that a full ring differs from an empty one. With 8 slots, write 2
    // and read 5 give -3 + 8 = 5 waiting, and 7 would be full.
    int ready = retireWrite.load(std::memory_order_relaxed) - retireRead.load(std::memory_order_acquire);
    if (ready < 0)
        ready += kRetireSlots;
    return ready < kRetireSlots - 1;
}

void PreviewPlayer::retire(PreviewData* item) noexcept
{
    // Older overflow items move first. With three parked and room for two, the third shifts to the
    // front and the new item is parked behind it.
    int moved = 0;
    while (moved < overflowCount && retireHasRoom())
    {
        const int w = retireWrite.load(std::memory_order_relaxed);
        retired[w] = overflow[moved++];
        retireWrite.store((w + 1) % kRetireSlots, std::memory_order_release);
    }
    std::copy(overflow + moved, overflow + overflowCount, overflow);
    overflowCount -= moved;

    if (retireHasRoom())
    {
        const int w = retireWrite.load(std::memory_order_relaxed);
        retired[w] = item;
        retireWrite.store((w + 1) % kRetireSlots, std::memory_order_release);
    }
    else if (overflowCount < kOverflowSlots)
        overflow[overflowCount++] = item;
    // a new audition is only taken while the retire path has room, so nothing is left over
}

void PreviewPlayer::render(float* left, float* right, int numSamples, double hostRate, double hostTempo,
                           bool hostPlaying) noexcept
{
    // The stop is used up even when nothing sounds, so it cannot cut off a preview taken later.
    const bool stop = stopRequest.exchange(false);
    if (current != nullptr)
    {
        if (stop)
            fadingOut = true;
        else if (!fadingOut && pending.load() != nullptr)
            fadingOut = true;   // a new audition waits until the old one has faded out
    }

    const bool retirePathFull = !retireHasRoom() && overflowCount >= kOverflowSlots;
    if (current == nullptr && !retirePathFull)
    {
        if (auto* next = pending.exchange(nullptr))
        {
            current = next;
            const double frames = (double) playableFrames(*current->audio);
            const double s = current->start;
            // The start is a fraction of the playable length: 0.25 of 48000 frames begins at
            // 12000, and 1.0 at the last frame, 47999.
            readPos = std::isfinite(s) ? std::clamp(s * frames, 0.0, std::max(frames - 1.0, 0.0)) : 0.0;
            fade = 0.0f;
            fadingOut = false;
            playing.store(true, std::memory_order_relaxed);
            generation.fetch_add(1, std::memory_order_relaxed);
        }
    }

    if (current == nullptr)
    {
        playing.store(false, std::memory_order_relaxed);
        return;
    }
    // The preview stays current, so it carries on from the same place once the arguments are
    // usable. The negated test also catches a NaN rate.
    if (left == nullptr || right == nullptr || !(hostRate > 0.0))
        return;

    const auto& audio = *current->audio;
    // a buffer whose first channel holds fewer values than its frame count plays only what it holds
    const int frames = playableFrames(audio);
    const float* srcL = audio.left.data();
    const float* srcR = audio.numChannels == 2 && (int64_t) audio.right.size() >= frames ? audio.right.data() : srcL;

    // Source frames per output sample: 44100 in a 48000 host gives 0.91875. Tempo sync scales this
    // same step, so it shifts pitch too; 120 over 90 gives 1.33, while 120 over 40 is held at 2.
    double speed = (audio.sampleRate > 0.0 ? audio.sampleRate : hostRate) / hostRate;
    if (sync.load(std::memory_order_relaxed) && hostPlaying && hostTempo > 0.0 && current->tempo > 0.0)
        speed *= std::clamp(hostTempo / current->tempo, 0.5, 2.0);

    const float fadeStep = (float) (1.0 / (hostRate * 0.005));
    // Measured in source frames, so the closing fade lasts 5 ms of output at any speed: 240 frames
    // at 48000 and speed 1, 480 at speed 2.
    const double endZone = hostRate * 0.005 * speed;
    const float wanted = gain.load(std::memory_order_relaxed);
    const float target = wanted >= 0.0f && wanted <= 4.0f ? wanted : 0.0f;   // NaN too
    // A negative value means no gain has been applied yet, so the first block starts at the target
    // instead of gliding to it.
    if (smoothedGain < 0.0f)
        smoothedGain = target;
    const float gainStep = numSamples > 0 ? (target - smoothedGain) / (float) numSamples : 0.0f;

    const int last = std::max(frames - 1, 0);
    bool ended = frames <= 0;
    for (int n = 0; n < numSamples && !ended; ++n)
    {
        if (fadingOut)
        {
            fade -= fadeStep;
            if (fade <= 0.0f)
            {
                fade = 0.0f;
                ended = true;
                break;
            }
        }
        else if (fade < 1.0f)
            fade = std::min(fade + fadeStep, 1.0f);

        if (readPos >= frames)
        {
            ended = true;
            break;
        }
        const double framesLeft = (double) frames - readPos;
        // With a zone of 240 frames and 60 left, the factor is 0.25.
        const float edge = (endZone > 0.0 && endZone > framesLeft) ? (float) (framesLeft / endZone) : 1.0f;

        const int i = (int) readPos;
        const float t = (float) (readPos - i);
        const int i0 = std::clamp(i - 1, 0, last), i1 = std::clamp(i, 0, last), i2 = std::clamp(i + 1, 0, last),
                  i3 = std::clamp(i + 2, 0, last);

        smoothedGain += gainStep;
        const float amp = smoothedGain * fade * edge;

        // Four-point cubic that gives exactly y0 at t = 0 and y1 at t = 1; at the ends of the
        // sample the clamped indices repeat the edge frame.
        auto interp = [t](const float* y, int a, int b, int c, int d) {
            const float ym = y[a], y0 = y[b], y1 = y[c], y2 = y[d];
            const float c1 = 0.5f * (y1 - ym);
            const float c2 = ym - 2.5f * y0 + 2.0f * y1 - 0.5f * y2;
            const float c3 = 1.5f * (y0 - y1) + 0.5f * (y2 - ym);
            return y0 + t * (c1 + t * (c2 + t * c3));
        };
        const float vl = interp(srcL, i0, i1, i2, i3);
        const float vr = interp(srcR, i0, i1, i2, i3);
        // A non-finite result is left out of the mix, but the read position still advances.
        if (std::isfinite(vl) && std::isfinite(vr))
        {
            left[n] += vl * amp;
            right[n] += vr * amp;
        }
        readPos += speed;
    }

    // Set exactly, since rounding or an early end can leave the ramp short of its target.
    smoothedGain = target;
    position.store(frames > 0 ? (float) std::clamp(readPos / frames, 0.0, 1.0) : 0.0f, std::memory_order_relaxed);

    if (ended)
    {
        // A waiting preview is taken at the next call, so the rest of this block gets nothing from
        // the player.
        retire(current);
        current = nullptr;
        fadingOut = false;
        fade = 0.0f;
        playing.store(false, std::memory_order_relaxed);
        generation.fetch_add(1, std::memory_order_relaxed);
    }
}
} // namespace mvx::library
