// Trim, waveform overview and zero-crossing snap.
#include "import/AnalysisDetail.h"
#include "import/WideComplex.h"
#include "processor/model/CpuFeatures.h"

#include <algorithm>
#include <cstring>

namespace mvx::analysis
{
using detail::MonoReader;
using detail::sanitise;

namespace
{
// Two zeros also match, so a run of digital silence counts as a crossing at its first pair.
bool touchesZero(float a, float b) noexcept
{
    return (a <= 0.0f && b >= 0.0f) || (a >= 0.0f && b <= 0.0f);
}

// The sanitised least and greatest of x[0 .. count), each the first of its value met in order
// (which tells -0 from +0).
void extremes(const float* x, int32_t count, float& lo, float& hi) noexcept
{
    // Needs count of at least 1, because x[0] is read unchecked.
    lo = sanitise(x[0]);
    hi = lo;
    for (int32_t i = 1; i < count; ++i)
    {
        const float v = sanitise(x[i]);
        // On a tie std::min and std::max return their first argument, so the earlier value stays;
        // swapped arguments would keep the later zero.
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"), always_inline)) inline wide::Float8 sanitised8(const float* at) noexcept
{
    using wide::Float8;
    const Float8 zero = {}, top = zero + 1.0e6f, bottom = zero - 1.0e6f;
    Float8 v;
    // The copy allows an unaligned address, which reading through a Float8 pointer would not.
    std::memcpy(&v, at, sizeof v);
    v = v - v == zero ? v : zero;   // v - v is NaN exactly when v is not finite
    // Clamping comes after the finite test; the other way round, infinity would become 1.0e6
    // instead of 0.
    v = v > top ? top : v;
    return v < bottom ? bottom : v;
}

// The same, eight frames a step: the order of the values matters only between equal values,
// whose bits are the same unless they are zeros, so a zero result is taken again in order.
__attribute__((target("avx2"))) void extremesWide(const float* x, int32_t count, float& lo, float& hi) noexcept
{
    using wide::Float8;
    // Short runs gain nothing from the vectors, and fewer than eight values could not fill the
    // first load.
    if (count < 16)
        return extremes(x, count, lo, hi);
    Float8 low = sanitised8(x), high = low;
    int32_t i = 8;
    for (; i + 8 <= count; i += 8)
    {
        const Float8 v = sanitised8(x + i);
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    lo = low[0];
    hi = high[0];
    for (int k = 1; k < 8; ++k)
    {
        lo = std::min(lo, low[k]);
        hi = std::max(hi, high[k]);
    }
    // The remainder that fills no vector: with count 100 the wide loop stops at i = 96 and four
    // values are left.
    for (; i < count; ++i)
    {
        const float v = sanitise(x[i]);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // The lanes are folded by lane, not by time: +0 at frame 16 (lane 0) would beat an earlier -0
    // at frame 9 (lane 1).
    if (lo == 0.0f || hi == 0.0f)
        extremes(x, count, lo, hi);
}
#endif

void anyExtremes(const float* x, int32_t count, float& lo, float& hi) noexcept
{
#if defined(__x86_64__)
    if (cpu::hasAvx2())
        return extremesWide(x, count, lo, hi);
#endif
    extremes(x, count, lo, hi);
}
} // namespace

// Returns a half-open range. Silence gives the whole buffer, an unusable buffer a default Range.
Range findTrim(const SampleBuffer& buffer)
{
    if (! buffer.usable())
        return {};
    const int32_t frames = buffer.numFrames;
    const bool stereo = buffer.stereo();
    // The louder channel decides, so sound in just one of them is not cut away.
    auto level = [&](int32_t i) {
        float v = std::abs(sanitise(buffer.left[(size_t) i]));
        if (stereo)
            v = std::max(v, std::abs(sanitise(buffer.right[(size_t) i])));
        return v;
    };

    float peak = 0.0f;
    for (int32_t i = 0; i < frames; ++i)
        peak = std::max(peak, level(i));
    if (peak <= 0.0f)
        return { 0, frames };

    const float threshold = 0.001f * peak;
    int32_t first = 0;
    // Needs no bounds check: peak is above zero here, and the peak frame itself reaches a
    // thousandth of it.
    while (level(first) < threshold)
        ++first;
    int32_t endRaw = std::min(first, frames - 1) + 1;
    // Scans back from the end; if nothing after first is loud enough, endRaw stays first + 1.
    for (int32_t i = frames - 1; i > first; --i)
        if (level(i) >= threshold)
        {
            endRaw = i + 1;
            break;
        }

    const double rate = detail::analysisRate(buffer);
    // Frames in 1 ms, at least one: a rate of 44100 gives 44.
    const int32_t m = std::max<int32_t>(1, (int32_t) std::lround(0.001 * rate));
    const MonoReader x(buffer);

    // Widen by 1 ms, then move onto the nearest earlier crossing within 10 ms so a cut there does not click.
    int32_t s = std::max(0, first - m);
    // The + 1 keeps x(k - 1) inside the buffer. With first = 1000 and m = 44, s is 956 and the
    // search ends at k = 517.
    const int32_t lowest = std::max(0, s - 10 * m) + 1;
    for (int32_t k = s; k >= lowest; --k)
    {
        const float a = x(k - 1), b = x(k);
        if (touchesZero(a, b))
        {
            // Of the two frames around the crossing the quieter one becomes the start.
            s = std::abs(a) < std::abs(b) ? k - 1 : k;
            break;
        }
    }

    int32_t e = std::min(endRaw, frames);
    const int32_t endLimit = (int32_t) std::min<int64_t>(frames, (int64_t) endRaw + 10 * m);
    // The end is not widened first; it moves later, up to 10 ms, and keeps frame j. Without a
    // crossing it stays at endRaw.
    for (int32_t j = endRaw; j < endLimit; ++j)
        if (touchesZero(x(j - 1), x(j)))
        {
            e = j + 1;
            break;
        }

    Range r;
    r.start = s;
    r.end = s >= e ? s + 1 : std::min(frames, e);
    return r;
}

// The result is never null; an unusable buffer gives one without points.
OverviewPtr buildOverview(const SampleBuffer& buffer)
{
    auto ov = std::make_shared<Overview>();
    ov->framesPerPoint = 256;
    if (! buffer.usable())
        return ov;

    const int32_t frames = buffer.numFrames;
    // Rounded up: 1000 frames make 4 points, the last covering frames 768 to 999. Each point thus
    // has at least one frame, as extremes needs.
    const size_t points = (size_t) ((frames + 255) / 256);
    auto summarise = [&](const std::vector<float>& channel, std::vector<float>& mins, std::vector<float>& maxs) {
        mins.assign(points, 0.0f);
        maxs.assign(points, 0.0f);
        for (size_t p = 0; p < points; ++p)
        {
            const int32_t from = (int32_t) p * 256;
            const int32_t to = std::min(from + 256, frames);
            anyExtremes(channel.data() + from, to - from, mins[p], maxs[p]);
        }
    };
    summarise(buffer.left, ov->min0, ov->max0);
    if (buffer.stereo())
        summarise(buffer.right, ov->min1, ov->max1);
    return ov;
}

// Returns frame unchanged if it is out of range or no crossing lies within maxDistance.
int snapToZeroCrossing(const SampleBuffer& buffer, int frame, int maxDistance)
{
    if (! buffer.usable() || buffer.numFrames < 2 || frame < 1 || frame >= buffer.numFrames)
        return frame;
    const int64_t frames = buffer.numFrames;
    const MonoReader x(buffer);

    auto search = [&](bool rising) -> int64_t {
        auto matches = [&](int64_t n) {
            if (n <= 0 || n >= frames)
                return false;
            const float a = x(n - 1), b = x(n);
            // Unlike touchesZero, a must be strictly off zero, so silence does not match.
            return rising ? (a < 0.0f && b >= 0.0f) : (a > 0.0f && b <= 0.0f);
        };
        // Searches outwards from frame; at equal distance the earlier crossing wins.
        for (int64_t k = 0; k <= maxDistance; ++k)
        {
            if (frame - k <= 0 && frame + k >= frames)
                break;
            if (matches(frame - k))
                return frame - k;
            if (k > 0 && matches(frame + k))
                return frame + k;
        }
        return -1;
    };

    const int64_t rising = search(true);
    const int64_t falling = search(false);
    int64_t result = frame;
    // A falling crossing wins only when more than four times nearer: with rising 40 frames away,
    // falling at 9 wins (36 < 40) but at 10 does not.
    if (rising >= 0 && falling >= 0)
        result = 4 * std::abs(frame - falling) < std::abs(frame - rising) ? falling : rising;
    else if (rising >= 0)
        result = rising;
    else if (falling >= 0)
        result = falling;
    return (int) std::min(result, frames);
}
} // namespace mvx::analysis
