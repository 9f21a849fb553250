// Renders a spread of engine settings and writes each to a folder as raw interleaved 32-bit
// floats, so that the renders of two builds can be compared sample by sample.
// Run: build/bench/mvx_engine_render_dump <folder>
#include "engine/Engine.h"
#include "engine/EngineImpl.h"
#include "import/Sf2Loader.h"
#include "../BenchMaterial.h"
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// A looped stereo noise zone; a short loop reads across its seam every few hundred samples.
mvx::Instrument noiseLoop(bool shortLoop)
{
    const int frames = 1 << 18;
    auto b = mvx::bench::stereoNoise(frames, -0.5f);
    mvx::Instrument inst;
    mvx::Zone z;
    z.id = 1;
    z.data = b;
    z.rootKey = 53;
    z.start = 0;
    z.end = frames;
    z.loopMode = (int32_t) mvx::LoopMode::forward;
    z.loopStart = shortLoop ? 5000 : 1000;
    z.loopEnd = shortLoop ? 5300 : frames - 1000;
    z.loopXfade = shortLoop ? 0 : 256;
    z.keyTrack = true;
    inst.zones.push_back(z);
    return inst;
}

void render(const std::string& folder, const std::string& name, const mvx::Instrument& inst,
            const std::function<void(mvx::Params&)>& set, int firstKey, int keys, int seconds)
{
    auto engine = std::make_unique<mvx::Engine>();
    engine->prepare(kRate, kBlock);
    engine->takeInstrument(&inst);
    mvx::Params p = mvx::bench::defaultParams();
    set(p);
    mvx::Transport t;
    std::vector<mvx::MidiEvent> on, off;
    for (int k = 0; k < keys; ++k)
    {
        // spread over the block, so that notes start between ticks
        on.push_back({ mvx::MidiEvent::noteOn, (uint8_t) (firstKey + k), 0.3f + 0.7f * (float) (k % 5) / 4.0f,
                       (int32_t) ((k * 37) % kBlock) });
        off.push_back({ mvx::MidiEvent::noteOff, (uint8_t) (firstKey + k), 0.0f, (int32_t) ((k * 53) % kBlock) });
    }
    const int blocks = (int) (seconds * kRate / kBlock);
    std::vector<float> l(kBlock), r(kBlock), out;
    out.reserve((size_t) blocks * kBlock * 2);
    for (int b = 0; b < blocks; ++b)
    {
        const bool first = b == 0, release = b == blocks * 3 / 4;
        const auto* ev = first ? on.data() : release ? off.data() : nullptr;
        engine->process(l.data(), r.data(), kBlock, p, t, ev, ev != nullptr ? keys : 0);
        for (int i = 0; i < kBlock; ++i)
        {
            out.push_back(l[(size_t) i]);
            out.push_back(r[(size_t) i]);
        }
    }
    if (FILE* f = std::fopen((folder + "/" + name + ".f32").c_str(), "wb"))
    {
        std::fwrite(out.data(), sizeof(float), out.size(), f);
        std::fclose(f);
    }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 1;
    }
    const std::string folder = argv[1];
    const auto bundle = mvx::loader::importSf2(juce::File("/usr/share/sounds/sf2/TimGM6mb.sf2"), 0, {}, {});
    if (!bundle.ok)
        return 1;
    const auto piano = mvx::bench::instrumentFrom(bundle);
    const auto longLoop = noiseLoop(false), shortLoop = noiseLoop(true);
    using mvx::Params;
    namespace pid = mvx::pid;
    for (int q = 0; q < 3; ++q)
    {
        const std::string qn = q == 0 ? "eco" : q == 1 ? "high" : "ultra";
        for (int type = 0; type <= 7; ++type)
            render(folder, qn + " piano type " + std::to_string(type), piano, [&](Params& p) {
                p[pid::quality] = (float) q;
                p[pid::filtType] = (float) type;
                p[pid::filtCutoff] = 2500.0f;
                p[pid::filtReso] = 0.4f;
                p[pid::filtEnvAmt] = 0.6f;   // the cut-off sweeps while the filter envelope decays
            }, 30, 48, 3);
        // a square LFO on the cut-off splits ticks; drive on; pitch envelope and pan modulation
        render(folder, qn + " piano lfo drive", piano, [&](Params& p) {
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
        for (int type : { 0, 2 })
        {
            render(folder, qn + " noise long loop type " + std::to_string(type), longLoop, [&](Params& p) {
                p[pid::quality] = (float) q;
                p[pid::filtType] = (float) type;
            }, 40, 64, 2);
            render(folder, qn + " noise short loop type " + std::to_string(type), shortLoop, [&](Params& p) {
                p[pid::quality] = (float) q;
                p[pid::filtType] = (float) type;
                p[pid::filtEnvAmt] = -0.5f;
            }, 40, 64, 2);
        }
    }
    return 0;
}
