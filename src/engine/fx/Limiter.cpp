/*
 * Holds a stereo signal under a ceiling with one gain shared by both channels and no added delay.
 * For each sample, process() estimates the peak between samples with two interpolators, derives
 * the gain it needs, holds the lowest need over about 20 ms and then lets the gain recover.
 * prepare() builds the interpolation taps and block length that process() and idle() rely on, so
 * it comes first. Once settled() and quiet() both hold, idle() can stand in for processing silence
 * by moving only the counters.
 */
#include "engine/fx/Limiter.h"
#include "engine/fx/FxMath.h"
#include <algorithm>
#include <cmath>
#include <complex>

namespace mvx::fx
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

double besselI0(double z)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        // Each term of the series is the previous one times (z / 2k)^2, which avoids factorials.
        term *= (z / (2.0 * k)) * (z / (2.0 * k));
        sum += term;
        if (term < 1e-17 * sum)
            break;
    }
    return sum;
}

// Scales the taps so that no frequency up to the pass-band corner is boosted.
template <int N>
void normalise(double (&taps)[N], double rate)
{
    const double fc = std::min(0.4535 * rate, 20000.0);
    // Starting at 1 means taps are never scaled up. The extra 0.0001 in the division leaves room
    // for peaks between the 401 tested frequencies.
    double peak = 1.0;
    for (int k = 0; k <= 400; ++k)
    {
        const double w = 2.0 * kPi * fc * k / (400.0 * rate);
        std::complex<double> sum = 0.0;
        for (int j = 0; j < N; ++j)
            sum += taps[j] * std::polar(1.0, -w * j);
        peak = std::max(peak, std::abs(sum));
    }
    for (auto& t : taps)
        t /= peak * 1.0001;
}
} // namespace

void Limiter::prepare(double rate)
{
    sampleRate = rate;
    release = (float) (1.0 - std::exp(-1.0 / (0.08 * rate)));
    // One millisecond, 48 samples at 48 kHz; at least 1, since idle() divides by it.
    blockLength = (int32_t) std::max(1L, std::lround(0.001 * rate));
    const double phases[3] = { 0.25, 0.5, 0.75 };
    const double i0of6 = besselI0(6.0);
    for (int row = 0; row < 3; ++row)
    {
        const double p = phases[row];
        double s[8];
        double sum = 0.0;
        for (int i = 0; i < 8; ++i)
        {
            // The sinc rows read the gap between history samples 3 and 4, with four samples on
            // either side.
            const double x = p - (i - 3);
            const double u = x / 4.5;
            const double win = std::abs(u) < 1.0 ? besselI0(6.0 * std::sqrt(1.0 - u * u)) / i0of6 : 0.0;
            const double sinc = std::abs(x) < 1e-12 ? 1.0 : std::sin(kPi * x) / (kPi * x);
            s[i] = win * sinc;
            sum += s[i];
        }
        for (auto& v : s)
            v /= sum;
        normalise(s, rate);
        for (int i = 0; i < 8; ++i)
            sincTaps[row][i] = (float) s[i];

        // third-order Lagrange through nodes 0..3, evaluated at 2 + p
        const double x = 2.0 + p;
        double l[4];
        for (int j = 0; j < 4; ++j)
        {
            double w = 1.0;
            for (int m = 0; m < 4; ++m)
                if (m != j)
                    w *= (x - m) / (double) (j - m);
            l[j] = w;
        }
        normalise(l, rate);
        for (int j = 0; j < 4; ++j)
            lagrangeTaps[row][j] = (float) l[j];
    }
    reset();
}

void Limiter::reset()
{
    gain = 1.0;
    first = true;
    rest();
    std::fill(std::begin(blockMinima), std::end(blockMinima), 1.0f);
    blockMin = windowMin = 1.0f;
    writeIndex = blockCount = ringIndex = 0;
}

namespace
{
float ceilingOf(float ceilingDb) { return std::pow(10.0f, std::clamp(ceilingDb, -12.0f, 0.0f) / 20.0f); }
} // namespace

bool Limiter::settled(float ceilingDb) const
{
    const float target = ceilingOf(ceilingDb);
    // All of this must hold exactly for idle() to be equivalent, as it writes no minima and leaves
    // the gain alone.
    return !first && ceiling == target && rampStart == std::min(ceiling, target) && gain == 1.0 && blockMin == 1.0f
        && windowMin == 1.0f && std::all_of(std::begin(blockMinima), std::end(blockMinima), [](float m) { return m == 1.0f; });
}

bool Limiter::quiet() const
{
    for (int i = 0; i < 16; ++i)
        if (!(std::abs(historyLeft[i]) <= kQuietLevel) || !(std::abs(historyRight[i]) <= kQuietLevel))
            return false;
    return true;
}

void Limiter::rest()
{
    std::fill(std::begin(historyLeft), std::end(historyLeft), 0.0f);
    std::fill(std::begin(historyRight), std::end(historyRight), 0.0f);
}

void Limiter::idle(int n)
{
    writeIndex = (writeIndex + n) & 7;
    // every block completed in silence holds a needed gain of 1, as all the others do
    const int64_t counted = (int64_t) blockCount + n;
    // With 48-sample blocks, a count of 40 and n = 64 give 104: the ring moves on by 2 and the
    // count becomes 8.
    ringIndex = (int32_t) ((ringIndex + counted / blockLength) % 20);
    blockCount = (int32_t) (counted % blockLength);
}

void Limiter::process(float* left, float* right, int n, float ceilingDb, float smooth, float& limiterGain)
{
    const float target = ceilingOf(ceilingDb);
    if (first)
    {
        first = false;
        rampStart = target;
        ceiling = target;
    }
    approach(ceiling, target, smooth);
    // A lowered ceiling applies from the first sample, because both ends are capped by the target;
    // a raised one ramps linearly across the chunk.
    const float endC = std::min(ceiling, target);
    const float startC = std::min(endC, rampStart);
    const float step = (endC - startC) / (float) n;
    // Starts from the caller's value, so the lowest gain accumulates over successive calls.
    float lowest = limiterGain;

    for (int i = 0; i < n; ++i)
    {
        const float xl = left[i], xr = right[i];
        // Each sample is stored twice, eight apart, so the eight newest always lie in one
        // contiguous run, oldest first, from writeIndex.
        historyLeft[writeIndex] = historyLeft[writeIndex + 8] = xl;
        historyRight[writeIndex] = historyRight[writeIndex + 8] = xr;
        writeIndex = (writeIndex + 1) & 7;
        const float* hl = historyLeft + writeIndex;
        const float* hr = historyRight + writeIndex;

        float peak = std::max(std::abs(xl), std::abs(xr));
        for (int row = 0; row < 3; ++row)
        {
            float sl = 0.0f, sr = 0.0f;
            for (int t = 0; t < 8; ++t)
            {
                sl += sincTaps[row][t] * hl[t];
                sr += sincTaps[row][t] * hr[t];
            }
            float ll = 0.0f, lr = 0.0f;
            for (int t = 0; t < 4; ++t)
            {
                ll += lagrangeTaps[row][t] * hl[4 + t];
                lr += lagrangeTaps[row][t] * hr[4 + t];
            }
            peak = std::max({ peak, std::abs(sl), std::abs(sr), std::abs(ll), std::abs(lr) });
        }

        const float ci = std::min(target, startC + (float) (i + 1) * step);
        // A peak of 0.8 under a ceiling of 0.5 needs 0.625. The ceiling is above zero, so the
        // division never sees a zero peak.
        const float needed = peak > ci ? ci / peak : 1.0f;
        blockMin = std::min(blockMin, needed);
        // Taken before the block closes, so the current sample's need is always included.
        const float t = std::min(windowMin, blockMin);
        if (++blockCount >= blockLength)
        {
            blockMinima[ringIndex] = blockMin;
            ringIndex = (ringIndex + 1) % 20;
            blockMin = 1.0f;
            float m = 1.0f;
            for (float v : blockMinima)
                m = std::min(m, v);
            // A closed block stays in this minimum until 20 later blocks have closed, which holds
            // the gain down between nearby peaks.
            windowMin = m;
            blockCount = 0;
        }

        if (gain > t)
        {
            // The gain drops at once and recovers with an 80 ms time constant.
            gain = t;
        }
        else
        {
            gain += ((double) t - gain) * (double) release;
            // The exponential would only creep towards 1; snapping ends the gain stage and lets
            // settled() become true.
            if (gain > 0.999999 && t >= 1.0f)
                gain = 1.0;
        }
        const float gf = (float) gain;
        if (gain < 1.0)
        {
            // The clamp catches float rounding in the product; at a gain of exactly 1 the samples
            // pass unchanged.
            left[i] = std::clamp(xl * gf, -ci, ci);
            right[i] = std::clamp(xr * gf, -ci, ci);
        }
        lowest = std::min(lowest, gf);
    }
    // The next chunk's ramp continues from here.
    rampStart = endC;
    limiterGain = lowest;
}
} // namespace mvx::fx
