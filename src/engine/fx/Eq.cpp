/*
 * Filters a stereo chunk in place through three bands in turn, redesigning a band only when its
 * smoothed gain, frequency or Q differs from the values of its last design. process() clamps the
 * controls into targets, moves the smoothed values towards them, calls Eq::design() where needed
 * and runs both channels with separate state. settled() repeats the target calculation to tell
 * whether process() still has anything to move, while rest() clears the filter memory alone.
 * prepare() has to come before process(), because the designs depend on the sample rate.
 */
#include "engine/fx/Eq.h"
#include "engine/fx/FxMath.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace mvx::fx
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kShelfQ = 0.7071067811865476;

// Squared magnitude of the analogue prototype at w = frequency / corner.
double analogue(int type, double a, double q, double w)
{
    // With a = 10^(dB/40), a^4 is the full power gain: the low shelf reaches it at w = 0, the peak
    // at w = 1.
    const double w2 = w * w;
    if (type == 1)
    {
        const double n = (1.0 - w2) * (1.0 - w2) + (a * w / q) * (a * w / q);
        const double d = (1.0 - w2) * (1.0 - w2) + (w / (a * q)) * (w / (a * q));
        return n / d;
    }
    const double s = w * std::sqrt(a) / q;
    if (type == 0)
        return a * a * ((a - w2) * (a - w2) + s * s) / ((1.0 - a * w2) * (1.0 - a * w2) + s * s);
    return a * a * ((1.0 - a * w2) * (1.0 - a * w2) + s * s) / ((a - w2) * (a - w2) + s * s);
}
} // namespace

void Eq::design(int type, double freq, double q, double gainDb, double rate)
{
    // The identity is written first, so the 0 dB return leaves a complete pass-through.
    b0 = 1.0;
    b1 = b2 = a1 = a2 = 0.0;
    if (gainDb == 0.0)
        return;
    const double A = std::pow(10.0, gainDb / 40.0);
    const double f = freq < 5.0 ? 5.0 : std::min(freq, 0.4999 * rate);
    // v is the pole frequency relative to the corner and u the pole Q, both read off the
    // denominators in analogue().
    double v, u;
    if (type == 0)
    {
        v = 1.0 / std::sqrt(A);
        u = q;
    }
    else if (type == 1)
    {
        v = 1.0;
        u = A * q;
    }
    else
    {
        v = std::sqrt(A);
        u = q;
    }
    const double z = 0.5 / u;
    // The cap keeps the pole angle just below pi, however close the corner is to half the rate.
    const double W = std::min(2.0 * kPi * f * v / rate, 3.094468763785946);
    // Damping below 1 gives a complex pole pair; from 1 up the poles are real and cosh replaces
    // cos. A mid Q of 0.3 with A near 1 gives z of about 1.67.
    if (z < 1.0)
        a1 = -2.0 * std::exp(-z * W) * std::cos(W * std::sqrt(1.0 - z * z));
    else
        a1 = -2.0 * std::exp(-z * W) * std::cosh(W * std::sqrt(z * z - 1.0));
    a2 = std::exp(-2.0 * z * W);

    // Squared magnitudes are linear in p0, p1 and p2, so A0..A2 describe the denominator and
    // B0..B2 the numerator. B0 is fixed here to make the gain at 0 Hz exact.
    const double A0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
    const double A1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
    const double A2 = -4.0 * a2;
    const double B0 = A0 * analogue(type, A, q, 0.0);

    const double top = std::min(24000.0, rate / 2.0);
    double s11 = 0.0, s12 = 0.0, s22 = 0.0, r1 = 0.0, r2 = 0.0;
    // Weighted least squares for B1 and B2 over 32 log-spaced frequencies from 20 Hz up; dividing
    // by the target makes the error relative, so deep cuts count as much as boosts.
    for (int k = 0; k < 32; ++k)
    {
        const double fk = 20.0 * std::pow(top / 20.0, k / 31.0);
        const double sn = std::sin(kPi * fk / rate);
        const double p1 = sn * sn, p0 = 1.0 - p1, p2 = 4.0 * p0 * p1;
        const double target = (A0 * p0 + A1 * p1 + A2 * p2) * analogue(type, A, q, fk / f);
        const double res = target - B0 * p0;
        const double wt = 1.0 / std::max(target, 1e-300);
        const double x1 = wt * p1, x2 = wt * p2, y = wt * res;
        s11 += x1 * x1;
        s12 += x1 * x2;
        s22 += x2 * x2;
        r1 += x1 * y;
        r2 += x2 * y;
    }
    const double det = s11 * s22 - s12 * s12;
    double B1, B2;
    if (std::abs(det) > 1e-300)
    {
        B1 = (r1 * s22 - s12 * r2) / det;
        B2 = (s11 * r2 - s12 * r1) / det;
    }
    else
    {
        // With singular equations, B1 alone matches the prototype at half the sample rate.
        B2 = 0.0;
        B1 = A1 * analogue(type, A, q, (rate / 2.0) / f);
    }
    // Turns the squared numerator back into taps: s0 = b0 + b1 + b2, s1 = b0 - b1 + b2, m = b0 +
    // b2 and x = b0 - b2. The clamps keep a slightly negative fit out of the square roots.
    const double s0 = std::sqrt(B0), s1 = std::sqrt(std::max(B1, 0.0));
    const double m = (s0 + s1) / 2.0;
    const double x = std::sqrt(std::max(m * m + B2, 0.0));
    b0 = (m + x) / 2.0;
    b1 = (s0 - s1) / 2.0;
    b2 = (m - x) / 2.0;
}

void EqStage::prepare(double rate)
{
    sampleRate = rate;
    reset();
}

void EqStage::reset()
{
    rest();
    // Makes the next process() jump to its targets and redesign every band.
    first = true;
}

void EqStage::targets(const float (&gainsDb)[3], const float (&freqsHz)[3], float q, float (&gt)[3], float (&ft)[3],
                      float& qt)
{
    static const float kLoF[3] = { 30.0f, 200.0f, 1500.0f };
    static const float kHiF[3] = { 600.0f, 8000.0f, 16000.0f };
    for (int b = 0; b < 3; ++b)
    {
        gt[b] = std::clamp(gainsDb[b], -18.0f, 18.0f);
        // Smoothing log2 values moves a band evenly in octaves rather than in hertz.
        ft[b] = std::log2(std::clamp(freqsHz[b], kLoF[b], kHiF[b]));
    }
    qt = std::log2(std::clamp(q, 0.3f, 8.0f));
}

bool EqStage::settled(const float (&gainsDb)[3], const float (&freqsHz)[3], float q) const
{
    float gt[3], ft[3], qt;
    targets(gainsDb, freqsHz, q, gt, ft, qt);
    // Exact comparison works because approach() snaps a value onto its target once it is close.
    if (first || logQ != qt)
        return false;
    for (int b = 0; b < 3; ++b)
        if (gains[b] != gt[b] || logFreqs[b] != ft[b] || designedFor[b][0] != gains[b] || designedFor[b][1] != logFreqs[b]
            || designedFor[b][2] != (b == 1 ? logQ : 0.0f))
            return false;
    return true;
}

bool EqStage::quiet() const
{
    for (const auto& band : filterState)
        for (double v : band)
            if (!(std::abs(v) <= (double) kQuietLevel))
                return false;
    return true;
}

void EqStage::rest() { std::memset(filterState, 0, sizeof(filterState)); }

void EqStage::process(float* left, float* right, int n, const float (&gainsDb)[3], const float (&freqsHz)[3], float q,
                      float smooth)
{
    float gt[3], ft[3], qt;
    targets(gainsDb, freqsHz, q, gt, ft, qt);
    if (first)
    {
        first = false;
        for (int b = 0; b < 3; ++b)
        {
            gains[b] = gt[b];
            logFreqs[b] = ft[b];
            // No clamped target can equal 1e9, so this forces a design and also marks that there
            // are no earlier coefficients to glide from.
            for (auto& d : designedFor[b])
                d = 1e9f;
        }
        logQ = qt;
    }
    approach(logQ, qt, smooth);
    // Three chunks at this rate cover what one covers at smooth: 0.488 gives 1 - cbrt(0.512) =
    // 0.2.
    const float slow = 1.0f - std::cbrt(1.0f - smooth);

    for (int b = 0; b < 3; ++b)
    {
        approach(gains[b], gt[b], smooth);
        approach(logFreqs[b], ft[b], slow);
        const float key[3] = { gains[b], logFreqs[b], b == 1 ? logQ : 0.0f };
        // Copied before design() overwrites the band, as the start of the glide.
        const Eq old = bands[b];
        const float oldGain = designedFor[b][0];
        bool redesigned = false;
        if (key[0] != designedFor[b][0] || key[1] != designedFor[b][1] || key[2] != designedFor[b][2])
        {
            std::memcpy(designedFor[b], key, sizeof(key));
            bands[b].design(b, std::exp2((double) logFreqs[b]), b == 1 ? std::exp2((double) logQ) : kShelfQ,
                            gains[b], sampleRate);
            redesigned = true;
        }
        double* st = filterState[b];
        if (gains[b] == 0.0f)
        {
            // A flat band is skipped, so its memory is emptied; when the gain moves again, the
            // glide starts from the identity.
            st[0] = st[1] = st[2] = st[3] = 0.0;
            bands[b] = Eq {};
            continue;
        }
        const Eq nw = bands[b];
        const bool glide = redesigned && oldGain <= 1e8f;
        for (int ch = 0; ch < 2; ++ch)
        {
            float* x = ch == 0 ? left : right;
            double s1 = st[2 * ch], s2 = st[2 * ch + 1];
            for (int i = 0; i < n; ++i)
            {
                Eq c = nw;
                // The last sample takes the new coefficients exactly. The stable region for a1 and
                // a2 is convex, so each blend of two stable sets also has its poles inside the
                // unit circle.
                if (glide && i + 1 < n)
                {
                    const double t = (double) (i + 1) / n;
                    c.b0 = old.b0 + (nw.b0 - old.b0) * t;
                    c.b1 = old.b1 + (nw.b1 - old.b1) * t;
                    c.b2 = old.b2 + (nw.b2 - old.b2) * t;
                    c.a1 = old.a1 + (nw.a1 - old.a1) * t;
                    c.a2 = old.a2 + (nw.a2 - old.a2) * t;
                }
                const double in = x[i];
                const double y = c.b0 * in + s1;
                s1 = c.b1 * in - c.a1 * y + s2;
                s2 = c.b2 * in - c.a2 * y;
                x[i] = (float) y;
            }
            st[2 * ch] = s1;
            st[2 * ch + 1] = s2;
        }
    }
}
} // namespace mvx::fx
