// The whole-sample report: levels, loudness, audible range, pitch, onsets, tempo, kind, loop, gain.
#include "import/AnalysisDetail.h"

#include <algorithm>

namespace mvx::analysis
{
namespace detail
{
namespace
{
// Transposed direct form II biquad in double precision.
struct Biquad
{
    // The defaults pass the input through unchanged, which is how the shelf stays when KWeighting
    // leaves it out. s1 and s2 carry over from sample to sample, so each channel needs a filter of
    // its own.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;

    double process(double x) noexcept
    {
        const double y = b0 * x + s1;
        // s1 takes the old s2, so it has to be updated before s2 is.
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

// The BS.1770 K-weighting pre-filter and RLB high pass, recomputed for the sample's own rate.
struct KWeighting
{
    explicit KWeighting(double rate)
    {
        // Below about 3.4 kHz the shelf's corner lies past the Nyquist frequency and its bilinear
        // design turns unstable; the whole band then lies under the corner, where the shelf is
        // flat, so it is left out.
        if (5284.078578647628 / rate < M_PI / 2.0)
        {
            const double K = exact::tan(5284.078578647628 / rate);
            const double Q = 0.7071752369554196, Vh = 1.5848647011308556, Vb = 1.2587209302325617;
            // Dividing by a0 scales the coefficients to a leading 1, which process assumes by
            // having no a0.
            const double a0 = 1.0 + K / Q + K * K;
            shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
            shelf.b1 = 2.0 * (K * K - Vh) / a0;
            shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
            shelf.a1 = 2.0 * (K * K - 1.0) / a0;
            shelf.a2 = (1.0 - K / Q + K * K) / a0;
        }
        {
            const double K = exact::tan(119.8061151453059 / rate);
            const double Q = 0.5003270373238773;
            const double a0 = 1.0 + K / Q + K * K;
            // The numerator stays undivided by a0, as the standard tabulates it. Its terms add up
            // to 0, so a constant offset does not count as loudness.
            highPass.b0 = 1.0;
            highPass.b1 = -2.0;
            highPass.b2 = 1.0;
            highPass.a1 = 2.0 * (K * K - 1.0) / a0;
            highPass.a2 = (1.0 - K / Q + K * K) / a0;
        }
    }

    double process(double x) noexcept { return highPass.process(shelf.process(x)); }

    Biquad shelf, highPass;
};

// Averages powers, not decibels: blocks of 0 and -20 dB give (1 + 0.01) / 2 = 0.505, so the loud
// ones dominate. An empty span gives 0.
double meanPower(const std::vector<double>& db, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += exact::pow(10.0, db[i] / 10.0);
    return to > from ? sum / (double) (to - from) : 0.0;
}

// At least one block is read even when a tenth rounds down to none, so db must not be empty; both
// users check for four values first.
double headPower(const std::vector<double>& db) { return meanPower(db, 0, std::max<size_t>(1, db.size() / 10)); }
double tailPower(const std::vector<double>& db) { return meanPower(db, db.size() / 2, db.size()); }
} // namespace

float suggestedGain(SampleKind kind, float peakDb, float loudness) noexcept
{
    float target;
    if (kind == SampleKind::loop)
        target = -14.0f - loudness;
    else if (kind == SampleKind::oneShot)
        target = -6.0f - peakDb;
    else
        target = -18.0f - loudness;
    // The target yields to a peak ceiling of -1 dB: a loop with loudness -20 and peak -3 wants +6
    // dB but gets +2.
    const float g = std::min(-1.0f - peakDb, target);
    // Tested before the clamp, which would not turn a NaN into a usable gain.
    return std::isfinite(g) ? std::clamp(g, -24.0f, 24.0f) : 0.0f;
}

bool decays(const std::vector<double>& levelsDb)
{
    if (levelsDb.size() < 4)
        return true;
    // A hundredth of the power is 20 dB: the second half has to lie more than that below the first
    // tenth.
    return tailPower(levelsDb) < 0.01 * headPower(levelsDb);
}
} // namespace detail

Report analyse(const SampleBuffer& buffer)
{
    // This stop never fires, and the other overload returns nullopt only after a stop, so the
    // result can be dereferenced unchecked.
    return *analyse(buffer, [] { return false; });
}

std::optional<Report> analyse(const SampleBuffer& buffer, const std::function<bool()>& stop)
{
    using namespace detail;
    Report report;
    // Set before the buffer is judged, so an unusable one still returns a report with its trim,
    // the rest at defaults. An empty optional means stopped, not failed.
    report.trim = findTrim(buffer);
    if (! buffer.usable())
        return report;

    const double R = analysisRate(buffer);
    const int32_t frames = buffer.numFrames;
    const bool stereo = buffer.stereo();

    // One pass: peak, mean square, and K-weighted powers in 100 ms blocks plus a 400 ms ring.
    const int64_t B = std::max<int64_t>(1, std::lround(0.1 * R));
    const int64_t ringSize = std::min<int64_t>(frames, 4 * B);
    std::vector<double> ring((size_t) ringSize, 0.0), blockSums;
    KWeighting kLeft(R), kRight(R);
    double peak = 0.0, meanSquare = 0.0, totalPower = 0.0, blockSum = 0.0;
    int64_t inBlock = 0, inRing = 0;   // inRing = i % ringSize
    for (int32_t i = 0; i < frames; ++i)
    {
        if ((i & 0xFFFF) == 0 && stop())
            return std::nullopt;
        const double x = sanitise(buffer.left[(size_t) i]);
        double power;
        if (stereo)
        {
            const double y = sanitise(buffer.right[(size_t) i]);
            peak = std::max({ peak, std::abs(x), std::abs(y) });
            // The mean square averages the two channels while the weighted power adds them, as
            // BS.1770 does. The same signal on both sides thus keeps its RMS level but gains 3 dB
            // of loudness over mono.
            meanSquare += (x * x + y * y) * 0.5;
            const double zl = kLeft.process(x), zr = kRight.process(y);
            power = zl * zl + zr * zr;
        }
        else
        {
            peak = std::max(peak, std::abs(x));
            meanSquare += x * x;
            const double zl = kLeft.process(x);
            power = zl * zl;
        }
        // One NaN or infinity would otherwise spoil totalPower and its block's sum.
        if (! std::isfinite(power))
            power = 0.0;
        totalPower += power;
        blockSum += power;
        if (++inBlock == B)
        {
            blockSums.push_back(blockSum);
            blockSum = 0.0;
            inBlock = 0;
        }
        // Overwrites the oldest power, so after the loop the ring holds the last ringSize frames.
        ring[(size_t) inRing] = power;
        if (++inRing == ringSize)
            inRing = 0;
    }

    report.peakDb = peak > 0.000001 ? (float) (20.0 * exact::log10(peak)) : -120.0f;
    const double rms = std::sqrt(meanSquare / frames);
    report.rmsDb = rms > 0.000001 ? (float) (20.0 * exact::log10(rms)) : -120.0f;

    double P;
    if (4 * B < frames)
    {
        P = 0.0;
        // Windows of four blocks start every 100 ms, and the loudest one counts.
        for (size_t k = 0; k + 4 <= blockSums.size(); ++k)
            P = std::max(P, (blockSums[k] + blockSums[k + 1] + blockSums[k + 2] + blockSums[k + 3]) / (4.0 * B));
        double ringSum = 0.0;
        for (double v : ring)
            ringSum += v;
        // The ring adds the window that ends at the last frame, which the block grid can miss:
        // with B = 4800 and 20000 frames the blocks stop at 19200, while the ring covers 800 to
        // 20000.
        P = std::max(P, ringSum / (4.0 * B));
    }
    else
    {
        P = totalPower / frames;
    }
    report.loudness = P > 1.0e-12 ? (float) std::max(10.0 * exact::log10(P) - 0.691, -120.0) : -120.0f;

    if (stop())
        return std::nullopt;
    report.pitch = detectPitch(buffer, report.trim);
    if (stop())
        return std::nullopt;

    const FluxData flux = computeFlux(buffer, Range {}, stop);
    if (stop())
        return std::nullopt;
    std::vector<float> strengths;
    report.onsets = pickOnsets(buffer, flux, 0.5f, &strengths);
    report.tempo = estimateTempo(flux, report.onsets, strengths);
    if (stop())
        return std::nullopt;

    // Inputs of the kind decision.
    const Range trim = report.trim;
    int onsetsInTrim = 0;
    for (int32_t o : report.onsets)
        if ((int64_t) o >= (int64_t) trim.start - (int64_t) (0.01 * R) && o < trim.end)
            ++onsetsInTrim;
    const int32_t trimLength = trim.end - trim.start;
    const double duration = trimLength / R;

    std::vector<double> envelope;
    {
        // Blocks of 20 ms over at most the first 60 seconds of the trim. Only whole blocks are
        // kept, so a very short trim leaves the envelope empty; the tests of n below allow for
        // that.
        const int32_t N = std::max(1, (int) (0.02 * R));
        const int64_t spanFrames = std::min<int64_t>(trimLength, (int64_t) (60.0 * R));
        const MonoReader mono(buffer);
        for (int64_t b = 0; (b + 1) * N <= spanFrames; ++b)
        {
            double sum = 0.0;
            for (int64_t i = 0; i < N; ++i)
            {
                const double m = mono(trim.start + b * N + i);
                sum += m * m;
            }
            envelope.push_back(10.0 * exact::log10(std::max(1.0e-14, sum / N)));
        }
    }
    const size_t n = envelope.size();

    bool percussive = false;
    if (duration <= 1.0 && n >= 4)
    {
        const size_t firstMax = (size_t) (std::max_element(envelope.begin(), envelope.end()) - envelope.begin());
        const double ratioDb = 10.0 * exact::log10(std::max(1.0e-20, tailPower(envelope)) / std::max(1.0e-20, headPower(envelope)));
        // The loudest block must be among the first three, so within 60 ms, and the second half at
        // least 15 dB below the first tenth.
        percussive = firstMax <= 2 && ratioDb <= -15.0;
    }

    bool rhythmic = false;
    if (report.tempo.found && onsetsInTrim > 3 && duration >= 1.0 && n >= 10)
    {
        std::vector<double> sorted = envelope;
        const double top = *std::max_element(sorted.begin(), sorted.end());
        // Raising everything to 60 dB below the top keeps differences between near-silent blocks
        // from passing for rhythm.
        for (auto& v : sorted)
            v = std::max(v, top - 60.0);
        std::sort(sorted.begin(), sorted.end());
        // Compares the 90th with the 10th percentile, so a few extreme blocks do not decide. With
        // n = 100 these are sorted[90] and sorted[10].
        rhythmic = sorted[n * 9 / 10] - sorted[n / 10] >= 12.0;
    }

    SampleKind kind;
    // The first match wins. Silence or under 250 ms is a one-shot whatever pitch or tempo was
    // found, and a rhythmic sample is a loop even if it has a pitch.
    if (report.peakDb <= -119.0f || duration < 0.25)
        kind = SampleKind::oneShot;
    else if (rhythmic)
        kind = SampleKind::loop;
    else if (report.pitch.found && ! percussive)
    {
        kind = SampleKind::note;
        if (stop())
            return std::nullopt;
        report.loop = findLoop(buffer, trim);
    }
    else if (percussive || duration <= 1.5)
        kind = SampleKind::oneShot;
    else if (onsetsInTrim > 2)
        kind = SampleKind::texture;
    else
        kind = decays(envelope) ? SampleKind::oneShot : SampleKind::texture;
    report.kind = (int32_t) kind;

    // Silence keeps the default gain; the formula would ask for the full +24 dB.
    if (report.peakDb > -119.0f)
        report.gainDb = suggestedGain(kind, report.peakDb, report.loudness);
    return report;
}
} // namespace mvx::analysis
