#pragma once
// Material for the time-stretch tests: click trains, level measures and voice look-ups.
#include "EngineFixtures.h"
#include <algorithm>
#include <cmath>
#include <vector>

namespace mvx::test
{
// Decaying 3 kHz bursts of 96 frames at the given frames, over silence.
inline SampleBufferPtr makeClicks(const std::vector<int>& at, int frames, float amp = 0.8f)
{
    std::vector<float> x((size_t) frames, 0.0f);
    for (int start : at)
        for (int j = 0; j < 96 && start + j < frames; ++j)
            x[(size_t) (start + j)] =
                amp * std::exp(-j / 24.0f) * (float) std::cos(6.283185307179586 * 3000.0 * j / 48000.0);
    return makeBuffer(std::move(x));
}

// Uniform noise in -amp..amp from a fixed seed.
inline SampleBufferPtr makeNoise(int frames, float amp)
{
    std::vector<float> x((size_t) frames);
    uint32_t s = 12345u;
    for (auto& v : x)
    {
        s = s * 1664525u + 1013904223u;
        v = amp * ((float) (s >> 8) / 8388608.0f - 1.0f);
    }
    return makeBuffer(std::move(x));
}

inline double rms(const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return std::sqrt(sum / std::max(1, to - from));
}

inline double db(double ratio) { return 20.0 * std::log10(ratio); }

// A zone playing frames 200..5800 of a 6000-frame buffer (frames around the play region exist
// but are not played), looped over 1200..5000 unless loop is off: reads around every edge.
inline Zone playRegionZone(SampleBufferPtr buffer, LoopMode loop, int crossfade, bool reverse)
{
    Zone z = zoneFor(std::move(buffer), 1, 60);
    z.start = 200;
    z.end = 5800;
    z.reverse = reverse;
    if (loop != LoopMode::off)
    {
        z.loopMode = (int32_t) loop;
        z.loopStart = 1200;
        z.loopEnd = 5000;
        z.loopXfade = crossfade;
    }
    return z;
}

inline dsp::Voice* firstActive(EngineRig& rig)
{
    for (auto& v : rig.impl().voiceSlots)
        if (v.active)
            return &v;
    return nullptr;
}

// Warp parameters on top of the plain ones: mode 1 grain, 2 spectral; speed in percent.
inline void setWarp(EngineRig& rig, int mode, float speedPercent, bool sync = false)
{
    rig.params[pid::warpMode] = (float) mode;
    rig.params[pid::warpSpeed] = speedPercent;
    rig.params[pid::warpSync] = sync ? 1.0f : 0.0f;
}

// Groups of samples above threshold, separated by at least gap quiet samples: {first index, peak}.
struct Burst
{
    int at;
    float peak;
};

inline std::vector<Burst> bursts(const std::vector<float>& x, float threshold, int gap)
{
    std::vector<Burst> out;
    int lastLoud = -1000000;
    for (int i = 0; i < (int) x.size(); ++i)
    {
        const float a = std::abs(x[(size_t) i]);
        if (a < threshold)
            continue;
        if (i - lastLoud > gap)
            out.push_back({ i, a });
        else
            out.back().peak = std::max(out.back().peak, a);
        lastLoud = i;
    }
    return out;
}
} // namespace mvx::test
