#include "factory/Periodic.h"
#include "import/Radix2.h"
#include "processor/model/ExactMath.h"
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <mutex>

namespace mvx::factory
{
namespace dsp
{
namespace
{
// e^(+2 pi i j / n), j < n / 2, for the power of two n: built once per size and kept, since
// every tone of a size needs the same table.
const std::vector<std::complex<double>>& twiddles(int n)
{
    static std::once_flag once[31];
    static std::vector<std::complex<double>> tables[31];
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    std::call_once(once[bits], [n, bits] {
        auto& w = tables[bits];
        w.resize((size_t) (n / 2));
        for (int j = 0; j < n / 2; ++j)
        {
            const double a = 2.0 * M_PI * j / n;
            w[(size_t) j] = exact::polar(1.0, a);
        }
    });
    return tables[bits];
}
int reversed(int v, int bits) noexcept
{
    int r = 0;
    for (int b = 0; b < bits; ++b, v >>= 1)
        r = (r << 1) | (v & 1);
    return r;
}

// Bit-reversed order of n = 2^m values in place. Large sizes go tile by tile: an index is
// (a, b, c) with t-bit a and c, its partner is (rev c, rev b, rev a), so the values of one middle b
// and of its partner rev b (8 rows of 8 each) stay in the cache while they are exchanged. The
// rows of a tile lie a power of two apart, so more rows than the cache's ways would evict each other.
void bitReverse(std::complex<double>* x, int n)
{
    int m = 0;
    while ((1 << m) < n)
        ++m;
    constexpr int t = 3;
    if (m < 2 * t)
    {
        for (int i = 1, j = 0; i < n; ++i)
        {
            int bit = n >> 1;
            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;
            j ^= bit;
            if (i < j)
                std::swap(x[i], x[j]);
        }
        return;
    }
    const int side = 1 << t, middles = 1 << (m - 2 * t), rowShift = m - t;
    int rev[1 << t];
    for (int v = 0; v < side; ++v)
        rev[v] = reversed(v, t);
    for (int b = 0; b < middles; ++b)
    {
        const int rb = reversed(b, m - 2 * t);
        if (rb < b)
            continue;   // exchanged from its partner's side
        for (int a = 0; a < side; ++a)
            for (int c = 0; c < side; ++c)
            {
                const int i = (a << rowShift) | (b << t) | c;
                const int j = (rev[c] << rowShift) | (rb << t) | rev[a];
                if (rb != b || i < j)
                    std::swap(x[i], x[j]);
            }
    }
}
} // namespace

void Periodic::transform(double* scratch)
{
    if (size > 1)
    {
        bitReverse(bins.data(), size);
        // w times x equals x times w to the bit (each product and sum is commutative)
        fft::radix2Stages(reinterpret_cast<double*>(bins.data()), (int64_t) size, twiddles(size).data(), 1.0, scratch);
    }
}

void Periodic::render(std::vector<double>& left, std::vector<double>& right)
{
    const int n = size;
    left.resize((size_t) n);
    right.resize((size_t) n);
    transform(left.data());   // left is the scratch until it is filled
    for (int i = 0; i < n; ++i)
    {
        left[(size_t) i] = bins[(size_t) i].real();
        right[(size_t) i] = bins[(size_t) i].imag();
    }
}
} // namespace dsp

double nominalHz(int root) noexcept
{
    return 440.0 * exact::pow(2.0, (root - 69) / 12.0);
}

PeriodicSpec periodicSpec(const juce::String& name, int root)
{
    const double f = nominalHz(root);
    PeriodicSpec s;
    if (name == "strings" || name == "choir")
    {
        s.length = 65536.0 * f / 48000.0 < 150.0 ? 131072 : 65536;
        s.leadIn = 240;
    }
    else if (name == "air")
    {
        s.length = 131072;
        s.leadIn = 480;
    }
    else
    {
        s.length = 32768;
        s.leadIn = 96;
    }
    s.tail = 2048;
    if (name == "organ")
        s.cycles = std::max(2, 2 * (int) std::round(f * s.length / 48000.0 * 0.5));
    else
        s.cycles = std::max(1, (int) std::round(f * s.length / 48000.0));
    return s;
}

Spec3 spec3(const juce::String& name, int root)
{
    const double f = nominalHz(root);
    Spec3 s;
    if (name == "strings2" || name == "choir2" || name == "air2")
    {
        s.rate = 32000.0;
        s.length = 131072;
        s.leadIn = 320;
    }
    else if (name == "sub2")
    {
        s.rate = 48000.0;
        s.length = 32768;
        s.leadIn = 96;
    }
    else
    {
        s.rate = 48000.0;
        s.length = 65536;
        s.leadIn = 96;
    }
    s.tail = 2048;
    s.cycles = std::max(1, (int) std::round(s.length * f / s.rate));
    return s;
}

namespace
{
// The period (value(i) for i < n) over and over from its start, faded in over the lead-in and
// out over the second half of the tail.
template <typename Value>
void tilePeriod(const PeriodicSpec& spec, Value value, std::vector<double>& dest)
{
    const int n = spec.length;
    const size_t total = (size_t) spec.leadIn + (size_t) n + (size_t) spec.tail;
    dest.resize(total);
    for (size_t i = 0; i < (size_t) n; ++i)
        dest[i] = value(i);
    for (size_t done = (size_t) n; done < total;)
    {
        const size_t run = std::min((size_t) n, total - done);
        std::copy(dest.begin(), dest.begin() + (ptrdiff_t) run, dest.begin() + (ptrdiff_t) done);
        done += run;
    }
    for (int i = 0; i < spec.leadIn; ++i)
    {
        const double s = exact::sin((i + 0.5) * (M_PI / 2.0) / spec.leadIn);
        dest[(size_t) i] *= s * s;
    }
    const int fade = spec.tail / 2;
    for (int l = 0; l < fade; ++l)
    {
        const double s = exact::sin((l + 0.5) * (M_PI / 2.0) / fade);
        dest[total - 1 - (size_t) l] *= s * s;
    }
}

// The gain that brings the RMS of the channels (strided runs, read one after the other) to
// target with a peak limit of 0.85; gain is left alone for silence.
struct Run
{
    const double* values;
    size_t count, stride;
};

void rmsGain(std::initializer_list<Run> runs, double target, double& gain)
{
    double sum = 0.0, peak = 0.0;
    size_t count = 0;
    for (const Run& run : runs)
    {
        for (size_t i = 0; i < run.count; ++i)
        {
            const double x = run.values[i * run.stride];
            sum += x * x;
            peak = std::max(peak, std::abs(x));
        }
        count += run.count;
    }
    const double r = std::sqrt(sum / (double) std::max<size_t>(1, count));
    if (! (r > 0.0))
        return;
    gain = target / r;
    if (gain * peak > 0.85)
        gain = 0.85 / peak;
}
} // namespace

Out layoutPeriodic(const PeriodicSpec& spec, const std::vector<double>& left,
                   const std::vector<double>& right, bool stereo)
{
    Out out;
    out.rate = 48000.0;
    out.stereo = stereo;
    const int n = spec.length;
    if (n <= 0 || (int) left.size() < n || (stereo && (int) right.size() < n))
        return out;
    tilePeriod(spec, [&left](size_t i) { return left[i]; }, out.left);
    if (stereo)
        tilePeriod(spec, [&right](size_t i) { return right[i]; }, out.right);
    return out;
}

Out finishPeriodic(dsp::Periodic& p, const PeriodicSpec& spec, double rmsTarget, bool stereo, double rate)
{
    Out out;
    out.rate = rate;
    out.stereo = stereo;
    const int n = spec.length;
    if (n <= 0 || p.size < n)
        return out;
    const size_t total = (size_t) spec.leadIn + (size_t) n + (size_t) spec.tail;
    out.left = detail::takeFrames();
    out.left.resize(std::max(total, (size_t) p.size));
    p.transform(out.left.data());   // out.left is the scratch until it is tiled
    // x interleaves left (real) and right (imaginary) values
    const double* x = reinterpret_cast<const double*>(p.bins.data());
    const size_t size = (size_t) p.size;
    double gain = 1.0;   // silence stays as it is: times one is exact
    if (stereo)
        rmsGain({ { x, size, 2 }, { x + 1, size, 2 } }, rmsTarget, gain);
    else
        rmsGain({ { x, size, 2 } }, rmsTarget, gain);
    tilePeriod(spec, [x, gain](size_t i) { return x[2 * i] * gain; }, out.left);
    if (stereo)
    {
        out.right = detail::takeFrames();
        tilePeriod(spec, [x, gain](size_t i) { return x[2 * i + 1] * gain; }, out.right);
    }
    return out;
}

double detail::spreadAt(double frequency)
{
    if (frequency >= 1600.0)
        return 1.0;   // log2(f / 200) / 3 reaches 1 at 1600 Hz; the clamp holds it there
    return std::clamp(exact::log2(std::max(1.0, frequency) / 200.0) / 3.0, 0.0, 1.0);
}

namespace
{
void addSpread(dsp::Periodic& p, int bin, double amplitude, double phase, double stereoPhase, double l,
               double balance, double& energy)
{
    p.addLeft(bin, amplitude * std::sqrt(1.0 - l * balance), phase);
    p.addRight(bin, amplitude * std::sqrt(1.0 + l * balance), phase + stereoPhase * l);
    energy += amplitude * amplitude;
}
} // namespace

void addStereo(dsp::Periodic& p, int bin, double amplitude, double phase, double stereoPhase,
               double frequency, double balance, double& energy)
{
    addSpread(p, bin, amplitude, phase, stereoPhase, detail::spreadAt(frequency), balance, energy);
}

} // namespace mvx::factory
