#pragma once
// Material the engine benchmarks share: a stereo noise buffer and the importer's zones made
// playable, as the processor builds them.
#include "engine/EngineImpl.h"
#include "import/Sf2Loader.h"
#include "processor/model/InstrumentModel.h"
#include "processor/model/Parameters.h"
#include <cmath>
#include <memory>

namespace mvx::bench
{
// Every parameter at its default, with the 64 voices the engine benchmarks play.
inline Params defaultParams()
{
    Params p;
    for (int i = 0; i < kNumParams; ++i)
        p[i] = kParamInfo[i].def;
    p[pid::voices] = 64.0f;
    return p;
}

// A stereo buffer of frames zeros, to be filled.
inline std::shared_ptr<SampleBuffer> silentStereo(int frames)
{
    auto b = std::make_shared<SampleBuffer>();
    b->numFrames = frames;
    b->numChannels = 2;
    b->left.assign((size_t) frames, 0.0f);
    b->right.assign((size_t) frames, 0.0f);
    return b;
}

// The next value in -0.5..0.5 of a linear congruential noise whose state is x.
inline float nextNoise(uint32_t& x)
{
    x = x * 1664525u + 1013904223u;
    return (float) (x >> 9) * (1.0f / 8388608.0f) - 0.5f;
}

// White noise in -0.5..0.5 on the left, the left times rightGain on the right.
inline SampleBufferPtr stereoNoise(int frames, float rightGain)
{
    auto b = silentStereo(frames);
    uint32_t x = 1;
    for (int i = 0; i < frames; ++i)
    {
        b->left[(size_t) i] = nextNoise(x);
        b->right[(size_t) i] = rightGain * b->left[(size_t) i];
    }
    return b;
}

// The time-stretch material: kind 0 noise (the right channel the left inverted), 1 a tone with
// a click every 100 ms and a little noise (onsets for the grain stretcher's scanner).
inline SampleBufferPtr warpMaterial(int kind, int frames)
{
    auto b = silentStereo(frames);
    uint32_t x = 7;
    for (int i = 0; i < frames; ++i)
    {
        const float noise = nextNoise(x);
        float l = noise, r = -noise;
        if (kind == 1)
        {
            const int j = i % 4800;
            const float click = j < 96 ? 0.8f * std::exp(-j / 24.0f) : 0.0f;
            l = 0.3f * (float) std::sin(6.283185307179586 * 220.0 * i / 48000.0) + click + 0.01f * noise;
            r = 0.3f * (float) std::sin(6.283185307179586 * 330.0 * i / 48000.0) + click - 0.01f * noise;
        }
        b->left[(size_t) i] = l;
        b->right[(size_t) i] = r;
    }
    return b;
}

// A zone looped over a long buffer, rooted so that key 60 plays at a step just over 1 (step10
// 10: 3 cents sharp, so that every read interpolates) or about 1.5 (15: 7 semitones up) with key
// tracking off; a short loop (300 frames) reads across its seam every few hundred samples.
inline Zone heldZone(SampleBufferPtr buffer, int step10, bool shortLoop)
{
    Zone z;
    z.id = 1;
    z.rootKey = step10 == 10 ? 60 : 53;
    z.start = 0;
    z.end = buffer->numFrames;
    z.loopMode = (int32_t) LoopMode::forward;
    z.loopStart = shortLoop ? 5000 : 1000;
    z.loopEnd = shortLoop ? 5300 : buffer->numFrames - 1000;
    z.loopXfade = shortLoop ? 0 : 256;
    z.keyTrack = false;
    z.tune = step10 == 10 ? 3.0f : 700.0f;
    z.data = std::move(buffer);
    return z;
}

// The importer's zones with their sample data attached.
inline Instrument instrumentFrom(const loader::Bundle& bundle)
{
    Instrument inst;
    for (const auto& [index, zone] : bundle.zones)
    {
        Zone z = zone;
        z.data = bundle.samples[(size_t) index].data;
        inst.zones.push_back(z);
    }
    return inst;
}
} // namespace mvx::bench
