/*
 * Gives the readers raw channel pointers into a sample, and gives a forward loop a short crossfade
 * when its seam would jump. Loop positions go through frameOf, so forward and reverse play share
 * one path, and the measured correlation feeds crossfadeGain.
 */
#include "engine/PlayMap.h"
#include <algorithm>
#include <cmath>

namespace mvx::dsp
{
SrcRef makeSrcRef(const SampleBuffer& b) noexcept
{
    SrcRef s;
    if (b.left.empty())
        return s;
    s.left = b.left.data();
    s.frames = (int32_t) std::min<int64_t>(b.numFrames, (int64_t) b.left.size());
    // A right channel shorter than numFrames counts as mono; right then aliases left, so readers
    // can load both pointers unconditionally.
    s.stereo = b.numChannels == 2 && (int64_t) b.right.size() >= b.numFrames;
    s.right = s.stereo ? b.right.data() : s.left;
    return s;
}

bool PlayMap::operator==(const PlayMap& o) const noexcept
{
    return start == o.start && end == o.end && length == o.length && reverse == o.reverse
           && loopMode == o.loopMode && loopStart == o.loopStart && loopEnd == o.loopEnd
           && loopLength == o.loopLength && crossfade == o.crossfade && fadeIn == o.fadeIn
           && fadeOut == o.fadeOut && endRamp == o.endRamp && correlation == o.correlation
           && looping == o.looping;
}

void PlayMap::autoXfade(const SrcRef& src) noexcept
{
    // The fade reads n frames before loopStart, so n may not exceed it: loopLength 400 and
    // loopStart 30 give 30, not 50.
    const int n = std::min({ loopLength / 8, loopStart, 64 });
    if (n < 4)
        return;
    auto read = [&](const float* ch, long v) -> float {
        const long f = frameOf(v);
        return (f < 0 || f >= src.frames) ? 0.0f : ch[f];
    };
    float jump = 0.0f;
    for (int k = -3; k <= 2; ++k)
    {
        // With loopEnd equal to length, only the three pairs before the seam are compared.
        if (loopStart + k < 0 || loopEnd + k >= length)
            continue;
        jump = std::max(jump, std::abs(read(src.left, loopStart + k) - read(src.left, loopEnd + k)));
        if (src.stereo)
            jump = std::max(jump, std::abs(read(src.right, loopStart + k) - read(src.right, loopEnd + k)));
    }
    if (jump <= 1e-5f)
        return;   // already seamless
    crossfade = n;
    double ab = 0.0, aa = 0.0, bb = 0.0;
    auto add = [&](double a, double b) {
        ab += a * b;
        aa += a * a;
        bb += b * b;
    };
    // both stretches inside the buffer (the usual case, a note-on's work): straight reads
    const long fa = frameOf(loopStart - n), fb = frameOf(loopEnd - n), step = reverse ? -1 : 1;
    auto inside = [&](long f) {
        return std::min(f, f + step * (n - 1)) >= 0 && std::max(f, f + step * (n - 1)) < src.frames;
    };
    if (inside(fa) && inside(fb))
        for (long i = 0; i < n; ++i)
            add(src.left[fa + step * i], src.left[fb + step * i]);
    else
        for (int i = 0; i < n; ++i)
            add(read(src.left, loopStart - n + i), read(src.left, loopEnd - n + i));
    // A silent stretch would divide by zero, hence 0. The floor of -0.9 bounds the gain: halfway
    // through the fade, 1 / sqrt(0.5 - 0.45) is about 4.5.
    correlation = (aa == 0.0 || bb == 0.0) ? 0.0f : (float) std::clamp(ab / std::sqrt(aa * bb), -0.9, 1.0);
}
} // namespace mvx::dsp
