// The import of an SF2 preset of 512 zones, the most an instrument holds, whose zones each bring
// their own envelope, so that the choice of the instrument's one envelope weighs every zone: a kit
// of one drum a key in four velocity layers, its drums looped or not.
#include "../tests/support/Sf2Builder.h"
#include "import/Sf2Reader.h"
#include <benchmark/benchmark.h>
#include <cmath>

namespace
{
using B = mvx::test::Sf2Builder;

std::vector<uint8_t> kitOf512(bool looped)
{
    B b;
    std::vector<B::Zone> zones;
    for (int key = 0; key < 128; ++key)
    {
        // a drum that falls from full scale, with a loop over its last tenth
        B::Sample s;
        const int frames = 4410 + 100 * key;
        s.data.resize((size_t) frames);
        for (int i = 0; i < frames; ++i)
            s.data[(size_t) i] = (int16_t) std::lround(20000.0 * std::sin(0.05 * (key + 10) * i) * std::exp(-4.0 * i / frames));
        s.loopStart = (uint32_t) (frames * 9 / 10);
        s.loopEnd = (uint32_t) frames - 8;
        b.samples.push_back(s);
        for (int layer = 0; layer < 4; ++layer)
        {
            B::Zone z = { B::range(43, key, key), B::range(44, 1 + 32 * layer, layer == 3 ? 127 : 32 + 32 * layer), B::gen(48, 30 * (3 - layer)),
                          B::gen(36, -1200 + 20 * key), B::gen(37, 1000), B::gen(38, -600 + 15 * key + 100 * layer) };
            if (looped)
                z.push_back(B::gen(54, 1));
            z.push_back(B::gen(53, key));
            zones.push_back(z);
        }
    }
    b.instruments = { { "Kit", zones } };
    b.presets = { { "Kit", 0, 128, { { B::gen(41, 0) } } } };
    return b.build();
}

void importKit(benchmark::State& state)
{
    const auto bytes = kitOf512(state.range(0) != 0);
    size_t zones = 0;
    for (auto _ : state)
    {
        const auto r = mvx::importer::parseSf2(bytes.data(), bytes.size(), 0);
        zones = r.zones.size();
        benchmark::DoNotOptimize(r.envelope);
    }
    state.counters["zones"] = (double) zones;
}
} // namespace

BENCHMARK(importKit)->ArgName("looped")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
