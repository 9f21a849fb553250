#include "factory/Partials.h"
#include "factory/Rng.h"
#include "import/Avx2.h"
#include "import/WideComplex.h"
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>

namespace mvx::factory
{
namespace
{
using wide::Double4;
typedef long long Mask4 __attribute__((vector_size(32)));

// The partials' rotating phasors in groups of four lanes (split into real and imaginary parts),
// padded with silent lanes; length is the number of frames a lane sounds, as a double.
struct Lanes
{
    std::vector<double> zr, zi, sr, si, length;   // four values a group
};

constexpr int kBlock = 64;   // frames rendered per pass over the partials (a multiple of 8)

// Each lane advances its phasor once per frame with the products and sums of the complex
// multiply (ar br - ai bi, ar bi + ai br, no FMA), and each frame adds its partials' imaginary
// parts in partial order, starting from +0 with silent lanes adding +0 (which leaves a sum that
// can never be -0 unchanged): the same operations in the same order as one partial after the
// other, frame after frame, four frames side by side.
__attribute__((always_inline)) inline void renderLanes(double* out, size_t frames, Lanes& lanes, double* table)
{
    const size_t groups = lanes.zr.size() / 4;
    for (size_t n0 = 0; n0 < frames; n0 += kBlock)
    {
        const int count = (int) std::min<size_t>(kBlock, frames - n0);
        size_t live = groups;
        while (live > 0 && lanes.length[4 * (live - 1)] <= (double) n0)
            --live;   // a group sounds as long as its first (longest) lane does
        for (size_t g = 0; g < live; ++g)
        {
            Double4 zr, zi, sr, si, length;
            std::memcpy(&zr, &lanes.zr[4 * g], sizeof zr);
            std::memcpy(&zi, &lanes.zi[4 * g], sizeof zi);
            std::memcpy(&sr, &lanes.sr[4 * g], sizeof sr);
            std::memcpy(&si, &lanes.si[4 * g], sizeof si);
            std::memcpy(&length, &lanes.length[4 * g], sizeof length);
            double* row = table + g * 4 * kBlock;
            for (int t = 0; t < count; ++t)
            {
                const double n = (double) (n0 + (size_t) t);
                const Double4 at = { n, n, n, n };
                const Mask4 sounding = length > at;
                const Double4 zero = {};
                const Double4 value = sounding ? zi : zero;
                for (int lane = 0; lane < 4; ++lane)
                    row[lane * kBlock + t] = value[lane];
                const Double4 nr = zr * sr - zi * si;
                const Double4 ni = zr * si + zi * sr;
                zr = nr;
                zi = ni;
            }
            std::memcpy(&lanes.zr[4 * g], &zr, sizeof zr);
            std::memcpy(&lanes.zi[4 * g], &zi, sizeof zi);
        }
        // eight frames a pass in two independent sums, so that one sum's adds wait less
        for (int t = 0; t < count; t += 8)
        {
            Double4 sum0 = {}, sum1 = {};
            for (size_t i = 0; i < live * 4; ++i)
            {
                Double4 v0, v1;
                std::memcpy(&v0, table + i * kBlock + t, sizeof v0);
                std::memcpy(&v1, table + i * kBlock + t + 4, sizeof v1);
                sum0 += v0;
                sum1 += v1;
            }
            for (int k = 0; k < 8 && t + k < count; ++k)
                out[n0 + (size_t) (t + k)] += k < 4 ? sum0[k] : sum1[k - 4];
        }
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void renderLanesWide(double* out, size_t frames, Lanes& lanes, double* table)
{
    renderLanes(out, frames, lanes, table);
}
#endif

void renderLanesAny(double* out, size_t frames, Lanes& lanes, double* table)
{
#if defined(__x86_64__)
    if (cpu::hasAvx2())
        return renderLanesWide(out, frames, lanes, table);
#endif
    renderLanes(out, frames, lanes, table);
}
} // namespace

void addPartials(std::vector<double>& buffer, double rate, std::vector<Partial3> partials)
{
    partials.erase(std::remove_if(partials.begin(), partials.end(),
                                  [rate](const Partial3& p) {
                                      return p.freq <= 0.0 || p.freq >= 0.45 * rate || p.amp == 0.0;
                                  }),
                   partials.end());
    const size_t frames = buffer.size();
    struct Active
    {
        size_t length;
        std::complex<double> z, step;
    };
    std::vector<Active> active;
    active.reserve(partials.size());
    for (const auto& p : partials)
    {
        size_t length = frames;
        if (p.decay > 0.0)
        {
            const double l = std::ceil(std::max(0.0, std::log(std::abs(p.amp) / 1e-7)) * p.decay * rate);
            length = l < (double) frames ? (size_t) l : frames;
        }
        const double w = 2.0 * M_PI * p.freq / rate;
        const double g = p.decay > 0.0 ? std::exp(-1.0 / (p.decay * rate)) : 1.0;
        active.push_back({ length,
                           { p.amp * std::cos(p.phase), p.amp * std::sin(p.phase) },
                           { g * std::cos(w), g * std::sin(w) } });
    }
    std::stable_sort(active.begin(), active.end(),
                     [](const Active& a, const Active& b) { return a.length > b.length; });
    if (active.empty() || active[0].length == 0)
        return;

    const size_t groups = (active.size() + 3) / 4;
    Lanes lanes;
    for (auto* v : { &lanes.zr, &lanes.zi, &lanes.sr, &lanes.si, &lanes.length })
        v->assign(4 * groups, 0.0);
    for (size_t i = 0; i < active.size(); ++i)
    {
        lanes.zr[i] = active[i].z.real();
        lanes.zi[i] = active[i].z.imag();
        lanes.sr[i] = active[i].step.real();
        lanes.si[i] = active[i].step.imag();
        lanes.length[i] = (double) active[i].length;
    }
    std::vector<double> table(groups * 4 * kBlock);
    renderLanesAny(buffer.data(), active[0].length, lanes, table.data());
}

namespace detail
{
int rateFor(double m) noexcept
{
    if (m <= 6720.0)
        return 16000;
    if (m <= 10080.0)
        return 24000;
    if (m <= 13440.0)
        return 32000;
    return 48000;
}

void highPassInPlace(std::vector<double>& x, double rate, double cutoffHz)
{
    const double f = std::min(0.49 * rate, cutoffHz);
    const double w0 = 2.0 * M_PI * f / rate;
    const double c = std::cos(w0);
    const double alpha = std::sin(w0) / 1.4142;
    const double a0 = 1.0 + alpha;
    const double b0 = (1.0 + c) / 2.0 / a0, b1 = -(1.0 + c) / a0, b2 = b0;
    const double a1 = -2.0 * c / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double& v : x)
    {
        const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = v;
        y2 = y1;
        y1 = y;
        v = y;
    }
}

double peakOf(const std::vector<double>& x)
{
    double peak = 0.0;
    for (double v : x)
        peak = std::max(peak, std::abs(v));
    return peak;
}

void fadeIn(std::vector<double>& x, int frames)
{
    for (int i = 0; i < std::min<int>(frames, (int) x.size()); ++i)
    {
        const double s = std::sin(i * (M_PI / 2.0) / frames);
        x[(size_t) i] *= s * s;
    }
}

void cutTail(std::vector<double>& x, double threshold, size_t tail)
{
    size_t last = 0;
    for (size_t i = x.size(); i-- > 0;)
        if (std::abs(x[i]) > threshold)
        {
            last = i;
            break;
        }
    if (last + tail + 1 < x.size())
        x.resize(last + tail + 1);
    const size_t fade = std::min(x.size(), tail);
    for (size_t i = 0; i < fade; ++i)
    {
        const double s = std::sin((double) i * (M_PI / 2.0) / (double) fade);
        x[x.size() - 1 - i] *= s * s;
    }
}

void scaleToPeak(std::vector<double>& x, double level)
{
    const double top = peakOf(x);
    if (top > 0.0)
        for (double& v : x)
            v *= level / top;
}

void shapeAttackAndTail(std::vector<double>& x, double rate, double attackMs, double tailSeconds)
{
    fadeIn(x, std::max(1, (int) (attackMs * 0.001 * rate)));
    cutTail(x, peakOf(x) * 0.00025118864315095795, (size_t) (rate * tailSeconds));
}
} // namespace detail

using detail::peakOf;

Out decaying(const std::vector<Partial>& partials, double seconds, double attackMs, double tailSeconds,
             double peak)
{
    double m = 0.0;
    for (const auto& p : partials)
        if (p.amp != 0.0 && p.freq < 18000.0)
            m = std::max(m, p.freq);
    Out out;
    out.rate = detail::rateFor(m);
    const double rate = out.rate;
    out.left.assign((size_t) std::max(0.0, seconds * rate), 0.0);
    auto& x = out.left;

    for (const auto& p : partials)
    {
        if (! (p.freq > 0.0 && p.freq < 18000.0 && p.freq <= 0.42 * rate && p.freq < 0.45 * rate && p.amp != 0.0))
            continue;
        const double g = p.decay > 0.0 ? std::exp(-1.0 / (p.decay * rate)) : 1.0;
        const double w = 2.0 * M_PI * p.freq / rate;
        const double k1 = 2.0 * g * std::cos(w), k2 = g * g;
        const double g1024 = std::pow(g, 1024.0);
        double y0 = 0.0, ym1 = -p.amp * std::sin(w) / g;
        double e = std::abs(p.amp);
        for (size_t n = 0; n < x.size(); ++n)
        {
            x[n] += y0;
            const double y1 = k1 * y0 - k2 * ym1;
            ym1 = y0;
            y0 = y1;
            if ((n & 1023) == 1023)
            {
                e *= g1024;
                if (e < 1e-6)
                    break;
            }
        }
    }
    detail::highPassInPlace(x, rate, 12.0);
    detail::shapeAttackAndTail(x, rate, attackMs, tailSeconds);
    detail::scaleToPeak(x, peak);
    return out;
}

Out decaying2(const std::vector<Partial>& partials, double seconds, double attackMs, double tailSeconds,
              double level, double highPassHz, uint64_t seed, double ceilingHz)
{
    double m = 0.0;
    for (const auto& p : partials)
        if (p.amp != 0.0 && p.freq < ceilingHz)
            m = std::max(m, p.freq);
    Out out;
    out.rate = detail::rateFor(m);
    const double rate = out.rate;
    out.left.assign((size_t) std::max(0.0, seconds * rate), 0.0);
    auto& x = out.left;

    dsp::Rng rng(seed);
    std::vector<Partial3> kept;
    kept.reserve(partials.size());
    for (const auto& p : partials)
    {
        const double draw = rng.next();
        if (p.freq < ceilingHz && p.freq <= 0.42 * rate)
            kept.push_back({ p.freq, p.amp, p.decay, p.freq > 1000.0 ? draw * M_PI : 0.0 });
    }
    addPartials(x, rate, std::move(kept));
    detail::highPassInPlace(x, rate, highPassHz);
    detail::shapeAttackAndTail(x, rate, attackMs, tailSeconds);

    const size_t p = std::min(x.size(), (size_t) (0.3 * rate));
    double sum = 0.0;
    for (size_t i = 0; i < p; ++i)
        sum += x[i] * x[i];
    const double r = std::sqrt(sum / (double) std::max<size_t>(p, 1));
    if (r > 0.0)
    {
        const double top = peakOf(x);
        double gain = level * 0.25 / r;
        if (gain * top > 0.85)
            gain = 0.85 / top;
        for (double& v : x)
            v *= gain;
    }
    return out;
}
} // namespace mvx::factory
