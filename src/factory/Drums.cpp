/*
 * Renders single drum hits as mono buffers of doubles by layering pitch sweeps, damped partials
 * and seeded noise into zeroed frames. drum picks a voice by ID, and a voice ends in finishDrum,
 * which trims and normalises, so until then only the balance between layers matters. metalE and
 * metalA stand apart: they return raw metallic material that the hat and cymbal voices finish with
 * their own floor, tail and peak. Frame counts and start offsets assume 48000 frames a second, and
 * no state is kept between calls.
 */
#include "factory/Drums.h"
#include "factory/DrumKit2.h"
#include "factory/DrumTools.h"
#include "factory/Partials.h"
#include "factory/Rng.h"
#include "processor/model/ExactMath.h"
#include <algorithm>

namespace mvx::factory
{
namespace
{
using dsp::addDamped;
using dsp::addSweep;
using dsp::Biquad;
using dsp::Fall;
using dsp::sweep;

std::vector<double> frames(int n) { return std::vector<double>((size_t) n, 0.0); }
Biquad hp(double f) { return Biquad::highPass(f, 0.7); }
Biquad lp(double f) { return Biquad::lowPass(f, 0.7); }
Biquad bp(double f, double q) { return Biquad::bandPass(f, q); }
// Fixed ending for the non-metallic voices: a floor 70 dB below the hit's own peak and an 8 ms
// tail, which is 384 frames.
std::vector<double> finish(std::vector<double> x, double peak) { return finishDrum(std::move(x), peak, -70, 8); }

std::vector<double> kickE()
{
    auto x = frames(48000);
    sweep(x, 1.0, Fall { 50, 120, 0.028 }, 0.42);
    addDamped(x, 1450, 0.12, 0.002, 0.0);
    return finish(std::move(x), 0.85);
}

std::vector<double> snareE()
{
    auto x = frames(21600);
    sweep(x, 0.55, Fall { 190, 60, 0.01 }, 0.06);
    addDamped(x, 335, 0.3, 0.045, 0.0);
    addNoise(x, 51, 0.6, 0.11, 0.3, { hp(1500), lp(9000) });
    return finish(std::move(x), 0.85);
}
} // namespace

std::vector<double> finishDrum(std::vector<double> x, double peak, double floorDb, double tailMs)
{
    // Filtering comes first because it changes both the start and the peak; the fade, the trim
    // threshold and the final scaling all have to see the filtered signal.
    filterInPlace(x, Biquad::highPass(15, 0.7071));
    detail::fadeIn(x, 12);
    // The floor is relative to the current peak: -70 dB gives a factor of about 0.000316. In a
    // silent buffer no frame exceeds the threshold, so at most the tail plus one frame is kept,
    // and scaleToPeak then leaves the zeros alone.
    detail::cutTail(x, detail::peakOf(x) * exact::pow(10.0, floorDb / 20.0), (size_t) std::floor(tailMs * 0.001 * 48000.0));
    detail::scaleToPeak(x, peak);
    return x;
}

std::vector<double> clap(bool acoustic)
{
    auto x = frames(acoustic ? 38400 : 24000);
    static const double kElectronic[] = { 0, 0.011, 0.022 };
    static const double kAcoustic[] = { 0, 0.009, 0.017, 0.028, 0.036 };
    const double* times = acoustic ? kAcoustic : kElectronic;
    // Must match the length of the chosen table, since the loop reads times[k] and the tail reads
    // times[bursts - 1].
    const int bursts = acoustic ? 5 : 3;
    const uint64_t firstSeed = acoustic ? 70 : 75;
    for (int k = 0; k < bursts; ++k)
        addNoise(x, firstSeed + (uint64_t) k, 0.8, 0.0055, 0.2, { acoustic ? bp(1500, 1.1) : bp(1150, 1.6) },
                 (size_t) std::floor(times[k] * 48000.0));
    // The long tail starts 4 ms after the last burst begins: 0.022 + 0.004 s is about frame 1248
    // for the electronic clap, 0.036 + 0.004 s about frame 1920 for the acoustic one.
    const size_t tailStart = (size_t) std::floor((times[bursts - 1] + 0.004) * 48000.0);
    // Keeps the tail's noise distinct from that of the bursts: electronic bursts use seeds 75 to
    // 77 and the tail 87, acoustic ones 70 to 74 and 84.
    const uint64_t tailSeed = firstSeed + (uint64_t) (bursts - 1) + 10;
    if (acoustic)
        addNoise(x, tailSeed, 0.45, 0.24, 1.5, { bp(1500, 0.9), lp(4200) }, tailStart);
    else
        addNoise(x, tailSeed, 0.6, 0.12, 1.5, { bp(1150, 1.4), lp(6000) }, tailStart);
    return finish(std::move(x), 0.85);
}

std::vector<double> tom(bool acoustic)
{
    if (! acoustic)
    {
        auto x = frames(38400);
        sweep(x, 1.0, Fall { 120, 80, 0.06 }, 0.28);
        return finish(std::move(x), 0.85);
    }
    auto x = frames(43200);
    sweep(x, 0.9, Fall { 110, 25, 0.05 }, 0.30);
    // A quieter second mode at 1.6 times the 110 of the main sweep.
    sweep(x, 0.35, Fall { 176, 30, 0.04 }, 0.12);
    addNoise(x, 111, 0.4, 0.012, 0.2, { bp(2200, 0.8) });
    return finish(std::move(x), 0.85);
}

std::vector<double> rim(bool acoustic)
{
    auto x = frames(12000);
    if (! acoustic)
    {
        addDamped(x, 1700, 0.6, 0.008, 0.0);
        addDamped(x, 500, 0.4, 0.018, 0.0);
    }
    else
    {
        addDamped(x, 1120, 0.6, 0.018, 0.0);
        addDamped(x, 2330, 0.35, 0.012, 0.0);
        addDamped(x, 3890, 0.2, 0.008, 0.0);
        addDamped(x, 520, 0.3, 0.02, 0.0);
        addNoise(x, 121, 0.5, 0.0015, 0.1, { bp(4000, 0.7) });
    }
    return finish(std::move(x), 0.8);
}

std::vector<double> cowbellE()
{
    auto x = frames(24000);
    // Two square-like tones built from odd harmonics weighted 4 / (pi * n). Stopping below 18000
    // Hz leaves 17 partials for 545 Hz (the last at 33 * 545 = 17985) and 11 for 815 Hz.
    for (const auto& [f, level] : { std::pair { 545.0, 0.5 }, std::pair { 815.0, 0.4 } })
        for (int n = 1; n * f < 18000.0; n += 2)
            addDamped(x, n * f, level * 1.2732395447351628 / n, 0.09, 0.0);
    filterInPlace(x, bp(2600, 0.6));
    return finish(std::move(x), 0.7);
}

std::vector<double> zapE()
{
    auto x = frames(14400);
    sweep(x, 1.0, Fall { 150, 2900, 0.012 }, 0.07);
    return finish(std::move(x), 0.75);
}

std::vector<double> kickA(bool hard)
{
    auto x = frames(33600);
    const double depth = hard ? 41 : 26;
    sweep(x, 1.0, Fall { 54, depth, 0.018 }, 0.2);
    const auto fast = dsp::fallCurve(0.012, x.size());
    // Repeats the body's base and depth at 1.52 times the pitch, on its own faster 0.012 curve;
    // where that curve has fallen to 0 the result is 1.52 * 54 = 82.08. The lambda holds fast by
    // reference, so it must not outlive this function.
    addSweep(x, 0.35, [depth, &fast](double, size_t i) { return 1.52 * (54 + depth * (*fast)[i]); }, 0.06);
    addDamped(x, 172, 0.12, 0.05, 0.0);
    if (hard)
        addNoise(x, 41, 0.55, 0.004, 0.2, { hp(1800), lp(7000) });
    else
        addNoise(x, 42, 0.25, 0.004, 0.2, { hp(900), lp(3500) });
    return finish(std::move(x), hard ? 0.85 : 0.5);
}

std::vector<double> snareA(bool hard, int variant)
{
    auto x = frames(28800);
    // Variant 2 raises the four shell partials by 1.5 percent, for example 182 to 184.73 Hz, so
    // alternating hits differ. Soft hits lower those partials to 80 percent before the final peak
    // is set.
    const double k = variant == 2 ? 1.015 : 1.0, b = hard ? 1.0 : 0.8;
    addDamped(x, 182 * k, 0.55 * b, 0.12, 0.0);
    addDamped(x, 287 * k, 0.3 * b, 0.08, 0.0);
    addDamped(x, 368 * k, 0.18 * b, 0.06, 0.0);
    addDamped(x, 447 * k, 0.12 * b, 0.05, 0.0);
    // Gives each variant and strength its own noise: 63 and 64 for variant 1 soft and hard, 66 and
    // 67 for variant 2.
    const uint64_t seed = 60 + 3 * (uint64_t) variant + (hard ? 1 : 0);
    addNoise(x, seed, hard ? 0.7 : 0.45, hard ? 0.2 : 0.15, 0.8, { hp(2500), lp(9000), Biquad::peak(5200, 1.0, 4.0) });
    if (hard)
        addNoise(x, 160 + 3 * (uint64_t) variant + 1, 0.6, 0.002, 0.1, { bp(3500, 0.8) });
    return finish(std::move(x), hard ? 0.85 : 0.5);
}

std::vector<double> shakerA()
{
    auto x = frames(12000);
    // Shared by the three strokes; being const, it cannot carry filter state from one stroke to
    // the next.
    const std::vector<Biquad> filters { hp(4500), bp(8200, 0.9) };
    addNoise(x, 130, 0.7, 0.035, 8, filters, 0);
    addNoise(x, 148, 1.0, 0.035, 8, filters, 863);
    addNoise(x, 170, 0.5, 0.035, 8, filters, 1920);
    return finish(std::move(x), 0.55);
}

std::vector<double> congaA()
{
    auto x = frames(33600);
    sweep(x, 0.9, Fall { 218, 18, 0.03 }, 0.22);
    addDamped(x, 384, 0.3, 0.07, 0.0);
    addDamped(x, 590, 0.12, 0.04, 0.0);
    addNoise(x, 140, 0.35, 0.008, 0.2, { bp(1500, 0.9) });
    return finish(std::move(x), 0.8);
}

std::vector<double> tambA()
{
    auto x = frames(28800);
    for (int k = 0; k < 3; ++k)
    {
        // Three jingle strokes roughly 528 frames apart, the later two quieter.
        const size_t start = (size_t) std::floor(k * 0.011 * 48000.0);
        const double amp = k == 0 ? 0.12 : 0.07;
        dsp::Rng rng(150 + (uint64_t) k);
        for (int i = 0; i < 14; ++i)
        {
            // Frequency, decay and phase are drawn in separate statements, so the order of draws
            // is fixed; reordering them changes the sound. A frequency draw of 0.5 gives 9500 Hz.
            const double f = 6000 + 7000 * rng.unit();
            const double decay = 0.08 + 0.1 * rng.unit();
            const double phase = M_PI * rng.next();
            addDamped(x, f, amp, decay, phase, start);
        }
    }
    addNoise(x, 155, 0.25, 0.09, 0.3, { hp(6000) });
    return finish(std::move(x), 0.55);
}

// Sums six square-like tones and noise, then filters the mix. The result is neither trimmed nor
// normalised, so callers pass it through finishDrum.
std::vector<double> metalE(double tau, double seconds, double hpHz, uint64_t seed, double noiseAmp)
{
    // A negative duration gives an empty buffer instead of a huge size after the cast.
    auto x = std::vector<double>((size_t) std::max(0.0, std::floor(seconds * 48000.0)), 0.0);
    static const double kFundamentals[] = { 205.3, 304.4, 369.6, 522.7, 540, 800 };
    for (double f : kFundamentals)
        for (int m = 1; m * f < 18000.0; m += 2)
            addDamped(x, m * f, 0.17 * 1.2732395447351628 / m, tau, 0.0);
    // No filters here, because the loop below filters noise and partials together.
    addNoise(x, seed, noiseAmp, 0.8 * tau, 0.2, {});
    // Two high-passes in series double the slope. h2 is copied before h1 has processed anything,
    // so each starts with its own fresh state. The cap of 23520 Hz keeps the cutoff below half the
    // sample rate.
    auto h1 = hp(std::min(hpHz, 23520.0)), h2 = h1;
    auto pk = Biquad::peak(9500, 0.8, 4.0);
    for (double& v : x)
        v = pk.process(h2.process(h1.process(v)));
    return x;
}

// Scatters count damped partials between loHz and hiHz and adds high-passed noise. Like metalE, it
// leaves trimming and level to the caller.
std::vector<double> metalA(uint64_t seed, int count, double loHz, double hiHz, double tau, double seconds,
                           double noiseAmp, double hpHz)
{
    auto x = std::vector<double>((size_t) std::max(0.0, std::floor(seconds * 48000.0)), 0.0);
    dsp::Rng rng(seed);
    for (int i = 0; i < count; ++i)
    {
        // Spreads partials evenly by pitch ratio: a draw of 0.5 between 3200 and 15500 gives their
        // geometric mean, about 7043 Hz.
        const double f = loHz * exact::pow(hiHz / loHz, rng.unit());
        const double d = 0.6 + 0.8 * rng.unit();
        // Dividing by the square root of count keeps the summed power roughly steady when the
        // number of partials changes.
        const double a = (0.3 + 0.7 * rng.unit()) / std::sqrt((double) count);
        const double phi = M_PI * rng.next();
        // All four draws are already made, so skipping a partial does not shift the random values
        // of the next. Higher partials die sooner: at twice loHz the decay is about 0.78 of its
        // value at loHz.
        if (f > 0.0 && f < 21600.0)
            addDamped(x, f, a, tau * d * exact::pow(loHz / f, 0.35), phi);
    }
    const auto h = hp(std::min(hpHz, 23520.0));
    addNoise(x, seed + 1000, noiseAmp, 0.7 * tau, 0.3, { h, h });
    return x;
}

std::vector<double> hatE(bool open)
{
    if (open)
        return finishDrum(metalE(0.22, 0.9, 7000, 81, 0.35), 0.6, -66, 30);
    return finishDrum(metalE(0.025, 0.15, 7000, 82, 0.35), 0.55, -66, 6);
}

std::vector<double> cymE()
{
    return finishDrum(metalE(0.7, 2.5, 5000, 83, 0.5), 0.6, -66, 60);
}

std::vector<double> hatA(int type)
{
    const bool open = type == 4, pedal = type == 3;
    const double tau = open ? 0.5 : (pedal ? 0.03 : 0.045);
    auto x = metalA(90 + (uint64_t) type, 48, 3200, 15500, tau, open ? 1.6 : 0.3, open ? 0.25 : 0.35, 6500);
    filterInPlace(x, hp(pedal ? 2500 : 4000));
    // The clamp keeps the index within 0 to 3; an out-of-range type takes the nearest peak, though
    // its seed still follows the raw value.
    static const double kPeaks[] = { 0.55, 0.5, 0.4, 0.6 };
    return finishDrum(std::move(x), kPeaks[std::clamp(type, 1, 4) - 1], -66, open ? 40 : 6);
}

std::vector<double> crashA()
{
    return finishDrum(metalA(101, 70, 380, 15500, 1.4, 3.2, 0.35, 3000), 0.7, -64, 200);
}

std::vector<double> rideA()
{
    auto x = metalA(102, 50, 600, 14000, 1.6, 3.0, 0.12, 5000);
    // Fixed partials give the ride a steady pitch over the random ones. They go in before
    // finishDrum so that trim and peak account for them.
    for (double f : { 640.0, 1455.0, 2320.0, 3410.0 })
        addDamped(x, f, 0.12, 0.9, 0.0);
    return finishDrum(std::move(x), 0.6, -64, 200);
}

// IDs must match exactly, including case. Anything not listed here is handed to drum3, whose
// result is returned unchanged.
std::vector<double> drum(const juce::String& id)
{
    if (id == "kick-e") return kickE();
    if (id == "snare-e") return snareE();
    if (id == "clap-e") return clap(false);
    if (id == "hatc-e") return hatE(false);
    if (id == "hato-e") return hatE(true);
    if (id == "tom-e") return tom(false);
    if (id == "rim-e") return rim(false);
    if (id == "cym-e") return cymE();
    if (id == "cowbell-e") return cowbellE();
    if (id == "zap-e") return zapE();
    if (id == "kick-a-soft") return kickA(false);
    if (id == "kick-a-hard") return kickA(true);
    if (id == "snare-a-soft-1") return snareA(false, 1);
    if (id == "snare-a-soft-2") return snareA(false, 2);
    if (id == "snare-a-hard-1") return snareA(true, 1);
    if (id == "snare-a-hard-2") return snareA(true, 2);
    if (id == "clap-a") return clap(true);
    if (id == "hatc-a-1") return hatA(1);
    if (id == "hatc-a-2") return hatA(2);
    if (id == "hatp-a") return hatA(3);
    if (id == "hato-a") return hatA(4);
    if (id == "tom-a") return tom(true);
    if (id == "rim-a") return rim(true);
    if (id == "crash-a") return crashA();
    if (id == "ride-a") return rideA();
    if (id == "shaker-a") return shakerA();
    if (id == "conga-a") return congaA();
    if (id == "tamb-a") return tambA();
    return drum3(id);
}
} // namespace mvx::factory
