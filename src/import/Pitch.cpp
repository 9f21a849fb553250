// Pitch detection: YIN over up to 32 frames of the audible part, a vote, an octave check against
// the spectrum and a refinement of the period over several periods.
#include "import/AnalysisDetail.h"
#include "import/WideComplex.h"
#include "processor/model/CpuFeatures.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace mvx::analysis
{
namespace detail
{
namespace
{
struct FrameEst
{
    bool valid = false;
    double period = 0.0;
    double aperiodicity = 1.0;
    double rms = 0.0;
    int32_t start = 0;
};

// A sum in the order of the values, as a loop over them adds them. Kept out of line, where the
// running sum stays in a register.
__attribute__((noinline)) double sumOf(const float* x, int n) noexcept
{
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += x[i];
    return sum;
}

// Transforms made once for every detection of the process: building the tables costs about as
// much as a few transforms. Their users bring their own scratch, so they are shared as they are.
std::shared_ptr<const Fft<double>> sharedFft(int64_t size)
{
    static std::mutex lock;
    static std::vector<std::shared_ptr<const Fft<double>>> made;   // a few sizes: one or two per rate
    const std::lock_guard<std::mutex> hold(lock);
    for (const auto& f : made)
        if (f->size() >= size && (f->size() / 2 < size || f->size() == 2))
            return f;
    if (made.size() >= 8)
        made.erase(made.begin());   // its users keep their own reference
    made.push_back(std::make_shared<const Fft<double>>(size));
    return made.back();
}

// norm[tau] = d[tau] tau / sum[tau] where the sum is positive, else 1, for tau = 1..maxLag.
__attribute__((always_inline)) inline void normaliseBody(const double* d, const double* sum, int maxLag,
                                                         double* norm) noexcept
{
    int tau = 1;
    for (; tau + 3 <= maxLag; tau += 4)
    {
        using wide::Double4;
        Double4 dv, sv;
        std::memcpy(&dv, d + tau, sizeof dv);
        std::memcpy(&sv, sum + tau, sizeof sv);
        const Double4 one = { 1.0, 1.0, 1.0, 1.0 };
        const Double4 lags = { (double) tau, (double) (tau + 1), (double) (tau + 2), (double) (tau + 3) };
        const auto positive = sv > Double4 {};
        const Double4 q = dv * lags / (positive ? sv : one);
        const Double4 out = positive ? q : one;
        std::memcpy(norm + tau, &out, sizeof out);
    }
    for (; tau <= maxLag; ++tau)
        norm[tau] = sum[tau] > 0.0 ? d[tau] * tau / sum[tau] : 1.0;
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void normaliseWide(const double* d, const double* sum, int maxLag,
                                                   double* norm) noexcept
{
    normaliseBody(d, sum, maxLag, norm);
}
#endif

void normalise(const double* d, const double* sum, int maxLag, double* norm) noexcept
{
#if defined(__x86_64__)
    if (cpu::hasAvx2())
        return normaliseWide(d, sum, maxLag, norm);
#endif
    normaliseBody(d, sum, maxLag, norm);
}

// Working set of one detection, sized once for the call.
struct Yin
{
    Yin(int window, int minLagIn, int maxLagIn)
        : W(window), minLag(minLagIn), maxLag(maxLagIn), frameLength(window + maxLagIn),
          plan(sharedFft(window + maxLagIn + 1)), fft(*plan), a((size_t) fft.size()), b((size_t) fft.size()),
          c((size_t) fft.size()), scratch((size_t) fft.size() / 2), x((size_t) frameLength),
          y((size_t) fft.size()), energy((size_t) frameLength + 1), diff((size_t) maxLagIn + 1),
          sums((size_t) maxLagIn + 1), norm((size_t) maxLagIn + 1)
    {
    }

    FrameEst run(const SampleBuffer& buffer, int32_t start)
    {
        FrameEst est;
        est.start = start;
        monoCopyInto(buffer, start, frameLength, x.data());
        const double mean = sumOf(x.data(), frameLength) / frameLength;
        energy[0] = 0.0;
        double e = 0.0;
        for (int i = 0; i < frameLength; ++i)
        {
            const double v = (double) x[(size_t) i] - mean;
            y[(size_t) i] = v;
            e = e + v * v;
            energy[(size_t) i + 1] = e;
        }
        const double G = energy[(size_t) W];
        est.rms = std::sqrt(std::max(0.0, G) / W);
        if (G <= 1.0e-12)
            return est;

        // r(tau) = sum_{i<W} y[i] y[i+tau] by one transform pair and one inverse, the inputs
        // written straight into the transform's bit-reversed order.
        const size_t N = (size_t) fft.size();
        const uint32_t* reversed = fft.reversed();
        for (size_t p = 0; p < N; ++p)
        {
            // y holds zeros after frameLength; a takes the values before W, and +0 after
            const uint32_t i = reversed[p];
            const double v = y[i];
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            bits &= (uint64_t) 0 - (uint64_t) (i < (uint32_t) W);
            double head;
            std::memcpy(&head, &bits, sizeof head);
            a[p] = head;
            b[p] = v;
        }
        fft.forwardReordered(a.data(), scratch.data());
        fft.forwardReordered(b.data(), scratch.data());
        // conj(a) b spelled out as the complex multiply computes it for finite values, in place,
        // then moved into bit-reversed order
        for (size_t k = 0; k < N; ++k)
        {
            const double ar = a[k].real(), ai = -a[k].imag(), br = b[k].real(), bi = b[k].imag();
            a[k] = { ar * br - ai * bi, ar * bi + ai * br };
        }
        for (size_t p = 0; p < N; ++p)
            c[p] = a[reversed[p]];
        fft.inverseUnscaledReordered(c.data(), scratch.data());
        const double scale = fft.scale();   // only the real parts up to maxLag are read

        // The differences, their running sums, then the quotients in a loop of their own, where
        // the divisions run side by side.
        double running = 0.0;
        for (int tau = 1; tau <= maxLag; ++tau)
        {
            const double d = std::max(0.0, energy[(size_t) (tau + W)] - energy[(size_t) tau] + G - 2.0 * (c[(size_t) tau].real() * scale));
            running += d;
            diff[(size_t) tau] = d;
            sums[(size_t) tau] = running;
        }
        norm[0] = 1.0;
        normalise(diff.data(), sums.data(), maxLag, norm.data());

        // A dip at a lag under the shortest detectable period means the tone lies above 5 kHz;
        // the scan from minLag would otherwise report one of its multiples, an octave or more low.
        for (int t = 2; t < minLag; ++t)
            if (norm[(size_t) t] < 0.15)
                return est;

        int tau = -1;
        for (int t = minLag; t < maxLag; ++t)
            if (norm[(size_t) t] < 0.15)
            {
                tau = t;
                while (tau + 1 < maxLag && norm[(size_t) tau + 1] < norm[(size_t) tau])
                    ++tau;
                break;
            }
        if (tau < 0)
        {
            tau = minLag;
            for (int t = minLag + 1; t < maxLag; ++t)
                if (norm[(size_t) t] < norm[(size_t) tau])
                    tau = t;
        }
        if (tau < 2)
            return est;
        // A dip still falling at the end of the lag range has its bottom past it: the period is
        // longer than the longest searched (below 25 Hz) and must not be reported as the limit.
        if (tau == maxLag - 1 && norm[(size_t) maxLag] < norm[(size_t) tau])
            return est;

        const double dm = norm[(size_t) tau - 1], d0 = norm[(size_t) tau], dp = norm[(size_t) tau + 1];
        const double curve = dm - 2.0 * d0 + dp;
        const double delta = curve > 1.0e-12 ? std::clamp((dm - dp) * 0.5 / curve, -0.5, 0.5) : 0.0;
        est.period = tau + delta;
        est.aperiodicity = std::max(d0, 0.0);
        est.valid = true;
        return est;
    }

    int W, minLag, maxLag, frameLength;
    std::shared_ptr<const Fft<double>> plan;
    const Fft<double>& fft;
    std::vector<std::complex<double>> a, b, c, scratch;
    std::vector<float> x;
    std::vector<double> y, energy, diff, sums, norm;
};

// The normalised difference of x over W values at one lag: sum (a - b)^2 / sum (a^2 + b^2).
double differenceAt(const double* x, int W, int tau) noexcept
{
    double num = 0.0, den = 0.0;
    for (int i = 0; i < W; ++i)
    {
        const double a = x[i], b = x[i + tau];
        num += (a - b) * (a - b);
        den += a * a + b * b;
    }
    return den > 0.0 ? num / den : 1.0;
}

using wide::Double4;

// differenceAt for the lags tau .. tau + 3 at once, each lane with the one-lag operations in
// their order; reads x up to W + tau + 2.
__attribute__((always_inline)) inline void differenceAt4(const double* x, int W, int tau, double* out) noexcept
{
    Double4 num = {}, den = {};
    for (int i = 0; i < W; ++i)
    {
        const Double4 a = { x[i], x[i], x[i], x[i] };
        Double4 b;
        std::memcpy(&b, x + i + tau, sizeof b);
        num += (a - b) * (a - b);
        den += a * a + b * b;
    }
    for (int k = 0; k < 4; ++k)
        out[k] = den[k] > 0.0 ? num[k] / den[k] : 1.0;
}

// The same for the lags tau .. tau + 7: two independent sets of sums keep more of them in
// flight; reads x up to W + tau + 6.
__attribute__((always_inline)) inline void differenceAt8(const double* x, int W, int tau, double* out) noexcept
{
    Double4 num0 = {}, den0 = {}, num1 = {}, den1 = {};
    for (int i = 0; i < W; ++i)
    {
        const Double4 a = { x[i], x[i], x[i], x[i] };
        const Double4 aa = a * a;
        Double4 b0, b1;
        std::memcpy(&b0, x + i + tau, sizeof b0);
        std::memcpy(&b1, x + i + tau + 4, sizeof b1);
        num0 += (a - b0) * (a - b0);
        den0 += aa + b0 * b0;
        num1 += (a - b1) * (a - b1);
        den1 += aa + b1 * b1;
    }
    for (int k = 0; k < 4; ++k)
    {
        out[k] = den0[k] > 0.0 ? num0[k] / den0[k] : 1.0;
        out[k + 4] = den1[k] > 0.0 ? num1[k] / den1[k] : 1.0;
    }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void differenceAt4Wide(const double* x, int W, int tau, double* out) noexcept
{
    differenceAt4(x, W, tau, out);
}

__attribute__((target("avx2"))) void differenceAt8Wide(const double* x, int W, int tau, double* out) noexcept
{
    differenceAt8(x, W, tau, out);
}
#endif

// The differences at eight lags from tau (or four), by the wide kernel where there is one.
void differenceLanes(const double* x, int W, int tau, bool eight, double* out) noexcept
{
#if defined(__x86_64__)
    if (cpu::hasAvx2())
        return eight ? differenceAt8Wide(x, W, tau, out) : differenceAt4Wide(x, W, tau, out);
#endif
    return eight ? differenceAt8(x, W, tau, out) : differenceAt4(x, W, tau, out);
}

// The normalised differences at the lags lo..hi into out, for x of n values. A last group of
// four or eight may reach past hi while x lasts; its surplus lanes are dropped.
void differences(const double* x, int n, int W, int lo, int hi, double* out) noexcept
{
    for (int tau = lo; tau <= hi;)
    {
        const bool eight = hi - tau + 1 > 4 && W + tau + 6 < n;
        if (! eight && W + tau + 2 >= n)
        {
            for (int t = tau; t <= hi; ++t)
                out[t - lo] = differenceAt(x, W, t);
            return;
        }
        double lanes[8];
        differenceLanes(x, W, tau, eight, lanes);
        const int group = eight ? 8 : 4;
        std::copy(lanes, lanes + std::min(group, hi - tau + 1), out + (tau - lo));
        tau += group;
    }
}
} // namespace

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    const size_t n = values.size();
    std::sort(values.begin(), values.end());
    return (n % 2 == 1) ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

bool hasLowHarmonic(const SampleBuffer& buffer, int start, int length, double f0, double rate)
{
    if (length < 1)
        return false;
    int64_t M = 1;
    while (M < length && M < (int64_t(1) << 30))
        M <<= 1;
    const auto plan = sharedFft(2 * M);
    const Fft<double>& fft = *plan;
    const std::vector<float> x = monoCopy(buffer, start, length);
    const double mean = sumOf(x.data(), length) / length;
    const double denom = length < 3 ? 1.0 : (double) (length - 1);
    std::vector<double> windowed((size_t) length);
    for (int i = 0; i < length; ++i)
        windowed[(size_t) i] = ((double) x[(size_t) i] - mean) * (0.5 - 0.5 * exact::cos(2.0 * M_PI * i / denom));
    // written straight into the transform's bit-reversed order
    std::vector<std::complex<double>> X((size_t) fft.size());
    const uint32_t* reversed = fft.reversed();
    for (size_t p = 0; p < X.size(); ++p)
        if (reversed[p] < (uint32_t) length)
            X[p] = windowed[reversed[p]];
    std::vector<std::complex<double>> scratch((size_t) fft.size() / 2);
    fft.forwardReordered(X.data(), scratch.data());

    const double binHz = rate / (double) fft.size();
    const int64_t lowest = std::max<int64_t>(1, (int64_t) (20.0 / binHz));
    if (M < lowest)
        return false;
    double top = 0.0;
    for (int64_t k = lowest; k <= M; ++k)
        top = std::max(top, std::abs(X[(size_t) k]));
    if (top <= 0.0)
        return false;
    for (double f : { f0, 2.0 * f0 })
    {
        const double tol = std::max(0.03 * f, 2.5 * binHz);
        const int64_t lo = std::max<int64_t>(1, (int64_t) std::floor((f - tol) / binHz));
        const int64_t hi = std::min<int64_t>(M, (int64_t) std::ceil((f + tol) / binHz));
        double level = 0.0;
        for (int64_t k = lo; k <= hi; ++k)
            level = std::max(level, std::abs(X[(size_t) k]));
        if (0.1 * top <= level)
            return true;
    }
    return false;
}

double refinePeriod(const std::vector<double>& x, double P, double rate)
{
    const int n = (int) x.size();
    const int maxLag = std::min(n / 3, (int) (0.1 * rate));
    if (1.2 * P > maxLag)
        return P;
    const int W = std::min(n - maxLag - 2, (int) (0.75 * rate));
    if (std::max(2.0 * P, 64.0) > W || maxLag <= P + 4.0)
        return P;

    // Measure over 1, 2, 4, ... periods while the multiple fits and stays within 3 % of the estimate.
    double u = 1.0, p = P;
    std::vector<double> values;
    for (bool firstStep = true;; firstStep = false)
    {
        int half = firstStep ? std::max(2, (int) std::ceil(0.03 * p)) : 2;
        const int halfPeriod = (int) std::floor(0.5 * p);
        half = std::min(half, halfPeriod < 3 ? 1 : halfPeriod - 1);
        const long c = std::lround(p * u);
        const int lo = (int) std::max<long>(1, c - half - 1);
        const int hi = (int) std::min<long>(c + half + 1, maxLag);
        if (hi - lo < 2)
            return p;
        values.assign((size_t) (hi - lo + 1), 0.0);
        differences(x.data(), n, W, lo, hi, values.data());
        int best = lo;
        for (int tau = lo; tau <= hi; ++tau)
            if (values[(size_t) (tau - lo)] < values[(size_t) (best - lo)])
                best = tau;
        const double dBest = values[(size_t) (best - lo)];
        if (best == lo || best == hi || dBest > (firstStep ? 0.35 : 0.3))
            return p;
        const double dm = values[(size_t) (best - lo - 1)], dp = values[(size_t) (best - lo + 1)];
        const double curve = dm - 2.0 * dBest + dp;
        const double delta = curve > 1.0e-15 ? std::clamp((dm - dp) * 0.5 / curve, -0.5, 0.5) : 0.0;
        const double q = (best + delta) / u;
        if (std::abs(q - P) > 0.03 * P)
            return p;
        u *= 2.0;
        if (maxLag > u * q + 4.0)
            p = q;
        else
            return q;
    }
}
} // namespace detail

Pitch detectPitch(const SampleBuffer& buffer, Range range)
{
    using namespace detail;
    const Pitch none;
    if (! buffer.usable())
        return none;
    const Span span = clampRange(buffer, range);
    if (span.length() < 64)
        return none;
    const double R = analysisRate(buffer);
    const MonoReader mono(buffer);

    const float peak = monoPeak(buffer, span.start, span.end);
    if (peak <= 1.0e-7f)
        return none;

    // Audible part: within -45 dB of the peak, at most 4 seconds.
    const float gate = 0.0056f * peak;
    int32_t a = span.start;
    while (std::abs(mono(a)) < gate)
        ++a;
    int32_t b = span.end;
    while (std::abs(mono(b - 1)) < gate)
        --b;
    const int32_t spanEnd = (int32_t) std::min<int64_t>((int64_t) a + (int64_t) (4.0 * R), b);
    const int32_t H = spanEnd - a;
    if (H <= 63)
        return none;

    const int maxLag0 = (int) std::ceil(R / 25.0);
    int minLag = (int) std::floor(R / 5000.0);
    if (minLag < 3)
        minLag = 2;
    int maxLag, W, frameLength;
    if (H < 2 * maxLag0)
    {
        maxLag = H / 2;
        W = H - H / 2;
        frameLength = H;
    }
    else
    {
        maxLag = W = maxLag0;
        frameLength = 2 * maxLag0;
    }
    if (maxLag < minLag + 3 || W < 32)
        return none;

    const int32_t rest = H - frameLength;
    const int32_t hop = std::max(1, (int) (0.04 * R));
    const int count = std::max(1, std::min(rest / hop + 1, 32));

    Yin yin(W, minLag, maxLag);
    std::vector<FrameEst> frames;
    frames.reserve((size_t) count);
    for (int l = 0; l < count; ++l)
    {
        const int32_t start = count == 1 ? a : a + (int32_t) (((int64_t) l * rest) / (count - 1));
        frames.push_back(yin.run(buffer, start));
    }

    double loudest = 0.0;
    for (const auto& f : frames)
        loudest = std::max(loudest, f.rms);
    if (loudest <= 0.0)
        return none;

    std::vector<size_t> voiced;
    int loud = 0;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        const auto& f = frames[i];
        if (f.rms < 0.0178 * loudest)
            continue;
        ++loud;
        if (! f.valid || f.aperiodicity >= 0.2)
            continue;
        const double hz = R / f.period;
        if (hz >= 25.0 && hz <= 5000.0)
            voiced.push_back(i);
    }
    if (voiced.empty() || (double) voiced.size() < 0.5 * loud)
        return none;

    auto centsOf = [&](const FrameEst& f) { return 1200.0 * exact::log2(R / f.period / 440.0); };
    std::vector<double> cents;
    for (size_t i : voiced)
        cents.push_back(centsOf(frames[i]));
    const double m = median(cents);
    std::vector<size_t> kept;
    std::vector<double> keptCents, keptAperiodicity;
    for (size_t i : voiced)
    {
        const double c = centsOf(frames[i]);
        if (std::abs(c - m) <= 40.0)
        {
            kept.push_back(i);
            keptCents.push_back(c);
            keptAperiodicity.push_back(frames[i].aperiodicity);
        }
    }
    if ((double) kept.size() < 0.6 * (double) voiced.size() || (double) kept.size() < 0.45 * loud)
        return none;
    const double f0 = 440.0 * exact::pow(2.0, median(keptCents) / 1200.0);

    // Octave check on the most periodic kept frame.
    size_t clearest = kept.front();
    for (size_t i : kept)
        if (frames[i].aperiodicity < frames[clearest].aperiodicity)
            clearest = i;
    if (! hasLowHarmonic(buffer, frames[clearest].start, frameLength, f0, R))
        return none;

    int32_t first = frames[kept.front()].start, lastEnd = first + frameLength;
    for (size_t i : kept)
    {
        first = std::min(first, frames[i].start);
        lastEnd = std::max(lastEnd, frames[i].start + frameLength);
    }
    const int length = std::min(lastEnd - first, (int32_t) R);
    const std::vector<float> x = monoCopy(buffer, first, length);
    const double mean = sumOf(x.data(), length) / std::max(1, length);
    std::vector<double> signal((size_t) length);
    for (int i = 0; i < length; ++i)
        signal[(size_t) i] = (double) x[(size_t) i] - mean;
    const double period = refinePeriod(signal, R / f0, R);

    Pitch p;
    p.found = true;
    p.frequency = R / period;
    const double midi = 12.0 * exact::log2(p.frequency / 440.0) + 69.0;
    p.rootKey = (int32_t) std::clamp<long>(std::lround(midi), 0, 127);
    p.cents = (float) std::clamp((midi - p.rootKey) * 100.0, -50.0, 50.0);
    const double conf = (double) kept.size() / std::max(1, loud) * (1.0 - median(keptAperiodicity) / 0.4);
    p.confidence = (float) std::clamp(conf, 0.0, 1.0);
    return p;
}
} // namespace mvx::analysis
