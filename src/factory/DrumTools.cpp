/*
 * Supplies the layers a drum is built from and the chain that finishes it. addDamped, sweep and
 * addNoise add to what the buffer already holds, so a voice can stack them, while dense returns a
 * new buffer. Filters are passed by value along with their history, so one call leaves no state
 * behind for the next. finishDrum3 belongs last, because it trims and normalises the sum.
 */
#include "factory/DrumTools.h"
#include "factory/Partials.h"
#include "factory/Rng.h"
#include "factory/Scratch.h"
#include "processor/model/ExactMath.h"
#include <algorithm>
#include <cstring>

namespace mvx::factory
{
namespace dsp
{
// The negated >= sends NaN, which fails every comparison, to 10 Hz as well. The upper bound stays
// below 24000 Hz, where sin(w0), and alpha with it, would reach zero.
double stableHz(double hz) noexcept
{
    // A negative, zero or NaN cut-off (a variant number far outside the kit's list) would give an
    // unstable section that fills the sample with Inf and NaN.
    if (! (hz >= 10.0))
        return 10.0;
    return std::min(hz, 23520.0);
}

namespace
{
struct Shape
{
    double c, alpha;
};

Shape shapeFor(double hz, double q)
{
    const double w0 = 2.0 * M_PI * stableHz(hz) / 48000.0;
    double s, c;
    exact::sincos(w0, s, c);
    return { c, s / (2.0 * q) };
}

Biquad make(double b0, double b1, double b2, double a0, double a1, double a2)
{
    Biquad s;
    s.b0 = b0 / a0;
    s.b1 = b1 / a0;
    s.b2 = b2 / a0;
    s.a1 = a1 / a0;
    s.a2 = a2 / a0;
    return s;
}
} // namespace

Biquad Biquad::highPass(double hz, double q)
{
    const auto [c, alpha] = shapeFor(hz, q);
    return make((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad Biquad::lowPass(double hz, double q)
{
    const auto [c, alpha] = shapeFor(hz, q);
    return make((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad Biquad::bandPass(double hz, double q)
{
    const auto [c, alpha] = shapeFor(hz, q);
    return make(alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha);
}

Biquad Biquad::peak(double hz, double q, double gainDb)
{
    const auto [c, alpha] = shapeFor(hz, q);
    // a acts on both numerator and denominator, so the gain at the centre is a * a; hence 40
    // rather than 20. For 2 dB, a = 1.122 and a * a = 1.259.
    const double a = exact::pow(10.0, gainDb / 40.0);
    return make(1 + alpha * a, -2 * c, 1 - alpha * a, 1 + alpha / a, -2 * c, 1 - alpha / a);
}

void addDamped(std::vector<double>& buffer, double f, double a, double decay, double phase, size_t start)
{
    if (f <= 0.0 || f >= 21600.0 || a == 0.0 || start >= buffer.size())
        return;
    const double r = decay > 0.0 ? exact::exp(-1.0 / (48000.0 * decay)) : 1.0;
    const double w = 2.0 * M_PI * f / 48000.0;
    // Each sample follows from the two before it, y[n+1] = k1 * y[n] - k2 * y[n-1], which saves a
    // sine per frame. ym1 is the sample just before the start, divided by r because the envelope
    // is larger there by that factor.
    const double k1 = 2.0 * r * exact::cos(w), k2 = r * r;
    const double r1024 = exact::pow(r, 1024.0);
    double y0 = a * exact::sin(phase), ym1 = a * exact::sin(phase - w) / r;
    double e = std::abs(a);
    for (size_t n = 0; start + n < buffer.size(); ++n)
    {
        buffer[start + n] += y0;
        const double y1 = k1 * y0 - k2 * ym1;
        ym1 = y0;
        y0 = y1;
        // Tests the envelope once per 1024 frames: amplitude 0.12 with decay 0.05 s shrinks by
        // 0.653 each time and stops after 28 tests, at 28672 frames. A decay of 0 or less gives r
        // = 1 and normally runs to the end of the buffer.
        if ((n & 1023) == 1023)
        {
            e *= r1024;
            if (e < 1e-6)
                break;
        }
    }
}

void decayCurve(size_t first, size_t count, double seconds, double* out) noexcept
{
    for (size_t k = 0; k < count; ++k)
    {
        const double time = (double) (first + k) / 48000.0;
        out[k] = -time / seconds;
    }
    exact::exp(out, out, count);
}

std::shared_ptr<const std::vector<double>> fallCurve(double seconds, size_t frames)
{
    uint64_t key;
    // The key is the bit pattern of seconds, so two falls share a curve just when their times are
    // identical to the last bit.
    std::memcpy(&key, &seconds, sizeof key);
    return detail::sharedTable(key, frames, [seconds](size_t n) {
        std::vector<double> curve(n);
        decayCurve(0, n, seconds, curve.data());
        return curve;
    });
}

void sweep(std::vector<double>& x, double amplitude, Fall fall, double decay)
{
    fall.curve = fallCurve(fall.t, x.size());
    addSweep(x, amplitude, fall, decay);
}
} // namespace dsp

void filterInPlace(std::vector<double>& x, dsp::Biquad section)
{
    for (double& v : x)
        v = section.process(v);
}

void addNoise(std::vector<double>& buffer, uint64_t key, double amplitude, double decay, double attackMs,
              std::vector<dsp::Biquad> filters, size_t start)
{
    if (start >= buffer.size())
        return;
    const double r = exact::exp(-1.0 / (48000.0 * decay));
    // At least one frame, so that the division below is defined; 0.2 ms gives 9.6 frames. The
    // decay already runs during the attack.
    const double attack = std::max(attackMs * 0.001 * 48000.0, 1.0);
    dsp::Rng rng(key);
    double a = amplitude;
    for (size_t i = start; i < buffer.size(); ++i)
    {
        double x = rng.next();
        for (auto& f : filters)
            x = f.process(x);
        const double k = (double) (i - start);
        const double g = k < attack ? exact::sin(k * (M_PI / 2.0) / attack) : 1.0;
        buffer[i] += g * a * x;
        a *= r;
        if (a < 1e-7)
            break;
    }
}

std::vector<double> dense(uint64_t key, int count, double lowHz, double decay, double seconds, double noiseLevel,
                          double noiseHighPassHz, double partialLevel)
{
    std::vector<double> x((size_t) std::max(0.0, seconds * 48000.0), 0.0);
    dsp::Rng p(key);
    std::vector<Partial3> partials;
    partials.reserve((size_t) std::max(count, 0));
    // The powers of partials with random phases add up, so dividing by sqrt(count) keeps the
    // loudness about equal for 60 or 140 of them.
    const double norm = partialLevel / std::sqrt((double) std::max(count, 1));
    for (int i = 0; i < count; ++i)
    {
        // Four draws per partial, in this order. u1 spreads the pitch evenly over octaves: lowHz
        // 340 with u1 = 0.5 gives sqrt(340 * 15500), about 2296 Hz.
        const double u1 = p.unit(), u2 = p.unit(), u3 = p.unit(), v = p.next();
        const double freq = lowHz * exact::pow(15500.0 / lowHz, u1);
        const double b = exact::log2(std::max(freq, 1.0) / 3200.0) / 0.6;
        const double g = exact::exp(-b * b);
        partials.push_back({ freq, (0.2 + 0.8 * u3) * norm * (1.0 - 0.25 * g),
                             decay * exact::pow(lowHz / freq, 0.3) * (0.5 + 0.5 * u2), v * M_PI });
    }
    addPartials(x, 48000.0, std::move(partials));

    // The noise and its slow modulation have streams apart from the partials', so a different
    // count leaves both unchanged.
    dsp::Rng m(key + 6000), n(key + 5000);
    auto hp1 = dsp::Biquad::highPass(noiseHighPassHz, 0.7), hp2 = hp1;
    auto lp = dsp::Biquad::lowPass(15500.0, 0.7);
    double level = noiseLevel, mod = 1.0, target = 1.0;
    const double q = exact::exp(-1.0 / (48000.0 * 0.8 * decay));
    for (size_t i = 0; i < x.size(); ++i)
    {
        if (i % 2400 == 0)
            target = 0.7 + 0.6 * m.unit();
        mod += (target - mod) * 0.0008;
        const double fade = i < 96 ? (double) i / 96.0 : 1.0;
        const double y = lp.process(hp2.process(hp1.process(n.next())));
        x[i] += level * mod * fade * y;
        level *= q;
        if (level < 1e-8)
            break;
    }
    return x;
}

// The order matters: the high-pass changes the peak, so it precedes the trim, whose threshold is
// relative to that peak and so does not depend on how loud the layers were mixed. Scaling comes
// last so that level holds for the samples returned.
std::vector<double> finishDrum3(std::vector<double> x, double level, double highPassHz)
{
    filterInPlace(x, dsp::Biquad::highPass(highPassHz, 0.7071));
    detail::fadeIn(x, 12);
    detail::cutTail(x, detail::peakOf(x) * 0.00012589254117941674, 576);
    detail::scaleToPeak(x, level);
    return x;
}
} // namespace mvx::factory
