#include "factory/Partials.h"
#include "factory/Rng.h"
#include "processor/model/CpuFeatures.h"
#include "import/WideComplex.h"
#include "processor/model/ExactMath.h"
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

constexpr int kBlock = 64;   // frames rendered per pass over the partials (a multiple of 16)

// Each lane advances its phasor once per frame with the products and sums of the complex
// multiply (ar br - ai bi, ar bi + ai br, no FMA), and each frame adds its partials' imaginary
// parts in partial order, starting from +0 with silent lanes adding +0 (which leaves a sum that
// can never be -0 unchanged): the same operations in the same order as one partial after the
// other, frame after frame, four frames side by side.

// One frame of a group: its value (silent lanes +0; every lane sounds when Whole) and the
// phasors advanced.
template <bool Whole>
__attribute__((always_inline)) inline void stepFrame(Double4& zr, Double4& zi, const Double4& sr, const Double4& si,
                                                     const Double4& length, double n, Double4& value)
{
    if constexpr (Whole)
        value = zi;
    else
    {
        const Double4 at = { n, n, n, n }, zero = {};
        const Mask4 sounding = length > at;
        value = sounding ? zi : zero;
    }
    const Double4 nr = zr * sr - zi * si;
    const Double4 ni = zr * si + zi * sr;
    zr = nr;
    zi = ni;
}

// G groups' phasors over the block's frames from n0, four frames a step: the groups' recurrences
// are independent, so they overlap instead of each waiting on its own products. Each group's
// four frames are turned into four rows of the table (a lane's frames side by side). Frames up
// to the next multiple of four are made, past the end only in the last block.
template <int G>
__attribute__((always_inline)) inline void advanceGroups(Lanes& lanes, size_t g0, size_t n0, int count, double* table)
{
    Double4 zr[G], zi[G], sr[G], si[G], length[G];
    for (int j = 0; j < G; ++j)
    {
        const size_t at = 4 * (g0 + (size_t) j);
        std::memcpy(&zr[j], &lanes.zr[at], sizeof(Double4));
        std::memcpy(&zi[j], &lanes.zi[at], sizeof(Double4));
        std::memcpy(&sr[j], &lanes.sr[at], sizeof(Double4));
        std::memcpy(&si[j], &lanes.si[at], sizeof(Double4));
        std::memcpy(&length[j], &lanes.length[at], sizeof(Double4));
    }
    // a group whose shortest (last) lane outlasts the frames made here needs no silencing
    const double end = (double) (n0 + (size_t) ((count + 3) / 4 * 4));
    bool whole[G];
    for (int j = 0; j < G; ++j)
        whole[j] = length[j][3] >= end;
    for (int t = 0; t < count; t += 4)
        for (int j = 0; j < G; ++j)
        {
            Double4 v0, v1, v2, v3;
            const double n = (double) (n0 + (size_t) t);
            if (whole[j])
            {
                stepFrame<true>(zr[j], zi[j], sr[j], si[j], length[j], n, v0);
                stepFrame<true>(zr[j], zi[j], sr[j], si[j], length[j], n + 1.0, v1);
                stepFrame<true>(zr[j], zi[j], sr[j], si[j], length[j], n + 2.0, v2);
                stepFrame<true>(zr[j], zi[j], sr[j], si[j], length[j], n + 3.0, v3);
            }
            else
            {
                stepFrame<false>(zr[j], zi[j], sr[j], si[j], length[j], n, v0);
                stepFrame<false>(zr[j], zi[j], sr[j], si[j], length[j], n + 1.0, v1);
                stepFrame<false>(zr[j], zi[j], sr[j], si[j], length[j], n + 2.0, v2);
                stepFrame<false>(zr[j], zi[j], sr[j], si[j], length[j], n + 3.0, v3);
            }
            const Double4 a = __builtin_shufflevector(v0, v1, 0, 4, 2, 6);
            const Double4 b = __builtin_shufflevector(v0, v1, 1, 5, 3, 7);
            const Double4 c = __builtin_shufflevector(v2, v3, 0, 4, 2, 6);
            const Double4 d = __builtin_shufflevector(v2, v3, 1, 5, 3, 7);
            const Double4 lane0 = __builtin_shufflevector(a, c, 0, 1, 4, 5);
            const Double4 lane1 = __builtin_shufflevector(b, d, 0, 1, 4, 5);
            const Double4 lane2 = __builtin_shufflevector(a, c, 2, 3, 6, 7);
            const Double4 lane3 = __builtin_shufflevector(b, d, 2, 3, 6, 7);
            double* row = table + (g0 + (size_t) j) * 4 * kBlock + (size_t) t;
            std::memcpy(row, &lane0, sizeof lane0);
            std::memcpy(row + kBlock, &lane1, sizeof lane1);
            std::memcpy(row + 2 * kBlock, &lane2, sizeof lane2);
            std::memcpy(row + 3 * kBlock, &lane3, sizeof lane3);
        }
    for (int j = 0; j < G; ++j)
    {
        const size_t at = 4 * (g0 + (size_t) j);
        std::memcpy(&lanes.zr[at], &zr[j], sizeof(Double4));
        std::memcpy(&lanes.zi[at], &zi[j], sizeof(Double4));
    }
}

__attribute__((always_inline)) inline void renderLanes(double* out, size_t frames, Lanes& lanes, double* table)
{
    const size_t groups = lanes.zr.size() / 4;
    for (size_t n0 = 0; n0 < frames; n0 += kBlock)
    {
        const int count = (int) std::min<size_t>(kBlock, frames - n0);
        size_t live = groups;
        while (live > 0 && lanes.length[4 * (live - 1)] <= (double) n0)
            --live;   // a group sounds as long as its first (longest) lane does
        size_t g = 0;
        for (; g + 4 <= live; g += 4)
            advanceGroups<4>(lanes, g, n0, count, table);
        for (; g + 2 <= live; g += 2)
            advanceGroups<2>(lanes, g, n0, count, table);
        for (; g < live; ++g)
            advanceGroups<1>(lanes, g, n0, count, table);
        // sixteen frames a pass in four independent sums, so that one sum's adds wait less
        for (int t = 0; t < count; t += 16)
        {
            Double4 sum[4] = {};
            for (size_t i = 0; i < live * 4; ++i)
                for (int q = 0; q < 4; ++q)
                {
                    Double4 v;
                    std::memcpy(&v, table + i * kBlock + t + 4 * q, sizeof v);
                    sum[q] += v;
                }
            for (int k = 0; k < 16 && t + k < count; ++k)
                out[n0 + (size_t) (t + k)] += sum[k / 4][k % 4];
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
            const double l = std::ceil(std::max(0.0, exact::log(std::abs(p.amp) / 1e-7)) * p.decay * rate);
            length = l < (double) frames ? (size_t) l : frames;
        }
        const double w = 2.0 * M_PI * p.freq / rate;
        const double g = p.decay > 0.0 ? exact::exp(-1.0 / (p.decay * rate)) : 1.0;
        active.push_back({ length,
                           exact::polar(p.amp, p.phase), exact::polar(g, w) });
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
    double s, c;
    exact::sincos(w0, s, c);
    const double alpha = s / 1.4142;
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

namespace
{
double peakFrom(const double* x, size_t n, double peak)
{
    for (size_t i = 0; i < n; ++i)
        peak = std::max(peak, std::abs(x[i]));
    return peak;
}

#if defined(__x86_64__)
// Four lanes side by side: each keeps its largest magnitude as std::max does (a NaN never
// replaces it), and magnitudes that are equal have the same bits, so the largest of the lanes
// is the one-by-one result whatever the order.
__attribute__((target("avx2"))) double peakWide(const double* x, size_t n)
{
    constexpr long long kMagnitude = 0x7fffffffffffffffLL;   // every bit but the sign
    Double4 peak = {};
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Double4 v;
        std::memcpy(&v, x + i, sizeof v);
        const Double4 m = (Double4) ((Mask4) v & Mask4 { kMagnitude, kMagnitude, kMagnitude, kMagnitude });
        peak = m > peak ? m : peak;
    }
    double top = 0.0;
    for (int lane = 0; lane < 4; ++lane)
        top = std::max(top, peak[lane]);
    return peakFrom(x + i, n - i, top);
}
#endif
} // namespace

double peakOf(const std::vector<double>& x)
{
#if defined(__x86_64__)
    if (cpu::hasAvx2())
        return peakWide(x.data(), x.size());
#endif
    return peakFrom(x.data(), x.size(), 0.0);
}

void fadeIn(std::vector<double>& x, int frames)
{
    for (int i = 0; i < std::min<int>(frames, (int) x.size()); ++i)
    {
        const double s = exact::sin(i * (M_PI / 2.0) / frames);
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
        const double s = exact::sin((double) i * (M_PI / 2.0) / (double) fade);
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
        const double g = p.decay > 0.0 ? exact::exp(-1.0 / (p.decay * rate)) : 1.0;
        const double w = 2.0 * M_PI * p.freq / rate;
        const double k1 = 2.0 * g * exact::cos(w), k2 = g * g;
        const double g1024 = exact::pow(g, 1024.0);
        double y0 = 0.0, ym1 = -p.amp * exact::sin(w) / g;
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
