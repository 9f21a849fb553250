#pragma once
// Material the engine benchmarks share: a stereo noise buffer and the importer's zones made
// playable, as the processor builds them.
#include "import/Sf2Loader.h"
#include "processor/InstrumentModel.h"
#include <memory>

namespace mvx::bench
{
// White noise in -0.5..0.5 on the left, the left times rightGain on the right.
inline SampleBufferPtr stereoNoise(int frames, float rightGain)
{
    auto b = std::make_shared<SampleBuffer>();
    b->numFrames = frames;
    b->numChannels = 2;
    b->left.resize((size_t) frames);
    b->right.resize((size_t) frames);
    uint32_t x = 1;
    for (int i = 0; i < frames; ++i)
    {
        x = x * 1664525u + 1013904223u;
        b->left[(size_t) i] = (float) (x >> 9) * (1.0f / 8388608.0f) - 0.5f;
        b->right[(size_t) i] = rightGain * b->left[(size_t) i];
    }
    return b;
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
