/*
 * Turns sample buffers into sanitised mono for the analysis steps and brings rates and ranges
 * inside legal bounds. monoCopy allocates and hands over to monoCopyInto; that and monoPeak clamp
 * their frames through a MonoReader before reading a sample. Both then run one shared inline body,
 * either built for AVX2 or for the base target, chosen at run time. The body takes eight frames a
 * step and finishes with mix1, so mix8 and mix1 must give the same value for a frame.
 */
#include "import/AnalysisDetail.h"
#include "import/WideComplex.h"
#include "processor/model/CpuFeatures.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace mvx::analysis::detail
{
double analysisRate(double sampleRate) noexcept
{
    return (std::isfinite(sampleRate) && sampleRate >= 1000.0 && sampleRate <= 1000000.0) ? sampleRate : 48000.0;
}

namespace
{
using wide::Float8;
typedef int Int8 __attribute__((vector_size(32)));

// Clears the sign bit of each lane; a NaN stays a NaN, which the comparison in mix8 relies on.
__attribute__((always_inline)) inline void abs8(Float8& v) noexcept
{
    Int8 bits;
    std::memcpy(&bits, &v, sizeof bits);
    bits &= 0x7fffffff;
    std::memcpy(&v, &bits, sizeof v);
}

// The mono mix of frames i..i+7 into v, with sanitise() of each sample: not finite gives 0, the
// rest clamped to +-1e6.
__attribute__((always_inline)) inline void mix8(const float* left, const float* right, int32_t i, Float8& v) noexcept
{
    auto sanitise8 = [](Float8& x) {
        // Taken before the clamp, because a clamped infinity would look like an ordinary 1e6.
        Float8 magnitude = x;
        abs8(magnitude);
        const Float8 zero = {}, top = zero + 1.0e6f, bottom = zero - 1.0e6f;
        const Float8 clamped = x > top ? top : (x < bottom ? bottom : x);
        // False for NaN as well as infinity, so both become 0 without a branch.
        x = magnitude <= zero + std::numeric_limits<float>::max() ? clamped : zero;
    };
    std::memcpy(&v, left + i, sizeof v);
    sanitise8(v);
    if (right != nullptr)
    {
        Float8 r;
        std::memcpy(&r, right + i, sizeof r);
        sanitise8(r);
        v = (v + r) * 0.5f;
    }
}

inline float mix1(const float* left, const float* right, int32_t i) noexcept
{
    const float l = sanitise(left[i]);
    return right != nullptr ? (l + sanitise(right[i])) * 0.5f : l;
}

// Eight frames a step: the maximum does not depend on the order in which the values come.
__attribute__((always_inline)) inline float monoPeakBody(const float* left, const float* right, int32_t from,
                                                         int32_t to) noexcept
{
    Float8 peak8 = {};
    int32_t i = from;
    // For frames 0..18 the steps start at 0 and 8, and the scalar loop below does 16, 17 and 18.
    for (; i + 8 <= to; i += 8)
    {
        Float8 v;
        mix8(left, right, i, v);
        abs8(v);
        peak8 = peak8 < v ? v : peak8;
    }
    float peak = 0.0f;
    for (int k = 0; k < 8; ++k)
        peak = std::max(peak, peak8[k]);
    for (; i < to; ++i)
        peak = std::max(peak, std::abs(mix1(left, right, i)));
    return peak;
}

// The mono mix of the frames from..to-1 into out, eight frames a step.
__attribute__((always_inline)) inline void monoMixBody(const float* left, const float* right, int32_t from, int32_t to,
                                                       float* out) noexcept
{
    int32_t i = from;
    for (; i + 8 <= to; i += 8)
    {
        Float8 v;
        mix8(left, right, i, v);
        std::memcpy(out + (i - from), &v, sizeof v);
    }
    for (; i < to; ++i)
        out[i - from] = mix1(left, right, i);
}

#if defined(__x86_64__)
// Inlining the body here compiles it with AVX2 instructions, so this may run only after
// cpu::hasAvx2() said true.
__attribute__((target("avx2"))) void monoMixWide(const float* left, const float* right, int32_t from, int32_t to,
                                                 float* out) noexcept
{
    monoMixBody(left, right, from, to, out);
}

__attribute__((target("avx2"))) float monoPeakWide(const float* left, const float* right, int32_t from,
                                                   int32_t to) noexcept
{
    return monoPeakBody(left, right, from, to);
}
#endif
} // namespace

std::vector<float> monoCopy(const SampleBuffer& buffer, int first, int count)
{
    if (count <= 0)
        return {};
    std::vector<float> out((size_t) count);
    monoCopyInto(buffer, first, count, out.data());
    return out;
}

void monoCopyInto(const SampleBuffer& buffer, int first, int count, float* out) noexcept
{
    if (count <= 0)
        return;
    const MonoReader mono(buffer);
    const int32_t from = (int32_t) std::clamp<int64_t>(first, 0, mono.frames);
    // The sum is made in 64 bits, as first + count can exceed an int. With first -3, count 10 and
    // 5 frames: from 0, to 5, head 3, tail 8, so out[0..2] and out[8..9] are zeroed and frames
    // 0..4 land at out[3].
    const int32_t to = (int32_t) std::clamp<int64_t>((int64_t) first + count, from, mono.frames);
    // outside the buffer reads as 0
    const int64_t head = std::clamp<int64_t>((int64_t) from - first, 0, count);
    // A request wholly outside the buffer gives head == tail, and the two fills cover all of out.
    const int64_t tail = std::clamp<int64_t>((int64_t) to - first, head, count);
    std::fill(out, out + head, 0.0f);
    std::fill(out + tail, out + count, 0.0f);
    if (to > from)
    {
        float* target = out + (from - first);
#if defined(__x86_64__)
        if (cpu::hasAvx2())
            monoMixWide(mono.left, mono.right, from, to, target);
        else
#endif
            monoMixBody(mono.left, mono.right, from, to, target);
    }
}

float monoPeak(const SampleBuffer& buffer, int32_t from, int32_t to) noexcept
{
    const MonoReader mono(buffer);
    from = std::max<int32_t>(0, from);
    to = std::min(to, mono.frames);
    // An unusable buffer has 0 frames and leaves here, before its channel pointers are read.
    if (to <= from)
        return 0.0f;
#if defined(__x86_64__)
    if (cpu::hasAvx2())
        return monoPeakWide(mono.left, mono.right, from, to);
#endif
    return monoPeakBody(mono.left, mono.right, from, to);
}

Span clampRange(const SampleBuffer& buffer, Range range) noexcept
{
    const int32_t frames = buffer.usable() ? buffer.numFrames : 0;
    Span s;
    s.start = std::clamp(range.start, 0, frames);
    const int32_t e = (range.end > 0 && range.end <= frames) ? range.end : frames;
    // An end before the start gives an empty span, never a negative length: 900..400 of 1000
    // frames becomes 900..900.
    s.end = std::max(s.start, e);
    return s;
}
} // namespace mvx::analysis::detail
