/*
 * Synthesises one drum as a mono vector from an ID such as "snare2-a-3-2". drum3 splits the ID at
 * its dashes, turns the variant number into an intensity v and picks one voice function. A voice
 * starts from a silent buffer, or lets dense make one, adds sweeps, damped sines and noise, and
 * ends in finishDrum3, which filters, trims and sets the peak. Noise is keyed by fixed numbers,
 * the variant number or the ID hash, so the same ID gives the same samples every time.
 */
#include "factory/DrumKit2.h"
#include "factory/DrumTools.h"
#include "factory/Rng.h"
#include <climits>

namespace mvx::factory
{
namespace detail
{
// The running value is capped at INT_MAX + 1, one more than a positive int can hold, so that
// "-2147483648" still comes out exact while the product stays far inside long long however many
// digits follow. Text without a leading number gives 0, and reading stops at the first non-digit:
// "3b" gives 3.
int leadingInt(const juce::String& text) noexcept
{
    auto p = text.getCharPointer();
    while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
    {
        negative = *p == '-';
        ++p;
    }
    long long value = 0;
    for (; ! p.isEmpty() && *p >= '0' && *p <= '9'; ++p)
        value = std::min<long long>(value * 10 + (*p - '0'), (long long) INT_MAX + 1);
    if (negative)
        return (int) std::max<long long>(-value, INT_MIN);
    return (int) std::min<long long>(value, INT_MAX);
}

uint32_t idHash(const juce::String& id) noexcept
{
    return (uint32_t) id.hashCode() & 0x7FFFFFFFu;
}
} // namespace detail

namespace
{
using dsp::addDamped;
using dsp::addSweep;
using dsp::Biquad;
using dsp::Fall;
using dsp::sweep;

std::vector<double> frames(int n) { return std::vector<double>((size_t) n, 0.0); }
// Peak level handed to finishDrum3: v = 0.3 gives about 0.46 and v = 1 gives 0.85.
double intensityLevel(double v) { return 0.85 * (0.35 + 0.65 * v); }
Biquad hp(double f) { return Biquad::highPass(f, 0.7); }
Biquad lp(double f) { return Biquad::lowPass(f, 0.7); }
Biquad bp(double f, double q) { return Biquad::bandPass(f, q); }

std::vector<double> kick(bool acoustic, int n, double v)
{
    if (! acoustic)
    {
        auto x = frames(192000);
        sweep(x, 1.0, Fall { 50, 80 + 60 * v, 0.028 }, 0.42);
        addDamped(x, 1450, 0.04 + 0.1 * v, 0.002, 0.0);
        return finishDrum3(std::move(x), intensityLevel(v), 18);
    }
    auto x = frames(120000);
    const double depth = 16 + 30 * v;
    sweep(x, 1.0, Fall { 54, depth, 0.018 }, 0.22);
    // The upper tone follows 1.52 times a pitch that falls faster than the main one (0.012 s
    // against 0.018 s), read by frame index. The lambda captures the curve by reference, so fast
    // has to outlive the addSweep call.
    const auto fast = dsp::fallCurve(0.012, x.size());
    addSweep(x, 0.35, [depth, &fast](double, size_t i) { return 1.52 * (54 + depth * (*fast)[i]); }, 0.06);
    addDamped(x, 172, 0.12, 0.05, 0.0);
    // The noise key is the variant number plus 41, so variant 2 uses key 43; the kick makes no use
    // of the ID hash.
    addNoise(x, (uint64_t) n + 41, 0.12 + 0.45 * v, 0.004, 0.2, { hp(800 + 1000 * v), lp(3000 + 4000 * v) });
    return finishDrum3(std::move(x), intensityLevel(v), 18);
}

std::vector<double> snare(bool acoustic, int n, double v, double take, uint32_t h)
{
    if (! acoustic)
    {
        auto x = frames(76800);
        sweep(x, 0.45 + 0.15 * v, Fall { 190, 60, 0.01 }, 0.07);
        addDamped(x, 335, 0.3, 0.05, 0.0);
        addNoise(x, (uint64_t) n + 51, 0.35 + 0.35 * v, 0.11 + 0.03 * v, 0.3, { hp(1500), lp(4500 + 3500 * v) });
        return finishDrum3(std::move(x), intensityLevel(v), 25);
    }
    auto x = frames(96000);
    // take shifts all four modes together: 1.013 at v = 1 gives p = 1.0231, which moves 182 Hz to
    // about 186.2 Hz. The electronic branch above uses neither take nor h.
    const double a = 0.7 + 0.3 * v, p = take * (1 + 0.01 * v);
    addDamped(x, 182 * p, 0.55 * a, 0.13, 0.0);
    addDamped(x, 287 * p, 0.3 * a, 0.09, 0.0);
    addDamped(x, 368 * p, 0.18 * a, 0.065, 0.0);
    addDamped(x, 447 * p, 0.12 * a, 0.05, 0.0);
    addNoise(x, h, 0.35 + 0.4 * v, 0.14 + 0.08 * v, 0.8,
             { hp(2200), lp(6000 + 5000 * v), Biquad::peak(5600, 1.0, 2.0) });
    // Harder hits get an extra 2 ms burst: variant 2 (v = 0.533) adds it at amplitude 0.08,
    // variant 4 (v = 1) at 0.36. Key h + 100 gives it a noise stream of its own.
    if (v > 0.5)
        addNoise(x, (uint64_t) h + 100, 0.6 * (v - 0.4), 0.002, 0.1, { bp(1800, 0.8) });
    return finishDrum3(std::move(x), intensityLevel(v), 25);
}

std::vector<double> hat(const juce::String& name, bool acoustic, double v, uint32_t h)
{
    const bool open = name == "hato2", pedal = name == "hatp2";
    const double d = open ? 0.45 + 0.15 * v : (pedal ? 0.035 : 0.035 + 0.02 * v);
    const double s = open ? (acoustic ? 4.5 : 4.0) : (acoustic ? 0.8 : 0.6);
    auto x = acoustic ? dense(h, 90, 3200, d, s, 0.25 + 0.15 * v, 6000, 1.0)
                      : dense(h, 60, 4000, 0.8 * d, s, 0.45 + 0.1 * v, 7000, 0.7);
    // The cut-off falls as v rises, from 4200 Hz at v = 0.3 to 3500 Hz at v = 1, so harder hits
    // keep more low end; the pedal hat stays at 2500 Hz.
    filterInPlace(x, hp(pedal ? 2500 : 4500 - 1000 * v));
    return finishDrum3(std::move(x), (0.5 + 0.5 * v) * (open ? 0.62 : 0.55), 200);
}

std::vector<double> tom(bool acoustic, double v, uint32_t h)
{
    auto x = frames(120000);
    if (! acoustic)
        sweep(x, 1.0, Fall { 120, 50 + 40 * v, 0.06 }, 0.3);
    else
    {
        sweep(x, 0.9, Fall { 110, 15 + 15 * v, 0.05 }, 0.32);
        sweep(x, 0.3 + 0.1 * v, Fall { 176, 30, 0.04 }, 0.12);
        addNoise(x, h, 0.15 + 0.3 * v, 0.012, 0.2, { bp(1600, 0.8) });
    }
    return finishDrum3(std::move(x), intensityLevel(v), 30);
}

std::vector<double> clap(bool acoustic)
{
    auto x = frames(96000);
    static const double kElectronic[] = { 0, 0.011, 0.022 };
    static const double kAcoustic[] = { 0, 0.009, 0.017, 0.028, 0.036 };
    const double* offsets = acoustic ? kAcoustic : kElectronic;
    const int bursts = acoustic ? 5 : 3;
    // Each burst takes its own key, 70 to 74 or 75 to 77, and the tail takes 84 or 87, so no two
    // layers repeat the same noise. None of them depends on the ID, so a variant token changes
    // nothing here.
    const uint64_t firstKey = acoustic ? 70 : 75;
    for (int j = 0; j < bursts; ++j)
    {
        const size_t start = (size_t) (offsets[j] * 48000.0);
        if (start > 95999)
            continue;
        addNoise(x, firstKey + (uint64_t) j, 0.8, 0.0055, 0.2, { acoustic ? bp(1300, 1.1) : bp(1100, 1.6) }, start);
    }
    const size_t tailStart = (size_t) ((offsets[bursts - 1] + 0.004) * 48000.0);
    const uint64_t tailKey = firstKey + (uint64_t) bursts + 9;
    if (acoustic)
        addNoise(x, tailKey, 0.45, 0.24, 1.5, { bp(1300, 0.9), lp(5000) }, tailStart);
    else
        addNoise(x, tailKey, 0.6, 0.14, 1.5, { bp(1100, 1.4), lp(6500) }, tailStart);
    return finishDrum3(std::move(x), 0.85, 80);
}

std::vector<double> rim(bool acoustic)
{
    auto x = frames(48000);
    if (! acoustic)
    {
        addDamped(x, 1700, 0.6, 0.009, 0.0);
        addDamped(x, 500, 0.4, 0.02, 0.0);
    }
    else
    {
        addDamped(x, 1120, 0.6, 0.02, 0.0);
        addDamped(x, 2330, 0.3, 0.012, 0.0);
        addDamped(x, 3890, 0.15, 0.008, 0.0);
        addDamped(x, 520, 0.35, 0.025, 0.0);
        addNoise(x, 121, 0.4, 0.0015, 0.1, { bp(3000, 0.7) });
    }
    return finishDrum3(std::move(x), 0.8, 80);
}

// cym2 and crash2 run the same recipe and differ just through h. The ride ignores acoustic, and
// its four fixed sines put steady pitches under the random cloud.
std::vector<double> cymbal(const juce::String& name, bool acoustic, uint32_t h)
{
    std::vector<double> x;
    if (name == "ride2")
    {
        x = dense(h, 120, 520, 0.5, 6.0, 0.1, 4500, 1.0);
        for (double f : { 640.0, 1455.0, 2320.0, 3410.0 })
            addDamped(x, f, 0.08, 0.6, 0.0);
    }
    else
        x = dense(h, 140, 340, acoustic ? 0.55 : 0.45, 6.0, 0.32, 2800, 1.0);
    return finishDrum3(std::move(x), 0.62, 200);
}

std::vector<double> cowbell()
{
    auto x = frames(57600);
    // Two tones built from odd multiples, weighted by 2/pi over m with extra roll-off. The 12000
    // Hz bound ends the 545 Hz tone at m = 21 (11445 Hz) and the 815 Hz tone at m = 13 (10595 Hz).
    for (const auto& [f0, level] : { std::pair { 545.0, 1.0 }, std::pair { 815.0, 0.8 } })
        for (int m = 1; m * f0 < 12000.0; m += 2)
            addDamped(x, m * f0, level * 0.6366197723675814 / (m * (1 + 0.15 * m)), 0.1 / (1 + 0.1 * m), 0.0);
    filterInPlace(x, bp(2200, 0.5));
    return finishDrum3(std::move(x), 0.7, 200);
}

std::vector<double> zap()
{
    auto x = frames(48000);
    sweep(x, 1.0, Fall { 150, 2900, 0.012 }, 0.07);
    return finishDrum3(std::move(x), 0.75, 60);
}

std::vector<double> handDrum(bool bongo, double v, uint32_t h)
{
    auto x = frames(124800);
    const double f0 = bongo ? 392 : 218, t0 = bongo ? 0.14 : 0.24, band = bongo ? 2000 : 1300;
    sweep(x, 0.9, Fall { f0, 10 + 14 * v, 0.03 }, t0);
    addDamped(x, 1.76 * f0, 0.3, 0.07, 0.0);
    addDamped(x, 2.7 * f0, 0.08 + 0.06 * v, 0.04, 0.0);
    addNoise(x, h, 0.15 + 0.3 * v, 0.008, 0.2, { bp(band, 0.9) });
    return finishDrum3(std::move(x), intensityLevel(v), 60);
}

std::vector<double> shaker()
{
    auto x = frames(38400);
    // addNoise takes the filters by value, so each of the three bursts starts them from zero state
    // although the list is shared.
    const std::vector<Biquad> filters { hp(4500), bp(8200, 0.9) };
    addNoise(x, 130, 0.7, 0.035, 8, filters, 0);
    addNoise(x, 148, 1.0, 0.035, 8, filters, 863);
    addNoise(x, 170, 0.5, 0.035, 8, filters, 1920);
    return finishDrum3(std::move(x), 0.55, 200);
}

std::vector<double> tambourine()
{
    auto x = frames(76800);
    const size_t starts[] = { 0, 528, 1056 };
    for (int s = 0; s < 3; ++s)
    {
        dsp::Rng rng(150 + (uint64_t) s);
        const double amp = s == 0 ? 0.12 : 0.07;
        for (int i = 0; i < 14; ++i)
        {
            // Frequency, decay and phase come off one stream in this order; swapping or adding a
            // draw changes the later partials of the group.
            const double f = 6000 + 7000 * rng.unit();
            const double decay = 0.08 + 0.1 * rng.unit();
            const double phase = M_PI * rng.next();
            addDamped(x, f, amp, decay, phase, starts[s]);
        }
    }
    addNoise(x, 155, 0.25, 0.09, 0.3, { hp(6000) });
    return finishDrum3(std::move(x), 0.55, 200);
}
} // namespace

std::vector<double> drum3(const juce::String& id)
{
    juce::StringArray tokens;
    tokens.addTokens(id, "-", "");
    const juce::String name = tokens.isEmpty() ? juce::String() : tokens[0];
    const bool acoustic = tokens.size() >= 2 && tokens[1] == "a";
    const int n = tokens.size() >= 3 ? detail::leadingInt(tokens[2]) : 0;
    // A fourth token other than 1, even one without digits, selects the detuned take. Just the
    // acoustic snare uses this factor; the acoustic hats' takes differ through h.
    const double take = tokens.size() >= 4 && detail::leadingInt(tokens[3]) != 1 ? 1.013 : 1.0;
    const uint32_t h = detail::idHash(id);

    // Intensity formulas; variant numbers outside the kit's list feed them unchanged.
    const double vQuarter = 0.3 + 0.7 * (n - 1.0) / 3.0;
    // Layers 1, 2, 3 give 0.3, 0.65, 1.0; the quarter scale above gives 0.3, 0.533, 0.767, 1.0 for
    // four layers, and the pair scale 0.3 and 1.0 for two. Subtracting 1.0 as a double keeps n =
    // INT_MIN from overflowing.
    const double vThird = 0.3 + 0.35 * (n - 1.0);
    const double vPair = 0.3 + 0.7 * (n - 1.0);

    if (name == "kick2")
        return kick(acoustic, n, vQuarter);
    if (name == "snare2")
        return snare(acoustic, n, acoustic ? vQuarter : vThird, take, h);
    if (name == "hatc2")
        return hat(name, acoustic, vThird, h);
    if (name == "hato2")
        return hat(name, acoustic, vPair, h);
    if (name == "hatp2")
        return hat(name, acoustic, 0.6, h);
    if (name == "tom2")
        return tom(acoustic, vThird, h);
    if (name == "clap2")
        return clap(acoustic);
    if (name == "rim2")
        return rim(acoustic);
    if (name == "cym2" || name == "crash2" || name == "ride2")
        return cymbal(name, acoustic, h);
    if (name == "cowbell2")
        return cowbell();
    if (name == "zap2")
        return zap();
    if (name == "shaker2")
        return shaker();
    if (name == "conga2")
        return handDrum(false, vThird, h);
    if (name == "bongo2")
        return handDrum(true, vPair, h);
    if (name == "tamb2")
        return tambourine();
    return {};
}
} // namespace mvx::factory
