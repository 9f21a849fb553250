/*
 * Renders struck and plucked tones by listing their partials, each with a frequency, an amplitude
 * and a decay time, and passing the list to decaying() or decaying2(). The root sets the base
 * decay time through the base functions, and the layer sets brightness and level. String tones
 * share addStringSeries(), and the noisy strike of several tones comes from addCluster(). Random
 * draws come from fixed keys, so a given root and layer gives the same list again. metal2()
 * differs: it adds its partials and finishes the sound itself.
 */
#include "factory/StruckTones.h"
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
// Any layer at or below 0 counts as soft, including the -1 that parseFamily() gives for no layer.
// pluck(), bass() and mallet() rely on this and pass their layer unclamped.
double pick(int layer, double soft, double hard) { return layer <= 0 ? soft : hard; }
double pick3(int layer, double p, double mf, double f) { return layer <= 0 ? p : (layer == 1 ? mf : f); }

// Decay time in seconds, falling as the pitch rises and held between two limits: 2.4 at 220 Hz,
// about 1.76 an octave higher. The four functions below work the same way with their own reference
// pitch.
double baseEpiano(double f) { return std::clamp(2.4 * exact::pow(220.0 / f, 0.45), 0.35, 3.2); }
double basePluck(double f) { return std::clamp(2.8 * exact::pow(110.0 / f, 0.55), 0.5, 3.5); }
double baseMallet(double f) { return std::clamp(exact::pow(262.0 / f, 0.7), 0.18, 1.8); }
double baseBell(double f) { return std::clamp(3.0 * exact::pow(523.0 / f, 0.35), 1.0, 4.5); }
double baseBass(double f) { return std::clamp(3.0 * exact::pow(55.0 / f, 0.3), 1.5, 3.2); }

// Presence dip around 3200 Hz and the roll-off towards a ceiling.
double presence(double x)
{
    // A bell curve over octaves, 1 at 3200 Hz and about 0.37 at 0.6 octaves to either side, so
    // dip() falls to 0.75 at its deepest. The lower bound of 1 keeps the logarithm away from zero.
    const double a = exact::log2(std::max(x, 1.0) / 3200.0) / 0.6;
    return exact::exp(-a * a);
}
double dip(double x) { return 1.0 - 0.25 * presence(x); }
double roll(double x, double c)
{
    // Falls from 1 to 0 along a half cosine: for a ceiling of 10000 it is 1 up to 8000, 0.5 at
    // 9000 and 0 at 10000. Above the ceiling the cosine would rise again, so callers must drop
    // those partials first.
    return x <= 0.8 * c ? 1.0 : 0.5 + 0.5 * exact::cos((x - 0.8 * c) * M_PI / (0.2 * c));
}

// What sets one string tone apart from another. Callers fill it by position, so the order of the
// fields must not change.
struct StringSeries
{
    int nmax;
    double b, ceiling, position, power, floor, corner, slope;
};

void addStringSeries(std::vector<Partial>& out, double f, double t, const StringSeries& s, bool shaped)
{
    for (int n = 1; n <= s.nmax; ++n)
    {
        // Stiffness makes the upper partials sharp: with b at 8e-05 the 10th is 0.4 % above its
        // harmonic and the 60th about 13 %.
        const double fn = n * f * std::sqrt(1.0 + s.b * n * n);
        // fn grows with n, so no later partial can fall below the ceiling again.
        if (fn >= s.ceiling)
            break;
        // Plucking at a fraction of the string silences the partials that have a node there: a
        // position of 0.25 removes every fourth one.
        double amp = std::abs(exact::sin(n * M_PI * s.position)) / exact::pow((double) n, s.power);
        if (shaped)
            amp *= dip(fn) * roll(fn, s.ceiling);
        // Skips instead of stopping, because a partial silenced by the plucking position can be
        // followed by louder ones.
        if (amp < s.floor)
            continue;
        // The decay time is half of t at the corner frequency and shrinks further above it, so the
        // tone darkens as it rings.
        out.push_back({ fn, amp, t / (exact::pow(fn / s.corner, s.slope) + 1.0) });
    }
}

// A burst of short random partials: frequencies lie between low and low * spread, amplitudes
// between 0.4 and 1 times amp, decay times between d0 and d0 + dr.
struct Cluster
{
    int count;
    uint64_t key;
    double low, spread, amp, d0, dr;
};

void addCluster(std::vector<Partial>& out, const Cluster& c)
{
    dsp::Rng rng(c.key);
    for (int i = 0; i < c.count; ++i)
    {
        // Three draws per partial, in this order. Adding, dropping or swapping one would change
        // the strike of each sound that uses a cluster.
        const double u1 = rng.unit(), u2 = rng.unit(), u3 = rng.unit();
        out.push_back({ c.low * exact::pow(c.spread, u1), (0.4 + 0.6 * u2) * c.amp, c.d0 + c.dr * u3 });
    }
}

// Three parallel tables: entry i of each describes the same partial. bell() reads the first 11
// entries and bell2() all 14, so the tables must keep equal lengths.
const double kBellRatio[] = { 0.5, 1.0, 1.19, 1.5, 2.0, 2.5, 2.67, 3.0, 4.16, 5.43, 6.8, 8.9, 11.3, 14.2 };
const double kBellAmp[] = { 0.35, 1.0, 0.45, 0.3, 0.5, 0.25, 0.2, 0.18, 0.15, 0.1, 0.06, 0.04, 0.025, 0.015 };
const double kBellDecay[] = { 1.4, 1.0, 0.8, 0.7, 0.6, 0.5, 0.45, 0.4, 0.3, 0.22, 0.15, 0.1, 0.07, 0.05 };
} // namespace

Out epiano(int root, int layer)
{
    const double f = nominalHz(root);
    const double t = baseEpiano(f);
    // Rows are harmonics 1 to 8 and columns are the layers p, mf and f; the fundamental stays at 1
    // while the harmonics grow with the layer. The layer is clamped because it indexes this table.
    static const double kAmp[8][3] = { { 1.0, 1.0, 1.0 },    { 0.1, 0.22, 0.4 },  { 0.03, 0.1, 0.25 },
                                       { 0.012, 0.05, 0.16 }, { 0, 0.025, 0.1 },   { 0, 0.012, 0.07 },
                                       { 0, 0, 0.04 },        { 0, 0, 0.03 } };
    static const double kK[8] = { 1.0, 0.55, 0.35, 0.25, 0.2, 0.15, 0.12, 0.1 };
    const int l = std::clamp(layer, 0, 2);
    std::vector<Partial> ps;
    for (int n = 1; n <= 8; ++n)
        if (n * f <= 12000.0)
            ps.push_back({ n * f, kAmp[n - 1][l], kK[n - 1] * t });
    // A weak second fundamental 0.6 Hz higher beats slowly with the first, about once in 1.7
    // seconds on any root.
    ps.push_back({ f + 0.6, 0.07, 0.9 * t });
    if (6.83 * f <= 12000.0)
        ps.push_back({ 6.83 * f, pick3(l, 0.04, 0.08, 0.16), 0.03 });
    if (13.1 * f <= 9000.0)
        ps.push_back({ 13.1 * f, pick3(l, 0.0, 0.03, 0.08), 0.012 });
    const double len = std::min(4.5, 6.0 * t);
    return decaying(ps, len, pick3(l, 4.0, 2.5, 1.5), std::min(0.25 * len, 0.6), pick3(l, 0.36, 0.58, 0.84));
}

Out pluck(int root, int layer)
{
    const double f = nominalHz(root);
    const double t = basePluck(f);
    std::vector<Partial> ps;
    // The hard layer has a higher ceiling, a plucking position nearer the end and a gentler
    // fall-off with n, and all three make it brighter.
    addStringSeries(ps, f, t,
                    { 60, 8e-05, pick(layer, 7000, 11000), pick(layer, 0.19, 0.11), pick(layer, 1.9, 1.5), 0.0005,
                      1200, 1.4 },
                    false);
    const double len = std::min(3.5, 4.5 * t);
    return decaying(ps, len, pick(layer, 1.2, 0.5), std::min(0.2 * len, 0.4), pick(layer, 0.5, 0.84));
}

Out bass(int root, int layer)
{
    const double f = nominalHz(root);
    const double t = baseBass(f);
    std::vector<Partial> ps;
    addStringSeries(ps, f, t,
                    { 40, 4e-05, 6000, pick(layer, 0.25, 0.13), pick(layer, 1.8, 1.4), 0.0002, 700, 1.5 }, false);
    // baseBass() returns at least 1.5, so this comes to 4 seconds for any root.
    const double len = std::min(4.0, 4.0 * t);
    return decaying(ps, len, pick(layer, 3.0, 1.5), 0.4, pick(layer, 0.55, 0.84));
}

Out mallet(int root, int layer)
{
    const double f = nominalHz(root);
    const double t = baseMallet(f);
    const std::vector<Partial> ps = { { f, 1.0, t },
                                      { 3.98 * f, pick(layer, 0.18, 0.4), 0.22 * t },
                                      { 9.2 * f, pick(layer, 0.04, 0.14), 0.08 * t },
                                      { 2.0 * f, 0.05, 0.5 * t },
                                      { 15.7 * f, pick(layer, 0.0, 0.05), 0.004 } };
    const double len = std::min(3.5, 6.0 * t);
    return decaying(ps, len, pick(layer, 1.0, 0.6), std::min(0.2 * len, 0.3), pick(layer, 0.5, 0.84));
}

Out bell(int root)
{
    const double f = nominalHz(root);
    const double t = baseBell(f);
    std::vector<Partial> ps;
    for (int i = 0; i < 11; ++i)
        if (kBellRatio[i] * f <= 10000.0)
            ps.push_back({ kBellRatio[i] * f, kBellAmp[i], kBellDecay[i] * t });
    ps.push_back({ f + 0.8, 0.3, t });
    // baseBell() returns at least 1, so the length is 5 seconds for any root.
    const double len = std::min(5.0, 5.0 * t);
    return decaying(ps, len, 0.8, std::min(0.2 * len, 0.8), 0.8);
}

Out epiano2(int root, int layer)
{
    const int l = std::clamp(layer, 0, 2);
    const double f = nominalHz(root);
    const double t = baseEpiano(f);
    const double c = pick3(l, 7000, 12000, 16500);
    const double s = pick3(l, 2.5, 2.0, 1.6), h = pick3(l, 0.22, 0.38, 0.55);
    std::vector<Partial> ps;
    if (f < c)
    {
        ps.push_back({ f, 1.0, t });
        for (int n = 2; n * f < c; ++n)
        {
            const double x = n * f;
            const double amp = exact::pow((double) n, -s) * h * dip(x) * roll(x, c);
            // This bounds the loop on low notes: for the soft layer 0.22 * n^-2.5 is about 0.0012
            // at n = 8 and 0.0009 at n = 9, so at most 8 harmonics remain.
            if (amp < 0.001)
                break;
            ps.push_back({ x, amp, 0.6 * t / (exact::pow(x / 1800.0, 1.2) + 1.0) });
        }
    }
    ps.push_back({ f + 0.6, 0.07, 0.9 * t });
    if (6.83 * f < c)
        ps.push_back({ 6.83 * f, pick3(l, 0.03, 0.07, 0.13), 0.035 });
    if (13.1 * f < c)
        ps.push_back({ 13.1 * f, pick3(l, 0.0, 0.025, 0.06), 0.012 });
    // The key differs for each root and layer, since three layers fit in a step of 3: root 60 uses
    // 680, 681 and 682. The amplitude is divided by the square root of the count, 24, so the burst
    // keeps about the same power if both are changed together. The other clusters scale the same
    // way.
    addCluster(ps, { 24, 3ull * (uint64_t) root + (uint64_t) l + 500, 150, 9.333333333333334,
                     (0.03 + 0.03 * l) / 4.898979485566356, 0.003, 0.005999999999999999 });
    const double len = std::min(4.5, 5.5 * t);
    return decaying2(ps, len, pick3(l, 4.0, 2.5, 1.5), std::min(0.25 * len, 0.6), pick3(l, 0.3, 0.55, 0.84), 20.0,
                     (uint64_t) root + 900, c);
}

Out pluck2(int root, int layer)
{
    const int l = std::clamp(layer, 0, 1);
    const double f = nominalHz(root);
    const double t = basePluck(f);
    const double c = pick(l, 9000, 14500);
    std::vector<Partial> ps;
    addStringSeries(ps, f, t, { 120, 8e-05, c, pick(l, 0.19, 0.12), pick(l, 1.9, 1.45), 0.001, 1500, 1.4 }, true);
    addCluster(ps, { 20, 3ull * (uint64_t) root + (uint64_t) l + 600, 90, 10, pick(l, 0.03, 0.06) / 4.47213595499958,
                     0.004, 0.008 });
    // The hard layer adds a second, very short burst from 6500 to 12000 Hz above the main one,
    // which ends at 900 Hz.
    if (l == 1)
        addCluster(ps, { 12, (uint64_t) root + 650, 6500, 1.8461538461538463, 0.006 / 3.4641016151377544, 0.001,
                         0.001 });
    const double len = std::min(4.0, 4.5 * t);
    return decaying2(ps, len, pick(l, 1.2, 0.5), std::min(0.2 * len, 0.4), pick(l, 0.5, 0.84), 20.0,
                     (uint64_t) root + 700, c);
}

Out bass2(int root, int layer)
{
    const int l = std::clamp(layer, 0, 1);
    const double f = nominalHz(root);
    const double t = baseBass(f);
    const double c = pick(l, 5000, 9500);
    std::vector<Partial> ps;
    addStringSeries(ps, f, t, { 80, 4e-05, c, pick(l, 0.25, 0.13), pick(l, 1.8, 1.3), 0.001, 800, 1.5 }, true);
    addCluster(ps, { 16, 3ull * (uint64_t) root + (uint64_t) l + 1000, 70, 7.142857142857143,
                     pick(l, 0.05, 0.09) * 0.25, 0.006, 0.009 });
    const double len = std::min(4.0, 4.0 * t);
    return decaying2(ps, len, pick(l, 3.0, 1.5), 0.4, pick(l, 0.55, 0.84), 12.0, (uint64_t) root + 1050, c);
}

Out mallet2(int root, int layer)
{
    const int l = std::clamp(layer, 0, 1);
    const double f = nominalHz(root);
    const double t = baseMallet(f);
    const double c = pick(l, 9000, 16000);
    // The partial at 1.0015 * f outlasts the fundamental and beats with it at a rate that rises
    // with pitch, about 0.4 Hz at 262 Hz.
    std::vector<Partial> ps = { { f, 1.0, t },
                                { 1.0015 * f, 0.18, 1.6 * t },
                                { 3.98 * f, dip(3.98 * f) * pick(l, 0.16, 0.38), 0.22 * t },
                                { 9.2 * f, dip(9.2 * f) * pick(l, 0.03, 0.12), 0.08 * t },
                                { 2.0 * f, 0.05, 0.5 * t },
                                { 15.7 * f, pick(l, 0.0, 0.04), 0.004 } };
    addCluster(ps, { 20, 3ull * (uint64_t) root + (uint64_t) l + 800, 200, 6, pick(l, 0.025, 0.045) / 4.47213595499958,
                     0.003, 0.005 });
    const double len = std::min(4.0, 6.5 * t);
    return decaying2(ps, len, pick(l, 1.0, 0.6), std::min(0.2 * len, 0.3), pick(l, 0.5, 0.75), 20.0,
                     (uint64_t) root + 850, c);
}

Out bell2(int root, int layer)
{
    const int l = std::clamp(layer, 0, 1);
    const double f = nominalHz(root);
    const double t = baseBell(f);
    const double c = pick(l, 9000, 16000);
    const double upper = pick(l, 0.45, 1.3);
    std::vector<Partial> ps;
    for (int i = 0; i < 14; ++i)
    {
        const double x = kBellRatio[i] * f;
        if (x >= c)
            continue;
        // From entry 8 on, ratio 4.16 and higher, the layer scales the partials by 0.45 or 1.3, so
        // a hard strike mainly brightens the top.
        ps.push_back({ x, kBellAmp[i] * (i >= 8 ? upper : 1.0) * dip(x) * roll(x, c), kBellDecay[i] * t });
    }
    ps.push_back({ f + 0.8, 0.3, t });
    if (l == 1)
    {
        // the strike cluster draws its frequency as 400 * 2^(2u)
        dsp::Rng rng((uint64_t) root + 900);
        for (int i = 0; i < 16; ++i)
        {
            const double u1 = rng.unit(), u2 = rng.unit(), u3 = rng.unit();
            ps.push_back({ 400.0 * exact::pow(2.0, 2.0 * u1), (0.4 + 0.6 * u2) * 0.05 * 0.25, 0.002 + 0.004 * u3 });
        }
    }
    const double len = std::min(5.0, 5.0 * t);
    return decaying2(ps, len, pick(l, 1.5, 0.8), std::min(0.2 * len, 0.8), pick(l, 0.55, 0.8), 20.0,
                     (uint64_t) root + 950, c);
}

Out metal2(int root)
{
    Out out;
    out.left.assign(216000, 0.0);
    auto& x = out.left;
    const double r = exact::pow(2.0, (root - 60) / 12.0);
    // The key does not depend on the root, so the roots share one set of draws and sound like the
    // same piece of metal transposed by r.
    dsp::Rng rng(36);
    std::vector<Partial3> ps;
    for (int i = 0; i < 44; ++i)
    {
        // The five draws come before the test below, so a pair dropped for being too high does not
        // shift the values of the pairs after it.
        const double x1 = rng.unit(), x2 = rng.unit(), x3 = rng.unit(), x4 = rng.next(), x5 = rng.next();
        // At root 60 r is 1 and the frequencies spread from 160 to 9600 Hz, evenly in pitch.
        const double fr = 160.0 * r * exact::pow(60.0, x1);
        if (fr >= 16000.0)
            continue;
        const double g = presence(fr);
        ps.push_back({ fr, 0.15 / (1.0 + fr / 4000.0) * (1.0 - 0.25 * g), (0.5 + 0.9 * x2) / (1.0 + fr / 6000.0),
                       x4 * M_PI });
        // A twin 0.3 % higher makes the pair shimmer: at 1000 Hz the two beat three times a
        // second.
        ps.push_back({ 1.003 * fr, 0.1 / (1.0 + fr / 4000.0) * (1.0 - 0.25 * g),
                       (0.5 + 0.9 * x3) / (1.0 + fr / 6000.0), x5 * M_PI });
    }
    addPartials(x, 48000.0, std::move(ps));
    detail::highPassInPlace(x, 48000.0, 25.0);
    detail::fadeIn(x, 48);
    // The threshold is 72 dB below the peak, measured after the filter and the fade have changed
    // the signal. Scaling comes last so that the finished peak is 0.8.
    detail::cutTail(x, detail::peakOf(x) * 0.00025118864315095795, 19200);
    detail::scaleToPeak(x, 0.8);
    return out;
}
} // namespace mvx::factory
