/*
 * Builds sustained tones by placing partials on whole-numbered bins of an n-sample table, so each
 * one makes a whole number of cycles in it and the table can repeat without a seam. The generators
 * take length, cycles and rate from spec3, put harmonic h at or near bin cycles * h, and pass the
 * filled spectrum to finish. The ensemble draws its phases, its partials and then its breath from
 * one random stream, and sets the breath's level from the energy of the partials, so those steps
 * cannot change places.
 */
#include "factory/Tones.h"
#include "factory/Periodic.h"
#include "processor/model/CpuFeatures.h"
#include "import/WideComplex.h"
#include "processor/model/ExactMath.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace mvx::factory
{
namespace
{
Out finish(const Spec3& s, dsp::Periodic& p, double target, bool stereo)
{
    // The braces fill the spec by position, so length, cycles, lead-in and tail must stay in this
    // order.
    return finishPeriodic(p, { s.length, s.cycles, s.leadIn, s.tail }, target, stereo, s.rate);
}

int roundInt(double x) { return (int) std::round(x); }

constexpr double kStringsBreathTopHz = 9000.0, kChoirBreathTopHz = 7500.0;

// Response of the strings at d Hz: a low cut that gives 0 at 0 Hz, a fall that reaches 0.707 at
// 3000 Hz, and bumps centred on 480, 2900 and 7000 Hz.
double stringsBody(double d)
{
    // Keeps the logarithms finite at 0 Hz; the unclamped d below still brings the result to 0.
    const double m = std::max(d, 1.0);
    const double a = exact::log2(m / 480.0) / 0.7;
    const double b = 2.0 * exact::log2(m / 2900.0);
    const double e = exact::log2(m / 7000.0) / 0.8;
    return d / (d + 120.0) / std::sqrt(1.0 + exact::pow(d / 3000.0, 3.0))
           * (1.0 + 0.25 * exact::exp(-a * a) + 0.2 * exact::exp(-b * b)) * (1.0 + 0.35 * exact::exp(-e * e));
}

// The breath's shape at bins kLo .. kHi - 1 of an n-bin spectrum at rate r, and the energy they
// weigh; the breath asks again for every second one of them.
struct BreathShapes
{
    // kHi is exclusive, and values[0] belongs to bin kLo, not to bin 0.
    int kLo = 0, kHi = 0;
    std::vector<double> values;
    double energy = 0.0;
};

// fill(values, kLo, kHi) writes the shape at each bin; the energy is summed in bin order.
template <typename Fill>
BreathShapes breathShapesFilled(int n, double r, double breathTop, const Fill& fill)
{
    BreathShapes b;
    // 250 Hz is also the lower edge that ensemble2 gives addBreath. The two must agree, or the
    // energy would describe another band than the one the noise fills.
    b.kLo = (int) (250.0 * n / r);
    b.kHi = (int) (breathTop * n / r);
    // A top below 250 Hz leaves an empty table and zero energy, which ensemble2 turns into a
    // breath level of 0.
    b.values.resize((size_t) std::max(0, b.kHi - b.kLo));
    fill(b.values.data(), b.kLo, b.kHi);
    for (const double sh : b.values)
        b.energy += sh * sh * 0.583 * 1.2448;
    return b;
}

template <typename Shape>
BreathShapes breathShapes(int n, double r, double breathTop, const Shape& shape)
{
    return breathShapesFilled(n, r, breathTop, [&](double* values, int kLo, int kHi) {
        // The frequency is computed as k * r / n in just this order, because ensemble2 later
        // compares it for exact equality.
        for (int k = kLo; k < kHi; ++k)
            values[k - kLo] = shape(k * r / n);
    });
}

template <typename Body>
double breathShape(const Body& body, double f)
{
    // The tilt is 1 at 1000 Hz and 0.5 at 4000 Hz; below 100 Hz it stays at 3.16 instead of
    // growing without limit towards 0 Hz.
    return body(f) * std::sqrt(1000.0 / std::max(100.0, f));
}

// The choir's body: five formants whose widths grow with the pitch, over a gentle slope.
struct ChoirBody
{
    // Each row holds a centre in Hz, a width in Hz at very low pitch, and a peak level.
    static constexpr double kFormants[5][3] = {
        { 720, 90, 1.0 }, { 1200, 110, 0.55 }, { 2600, 160, 0.11 }, { 3350, 200, 0.07 }, { 5000, 600, 0.05 }
    };
    double width[5], scale[5];

    explicit ChoirBody(double f0)
    {
        for (int i = 0; i < 5; ++i)
        {
            const auto& fm = kFormants[i];
            // Width and peak trade off so that their product stays the same. At f0 = 440 the first
            // formant widens from 90 to about 324 Hz and its peak drops from 1.0 to about 0.28.
            width[i] = std::sqrt(fm[1] * fm[1] + f0 * f0 / 2.0);
            scale[i] = fm[2] * fm[1] / width[i];
        }
    }

    double operator()(double d) const
    {
        double sum = 0.0;
        for (int i = 0; i < 5; ++i)
        {
            const double x = (d - kFormants[i][0]) / width[i];
            // A resonance curve: full scale at the centre, half of it one width away.
            sum += scale[i] / (1.0 + x * x);
        }
        const double q = d / 6000.0;
        return d / (d + 90.0) * (0.015 / (1.0 + q * q) + sum);
    }
};

// breathShape(body, k * r / n) for k in kLo .. kHi - 1.
void choirShapes(const ChoirBody& body, int n, double r, double* values, int kLo, int kHi)
{
    for (int k = kLo; k < kHi; ++k)
        values[k - kLo] = breathShape(body, k * r / n);
}

#if defined(__x86_64__)
// Being always_inline, this needs a caller built for the same target, so use it only inside AVX2
// functions.
__attribute__((target("avx2"), always_inline)) inline wide::Double4 all(double v) noexcept
{
    return wide::Double4 { v, v, v, v };
}

// The same four bins a step: each lane takes the scalar operations in their order (division
// and square root round as the scalar ones do; no FMA), so every value is the same.
__attribute__((target("avx2"))) void choirShapesWide(const ChoirBody& body, int n, double r, double* values, int kLo,
                                                     int kHi)
{
    using wide::Double4;
    int k = kLo;
    // With kLo = 10 and kHi = 20 the wide steps cover bins 10 to 13 and 14 to 17, and the scalar
    // call after the loop does 18 and 19.
    for (; k + 4 <= kHi; k += 4)
    {
        const Double4 kk = { (double) k, (double) (k + 1), (double) (k + 2), (double) (k + 3) };
        const Double4 d = kk * all(r) / all((double) n);
        Double4 sum = {};
        for (int i = 0; i < 5; ++i)
        {
            const Double4 x = (d - all(ChoirBody::kFormants[i][0])) / all(body.width[i]);
            sum += all(body.scale[i]) / (all(1.0) + x * x);
        }
        const Double4 q = d / all(6000.0);
        // Mirrors the return expression of ChoirBody::operator(). A change to either, even in the
        // order of operations, must be made in both to keep the results identical.
        const Double4 b = d / (d + all(90.0)) * (all(0.015) / (all(1.0) + q * q) + sum);
        const Double4 floor = all(100.0);
        const Double4 m = d > floor ? d : floor;   // std::max(100.0, f) for a frequency that is never NaN
        const Double4 v = b * __builtin_ia32_sqrtpd256(all(1000.0) / m);
        // memcpy stores the four lanes without asking for 32-byte alignment, which a vector of
        // doubles does not promise.
        std::memcpy(values + (k - kLo), &v, sizeof v);
    }
    // The pointer moves on along with k, since choirShapes writes its first bin at values[0].
    choirShapes(body, n, r, values + (k - kLo), k, kHi);
}
#endif

void anyChoirShapes(const ChoirBody& body, int n, double r, double* values, int kLo, int kHi, bool wide)
{
#if defined(__x86_64__)
    // The processor is asked at run time, because AVX2 instructions would fault on one that lacks
    // them. Builds for other architectures go straight to the scalar loop.
    if (wide && cpu::hasAvx2())
        return choirShapesWide(body, n, r, values, kLo, kHi);
#endif
    choirShapes(body, n, r, values, kLo, kHi);
}

BreathShapes choirBreathShapes(const ChoirBody& body, int n, double r, double breathTop)
{
    return breathShapesFilled(n, r, breathTop, [&](double* values, int kLo, int kHi) {
        anyChoirShapes(body, n, r, values, kLo, kHi, true);
    });
}

// The strings' breath shapes are the same at every root (their body does not follow the pitch;
// every root has the same table size and rate): made once.
const BreathShapes& stringsBreath()
{
    // A function-local static is initialised once even if several threads arrive together, and is
    // only read afterwards.
    static const BreathShapes shapes = [] {
        // Root 60 stands for all of them; a length or rate that varied with the root would make
        // this table wrong for the others.
        const Spec3 s = spec3("strings2", 60);
        return breathShapes(s.length, s.rate, kStringsBreathTopHz, [](double f) { return breathShape(stringsBody, f); });
    }();
    return shapes;
}
} // namespace

// Lets a caller choose the scalar or the wide path for the same bins; values must have room for
// kHi - kLo doubles.
void detail::choirBreathValues(double f0, int n, double r, int kLo, int kHi, double* values, bool wide)
{
    anyChoirShapes(ChoirBody(f0), n, r, values, kLo, kHi, wide);
}

Out wave3(const juce::String& name, int root)
{
    const Spec3 s = spec3(name, root);
    const int n = s.length, c = s.cycles;
    const double r = s.rate;
    const double f0 = c * r / n;
    const bool square = name == "square2";
    // The Fourier amplitudes of the first partial: 4/pi for a square, 2/pi for a saw.
    const double a = square ? 1.2732395447351628 : 0.6366197723675814;
    // A phase that grows in step with h shifts the centre voice along its cycle without changing
    // its shape, here by 2.3248 / (2 pi) = 0.37 of a cycle.
    const double skew = name == "saw2b" ? 2.324778563656447 : 0.0;
    const double cents[] = { 0.0, -3.1, 3.4 };
    const double levels[] = { 1.0, 0.3, 0.3 };

    dsp::Periodic p(n);
    if (f0 < 18000.0)
        for (int v = 0; v < 3; ++v)
            for (int h = 1; f0 * h < 18000.0; ++h)
            {
                if (square && h % 2 == 0)
                    continue;
                const double d = f0 * h * exact::pow(2.0, cents[v] / 1200.0);
                // The loop tests the undetuned frequency, so the sharp voice can pass 18 kHz one
                // partial earlier and has to stop here.
                if (d >= 18000.0)
                    break;
                // Fades the top partials from full level at 14400 Hz through one half at 16200 Hz
                // to nothing at 18000 Hz.
                const double roll = d <= 14400.0 ? 1.0 : 0.5 + 0.5 * exact::cos((d - 14400.0) * M_PI / 3600.0);
                const double amp = a / h * roll * levels[v];
                // Even partials of the saw sit half a turn from the odd ones, which gives them the
                // opposite sign.
                const double p0 = square || h % 2 == 1 ? -M_PI / 2.0 : M_PI / 2.0;
                const double phase = h * skew + p0;
                int k = c * h;
                if (v > 0)
                {
                    const int off = roundInt(d * n / r) - c * h;
                    // A side voice stays at least one bin from the centre, since on the same bin
                    // the two would merge and not beat. At c * h = 100 the flat voice is at 99.8,
                    // which rounds to offset 0 and is pushed to bin 99; at 1000 it is at 998.2 and
                    // takes 998.
                    k += v == 1 ? std::min(off, -1) : std::max(off, 1);
                }
                p.addLeft(k, amp, phase);
            }
    return finish(s, p, square ? 0.22 : 0.2, false);
}

Out sub2(int root)
{
    const Spec3 s = spec3("sub2", root);
    dsp::Periodic p(s.length);
    const double amps[] = { 0.6, 0.15, 0.05 };
    // No roll-off is applied here; the highest bin used is 3 * cycles.
    for (int h = 1; h <= 3; ++h)
        p.addLeft(h * s.cycles, amps[h - 1], 0.0);
    return finish(s, p, 0.3, false);
}

Out ensemble2(const juce::String& name, int root)
{
    const bool choir = name == "choir2";
    const Spec3 s = spec3(name, root);
    const int n = s.length, c = s.cycles;
    const double r = s.rate;
    const double f0 = c * r / n;
    const double top = choir ? 11000.0 : 13000.0;
    const double detuneScale = choir ? 0.85 : 1.0;
    const double power = choir ? 1.1 : 1.0;
    const double breathTop = choir ? kChoirBreathTopHz : kStringsBreathTopHz;
    // Breath energy relative to the partials: 30 dB below for the choir, 38 dB below for the
    // strings.
    const double ratio = exact::pow(10.0, choir ? -3.0 : -3.8);
    // The seed depends on root and name alone, so a repeated call draws the same numbers.
    const uint64_t key = 977ull * (uint64_t) root + (choir ? 11 : 13);
    const double detune[] = { -8.5, -4.0, 0.0, 4.5, 9.0 };
    const double level[] = { 0.65, 0.9, 1.0, 0.85, 0.7 };
    const double balance[] = { -0.6, -0.25, 0.05, 0.3, 0.65 };

    // the formants' widths grow with the pitch, so they are worked out once per root
    const ChoirBody choirBody(f0);
    // Copies of this lambda still refer to the local choirBody, so none may outlive this call.
    auto body = [choir, &choirBody](double d) { return choir ? choirBody(d) : stringsBody(d); };

    dsp::Rng rng(key);
    // One phase per harmonic, shared by the five voices. Entry 0 is drawn but not used, and
    // harmonics past 2047 share the last entry.
    std::vector<double> phases(2048);
    for (double& ph : phases)
        ph = rng.next() * M_PI;

    dsp::Periodic p(n);
    double energy = 0.0;
    for (int u = 0; u < 5; ++u)
    {
        const double v = f0 * exact::pow(2.0, detune[u] * detuneScale / 1200.0);
        if (v >= top)
            continue;
        for (int h = 1; v * h < top; ++h)
        {
            const double d = v * h;
            const double roll = d <= 0.8 * top ? 1.0 : 0.5 + 0.5 * exact::cos((d - 0.8 * top) * M_PI / (0.2 * top));
            const double amp = body(d) * level[u] * roll / exact::pow((double) h, power);
            const double phase = 0.87 * u + phases[(size_t) std::min(h, 2047)];
            const double psi = rng.next() * (M_PI / 2.0);
            int k = c * h;
            if (u != 2)
            {
                const int off = (int) std::round(d * n / r) - c * h;
                const int spread = std::abs(u - 2);
                // Minimum distances of 2, 1, 1 and 2 bins keep the voices apart where the detuning
                // is less than a bin. For the strings at c * h = 100 the five land on bins 98 to
                // 102.
                k += u < 2 ? std::min(off, -spread) : std::max(off, spread);
            }
            addStereo(p, k, amp, phase, psi, d, balance[u], energy);
        }
    }

    auto shape = [body](double f) { return breathShape(body, f); };
    const BreathShapes own = choir ? choirBreathShapes(choirBody, n, r, breathTop) : BreathShapes {};
    // Both choices are existing objects, so this binds without a copy; own must live as long as
    // shapes is used.
    const BreathShapes& shapes = choir ? own : stringsBreath();
    const int kLo = shapes.kLo, kHi = shapes.kHi;
    const double dsum = shapes.energy;
    auto knownShape = [&](double f) {
        // the nearest bin (f is never negative); the check below keeps any other f exact
        const long k = (long) (f * n / r + 0.5);
        // The table answers only when bin k gives back exactly f, so a lookup returns the same
        // number as computing the shape.
        return k >= kLo && k < kHi && k * r / n == f ? shapes.values[(size_t) (k - kLo)] : shape(f);
    };
    // Solves level * level * dsum = ratio * energy. With energy 2, ratio 0.001 and dsum 5 the
    // level is 0.02.
    const double breathLevel = dsum > 0.0 ? std::sqrt(ratio * energy / dsum) : 0.0;
    addBreath(p, s, rng, 250.0, breathTop, breathLevel, knownShape);
    return finish(s, p, 0.12, true);
}
} // namespace mvx::factory
