#pragma once
// Loading a factory preset the way the plug-in does (defaults, the preset's pairs brought to
// legal values, sanitise, built-in samples resolved, the instrument list published) and
// playing it through the real engine and effects rack. Shared by the preset tests and bench.
#include "engine/Engine.h"
#include "engine/FxRack.h"
#include "factory/Factory.h"
#include "factory/Presets.h"
#include "processor/model/InstrumentModel.h"
#include "processor/model/Parameters.h"
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace presettest
{
inline mvx::Params paramsOf(const mvx::factory::PresetData& p)
{
    mvx::Params out;
    for (int i = 0; i < mvx::kNumParams; ++i)
        out[i] = mvx::param::defaultValue(i);
    for (const auto& [id, value] : p.params)
    {
        const int index = mvx::paramIndex(id.toRawUTF8());
        if (index >= 0)
            out[index] = mvx::legalValue(index, value);
    }
    return out;
}

// The instrument list the processor publishes for a model.
inline std::unique_ptr<mvx::Instrument> instrumentOf(const mvx::InstrumentModel& m)
{
    auto out = std::make_unique<mvx::Instrument>();
    mvx::model::buildInstrument(m, *out);
    return out;
}

struct Loaded
{
    mvx::factory::PresetData data;
    mvx::Params params;
    mvx::InstrumentModel model;   // sanitised, samples resolved
    std::unique_ptr<mvx::Instrument> instrument;
    int unresolved = 0;           // slots whose built-in sample could not be made
};

// resolveSample turns a built-in ID into audio (the shared cache by default).
template <typename Resolve>
Loaded loadWith(int index, Resolve&& resolveSample)
{
    Loaded l;
    l.data = mvx::factory::makePreset(index);
    l.params = paramsOf(l.data);
    l.model = l.data.model;
    mvx::model::sanitise(l.model);
    for (auto& slot : l.model.samples)
    {
        if (slot.path.startsWith("factory:"))
            slot.data = resolveSample(slot.path.fromFirstOccurrenceOf("factory:", false, false));
        if (slot.data == nullptr)
            ++l.unresolved;
    }
    l.instrument = instrumentOf(l.model);
    return l;
}

inline Loaded load(int index)
{
    return loadWith(index, [](const juce::String& id) { return mvx::factory::makeSample(id); });
}

inline bool covers(const mvx::Instrument& in, int key)
{
    for (auto& z : in.zones)
        if (z.loKey <= key && key <= z.hiKey)
            return true;
    return false;
}

// Drum kits: their lowest mapped key. Others: the middle of the mapped span, or the mapped
// key nearest to it (the lower one on a tie).
inline int typicalKey(const Loaded& l)
{
    const auto& zones = l.instrument->zones;
    if (zones.empty())
        return 60;
    int lo = 127, hi = 0;
    for (auto& z : zones)
    {
        lo = std::min(lo, (int) z.loKey);
        hi = std::max(hi, (int) z.hiKey);
    }
    if (l.data.category == "Drums")
        return lo;
    const int mid = (lo + hi) / 2;
    for (int d = 0; d <= 127; ++d)
    {
        if (mid - d >= 0 && covers(*l.instrument, mid - d))
            return mid - d;
        if (mid + d <= 127 && covers(*l.instrument, mid + d))
            return mid + d;
    }
    return mid;
}

struct Stereo
{
    std::vector<float> left, right;
};

struct Play
{
    int key = 60;
    float velocity = 100.0f / 127.0f;
    int frames = 48000;
    int releaseAt = -1;         // frame of the note-off; -1 holds the note
    bool throughRack = true;    // false: the engine's own output
    mvx::Transport transport;   // advanced block by block while playing
};

// One note through a freshly prepared engine (and rack) at 48 kHz in 512-sample blocks.
inline Stereo play(const Loaded& l, const Play& how)
{
    constexpr int kBlock = 512;
    auto engine = std::make_unique<mvx::Engine>();
    auto rack = std::make_unique<mvx::FxRack>();
    engine->prepare(48000.0, kBlock);
    engine->reset();
    rack->prepare(48000.0, kBlock);
    engine->takeInstrument(l.instrument.get());

    Stereo out;
    out.left.assign((size_t) how.frames, 0.0f);
    out.right.assign((size_t) how.frames, 0.0f);
    mvx::Transport t = how.transport;
    for (int pos = 0; pos < how.frames; pos += kBlock)
    {
        const int n = std::min(kBlock, how.frames - pos);
        mvx::MidiEvent events[2];
        int numEvents = 0;
        if (pos == 0)
            events[numEvents++] = { mvx::MidiEvent::noteOn, (uint8_t) how.key, how.velocity, 0 };
        if (how.releaseAt >= pos && how.releaseAt < pos + n)
            events[numEvents++] = { mvx::MidiEvent::noteOff, (uint8_t) how.key, 0.0f, how.releaseAt - pos };
        float* left = out.left.data() + pos;
        float* right = out.right.data() + pos;
        engine->process(left, right, n, l.params, t, numEvents > 0 ? events : nullptr, numEvents);
        if (how.throughRack)
            rack->process(left, right, n, l.params, t);
        if (t.playing)
            t.ppq += n * t.bpm / 60.0 / 48000.0;
    }
    return out;
}

inline float peakOf(const std::vector<float>& x, size_t from = 0, size_t to = (size_t) -1)
{
    float p = 0.0f;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        p = std::max(p, std::abs(x[i]));
    return p;
}

inline double rmsOf(const std::vector<float>& x, size_t from = 0, size_t to = (size_t) -1)
{
    to = std::min(to, x.size());
    if (to <= from)
        return 0.0;
    double s = 0.0;
    for (size_t i = from; i < to; ++i)
        s += (double) x[i] * (double) x[i];
    return std::sqrt(s / (double) (to - from));
}

inline bool allFinite(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

// The processor clips its output here (+6 dBFS).
constexpr float kClipLevel = 1.99526227f;
} // namespace presettest
