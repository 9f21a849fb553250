/*
 * Renders four mono one-shots and one periodic stereo loop. Each one-shot fills out.left by adding
 * sweeps, noise and damped partials, then hands the buffer to finishEffect for filtering, trimming
 * and level. air2 takes another path: it fills a periodic table with shaped breath noise and lets
 * finishPeriodic turn that into the output. Random generators start from fixed seeds, so the order
 * of draws is part of each sound.
 */
#include "factory/Effects.h"
#include "factory/DrumTools.h"
#include "factory/Partials.h"
#include "factory/Periodic.h"
#include "factory/Rng.h"
#include "processor/model/ExactMath.h"
#include <algorithm>
#include <cmath>

namespace mvx::factory
{
namespace
{
using dsp::Biquad;
using dsp::Fall;

Out mono(int frames)
{
    Out out;
    out.left.assign((size_t) frames, 0.0);
    return out;
}

// The seed is fixed, so both impacts draw the same sequence: the first 24 partials of impact2
// share decays and phases with those of impact, and only their pitches spread wider. Pitches run
// from 180 Hz up to 180 * spread, 5400 Hz for a spread of 30.
void addDebris(std::vector<double>& x, int count, double spread)
{
    dsp::Rng rng(35);
    for (int i = 0; i < count; ++i)
    {
        const double f = 180.0 * exact::pow(spread, rng.unit());
        const double tau = 0.4 + 0.8 * rng.unit();
        const double phi = M_PI * rng.next();
        dsp::addDamped(x, f, 0.06, tau, phi);
    }
}
} // namespace

void finishEffect(std::vector<double>& x, double highPassHz, int sections, int fadeIn, double floorDb, int tail,
                  double level)
{
    // b is copied while a is still unused, so the second pass starts from its own clean state.
    auto a = Biquad::highPass(highPassHz, 0.7071), b = a;
    for (double& v : x)
        v = sections > 1 ? b.process(a.process(v)) : a.process(v);
    detail::fadeIn(x, fadeIn);
    // tail counts frames here, not milliseconds as in finishDrum: 7200 is 150 ms at 48000 Hz.
    detail::cutTail(x, detail::peakOf(x) * exact::pow(10.0, floorDb / 20.0), (size_t) tail);
    detail::scaleToPeak(x, level);
}

Out downer()
{
    Out out = mono(120000);
    auto& x = out.left;
    dsp::addSweep(x, 0.8, Fall { 40, 900, 0.35 }, 0.9);
    dsp::Rng rng(33);
    Biquad band;
    constexpr size_t kBlock = 256;
    double fade[kBlock];   // e^(-t / 0.7), a block at a time
    for (size_t start = 0; start < x.size(); start += kBlock)
    {
        // The last block is short: 120000 frames make 468 full blocks and one of 192.
        const size_t count = std::min(kBlock, x.size() - start);
        dsp::decayCurve(start, count, 0.7, fade);
        for (size_t k = 0; k < count; ++k)
        {
            const size_t j = start + k;
            const double t = (double) j / 48000.0;
            // Frame 0 meets this test, so band has coefficients before its first use. The centre
            // glides from 6300 Hz towards 300 Hz and is about 2507 Hz at 0.4 s.
            if (j % 64 == 0)
            {
                // new coefficients, the state carries on
                const Biquad fresh = Biquad::bandPass(std::min(300.0 + 6000.0 * exact::exp(-t / 0.4), 23520.0), 1.5);
                // Assigning the whole filter would also replace its memory and could put a click
                // in the noise every 64 frames.
                band.b0 = fresh.b0;
                band.b1 = fresh.b1;
                band.b2 = fresh.b2;
                band.a1 = fresh.a1;
                band.a2 = fresh.a2;
            }
            x[j] += 0.5 * fade[k] * band.process(rng.next());
        }
    }
    finishEffect(x, 18, 1, 24, -70, 7200, 0.8);
    return out;
}

Out impact()
{
    Out out = mono(168000);
    auto& x = out.left;
    dsp::addSweep(x, 1.0, Fall { 42, 100, 0.06 }, 0.9);
    addNoise(x, 34, 0.6, 0.18, 0.5, { Biquad::lowPass(2500, 0.7) });
    addDebris(x, 24, 30.0);
    finishEffect(x, 18, 1, 12, -70, 14400, 0.85);
    return out;
}

Out impact2()
{
    Out out = mono(192000);
    auto& x = out.left;
    dsp::addSweep(x, 1.0, Fall { 48, 100, 0.06 }, 0.45);
    addNoise(x, 34, 0.6, 0.18, 0.5, { Biquad::lowPass(3500, 0.7) });
    addDebris(x, 30, 50.0);
    finishEffect(x, 32, 2, 12, -72, 14400, 0.85);
    return out;
}

Out metal()
{
    Out out = mono(192000);
    auto& x = out.left;
    dsp::Rng rng(36);
    for (int i = 0; i < 36; ++i)
    {
        // Drawn up front in a fixed order; as call arguments their evaluation order would be
        // unspecified.
        const double d1 = rng.unit(), d2 = rng.unit(), d3 = rng.next(), d4 = rng.unit(), d5 = rng.next();
        const double f = 160.0 * exact::pow(40.0, d1);
        const double level = 1.0 / (1.0 + f / 3000.0);
        dsp::addDamped(x, f, 0.15 * level, 0.8 + 2.0 * d2, M_PI * d3);
        // A slightly sharp twin beats against the first partial, 3 times a second at 1000 Hz.
        dsp::addDamped(x, 1.003 * f, 0.1 * level, 0.8 + 2.0 * d4, M_PI * d5);
    }
    finishEffect(x, 18, 1, 48, -70, 19200, 0.8);
    return out;
}

Out air2()
{
    const Spec3 s = spec3("air2", 60);
    dsp::Periodic p(s.length);
    dsp::Rng rng(177);
    // Spectral weight with bumps around 900 and 2900 Hz over a slope that halves for every
    // fourfold rise in frequency; at 900 Hz it is about 1.9 * 0.667 = 1.27. A cosine fade passes
    // 0.5 at 11250 Hz and reaches 0 at 12500 Hz. f must be positive, since only the logarithms are
    // guarded.
    auto shape = [](double f) {
        const double w = f <= 10000.0 ? 1.0 : (f >= 12500.0 ? 0.0 : 0.5 + 0.5 * exact::cos((f - 10000.0) * M_PI / 2500.0));
        const double a = exact::log2(std::max(f, 1.0) / 900.0) / 0.6;
        const double b = 2.0 * exact::log2(std::max(f, 1.0) / 2900.0);
        return (1.0 + 0.9 * exact::exp(-a * a) + 0.5 * exact::exp(-b * b)) * std::sqrt(400.0 / f) * w;
    };
    addBreath(p, s, rng, 120.0, 12500.0, 1.0, shape);
    return finishPeriodic(p, { s.length, s.cycles, s.leadIn, s.tail }, 0.12, true, s.rate);
}
} // namespace mvx::factory
