// Loop point search: upward zero crossings in the steady part of a tone whose surroundings match,
// preferring whole pitch periods and longer loops.
#include "import/AnalysisDetail.h"
#include "import/WideComplex.h"
#include "processor/model/CpuFeatures.h"

#include <algorithm>
#include <cstring>

namespace mvx::analysis
{
namespace
{
// The sums of the match measure of one start against one end.
struct MatchSums
{
    double diff = 0.0, aa = 0.0, bb = 0.0, ab = 0.0;
};

// Compares the 2w samples around s with those around e, indices s - w to s + w - 1 and likewise
// for e. Nothing is bounds-checked, so the caller must keep both windows inside x; findLoop does
// this through first and last.
MatchSums matchSums(const double* x, int s, int e, int w) noexcept
{
    MatchSums m;
    for (int i = 0; i < 2 * w; ++i)
    {
        const double a = x[s - w + i], b = x[e - w + i];
        m.diff += (a - b) * (a - b);
        m.aa += a * a;
        m.bb += b * b;
        m.ab += a * b;
    }
    return m;
}

using wide::Double4;

// The sum of squares of the start's window, which every end shares: the one-end loop's aa.
double startEnergy(const double* x, int s, int w) noexcept
{
    double aa = 0.0;
    for (int i = 0; i < 2 * w; ++i)
    {
        const double a = x[s - w + i];
        aa += a * a;
    }
    return aa;
}

// The sums for the ends e, e + 1, e + 2 and e + 3, and as many again from f (when f >= 0), each
// lane the one-end sums with their operations in the same order; aa is the start's, given.
// Reads x up to e + 3 + w (and f + 3 + w).
__attribute__((always_inline)) inline void matchSums4(const double* x, int s, int e, int f, int w, double aa,
                                                      MatchSums* out) noexcept
{
    Double4 diff = {}, bb = {}, ab = {};
    if (f < 0)
    {
        for (int i = 0; i < 2 * w; ++i)
        {
            const double as = x[s - w + i];
            const Double4 a = { as, as, as, as };
            Double4 b;
            // The memcpy is an unaligned load of four neighbouring samples. Lane k holds x[e + k -
            // w + i], so over the loop each lane slides along the window of its own end e + k.
            std::memcpy(&b, x + e - w + i, sizeof b);
            diff += (a - b) * (a - b);
            bb += b * b;
            ab += a * b;
        }
        for (int k = 0; k < 4; ++k)
            out[k] = { diff[k], aa, bb[k], ab[k] };
        return;
    }
    // two ends at once: independent sums in flight, the start's values loaded once
    Double4 diff2 = {}, bb2 = {}, ab2 = {};
    for (int i = 0; i < 2 * w; ++i)
    {
        const double as = x[s - w + i];
        const Double4 a = { as, as, as, as };
        Double4 b, c;
        std::memcpy(&b, x + e - w + i, sizeof b);
        std::memcpy(&c, x + f - w + i, sizeof c);
        diff += (a - b) * (a - b);
        bb += b * b;
        ab += a * b;
        diff2 += (a - c) * (a - c);
        bb2 += c * c;
        ab2 += a * c;
    }
    for (int k = 0; k < 4; ++k)
    {
        out[k] = { diff[k], aa, bb[k], ab[k] };
        out[k + 4] = { diff2[k], aa, bb2[k], ab2[k] };
    }
}

#if defined(__x86_64__)
// The inlined body is built here with AVX2 instructions, so this may run only after cpu::hasAvx2()
// has returned true.
__attribute__((target("avx2"))) void matchSums4Wide(const double* x, int s, int e, int f, int w, double aa,
                                                    MatchSums* out) noexcept
{
    matchSums4(x, s, e, f, w, aa, out);
}
#endif

// matchSums4 of e (out[0..3]) and, when f >= 0, of f (out[4..7]).
void matchSums4Any(const double* x, int s, int e, int f, int w, double aa, MatchSums* out) noexcept
{
#if defined(__x86_64__)
    if (cpu::hasAvx2())
        return matchSums4Wide(x, s, e, f, w, aa, out);
#endif
    matchSums4(x, s, e, f, w, aa, out);
}
} // namespace

Loop findLoop(const SampleBuffer& buffer, Range range)
{
    using namespace detail;
    const Loop none;
    if (! buffer.usable())
        return none;
    const double R = analysisRate(buffer);
    const Span range2 = clampRange(buffer, range);
    // At most 12 seconds are searched, and anything under 50 ms is given up as too short.
    const int length = std::min(range2.length(), (int32_t) (12.0 * R));
    if (length < (int) (0.05 * R))
        return none;
    const std::vector<float> segment = monoCopy(buffer, range2.start, length);

    // Steady region: after the loudest 10 ms block, before the level falls 30 dB.
    const int B = std::max(1, (int) (0.01 * R));
    const int blocks = length / B;
    if (blocks <= 3)
        return none;
    std::vector<double> rms((size_t) blocks);
    int loudest = 0;
    for (int k = 0; k < blocks; ++k)
    {
        double sum = 0.0;
        for (int i = k * B; i < (k + 1) * B; ++i)
            sum += (double) segment[(size_t) i] * segment[(size_t) i];
        rms[(size_t) k] = std::sqrt(sum / B);
        // The strict comparison keeps the earliest of equally loud blocks, which leaves the
        // longest stretch after it for the loop.
        if (rms[(size_t) k] > rms[(size_t) loudest])
            loudest = k;
    }
    const double top = rms[(size_t) loudest];
    if (top <= 1.0e-7)
        return none;
    int sustainEnd = loudest + 1;
    // Scans from the back, so a dip in the middle of the tone doesn't end the region; only the
    // last block within 30 dB of the top counts. If no later block qualifies, sustainEnd stays
    // just after the loudest one and the length test below returns none.
    for (int k = blocks - 1; k > loudest; --k)
        if (rms[(size_t) k] >= 0.0316 * top)
        {
            sustainEnd = k + 1;
            break;
        }
    // Skips the loudest block and the two after it, or the first twentieth of the sound if that is
    // longer, to keep the attack out of the loop. The region is then cut to 6 seconds.
    const int regionStart = std::max(B * (loudest + 3), length / 20);
    const int regionEnd = (int) std::min<int64_t>({ (int64_t) (6.0 * R) + regionStart, (int64_t) sustainEnd * B, length });
    if (regionEnd - regionStart < (int) (0.04 * R))
        return none;

    // The mean of the steady region is subtracted because a constant offset would shift the zero
    // crossings, or remove them when it exceeds the wave's amplitude.
    double mean = 0.0;
    for (int i = regionStart; i < regionEnd; ++i)
        mean += segment[(size_t) i];
    mean /= (regionEnd - regionStart);
    std::vector<double> x((size_t) length + 3);   // room for the four-end sums past the last end
    for (int i = 0; i < length; ++i)
        x[(size_t) i] = (double) segment[(size_t) i] - mean;

    double period = 0.0;
    {
        // detectPitch takes positions in the buffer, while the region is counted from the start of
        // the segment, hence the added range2.start. A period of 0 from here on means that no
        // pitch was found.
        Range steady;
        steady.start = range2.start + regionStart;
        steady.end = range2.start + regionEnd;
        const Pitch p = detectPitch(buffer, steady);
        if (p.found && p.frequency > 0.0)
            period = R / p.frequency;
    }

    // The half-width of the match window is one period, or 3 ms without a pitch, held between 2
    // and 10 ms. At 48 kHz a 440 Hz tone has a period of 109.09 samples, so w is 109, inside the
    // limits 96 and 480.
    int w = period > 0.0 ? (int) std::lround(period) : (int) (0.003 * R);
    w = std::clamp(w, (int) (0.002 * R), (int) (0.01 * R));

    // Starts and ends between these bounds keep their whole match window inside the steady region.
    const int first = regionStart + w, last = regionEnd - 1 - w;
    const int span = last - first;
    if (span < (int) (0.03 * R))
        return none;
    std::vector<int> crossings;
    for (int l = std::max(1, first); l <= last; ++l)
        if (x[(size_t) l - 1] < 0.0 && x[(size_t) l] >= 0.0)
            crossings.push_back(l);
    if (crossings.size() < 2)
        return none;

    // This is the length that counts as one unit in the score and also the shortest loop allowed:
    // 0.2 s, or half the span if that is less. A pitched loop must hold at least two periods as
    // well.
    const int unit = std::min(span / 2, (int) (0.2 * R));
    const int minLen = std::max(period > 0.0 ? (int) std::ceil(2.0 * period) : 0, unit);

    std::vector<int> starts;
    // Starts come from the first third of the span, which leaves room for long loops after them.
    for (int c : crossings)
        if (c <= first + std::max(1, span / 3))
            starts.push_back(c);
    if (starts.size() > 12)
    {
        std::vector<int> spread;
        const size_t count = starts.size();
        // Thins the starts to twelve, evenly spread with the first and last kept. With 23 starts
        // the step is 22 / 11, so indices 0, 2, 4 up to 22 are taken.
        for (size_t k = 0; k < 12; ++k)
            spread.push_back(starts[(k * (count - 1)) / 11]);
        starts.swap(spread);
    }

    struct Best
    {
        bool found = false;
        int s = 0, e = 0;
        double score = 1.0e9, errDb = 0.0, decorrDb = 0.0, levelDb = 0.0;
    } best;

    // Scores one pair and keeps it if it beats the best so far; lower is better. It also enforces
    // the length and end limits, so callers may pass ends slightly outside them.
    auto judge = [&](int s, int e, const MatchSums& m) {
        if (e - s < minLen || e > last)
            return;
        const double diff = m.diff, aa = m.aa, bb = m.bb, ab = m.ab;
        // The mismatch is taken relative to the energy around the end. The tiny floors keep the
        // logarithm finite for a perfect match or for silence.
        const double errDb = std::max(-140.0, 10.0 * exact::log10(std::max(1.0e-30, diff) / std::max(1.0e-30, bb)));
        // Up to 9 dB of credit for loops up to eight units long.
        const double bonus = std::min(9.0, 3.0 * exact::log2(std::max(1.0, (double) (e - s) / std::max(1, unit))));
        // An error of -40 dB in a loop of four units earns 6 dB and scores -46, ahead of a
        // one-unit loop at -45. Errors below -100 dB count as equal, so length decides between
        // them.
        const double score = std::max(-100.0, errDb) - bonus;
        if (! (score < best.score))
            return;   // the pair's other measures only matter for a new best
        double decorrDb = 0.0, levelDb = 0.0;
        if (aa > 0.0 && bb > 0.0)
        {
            // Multiplying c by its absolute value keeps the sign, so an inverted match isn't
            // mistaken for a good one. A correlation of 0.9 gives 1 - 0.81 = 0.19, about -7.2 dB,
            // while -1 gives 2, about +3 dB.
            const double c = ab / std::sqrt(aa * bb);
            decorrDb = std::max(-140.0, 10.0 * exact::log10(std::max(1.0e-14, 1.0 - c * std::abs(c))));
            levelDb = 10.0 * exact::log10(bb / aa);
        }
        best = { true, s, e, score, errDb, decorrDb, levelDb };
    };

    std::vector<int> nearestEnds;
    for (int s : starts)
    {
        if (period > 0.0)
        {
            // K is the largest number of whole periods that fits after s, and m0 the smallest that
            // makes a long enough loop. If K is below m0, this start has no valid end.
            const int K = (int) std::floor((last - s) / period);
            const int m0 = std::max(2, (int) std::ceil(minLen / period));
            if (K < m0)
                continue;
            const int L = K - m0;
            // the nearest crossing of every target first, then the sums two targets at a time,
            // judged in target order
            nearestEnds.clear();
            for (int l = 0; l <= std::min(L, 239); ++l)
            {
                // Up to 240 period counts are tried, from the longest down. With more candidates
                // the steps widen evenly: for L = 478 each step drops two periods, and the last
                // still reaches m0.
                const int m = L < 240 ? l : (int) (((int64_t) l * L) / 239);
                const double t = s + (K - m) * period;
                const double halfPeriod = period / 2.0;
                double bestDist = halfPeriod;
                int nearest = -1;
                // The search begins at the first crossing at or after the floor of t and walks
                // both ways. Crossings further than half a period away belong to another target;
                // if none is near enough, the target is dropped.
                auto it = std::lower_bound(crossings.begin(), crossings.end(), (int) std::floor(t));
                for (auto up = it; up != crossings.end() && *up <= t + halfPeriod; ++up)
                    if (std::abs(*up - t) <= bestDist)
                    {
                        bestDist = std::abs(*up - t);
                        nearest = *up;
                    }
                for (auto down = it; down != crossings.begin();)
                {
                    --down;
                    if (*down < t - halfPeriod)
                        break;
                    if (std::abs(*down - t) <= bestDist)
                    {
                        bestDist = std::abs(*down - t);
                        nearest = *down;
                    }
                }
                if (nearest >= 0)
                    nearestEnds.push_back(nearest);
            }
            const double aa = startEnergy(x.data(), s, w);
            for (size_t j = 0; j < nearestEnds.size(); j += 2)
            {
                const bool pair = j + 1 < nearestEnds.size();
                MatchSums sums[8];
                // Asks for four ends from one sample before the crossing, since the best match can
                // lie a sample to either side. Lanes 0 to 2 are judged and the fourth is ignored.
                // An odd last target passes -1 as its partner.
                matchSums4Any(x.data(), s, nearestEnds[j] - 1, pair ? nearestEnds[j + 1] - 1 : -1, w, aa, sums);
                for (int k = 0; k < 3; ++k)
                    judge(s, nearestEnds[j] - 1 + k, sums[k]);
                if (pair)
                    for (int k = 0; k < 3; ++k)
                        judge(s, nearestEnds[j + 1] - 1 + k, sums[4 + k]);
            }
        }
        else
        {
            std::vector<int> ends;
            for (int c : crossings)
                if (c - s >= minLen)
                    ends.push_back(c);
            const int n = (int) ends.size();
            const int U = std::min(n, 240);
            for (int l = 0; l < U; ++l)
            {
                // Picks up to 240 ends evenly from the furthest to the nearest: l = 0 gives the
                // last entry and l = U - 1 the first. The max avoids a division by zero when there
                // is a single end.
                const int e = ends[(size_t) (n - 1 - ((int64_t) (n - 1) * l) / (std::max(2, U) - 1))];
                if (e - s >= minLen && e <= last)
                    judge(s, e, matchSums(x.data(), s, e, w));
            }
        }
    }
    if (! best.found)
        return none;

    Loop loop;
    loop.found = true;
    loop.start = range2.start + best.s;
    loop.end = range2.start + best.e;
    double quality;
    // At -50 dB or better the seam needs no crossfade. Quality then runs from about 0.83 at -50 dB
    // to 1 at -60 dB.
    if (best.errDb <= -50.0)
    {
        loop.crossfade = 0;
        quality = std::min(1.0, best.errDb / -60.0);
    }
    else
    {
        const int len = best.e - best.s;
        // The fade is a quarter of the loop but at least 30 ms, capped at half the loop and at the
        // audio available before its start. At 48 kHz a loop of 4000 samples gets 1440, provided
        // best.s is at least that.
        loop.crossfade = std::min({ std::max(len / 4, (int) (0.03 * R)), len / 2, best.s });
        if (loop.crossfade < 0)
            loop.crossfade = 0;
        // Quality falls with the level step, reaching 0 at 12 dB, and with poor correlation. A 3
        // dB step gives 0.75 and a decorrelation of -30 dB gives 0.5, so with a crossfade the
        // result is 0.375.
        const double levelFactor = std::abs(best.levelDb) < 12.0 ? 1.0 - std::abs(best.levelDb) / 12.0 : 0.0;
        const double correlationFactor = best.decorrDb > 0.0 ? 0.0 : std::min(1.0, best.decorrDb / -60.0);
        const double fadeFactor = loop.crossfade > 0 ? 1.0 : 0.5;
        quality = levelFactor * correlationFactor * fadeFactor;
    }
    loop.quality = (float) std::clamp(quality, 0.0, 1.0);
    return loop;
}
} // namespace mvx::analysis
