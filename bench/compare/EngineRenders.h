#pragma once
// The engine renders that builds and paths are compared on: a spread of settings (qualities,
// filter types, loops of every kind, grain and spectral stretching, block sizes, restarts) and a
// chord of each factory preset at each quality. build/bench/mvx_engine_render_dump writes them
// in full; the suite renders them shortened (scale < 1) on the wide and the plain paths.
#include "engine/Engine.h"
#include "engine/EngineImpl.h"
#include "import/Sf2Loader.h"
#include "../BenchMaterial.h"
#include "../../tests/factory/PresetTestSupport.h"
#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mvx::renders
{
// Receives each render: its name and its samples, left and right interleaved.
using Sink = std::function<void(const std::string& name, const std::vector<float>& interleaved)>;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// A looped stereo noise zone, key-tracked; a short loop reads across its seam every few hundred
// samples.
inline mvx::Instrument noiseLoop(bool shortLoop)
{
    mvx::Zone z = mvx::bench::heldZone(mvx::bench::stereoNoise(1 << 18, -0.5f), 15, shortLoop);
    z.keyTrack = true;
    z.tune = 0.0f;
    mvx::Instrument inst;
    inst.zones.push_back(z);
    return inst;
}

inline void interleave(std::vector<float>& out, const std::vector<float>& l, const std::vector<float>& r)
{
    for (size_t i = 0; i < l.size(); ++i)
    {
        out.push_back(l[i]);
        out.push_back(r[i]);
    }
}

// A looped stereo tone with a click every 100 ms (onsets for the grain stretcher's scanner).
inline mvx::Instrument clickTone(mvx::LoopMode mode, float tune)
{
    const int frames = 1 << 17;
    const auto b = mvx::bench::warpMaterial(1, frames);
    mvx::Instrument inst;
    mvx::Zone z;
    z.id = 1;
    z.data = b;
    z.rootKey = 60;
    z.start = 0;
    z.end = frames;
    z.loopMode = (int32_t) mode;
    z.loopStart = 1000;
    z.loopEnd = mode == mvx::LoopMode::pingPong ? 21000 : frames - 1000;   // the ping-pong turns within the render
    z.loopXfade = mode == mvx::LoopMode::forward ? 256 : 0;
    z.keyTrack = false;
    z.tune = tune;
    z.bpm = 120.0;
    inst.zones.push_back(z);
    return inst;
}

// An engine at kRate playing inst (which must outlive it).
inline std::unique_ptr<mvx::Engine> engineFor(const mvx::Instrument& inst, int blockSize)
{
    auto engine = std::make_unique<mvx::Engine>();
    engine->prepare(kRate, blockSize);
    engine->takeInstrument(&inst);
    return engine;
}

// restartEvery: every that many blocks, a few of the keys are released and struck again;
// together: every note at the block's start (voices in unison when the zone ignores the key).
inline void render(const Sink& sink, double scale, const std::string& name, const mvx::Instrument& inst,
                   const std::function<void(mvx::Params&)>& set, int firstKey, int keys, int seconds,
                   int restartEvery = 0, bool together = false)
{
    auto engine = engineFor(inst, kBlock);
    mvx::Params p = mvx::bench::defaultParams();
    set(p);
    mvx::Transport t;
    std::vector<mvx::MidiEvent> on, off;
    for (int k = 0; k < keys; ++k)
    {
        // spread over the block, so that notes start between ticks
        on.push_back({ mvx::MidiEvent::noteOn, (uint8_t) (firstKey + k), 0.3f + 0.7f * (float) (k % 5) / 4.0f,
                       together ? 0 : (int32_t) ((k * 37) % kBlock) });
        off.push_back({ mvx::MidiEvent::noteOff, (uint8_t) (firstKey + k), 0.0f, (int32_t) ((k * 53) % kBlock) });
    }
    const int blocks = std::max(4, (int) (seconds * scale * kRate / kBlock));
    std::vector<float> l(kBlock), r(kBlock), out;
    out.reserve((size_t) blocks * kBlock * 2);
    for (int b = 0; b < blocks; ++b)
    {
        const bool first = b == 0, release = b == blocks * 3 / 4;
        std::vector<mvx::MidiEvent> ev;
        if (first)
            ev = on;
        else if (release)
            ev = off;
        else if (restartEvery > 0 && b % restartEvery == 0)
            for (int k = 0; k < std::min(keys, 8); ++k)
            {
                const int key = firstKey + (b / restartEvery * 8 + k) % keys;
                const int at = together ? 0 : (k * 61) % kBlock;
                ev.push_back({ mvx::MidiEvent::noteOff, (uint8_t) key, 0.0f, at });
                ev.push_back({ mvx::MidiEvent::noteOn, (uint8_t) key, 0.5f, at });
            }
        engine->process(l.data(), r.data(), kBlock, p, t, ev.data(), (int) ev.size());
        interleave(out, l, r);
    }
    sink(name, out);
}

// A stereo tone pair with a click every 4800 frames (onsets for the transient scanner), not
// looped, of the given length.
inline mvx::Instrument toneClicks(int frames, int rootKey)
{
    auto b = mvx::bench::silentStereo(frames);
    for (int i = 0; i < frames; ++i)
    {
        const int j = i % 4800;
        const float click = j < 96 ? 0.8f * std::exp(-j / 24.0f) : 0.0f;
        b->left[(size_t) i] = 0.3f * (float) std::sin(6.283185307179586 * 220.0 * i / kRate) + click;
        b->right[(size_t) i] = 0.3f * (float) std::sin(6.283185307179586 * 330.0 * i / kRate) - click;
    }
    mvx::Instrument inst;
    mvx::Zone z;
    z.id = 1;
    z.data = b;
    z.rootKey = rootKey;
    z.start = 0;
    z.end = frames;
    z.keyTrack = true;
    inst.zones.push_back(z);
    return inst;
}

struct TimedEvent
{
    int at;   // sample from the start of the render
    mvx::MidiEvent event;
};

// Renders with events at any sample: note-ons at every offset of a block, in consecutive
// blocks, retriggers and releases soon after a note-on.
inline void renderTimed(const Sink& sink, double scale, const std::string& name, const mvx::Instrument& inst,
                        const std::function<void(mvx::Params&)>& set, const std::vector<TimedEvent>& events,
                        int blockSize, int seconds)
{
    auto engine = engineFor(inst, blockSize);
    mvx::Params p = mvx::bench::defaultParams();
    set(p);
    mvx::Transport t;
    const int blocks = std::max(4, (int) (seconds * scale * kRate / blockSize));
    std::vector<float> l((size_t) blockSize), r((size_t) blockSize), out;
    out.reserve((size_t) blocks * blockSize * 2);
    std::vector<mvx::MidiEvent> now;
    for (int b = 0; b < blocks; ++b)
    {
        now.clear();
        for (const auto& e : events)
        {
            const int at = (int) (e.at * scale);   // the same order of events over a shorter render
            if (at / blockSize == b)
            {
                now.push_back(e.event);
                now.back().offset = at % blockSize;
            }
        }
        std::stable_sort(now.begin(), now.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
        engine->process(l.data(), r.data(), blockSize, p, t, now.data(), (int) now.size());
        interleave(out, l, r);
    }
    sink(name, out);
}

// Spectral stretching over materials, loops, qualities, speeds and tunings, with note-ons at
// many block offsets, in consecutive blocks, retriggered and released early.
inline void spectralRenders(const Sink& sink, double scale)
{
    using mvx::MidiEvent;
    const auto longLoop = noiseLoop(false), shortLoop = noiseLoop(true);
    const auto clicks = toneClicks(1 << 17, 60), tiny = toneClicks(1500, 60);
    const std::pair<const char*, const mvx::Instrument*> materials[] = {
        { "long loop", &longLoop }, { "short loop", &shortLoop }, { "clicks", &clicks }, { "tiny", &tiny }
    };
    std::vector<TimedEvent> spread, tight;
    for (int k = 0; k < 12; ++k)
    {
        // one note-on per block at a different offset each time, released a second later
        spread.push_back({ k * 512 + (k * 97) % 512, { MidiEvent::noteOn, (uint8_t) (48 + k), 0.8f, 0 } });
        spread.push_back({ 48000 + k * 700, { MidiEvent::noteOff, (uint8_t) (48 + k), 0.0f, 0 } });
    }
    // retriggers, a release a few samples after its note-on, three note-ons in one sample
    for (int k = 0; k < 3; ++k)
        tight.push_back({ 1000, { MidiEvent::noteOn, (uint8_t) (55 + k), 0.7f, 0 } });
    tight.push_back({ 1003, { MidiEvent::noteOff, (uint8_t) 56, 0.0f, 0 } });
    tight.push_back({ 1513, { MidiEvent::noteOn, (uint8_t) 55, 0.9f, 0 } });
    tight.push_back({ 1600, { MidiEvent::noteOff, (uint8_t) 55, 0.0f, 0 } });
    tight.push_back({ 1601, { MidiEvent::noteOn, (uint8_t) 55, 0.5f, 0 } });
    for (int k = 0; k < 20; ++k)
        tight.push_back({ 5000 + k * 1500, { MidiEvent::noteOn, (uint8_t) (40 + k), 0.6f, 0 } });
    const float speeds[] = { 75.0f, 50.0f, 100.0f, 137.0f, 200.0f, 33.0f };
    for (int q = 0; q < 3; ++q)
        for (const auto& [mname, inst] : materials)
            for (float speed : speeds)
            {
                const std::string base = "spectral q" + std::to_string(q) + " " + mname + " speed "
                                         + std::to_string((int) speed);
                auto set = [&](mvx::Params& p) {
                    p[mvx::pid::quality] = (float) q;
                    p[mvx::pid::warpMode] = 2.0f;
                    p[mvx::pid::warpSpeed] = speed;
                    p[mvx::pid::aenvRelease] = 30.0f;
                };
                renderTimed(sink, scale, base + " spread", *inst, set, spread, 512, 2);
                renderTimed(sink, scale, base + " tight", *inst, set, tight, 512, 1);
                if (speed == 75.0f || speed == 137.0f)
                {
                    renderTimed(sink, scale, base + " tight block 1", *inst, set, tight, 1, 1);
                    renderTimed(sink, scale, base + " spread block 100", *inst, set, spread, 100, 2);
                    renderTimed(sink, scale, base + " spread block 2048", *inst, set, spread, 2048, 2);
                }
            }
}
// The factory presets at each quality: a chord from each one's typical key, held and released,
// through the engine alone (the rack follows whatever the engine gives).
inline void presetRenders(const Sink& sink, double scale)
{
    for (int i = 0; i < mvx::factory::kNumPresets; ++i)
    {
        const auto loaded = presettest::load(i);
        const int key = presettest::typicalKey(loaded);
        for (int q = 0; q < 3; ++q)
        {
            mvx::Params p = loaded.params;
            p[mvx::pid::quality] = (float) q;
            auto engine = engineFor(*loaded.instrument, kBlock);
            mvx::Transport t;
            t.playing = true;
            const int blocks = std::max(12, (int) (3 * scale * kRate / kBlock));
            std::vector<float> l(kBlock), r(kBlock), out;
            for (int b = 0; b < blocks; ++b)
            {
                std::vector<mvx::MidiEvent> ev;
                for (int k : { 0, 4, 7 })
                {
                    if (b == k)
                        ev.push_back({ mvx::MidiEvent::noteOn, (uint8_t) std::min(key + k, 127), 0.8f, 37 * k });
                    if (b == blocks * 2 / 3)
                        ev.push_back({ mvx::MidiEvent::noteOff, (uint8_t) std::min(key + k, 127), 0.0f, 11 * k });
                }
                engine->process(l.data(), r.data(), kBlock, p, t, ev.data(), (int) ev.size());
                t.ppq += kBlock * t.bpm / 60.0 / kRate;
                interleave(out, l, r);
            }
            const char* qn = q == 0 ? "eco" : q == 1 ? "high" : "ultra";
            const int warp = (int) std::lround(p[mvx::pid::warpMode]);
            const char* wn = warp == 1 ? "grain" : warp == 2 ? "spectral" : "plain";
            sink(std::string(qn) + " " + wn + " preset " + std::to_string(i) + " " + loaded.data.name.toStdString(),
                  out);
        }
    }
}

// The spread of plain and grain renders over a piano (an SF2 preset; none: its renders are left
// out), noise loops and click tones.
inline void engineRenders(const Sink& sink, double scale, const mvx::Instrument* piano)
{
    const auto longLoop = noiseLoop(false), shortLoop = noiseLoop(true);
    using mvx::Params;
    namespace pid = mvx::pid;
    for (int q = 0; q < 3; ++q)
    {
        const std::string qn = q == 0 ? "eco" : q == 1 ? "high" : "ultra";
        if (piano != nullptr)
        {
            for (int type = 0; type <= 7; ++type)
                render(sink, scale, qn + " piano type " + std::to_string(type), *piano, [&](Params& p) {
                    p[pid::quality] = (float) q;
                    p[pid::filtType] = (float) type;
                    p[pid::filtCutoff] = 2500.0f;
                    p[pid::filtReso] = 0.4f;
                    p[pid::filtEnvAmt] = 0.6f;   // the cut-off sweeps while the filter envelope decays
                }, 30, 48, 3);
            // a square LFO on the cut-off splits ticks; drive on; pitch envelope and pan modulation
            render(sink, scale, qn + " piano lfo drive", *piano, [&](Params& p) {
                p[pid::quality] = (float) q;
                p[pid::filtDrive] = 9.0f;
                p[pid::lfo1Shape] = 3.0f;
                p[pid::lfo1Rate] = 7.3f;
                p[pid::mx1Src] = 6.0f;
                p[pid::mx1Dst] = 2.0f;
                p[pid::mx1Amt] = 0.4f;
                p[pid::mx1Src + 3] = 10.0f;
                p[pid::mx1Dst + 3] = 5.0f;
                p[pid::mx1Amt + 3] = 0.5f;
                p[pid::menvPitch] = 2.0f;
            }, 36, 40, 3);
        }
        for (int type : { 0, 2 })
        {
            render(sink, scale, qn + " noise long loop type " + std::to_string(type), longLoop, [&](Params& p) {
                p[pid::quality] = (float) q;
                p[pid::filtType] = (float) type;
            }, 40, 64, 2);
            render(sink, scale, qn + " noise short loop type " + std::to_string(type), shortLoop, [&](Params& p) {
                p[pid::quality] = (float) q;
                p[pid::filtType] = (float) type;
                p[pid::filtEnvAmt] = -0.5f;
            }, 40, 64, 2);
        }
        // the vintage stage quantises the reads: a step of rounding there is a step of its levels
        render(sink, scale, qn + " noise long loop vintage", longLoop, [&](Params& p) {
            p[pid::quality] = (float) q;
            p[pid::vintOn] = 1.0f;
            p[pid::vintBits] = 10.0f;
            p[pid::vintRate] = 30000.0f;
        }, 40, 32, 2);
        // grain stretching: steps around 1 and up to cubic reads, onsets, loops of every kind, restarts
        const auto grain = [&](Params& p, float speed, float grainMs) {
            p[pid::quality] = (float) q;
            p[pid::warpMode] = 1.0f;
            p[pid::warpSpeed] = speed;
            p[pid::warpGrain] = grainMs;
        };
        for (int type : { 0, 2 })
        {
            render(sink, scale, qn + " grain noise long loop type " + std::to_string(type), longLoop, [&](Params& p) {
                grain(p, 75.0f, 60.0f);
                p[pid::filtType] = (float) type;
            }, 20, 64, 2, 8);
            render(sink, scale, qn + " grain noise short loop type " + std::to_string(type), shortLoop, [&](Params& p) {
                grain(p, 130.0f, 20.0f);
                p[pid::filtType] = (float) type;
            }, 40, 24, 2, 5);
        }
        for (float tune : { 0.0f, -1200.0f, -50.0f, 700.0f })
            for (auto mode : { mvx::LoopMode::forward, mvx::LoopMode::pingPong, mvx::LoopMode::off })
            {
                const auto clicks = clickTone(mode, tune);
                const std::string mn = mode == mvx::LoopMode::forward ? "forward"
                                       : mode == mvx::LoopMode::off   ? "no loop"
                                                                      : "ping-pong";
                render(sink, scale, qn + " grain clicks " + mn + " tune " + std::to_string((int) tune), clicks,
                       [&](Params& p) { grain(p, mode == mvx::LoopMode::off ? 150.0f : 75.0f, 60.0f); }, 30, 64, 2, 8);
            }
        for (float tune : { 0.0f, -1200.0f })
            render(sink, scale, qn + " grain clicks unison tune " + std::to_string((int) tune),
                   clickTone(mvx::LoopMode::forward, tune), [&](Params& p) { grain(p, 75.0f, 60.0f); }, 30, 64, 2, 8,
                   true);
        render(sink, scale, qn + " grain clicks synced", clickTone(mvx::LoopMode::forward, 0.0f), [&](Params& p) {
            grain(p, 100.0f, 40.0f);
            p[pid::warpSync] = 1.0f;
        }, 30, 16, 2, 6);
        if (piano != nullptr)
        {
            render(sink, scale, qn + " grain piano", *piano, [&](Params& p) {
                grain(p, 60.0f, 90.0f);
                p[pid::filtType] = 2.0f;
                p[pid::filtEnvAmt] = 0.5f;
            }, 36, 40, 3, 7);
            // the modulation envelope heard through the pitch while it decays
            render(sink, scale, qn + " grain piano pitch envelope", *piano, [&](Params& p) {
                grain(p, 80.0f, 60.0f);
                p[pid::menvPitch] = 2.0f;
                p[pid::menvDecay] = 3000.0f;
            }, 36, 40, 3, 7);
        }
    }
}

// The piano the spread plays: TimGM6mb's first preset; false when the font is not installed.
inline bool loadPiano(mvx::Instrument& piano)
{
    const auto bundle = mvx::loader::importSf2(juce::File("/usr/share/sounds/sf2/TimGM6mb.sf2"), 0, {}, {});
    if (!bundle.ok)
        return false;
    piano = mvx::bench::instrumentFrom(bundle);
    return true;
}
} // namespace mvx::renders
