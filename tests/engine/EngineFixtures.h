#pragma once
// Small synthetic material for the engine tests: buffers, instruments and a render helper.
#include "engine/Engine.h"
#include "engine/EngineImpl.h"
#include <cmath>
#include <memory>
#include <vector>

namespace mvx::test
{
inline SampleBufferPtr makeBuffer(std::vector<float> left, std::vector<float> right = {}, double rate = 48000.0)
{
    auto b = std::make_shared<SampleBuffer>();
    b->sampleRate = rate;
    b->numFrames = (int32_t) left.size();
    b->numChannels = right.empty() ? 1 : 2;
    b->left = std::move(left);
    b->right = std::move(right);
    return b;
}

inline SampleBufferPtr makeSine(double hz, int frames, double rate = 48000.0, float amp = 0.5f)
{
    std::vector<float> x((size_t) frames);
    for (int i = 0; i < frames; ++i)
        x[(size_t) i] = amp * (float) std::sin(6.283185307179586 * hz * i / rate);
    return makeBuffer(std::move(x), {}, rate);
}

inline SampleBufferPtr makeConstant(float value, int frames)
{
    return makeBuffer(std::vector<float>((size_t) frames, value));
}

// A zone over the whole buffer on every key, rooted at rootKey.
inline Zone zoneFor(SampleBufferPtr b, uint32_t id, int rootKey = 60)
{
    Zone z;
    z.id = id;
    z.data = b;
    z.rootKey = rootKey;
    z.start = 0;
    z.end = b->numFrames;
    return z;
}

inline Zone loopedZone(SampleBufferPtr b, uint32_t id, int loopStart, int loopEnd, LoopMode mode = LoopMode::forward)
{
    Zone z = zoneFor(b, id);
    z.loopMode = (int32_t) mode;
    z.loopStart = loopStart;
    z.loopEnd = loopEnd;
    return z;
}

// Parameters that make level checks plain: full velocity response off, instant attack,
// full sustain, centre pan, 0 dB master, filter off.
inline Params plainParams()
{
    Params p;
    for (int i = 0; i < kNumParams; ++i)
        p[i] = kParamInfo[i].def;
    p[pid::volume] = 0.0f;
    p[pid::velAmp] = 0.0f;
    p[pid::aenvAttack] = 0.0f;
    p[pid::aenvSustain] = 1.0f;
    p[pid::aenvRelease] = 1.0f;
    p[pid::filtType] = 0.0f;
    p[pid::voices] = 64.0f;
    return p;
}

inline MidiEvent noteOn(int key, float velocity = 1.0f, int offset = 0)
{
    return { MidiEvent::noteOn, (uint8_t) key, velocity, offset };
}

inline MidiEvent noteOff(int key, int offset = 0) { return { MidiEvent::noteOff, (uint8_t) key, 0.0f, offset }; }

inline MidiEvent controlEvent(MidiEvent::Type type, float value, int offset = 0)
{
    return { (uint8_t) type, 0, value, offset };
}

// An engine at 48 kHz with one instrument, rendering stereo blocks.
struct EngineRig
{
    Engine engine;
    Params params = plainParams();
    Transport transport;
    std::vector<std::unique_ptr<Instrument>> lists;
    std::vector<float> left, right;

    explicit EngineRig(double rate = 48000.0) { engine.prepare(rate, 512); }

    Engine::Impl& impl() { return *engine.impl(); }

    const Instrument* publish(std::vector<Zone> zones)
    {
        auto list = std::make_unique<Instrument>();
        list->zones = std::move(zones);
        engine.takeInstrument(list.get());
        lists.push_back(std::move(list));
        return lists.back().get();
    }

    // Renders n samples; the output stays in left/right.
    void render(int n, std::vector<MidiEvent> events = {})
    {
        left.assign((size_t) n, 0.0f);
        right.assign((size_t) n, 0.0f);
        engine.process(left.data(), right.data(), n, params, transport, events.empty() ? nullptr : events.data(),
                       (int) events.size());
    }

    // Renders total samples in blocks and returns the left channel.
    std::vector<float> renderLeft(int total, std::vector<MidiEvent> firstEvents = {}, int block = 512)
    {
        std::vector<float> out;
        bool first = true;
        while ((int) out.size() < total)
        {
            const int n = std::min(block, total - (int) out.size());
            render(n, first ? firstEvents : std::vector<MidiEvent> {});
            first = false;
            out.insert(out.end(), left.begin(), left.end());
        }
        return out;
    }

    int activeVoices()
    {
        int n = 0;
        for (auto& v : impl().voiceSlots)
            n += v.active ? 1 : 0;
        return n;
    }
};

// Frequency from rising zero crossings between from and to (linear interpolation between samples).
inline double measureHz(const std::vector<float>& x, int from, int to, double rate = 48000.0)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = std::max(from, 1); i < to; ++i)
        if (x[(size_t) i - 1] < 0.0f && x[(size_t) i] >= 0.0f)
        {
            const double t = (i - 1) + x[(size_t) i - 1] / (double) (x[(size_t) i - 1] - x[(size_t) i]);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    return crossings > 0 ? crossings * rate / (last - first) : 0.0;
}

inline double cents(double hz, double reference) { return 1200.0 * std::log2(hz / reference); }
} // namespace mvx::test
