// Tempo: a candidate from the flux autocorrelation, a beat grid fitted to the onsets, octave
// corrections, and a snap of the length to a power-of-two number of beats.
#include "import/AnalysisDetail.h"

#include <algorithm>

namespace mvx::analysis::detail
{
// Fits evenly spaced lines to the onset times: each round assigns onsets to their nearest
// half-beat line, then solves a weighted least-squares line for spacing and phase. It stops early
// when the data cannot support an update.
GridFit fitGrid(const std::vector<double>& times, const std::vector<double>& weights, double period, double phase)
{
    GridFit fit;
    fit.period = period;
    fit.phase = phase;
    // Sums all onsets, on the grid or not, so score / totalWeight is the share of weight the grid
    // explains.
    for (double w : weights)
        fit.totalWeight += w;
    if (times.empty())
        return fit;

    for (int refinements = 0; refinements < 4; ++refinements)
    {
        // Evaluate on half-beat lines; onsets within 15 % of a line count.
        const double h = 0.5 * fit.period;
        double Sw = 0, Su = 0, Suu = 0, St = 0, Sut = 0, score = 0;
        int count = 0;
        double lowest = 0, highest = 0;
        for (size_t i = 0; i < times.size(); ++i)
        {
            const double t = times[i];
            const double r = (t - fit.phase) / h;
            const double u = std::round(r);
            if (std::abs(r - u) > 0.15)
                continue;
            const double weight = i < weights.size() ? weights[i] : 1.0;
            if (count == 0)
                lowest = highest = u;
            lowest = std::min(lowest, u);
            highest = std::max(highest, u);
            ++count;
            score += weight;
            // The floor keeps zero-weight onsets from making the sums vanish; score still uses the
            // real weight.
            const double w = std::max(weight, 0.001);
            Sw += w;
            Su += w * u;
            Suu += w * u * u;
            St += w * t;
            Sut += w * u * t;
        }
        // These describe the grid the round began with, before the update below.
        fit.count = count;
        fit.score = score;

        const double det = Suu * Sw - Su * Su;
        if (count < 3 || highest - lowest < 2 || std::abs(det) < 1.0e-12)
            break;
        const double s = (Sut * Sw - Su * St) / det;
        // Written as a negated test so that NaN fails too. A step over 8 % is refused: from period
        // 0.5 the new one must lie within 0.46..0.54.
        if (! (s > 0.0) || std::abs(2.0 * s - fit.period) > 0.08 * fit.period)
            break;
        fit.period = 2.0 * s;
        fit.phase = (St - s * Su) / Sw;
    }
    return fit;
}

Tempo estimateTempo(const FluxData& fd, const std::vector<int32_t>& onsets, const std::vector<float>& strengths)
{
    const Tempo none;
    const double R = fd.framesPerSecond > 0.0 ? fd.framesPerSecond * fd.hop : 48000.0;
    const double D = (fd.end - fd.start) / R;
    if (onsets.size() < 4 || fd.flux.empty() || D < 1.0)
        return none;

    // Onset-strength curve of the first 60 seconds, mean removed.
    const double fpm = fd.framesPerSecond * 60.0;
    const int n = std::min((int) fpm, (int) fd.flux.size());
    double mean = 0.0;
    for (int i = 0; i < n; ++i)
        mean += fd.flux[(size_t) i];
    mean /= std::max(n, 1);
    std::vector<double> d((size_t) n);
    for (int i = 0; i < n; ++i)
        d[(size_t) i] = fd.flux[(size_t) i] - mean;

    // Four beats at 40 bpm, which is six seconds of lag.
    const int maxLag = std::min(n - 1, (int) std::ceil(fpm / 40.0 * 4.0));
    if (maxLag <= 3)
        return none;
    double var = 0.0;
    for (double v : d)
        var += v * v;
    var /= n;
    if (var <= 0.0)
        return none;
    std::vector<double> ac((size_t) maxLag + 1, 0.0);
    for (int lag = 1; lag <= maxLag; ++lag)
    {
        // Lags with less than a quarter of the frames overlapping stay 0, as too few pairs back
        // them.
        if (n - lag < n / 4)
            continue;
        double sum = 0.0;
        for (int i = 0; i < n - lag; ++i)
            sum += d[(size_t) i] * d[(size_t) (i + lag)];
        // Dividing by the pair count and the variance makes short and long lags comparable.
        ac[(size_t) lag] = sum / (n - lag) / var;
    }

    // Candidates 70..180 bpm in 0.1 steps; the mean of four beat multiples; the slowest wins ties.
    double best = -1.0e9, bestBpm = 0.0;
    bool anyCandidate = false;
    // The small excess in the limit absorbs rounding from adding 0.1 repeatedly, so 180 is still
    // tried.
    for (double bpm = 70.0; bpm <= 180.000000001; bpm += 0.1)
    {
        const double L = fpm / bpm;
        double sum = 0.0;
        int used = 0;
        for (int k = 1; k <= 4; ++k)
        {
            const double lag = k * L;
            // Unusable multiples are left out of the mean instead of counting as 0. The first test
            // also keeps the index i + 1 below inside ac.
            if (! (lag < maxLag && n - lag >= n / 4))
                continue;
            double value = 0.0;
            if (lag >= 1.0)
            {
                const int i = (int) lag;
                const double f = lag - i;
                value = ac[(size_t) i] * (1.0 - f) + ac[(size_t) i + 1] * f;
            }
            sum += value;
            ++used;
        }
        if (used == 0)
            continue;
        anyCandidate = true;
        const double score = sum / used;
        if (score > best)
        {
            best = score;
            bestBpm = bpm;
        }
    }
    if (! anyCandidate || best <= 0.05)
        return none;

    float strongest = 0.0f;
    for (float s : strengths)
        strongest = std::max(strongest, s);
    std::vector<double> times, weights;
    for (size_t i = 0; i < onsets.size(); ++i)
    {
        const double t = (onsets[i] - fd.start) / R;
        // Stopping at the first late onset relies on onsets being in ascending order.
        if (t > 60.0)
            break;
        times.push_back(t);
        weights.push_back(i < strengths.size() && strongest > 0.0f ? strengths[i] / strongest : 1.0);
    }
    if (times.size() < 4)
        return none;

    // The first onset with at least 0.6 of the top strength sets the phase, so a weak pickup does
    // not; without one the first onset serves.
    double anchor = times.front();
    for (size_t i = 0; i < times.size(); ++i)
        if (weights[i] >= 0.6)
        {
            anchor = times[i];
            break;
        }
    GridFit fit = fitGrid(times, weights, 60.0 / bestBpm, anchor);

    // Double or half tempo from where the strong onsets fall on the grid.
    for (int correction = 0; correction < 2; ++correction)
    {
        int even = 0, odd = 0, off = 0;
        for (size_t i = 0; i < times.size(); ++i)
        {
            if (weights[i] < 0.5)
                continue;
            const double p = (times[i] - fit.phase) / fit.period;
            const double r = std::round(p);
            const double dist = std::abs(p - r);
            if (dist < 0.12)
                ((int64_t) r % 2 == 0 ? even : odd) += 1;
            else if (std::abs(dist - 0.5) < 0.12)
                ++off;
        }
        const int on = even + odd;
        const double bpm = 60.0 / fit.period;
        // Strong onsets on every other beat mean the tempo is twice too fast: at 160 bpm with hits
        // on beats 0, 2 and 4 the grid becomes 80 bpm. If the odd beats carry them, the phase
        // moves on by one beat.
        if (on >= 3 && bpm / 2.0 >= 69.5 && off == 0 && std::max(even, odd) >= 0.85 * on)
            fit = fitGrid(times, weights, 2.0 * fit.period, fit.phase + (odd > even ? fit.period : 0.0));
        else if (2.0 * bpm <= 180.5 && on + off >= 3 && off >= 0.3 * (on + off))
            fit = fitGrid(times, weights, fit.period / 2.0, fit.phase);
        else
            break;
    }

    double Q = 60.0 / fit.period;
    if (std::isfinite(Q) && Q > 0.0)
    {
        // Octave steps into 70..180. The range is wider than a factor of two, so halving cannot
        // drop below 70 again.
        while (Q < 69.999999)
            Q *= 2.0;
        while (Q > 180.000001)
            Q /= 2.0;
    }
    if (! std::isfinite(Q) || Q <= 0.0 || fit.count < 4 || fit.totalWeight <= 0.0 || fit.score < 0.5 * fit.totalWeight)
        return none;

    Tempo t;
    const double B = D * Q / 60.0;
    double factor = 0.85;
    t.bpm = Q;
    const double quarter = std::round(4.0 * B) / 4.0;
    t.beats = std::abs(B - quarter) <= 0.05 ? quarter : B;
    for (int P = 2; P <= 128; P *= 2)
    {
        // A length of 4.1 s at 118 bpm holds 8.07 beats, within 0.32 of 8, so it becomes 8 beats
        // at 480 / 4.1 = 117.07 bpm. The tolerance bands do not overlap, so the loop ends at the
        // first match.
        if (std::abs(B - P) > 0.04 * P)
            continue;
        const double exact = 60.0 * P / D;
        if (exact >= 69.999999 && exact <= 180.000001)
        {
            t.beats = P;
            t.bpm = exact;
            factor = 1.0;
        }
        break;
    }
    // With best 0.4, 90 % of the weight on the grid and no snap, this is 0.8 * 0.9 * 0.85 = 0.612.
    t.confidence = (float) std::clamp(std::min(2.0 * best, 1.0) * (fit.score / fit.totalWeight) * factor, 0.0, 1.0);
    t.found = true;
    return t;
}
} // namespace mvx::analysis::detail
