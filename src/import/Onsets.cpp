// Onset detection: a band-wise spectral flux, adaptive peak picking, and placement of each onset
// on the rise of the band envelope that changed most.
#include "import/AnalysisDetail.h"

#include <algorithm>
#include <array>

namespace mvx::analysis
{
namespace detail
{
namespace
{
constexpr int kBands = 24;

// Element at position len/2 after partial sorting (the upper median for even lengths).
float middleElement(std::vector<float>& values)
{
    // Needs at least one value and reorders the vector, so callers pass a scratch copy.
    auto mid = values.begin() + (std::ptrdiff_t) (values.size() / 2);
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}
} // namespace

int fluxFftSize(double rate) noexcept
{
    return rate > 70000.0 ? 2048 : (rate > 30000.0 ? 1024 : 512);
}

OnsetSettings onsetSettings(float sensitivity, double rate) noexcept
{
    // A sensitivity that isn't finite is read as 0.5 and others are clamped, so the thresholds
    // below stay in their intended ranges.
    const double s = std::isfinite(sensitivity) ? std::clamp((double) sensitivity, 0.0, 1.0) : 0.5;
    const double u = 1.0 - s;
    OnsetSettings o;
    // The thresholds fall as sensitivity rises. At 0.5 the relative floor is about 0.019, the
    // fixed floor 0.195 and the margin 5 deviations; the gap is 22.5 ms, or 1080 samples at 48
    // kHz.
    o.floorFraction = 0.45 * exact::pow(u, 5.0) + 0.005;
    o.fixedFloor = 0.7 * u * u + 0.02;
    o.deviations = 7.0 * u + 1.5;
    o.minGap = (int32_t) std::lround((0.03 - 0.015 * s) * rate);
    return o;
}

// Yields one flux value per hop. An unusable or silent range, or a stop request, leaves flux
// empty, which pickOnsets reads as no onsets.
FluxData computeFlux(const SampleBuffer& buffer, Range range, const std::function<bool()>& stop)
{
    const Span span = clampRange(buffer, range);
    const double rate = analysisRate(buffer);
    FluxData fd;
    fd.start = span.start;
    fd.end = span.end;
    fd.fftSize = fluxFftSize(rate);
    fd.hop = fd.fftSize / 2;
    fd.framesPerSecond = rate / fd.hop;
    fd.peak = 0.0;
    if (buffer.numFrames < 1 || span.length() <= 0 || ! buffer.usable())
        return fd;

    const int N = fd.fftSize, hop = fd.hop;
    const int32_t start = span.start, end = span.end;

    // 24 log-spaced bands from 40 Hz, at least 3 bins wide.
    std::array<int, kBands + 1> edge {};
    const double fmax = std::min(0.46 * rate, 20000.0);
    for (int i = 0; i <= kBands; ++i)
        edge[(size_t) i] = std::clamp((int) std::lround(40.0 * exact::pow(fmax / 40.0, i / (double) kBands) * N / rate), 1, hop);
    // At the low end the log spacing is finer than the bins, so edges are pushed at least three
    // apart. The cap at hop + 1, one past the last bin, can then leave top bands empty; the frame
    // loop skips those.
    for (int i = 1; i <= kBands; ++i)
        edge[(size_t) i] = std::max(edge[(size_t) i], edge[(size_t) i - 1] + 3);
    for (auto& e : edge)
        e = std::min(e, hop + 1);

    std::vector<float> window((size_t) N);
    double windowSum = 0.0;
    for (int i = 0; i < N; ++i)
    {
        window[(size_t) i] = (float) (0.5 - 0.5 * exact::cos(2.0 * M_PI * i / N));
        windowSum += window[(size_t) i];
    }

    const MonoReader mono(buffer);
    fd.peak = (double) monoPeak(buffer, start, end);

    // A cosine fades out the last 10 ms, or a quarter of a short range. Without it, the cut to
    // silence at the range's end would put a burst of energy into all bands.
    const int32_t fade = std::max<int32_t>(1, std::min<int32_t>((int32_t) (0.01 * rate), (end - start) / 4));
    const int32_t fadeFrom = end - fade;
    auto sampleAt = [&](int64_t i) -> float {
        if (i >= end)
            return 0.0f;
        float v = mono(i);
        if (i >= fadeFrom)
            v *= (float) (0.5 + 0.5 * exact::cos(M_PI * (double) (i - fadeFrom) / fade));
        return v;
    };

    // Slots cover the whole range, but frames are computed only while three quarters of the window
    // lie inside it, with at least one. For 48000 samples and a hop of 512 there are 94 slots and
    // 93 frames; the last slot stays 0.
    const int64_t slots = ((int64_t) (end - start) + hop - 1) / hop;
    int64_t computed = 1;
    while ((int64_t) start + computed * hop + (int64_t) (0.75 * N) <= end)
        ++computed;

    RealPowerFft fft(N);
    std::vector<float> frame((size_t) N), windowed((size_t) N), power((size_t) fft.bins());
    std::vector<float> bands((size_t) (computed * kBands), 0.0f);
    for (int i = 0; i < N; ++i)
        frame[(size_t) i] = sampleAt((int64_t) start + i);
    for (int64_t j = 0; j < computed; ++j)
    {
        // The stop callback is asked once per 256 frames, which keeps its cost small.
        if ((j & 255) == 255 && stop && stop())
            return fd;
        if (j > 0)
        {
            // Slide by one hop: the frames overlap by half.
            std::copy(frame.begin() + hop, frame.end(), frame.begin());
            // Only the second half of the frame is new, so reading begins N - hop samples after
            // the frame's start.
            const int64_t base = (int64_t) start + j * hop + (N - hop);
            for (int i = 0; i < hop; ++i)
                frame[(size_t) (N - hop + i)] = sampleAt(base + i);
        }
        for (int i = 0; i < N; ++i)
            windowed[(size_t) i] = frame[(size_t) i] * window[(size_t) i];
        fft.power(windowed.data(), power.data());
        for (int b = 0; b < kBands; ++b)
        {
            const int lo = edge[(size_t) b], hi = std::min(edge[(size_t) b + 1], hop + 1);
            if (lo >= edge[(size_t) b + 1] || lo > hop)
                continue;
            double sum = 0.0;
            for (int k = lo; k < hi; ++k)
                sum += power[(size_t) k];
            bands[(size_t) (j * kBands + b)] = (float) sum;
        }
    }

    // Leaves before the peak is used as a divisor in the scale below.
    if (fd.peak <= 1.0e-9)
        return fd;

    // Band power relative to a full-scale sinusoid at the peak level, log-compressed; each frame
    // is compared with the one a full window earlier so the two never overlap.
    const double reference = 0.5 * windowSum * fd.peak;
    // A band with as much power as the reference gives log10(1001), about 3, and an empty band
    // gives 0. Dividing by the peak makes the flux independent of the recording's level.
    const double scale = 1000.0 / (reference * reference);
    for (auto& v : bands)
        v = (float) exact::log10((double) v * scale + 1.0);
    fd.flux.assign((size_t) slots, 0.0f);
    for (int64_t l = 0; l < computed; ++l)
    {
        double sum = 0.0;
        for (int b = 0; b < kBands; ++b)
        {
            const float c = bands[(size_t) (l * kBands + b)];
            // Two hops make one full window. The first two frames are compared with silence, so a
            // sound already present at the start shows up as a rise.
            const float before = l >= 2 ? bands[(size_t) ((l - 2) * kBands + b)] : 0.0f;
            // Only rises are summed, so a decaying band can't cancel an attack in another.
            sum += std::max(0.0f, c - before);
        }
        const float f = (float) sum;
        fd.flux[(size_t) l] = std::isfinite(f) ? f : 0.0f;
    }
    return fd;
}

std::vector<int32_t> pickOnsets(const SampleBuffer& buffer, const FluxData& fd, float sensitivity,
                                std::vector<float>* strengthsOut)
{
    if (strengthsOut != nullptr)
        strengthsOut->clear();
    std::vector<int32_t> onsets;
    if (fd.flux.empty() || fd.peak <= 1.0e-9)
        return onsets;
    const float largest = *std::max_element(fd.flux.begin(), fd.flux.end());
    if (largest <= 0.0f)
        return onsets;

    const double rate = analysisRate(buffer);
    const OnsetSettings set = onsetSettings(sensitivity, rate);
    const double absFloor = set.floorFraction * largest;
    const int32_t gap = set.minGap;
    // The local statistics reach half a second to each side. At 48 kHz with a hop of 512 that is
    // 47 frames, and the window is cut short at both ends of the flux.
    const int halfWidth = std::max(3, (int) std::lround(0.5 * fd.framesPerSecond));
    const int count = (int) fd.flux.size();
    const std::vector<float>& flux = fd.flux;

    std::vector<float> localMedian((size_t) count), localDev((size_t) count), scratch;
    for (int j = 0; j < count; ++j)
    {
        const int lo = std::max(0, j - halfWidth), hi = std::min(j + halfWidth, count - 1);
        scratch.assign(flux.begin() + lo, flux.begin() + hi + 1);
        const float m = middleElement(scratch);
        for (auto& v : scratch)
            v = std::abs(v - m);
        localMedian[(size_t) j] = m;
        // The scratch now holds distances from the median, so their median is a spread that single
        // strong peaks hardly affect. The factor 1.4826 scales it to a standard deviation for
        // normally distributed values.
        localDev[(size_t) j] = 1.4826f * middleElement(scratch);
    }

    std::vector<float> strengths;
    bool startOnset = false;
    const MonoReader mono(buffer);
    {
        // If any of the first 5 ms exceeds a thousandth of the peak, the range begins inside a
        // sound and its first frame becomes an onset, without passing the peak tests below.
        const int64_t probeEnd = std::min<int64_t>((int64_t) fd.start + std::max(1, (int) (0.005 * rate)), fd.end);
        for (int64_t i = fd.start; i < probeEnd && i < mono.frames; ++i)
            if (std::abs(mono(i)) > 0.001 * fd.peak)
            {
                onsets.push_back(fd.start);
                strengths.push_back(flux[0]);
                startOnset = true;
                break;
            }
    }

    const double lowCoef = exact::exp(-2.0 * M_PI * 150.0 / rate);
    const double midCoef = exact::exp(-2.0 * M_PI * 3000.0 / rate);
    // The envelopes fall by 60 dB in 60 ms for the low band and in 30 ms for the others. The
    // slower fall bridges the longer gaps between the peaks of low notes.
    const double slowRelease = exact::pow(10.0, -3.0 / (0.06 * rate));
    const double fastRelease = exact::pow(10.0, -3.0 / (0.03 * rate));
    const double envFloor = 0.003 * fd.peak;
    const double eps = std::max(1.0e-9, fd.peak) * 1.0e-4;
    const int32_t leadIn = (int32_t) (0.01 * rate);
    const int32_t snapReach = (int32_t) (0.002 * rate);
    std::array<std::vector<float>, 3> env;

    for (int j = 0; j < count; ++j)
    {
        const float v = flux[(size_t) j];
        if (! (v >= set.fixedFloor && v >= absFloor))
            continue;
        bool isPeak = true;
        // A peak must be the largest value within three frames on either side. On a plateau the
        // first of the equal values wins, so it yields one onset.
        for (int k = std::max(0, j - 3); k <= std::min(j + 3, count - 1) && isPeak; ++k)
            if (flux[(size_t) k] > v || (k < j && flux[(size_t) k] == v))
                isPeak = false;
        if (! isPeak || v < localMedian[(size_t) j] + set.deviations * localDev[(size_t) j])
            continue;

        // Search span: from the hop before this frame (and half a gap after the last onset) to its end.
        int64_t L = std::max<int64_t>(fd.start, (int64_t) fd.start + (int64_t) fd.hop * (j - 1));
        // This lets a stronger peak replace a close predecessor below, yet keeps the search off
        // the rise already used.
        if (! onsets.empty())
            L = std::max<int64_t>(L, (int64_t) onsets.back() + gap / 2);
        const int64_t E = std::min<int64_t>((int64_t) fd.start + fd.fftSize + (int64_t) fd.hop * j, fd.end);
        if (E - L < 8)
            continue;
        // Starts up to 10 ms early so that the filters and envelopes settle before i0, where
        // measuring begins.
        const int64_t P0 = std::max<int64_t>(0, L - leadIn);
        const std::vector<float> seg = monoCopy(buffer, (int) P0, (int) (E - P0));
        const int i0 = (int) (L - P0);
        const int n = (int) seg.size();

        for (auto& e : env)
            e.assign((size_t) n, 0.0f);
        double y3000 = 0.0, y150 = 0.0, eLow = 0.0, eMid = 0.0, eHigh = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const double x = seg[(size_t) i];
            // Two one-pole low-passes split the signal at about 150 and 3000 Hz. The low band, the
            // difference between the two and the remainder add up to x again. Each envelope jumps
            // up at once and decays slowly.
            y3000 = x + midCoef * (y3000 - x);
            y150 = y3000 + lowCoef * (y150 - y3000);
            eLow = std::max(eLow * slowRelease, std::abs(y150));
            eMid = std::max(eMid * fastRelease, std::abs(y3000 - y150));
            eHigh = std::max(eHigh * fastRelease, std::abs(x - y3000));
            env[0][(size_t) i] = (float) eLow;
            env[1][(size_t) i] = (float) eMid;
            env[2][(size_t) i] = (float) eHigh;
        }

        int chosen = -1, chosenPos = 0;
        float chosenTop = 0.0f, chosenBottom = 0.0f;
        double bestRatio = 0.0;
        for (int b = 0; b < 3; ++b)
        {
            const auto& e = env[(size_t) b];
            int p = i0;
            for (int i = i0 + 1; i < n; ++i)
                if (e[(size_t) i] > e[(size_t) p])
                    p = i;
            const float top = e[(size_t) p];
            float bottom = top;
            // The lowest point is sought only before the peak, so a decay after it doesn't count
            // as a rise.
            for (int i = i0; i <= p; ++i)
                bottom = std::min(bottom, e[(size_t) i]);
            const double ratio = ((double) top + eps) / ((double) bottom + eps);
            // A band qualifies if it rises by more than half and its top exceeds 0.3 percent of
            // the overall peak. The largest ratio wins, and if no band qualifies the flux peak is
            // dropped.
            if (top > envFloor && ratio > 1.5 && (chosen < 0 || ratio > bestRatio))
            {
                chosen = b;
                chosenPos = p;
                chosenTop = top;
                chosenBottom = bottom;
                bestRatio = ratio;
            }
        }
        if (chosen < 0)
            continue;

        const auto& e = env[(size_t) chosen];
        // The onset is put where the envelope passes 15 percent of its rise. From 0.1 to 0.5 that
        // level is 0.16, and the walk back from the peak stops at the first sample above it.
        const float riseLevel = chosenBottom + 0.15f * (chosenTop - chosenBottom);
        int X = chosenPos;
        while (X > i0 && e[(size_t) X - 1] > riseLevel)
            --X;
        // Looks back up to 2 ms for a sign change and takes the quieter of its two samples, so
        // that a cut there clicks less. If there is none, X stays where the envelope put it.
        for (int k = X; k >= std::max(1, X - snapReach); --k)
        {
            const float a = seg[(size_t) k - 1], b = seg[(size_t) k];
            if ((a <= 0.0f && b >= 0.0f) || (a >= 0.0f && b <= 0.0f))
            {
                X = std::abs(a) < std::abs(b) ? k - 1 : k;
                break;
            }
        }
        // Snapping may step before i0, so the position is held to the search span first and then
        // to the range.
        const int32_t frame = (int32_t) std::clamp<int64_t>(P0 + std::max(X, i0), fd.start,
                                                            std::max(fd.start, fd.end - 1));

        if (onsets.empty() || (int64_t) frame >= (int64_t) onsets.back() + gap)
        {
            onsets.push_back(frame);
            strengths.push_back(v);
        }
        else if (! (startOnset && onsets.size() == 1) && v > strengths.back())
        {
            // Of two onsets closer than the gap, the one with the stronger flux stays. The onset
            // at the range's start is exempt and can't be moved.
            onsets.back() = frame;
            strengths.back() = v;
        }
    }

    if (strengthsOut != nullptr)
        *strengthsOut = std::move(strengths);
    return onsets;
}
} // namespace detail

std::vector<int32_t> detectOnsets(const SampleBuffer& buffer, Range range, float sensitivity)
{
    if (buffer.numFrames <= 0 || (int64_t) buffer.left.size() < buffer.numFrames)
        return {};
    // Sensitivity enters only in the picking, so one FluxData can serve several sensitivities
    // without repeating the transforms.
    return detail::pickOnsets(buffer, detail::computeFlux(buffer, range), sensitivity);
}
} // namespace mvx::analysis
