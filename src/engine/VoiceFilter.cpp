/*
 * Filters and saturates one voice's audio in place. controlFull turns note, envelope and
 * modulation values into target coefficients and a drive ramp; process then runs the oversampled
 * drive and after it the filter, both moving their live values towards those targets. Types 1 to 6
 * are state-variable filters, with a faster path when no ramp is left; higher types are a ladder
 * run at twice the rate, and type 0 skips drive and filter alike. noteStart has to come before a
 * note's first control call, so that its coefficients are set at once instead of ramping from the
 * previous note's.
 */
#include "engine/VoiceFilter.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace mvx::dsp
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// Sums the power series of the modified Bessel function I0: term j is the previous one times (y /
// 2j)^2. It stops once a term is too small to change a double's sum.
double besselI0(double y)
{
    double sum = 1.0, term = 1.0;
    const double h = y * 0.5;
    for (int j = 1; j < 300; ++j)
    {
        term *= (h / j) * (h / j);
        sum += term;
        if (term < 1e-18 * sum)
            break;
    }
    return sum;
}

// Designs a 128-tap Kaiser-windowed sinc at four times the sample rate. The cutoff 0.245 is
// relative to half the raised rate, so it lies at 0.98 of half the base rate. Dividing by the sum
// gives unity gain at DC.
DriveOsCoefs makeDriveOsCoefs()
{
    DriveOsCoefs t {};
    double h[128];
    double sum = 0.0;
    // I0(7), the window's value at its centre, scales the window to 1 there; it has to change
    // together with the 7.0 below.
    const double i0of7 = 168.5939085102897;
    for (int n = 0; n < 128; ++n)
    {
        // The centre falls between taps 63 and 64, so taps n and 127 - n are equal. driveChunk
        // relies on that symmetry when it reads its history forwards.
        const double x = n - 63.5;
        const double a = kPi * 0.245 * x;
        const double sinc = std::abs(a) < 1e-12 ? 0.245 : 0.245 * std::sin(a) / a;
        const double u = x / 64.5;
        const double w = besselI0(7.0 * std::sqrt(std::max(0.0, 1.0 - u * u))) / i0of7;
        h[n] = sinc * w;
        sum += h[n];
    }
    for (int n = 0; n < 128; ++n)
        t.plain[n] = (float) (h[n] / sum);
    // Taps regrouped for upsampling: row m weights the m-th oldest of 32 inputs, column r is the
    // output phase. Row 31, the newest input, holds h[0..3] and row 0 holds h[124..127]. The
    // factor 4 makes up for the three zeros implied between inputs.
    for (int m = 0; m < 32; ++m)
        for (int r = 0; r < 4; ++r)
            t.polyphase[4 * m + r] = (float) (4.0 * h[124 - 4 * m + r] / sum);
    return t;
}

// A rational approximation of tanh. At x = 3 it gives 3 * 36 / 108 = 1 with slope 0, so the flat
// parts join without a corner.
inline float curve(double x)
{
    if (x >= 3.0)
        return 1.0f;
    if (x <= -3.0)
        return -1.0f;
    return (float) (x * (27.0 + x * x) / (27.0 + 9.0 * x * x));
}

// Antiderivative of the curve, continuous at |x| = 3.
inline double curveIntegral(double x)
{
    const double m = std::abs(x);
    if (m < 3.0)
        return x * x / 18.0 + (4.0 / 3.0) * std::log(x * x + 3.0);
    // Beyond 3 the curve is 1, so its integral grows as |x|. The constant matches the other piece
    // at 3: 0.5 + (4/3) ln 12 = 3.8132.
    return m + 0.8132088663840;
}

inline float softClip(float u)
{
    if (u > 3.0f)
        return 1.0f;
    if (u < -3.0f)
        return -1.0f;
    return u * (27.0f + u * u) / (27.0f + 9.0f * u * u);
}

// One side of a symmetric half-band filter's odd taps. They sum to about 0.5 and each weights two
// samples, giving unity gain; the second table holds the same taps halved for the way down.
constexpr float kHalfband[8] = { 0.6300876f, -0.19266453f, 0.09690122f, -0.052563526f,
                                 0.027682899f, -0.01327812f, 0.005365974f, -0.00153155f };
constexpr float kHalfbandHalf[8] = { 0.3150438f, -0.09633227f, 0.04845061f, -0.026281763f,
                                     0.013841449f, -0.00663906f, 0.002682987f, -0.000765775f };
} // namespace

const DriveOsCoefs& driveOsCoefs()
{
    // Built on the first call only; the language makes concurrent first callers wait until it is
    // complete.
    static const DriveOsCoefs table = makeDriveOsCoefs();
    return table;
}

namespace
{
// Near |x| = 3, where the pieces of the antiderivative meet: double precision.
[[gnu::noinline]] float driveAdaaEdge(float a, float b)
{
    const double da = a, db = b;
    // For nearly equal inputs the difference quotient would divide a cancelled difference by
    // almost zero, so the curve at their midpoint stands for the mean.
    if (std::abs(db - da) < 1e-6)
        return curve((da + db) * 0.5);
    return (float) ((curveIntegral(db) - curveIntegral(da)) / (db - da));
}

// Returns the mean of the curve between two successive inputs, which aliases less than shaping
// each input alone. Only pairs that touch or cross |x| = 3 without both lying on the same side
// take the slower route.
inline float adaa(float a, float b)
{
    if (std::abs(a) <= 3.0f && std::abs(b) <= 3.0f)
    {
        // The log of (b^2 + 3) / (a^2 + 3) is 2 atanh(d), and p approximates atanh(d) / d. The
        // factor b - a then cancels, so equal inputs need no special case: a = b = 1 gives 2/18 +
        // (8/3) * 2/8 = 0.778, the curve's own value at 1.
        const float q = 1.0f / (a * a + b * b + 6.0f);
        const float d = (b - a) * (b + a) * q;
        const float z = d * d;
        const float p = 1.0f + z * (0.333327055f + z * (0.20027487f + z * (0.138428703f
                      + z * (0.144240975f + z * (-0.0305379182f + 0.273482829f * z)))));
        return (a + b) * (1.0f / 18.0f) + (8.0f / 3.0f) * (a + b) * q * p;
    }
    if (a >= 3.0f && b >= 3.0f)
        return 1.0f;
    if (a <= -3.0f && b <= -3.0f)
        return -1.0f;
    return driveAdaaEdge(a, b);
}
} // namespace

float driveAdaa(float a, float b) { return adaa(a, b); }

void VoiceFilter::clearStates()
{
    std::memset(svfLeft, 0, sizeof(svfLeft));
    std::memset(svfRight, 0, sizeof(svfRight));
    ladderLeft = Ladder {};
    ladderRight = Ladder {};
}

void VoiceFilter::noteStart()
{
    // With rampReady false the next control call copies its targets straight into g, k and k2.
    rampReady = false;
    clearStates();
    rampLeft = 0;
    driveActive = false;
    driveGain = 1.0f;
    driveIncrement = 0.0f;
    oversamplerReady = false;
    driveFade = 0.0f;
    driveDelay = 0;
    // Values no real control input produces, so the first comparison finds a change and computes
    // the targets; driveDb is otherwise clamped to 0..48.
    cutoffOctaves = 1e30;
    resonance = -1.0f;
    driveDb = -1.0f;
    driveTarget = 1.0f;
}

VoiceFilter::ControlResult VoiceFilter::controlFull(const ControlInput& in, int n, bool refresh, bool jump,
                                                     double sampleRate)
{
    const int t = typeOf(in.filtType);
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;

    if (t == 0)
    {
        if (type != 0)
        {
            // Storing type 0 also makes a later switch to another type count as a change, so its
            // targets are computed even if cutoff and resonance stayed the same.
            type = 0;
            clearStates();
            g = gTarget = (float) std::tan(std::min(0.45 * rate, 1000.0) * kPi / rate);
            k = kTarget = 1.4142135f;
            k2 = k2Target = 0.0f;
            gStep = kStep = k2Step = 0.0f;
            rampLeft = 0;
            rampReady = true;
        }
        resetDrive();
        return { true, false };
    }

    // The cutoff as the base-2 logarithm of its frequency in Hz, so every source adds octaves.
    // With full key tracking note 72 adds 1, and with velAmount 1 a velocityNorm of 1 adds 4 while
    // 0 takes off 4.
    const double e = (double) in.logCutoff + (in.note - 60) * (double) in.keyTrack / 12.0
                   + (double) in.envLevel * in.envAmount * 8.0 + ((double) in.velocityNorm - 0.5) * in.velAmount * 8.0
                   + (double) in.cutoffMod * 5.0;
    const float r = in.resonance + in.resonanceMod;

    // A refresh with nothing changed and no ramp running would compute the same targets again.
    const bool settled = rampReady && g == gTarget && k == kTarget && k2 == k2Target;
    if (refresh && !jump && settled && e == cutoffOctaves && r == resonance && t == type)
        rampLeft = 0;
    else if (refresh || jump || e != cutoffOctaves || r != resonance || t != type)
    {
        cutoffOctaves = e;
        resonance = r;
        if (t != type)
        {
            // Filter types give g and k different meanings and their states do not carry over, so
            // a new type starts from silence with its coefficients set at once.
            rampReady = false;
            clearStates();
            type = t;
        }
        double fc = std::pow(2.0, std::clamp(e, 2.0, 20.0));
        // tan(pi * fc / rate) grows without bound towards half the rate; at 0.45 of the rate it is
        // still about 6.3.
        fc = std::clamp(fc, 20.0, 0.45 * rate);
        const double rc = std::clamp((double) r, 0.0, 1.0);
        double ng, nk, nk2;
        if (t <= 6)
        {
            ng = std::tan(kPi * fc / rate);
            if (t == 2 || t == 4)
            {
                // The two dampings of a fourth-order Butterworth filter split into two sections.
                // Resonance acts mainly on the second, which falls to 0.023 at full resonance but
                // not to zero, so some damping remains.
                nk = (1.0 - 0.35 * rc) * 1.8477590;
                nk2 = (1.0 - 0.97 * rc) * 0.76536685;
            }
            else
            {
                nk = (1.0 - 0.97 * rc) * 1.4142135;
                nk2 = 0.0;
            }
        }
        else
        {
            // The ladder runs at twice the rate, hence the 2 in the divisor. Its g is the gain of
            // one implicit one-pole stage, w / (1 + w), not the bare tangent.
            const double w = std::tan(kPi * fc / (2.0 * rate));
            ng = w / (1.0 + w);
            const double j = std::max(rc - 0.85, 0.0);
            // Feedback rises faster above 0.85 and reaches 3.8 + 9 * 0.15 = 5.15 at full
            // resonance, past the 4 where a linear four-pole ladder starts to oscillate; the
            // clipper in ladderSample bounds the level.
            nk = 3.8 * rc + (20.0 * j + 6.0) * j;
            // Output gain against the bass loss of feedback, which divides DC by 1 + k. Together
            // they leave (rc + 1) / (4 rc + 1): 1 without resonance, 0.4 at full.
            nk2 = (rc + 1.0) * (nk + 1.0) / (4.0 * rc + 1.0);
        }
        gTarget = (float) ng;
        kTarget = (float) nk;
        k2Target = (float) nk2;
        if (!rampReady || jump)
        {
            g = gTarget;
            k = kTarget;
            k2 = k2Target;
            rampReady = true;
        }
        if (g != gTarget || k != kTarget || k2 != k2Target)
        {
            const float len = (float) std::max(n, 1);
            // Steps start from the present values, so a change during a running ramp bends it
            // without a jump.
            gStep = (gTarget - g) / len;
            kStep = (kTarget - k) / len;
            k2Step = (k2Target - k2) / len;
            rampLeft = n;
        }
        else
        {
            rampLeft = 0;
        }
    }

    const float db = std::clamp(in.driveDb + 24.0f * in.driveMod, 0.0f, 48.0f);
    if (db != driveDb)
    {
        driveDb = db;
        // Up to 0.001 dB the target is exactly 1, which the equality tests below need in order to
        // switch the drive off.
        driveTarget = db > 0.001f ? std::pow(10.0f, db / 20.0f) : 1.0f;
    }
    if (!driveActive && driveTarget != 1.0f)
        driveGain = 1.0f;
    // a ramp back to unity ends within rounding of 1; take it as 1 so the drive can switch off
    if (driveTarget == 1.0f && std::abs(driveGain - 1.0f) < 1e-6f)
        driveGain = 1.0f;
    // No counter ends this ramp: processDrive keeps adding the increment, so n has to be the
    // number of samples processed before it is set again, or the gain passes its target.
    driveIncrement = (driveTarget - driveGain) / (float) std::max(n, 1);
    driveActive = driveGain != 1.0f || driveTarget != 1.0f;

    return { false, t >= 7 || driveActive };
}

// One ladder sample at twice the rate: interpolate a midpoint, run the four stages on both halves,
// filter back down. The ring positions used put the output 8 + 7 = 15 samples behind the input,
// besides the stages' own delay.
float VoiceFilter::ladderSample(Ladder& l, float x)
{
    const int p = (l.ringPos + 1) & 15;
    l.ringPos = p;
    l.inRing[p] = x;
    // The even half-step is a plain delayed input. The odd one lies midway between p - 8 and p -
    // 7, so it has to be run second.
    const float u0 = l.inRing[(p - 8) & 15];
    float u1 = 0.0f;
    for (int j = 0; j < 8; ++j)
        u1 += kHalfband[j] * (l.inRing[(p - 8 - j) & 15] + l.inRing[(p - 7 + j) & 15]);

    const float gg = g, kk = k;
    const float g2 = gg * gg, g3 = g2 * gg, g4 = g2 * g2;
    const float denom = 1.0f / (1.0f + kk * g4);
    auto step = [&](float input) {
        // What the four states alone contribute to the output, before the factor 1 - g. Knowing it
        // lets the feedback be solved within the same sample, without a unit delay or iteration;
        // the clipper then limits the solved input to -1..1.
        const float sum = g3 * l.s[0] + g2 * l.s[1] + gg * l.s[2] + l.s[3];
        float v = softClip((input - kk * (1.0f - gg) * sum) * denom);
        for (int i = 0; i < 4; ++i)
        {
            const float d = (v - l.s[i]) * gg;
            const float y = d + l.s[i];
            l.s[i] = y + d;
            v = y;
        }
        return v;
    };
    l.evenRing[p] = step(u0);
    l.oddRing[p] = step(u1);

    float out = 0.5f * l.evenRing[(p - 7) & 15];
    for (int j = 0; j < 8; ++j)
        out += kHalfbandHalf[j] * (l.oddRing[(p - 8 - j) & 15] + l.oddRing[(p - 7 + j) & 15]);
    return out * k2;
}

// The per-sample path, for ramps and for the ladder. Coefficients and ramp count belong to the
// caller, so that each channel can walk the same ramp from its own copies.
void VoiceFilter::filterChannel(float* x, int n, float* st, Ladder& ladder, float& gc, float& kc, float& k2c, int& ramp)
{
    for (int i = 0; i < n; ++i)
    {
        if (ramp > 0)
        {
            // The last step takes the targets themselves, so no rounding is left and controlFull
            // can see by equality that the ramp is over. A ramp of 4 uses 1/4, 2/4, 3/4 of the
            // way, then the target.
            if (--ramp == 0)
            {
                gc = gTarget;
                kc = kTarget;
                k2c = k2Target;
            }
            else
            {
                gc += gStep;
                kc += kStep;
                k2c += k2Step;
            }
        }
        const float in = x[i];
        auto svf = [gc](float v, float d, float& ic1, float& ic2, float& bp, float& lp) {
            const float a1 = 1.0f / (1.0f + gc * (gc + d));
            const float a2 = gc * a1;
            const float a3 = gc * a2;
            const float e = v - ic2;
            bp = a1 * ic1 + a2 * e;
            lp = ic2 + a2 * ic1 + a3 * e;
            ic1 = 2.0f * bp - ic1;
            ic2 = 2.0f * lp - ic2;
        };
        float bp, lp, bp2, lp2;
        // From one section, in - k * bp - lp is the high-pass, k * bp the band-pass with a peak of
        // 1, and in - k * bp the notch. Types 2 and 4 feed the first section's output to a second
        // one with damping k2.
        switch (type)
        {
            case 1: svf(in, kc, st[0], st[1], bp, lp); x[i] = lp; break;
            case 2:
                svf(in, kc, st[0], st[1], bp, lp);
                svf(lp, k2c, st[2], st[3], bp2, lp2);
                x[i] = lp2;
                break;
            case 3: svf(in, kc, st[0], st[1], bp, lp); x[i] = in - kc * bp - lp; break;
            case 4:
            {
                svf(in, kc, st[0], st[1], bp, lp);
                const float h1 = in - kc * bp - lp;
                svf(h1, k2c, st[2], st[3], bp2, lp2);
                x[i] = h1 - k2c * bp2 - lp2;
                break;
            }
            case 5: svf(in, kc, st[0], st[1], bp, lp); x[i] = kc * bp; break;
            case 6: svf(in, kc, st[0], st[1], bp, lp); x[i] = in - kc * bp; break;
            case 7:
            {
                // ladderSample reads the member coefficients
                const float sg = g, sk = k, sk2 = k2;
                g = gc; k = kc; k2 = k2c;
                x[i] = ladderSample(ladder, in);
                g = sg; k = sk; k2 = sk2;
                break;
            }
            default: break;
        }
    }
}

void VoiceFilter::process(float* left, float* right, int n, bool stereo, bool freshVoice)
{
    if (type == 0 || n <= 0)
        return;
    processDrive(left, right, n, stereo, freshVoice);
    processFilter(left, right, n, stereo);
}

namespace
{
// The state-variable filter's per-sample coefficients for fixed g and damping d.
struct SvfCoefs
{
    // Members are initialised in this order, and a2 needs a1 as a3 needs a2.
    float a1, a2, a3;
    SvfCoefs(float g, float d) : a1(1.0f / (1.0f + g * (g + d))), a2(g * a1), a3(g * a2) {}
};

// The same arithmetic as the svf lambda in filterChannel. The two have to agree, since a voice
// moves between both paths with the same states whenever a ramp starts or ends.
inline void svfStep(const SvfCoefs& c, float v, float& ic1, float& ic2, float& bp, float& lp)
{
    const float e = v - ic2;
    bp = c.a1 * ic1 + c.a2 * e;
    lp = ic2 + c.a2 * ic1 + c.a3 * e;
    ic1 = 2.0f * bp - ic1;
    ic2 = 2.0f * lp - ic2;
}

// One channel's filter of type t (1..6), coefficients of both stages fixed. The states live in
// plain locals: kept in an array, the compiler packs them into vectors through the stack.
template <int t>
struct SvfChannel
{
    float s0, s1, s2, s3;

    explicit SvfChannel(const float* st) : s0(st[0]), s1(st[1]), s2(st[2]), s3(st[3]) {}
    // Has to be called after the last sample, or the next block continues from old states.
    void store(float* st) const
    {
        st[0] = s0;
        st[1] = s1;
        st[2] = s2;
        st[3] = s3;
    }

    float operator()(const SvfCoefs& c1, const SvfCoefs& c2, float k, float k2, float in)
    {
        float bp, lp, bp2, lp2;
        svfStep(c1, in, s0, s1, bp, lp);
        if constexpr (t == 1)
            return lp;
        else if constexpr (t == 2)
        {
            svfStep(c2, lp, s2, s3, bp2, lp2);
            return lp2;
        }
        else if constexpr (t == 3)
            return in - k * bp - lp;
        else if constexpr (t == 4)
        {
            const float h1 = in - k * bp - lp;
            svfStep(c2, h1, s2, s3, bp2, lp2);
            return h1 - k2 * bp2 - lp2;
        }
        else if constexpr (t == 5)
            return k * bp;
        else
            return in - k * bp;
    }
};

// A null right pointer means mono; the right channel's states then stay as they were.
template <int t>
void svfRun(const SvfCoefs& c1, const SvfCoefs& c2, float k, float k2, float* left, float* right, int n,
            float* stLeft, float* stRight)
{
    SvfChannel<t> l(stLeft);
    if (right != nullptr)
    {
        SvfChannel<t> r(stRight);
        for (int i = 0; i < n; ++i)
        {
            left[i] = l(c1, c2, k, k2, left[i]);
            right[i] = r(c1, c2, k, k2, right[i]);
        }
        r.store(stRight);
    }
    else
        for (int i = 0; i < n; ++i)
            left[i] = l(c1, c2, k, k2, left[i]);
    l.store(stLeft);
}
} // namespace

void VoiceFilter::processFilter(float* left, float* right, int n, bool stereo)
{
    if (type == 0 || n <= 0)
        return;
    if (rampLeft == 0 && type <= 6)
    {
        // Coefficients fixed over the call: computed once, both channels in one pass.
        const SvfCoefs c1(g, k), c2(g, k2);
        float* r = stereo ? right : nullptr;
        switch (type)
        {
            case 1: svfRun<1>(c1, c2, k, k2, left, r, n, svfLeft, svfRight); break;
            case 2: svfRun<2>(c1, c2, k, k2, left, r, n, svfLeft, svfRight); break;
            case 3: svfRun<3>(c1, c2, k, k2, left, r, n, svfLeft, svfRight); break;
            case 4: svfRun<4>(c1, c2, k, k2, left, r, n, svfLeft, svfRight); break;
            case 5: svfRun<5>(c1, c2, k, k2, left, r, n, svfLeft, svfRight); break;
            default: svfRun<6>(c1, c2, k, k2, left, r, n, svfLeft, svfRight); break;
        }
        return;
    }
    float gc = g, kc = k, k2c = k2;
    int ramp = rampLeft;
    if (stereo)
    {
        // The right channel ramps on copies, so the left one starts from the same values. Both end
        // alike, and only the left's are stored back.
        float gr = g, kr = k, k2r = k2;
        int rampR = rampLeft;
        filterChannel(right, n, svfRight, ladderRight, gr, kr, k2r, rampR);
    }
    filterChannel(left, n, svfLeft, ladderLeft, gc, kc, k2c, ramp);
    g = gc;
    k = kc;
    k2 = k2c;
    rampLeft = ramp;
}

// Upsamples m samples (at most 32) by four, shapes them and filters back to the base rate. The two
// filters together delay the signal by about 31 samples.
void VoiceFilter::driveChunk(int ch, const float* x, float* out, int m, float g0, float s)
{
    const auto& t = driveOsCoefs();
    float* up = upHistory[ch];
    float* down = downHistory[ch];
    // The first 31 entries are the inputs kept from the previous chunk, so the first new sample
    // already has its full 32-tap history.
    std::memcpy(up + 31, x, sizeof(float) * (size_t) m);

    float prev = shaperLast[ch];
    for (int c = 0; c < m; ++c)
    {
        // two interleaved accumulator sets keep the dependency chains short (no fast-math here)
        const float* src = up + c;
        float ya[4] = { 0.0f, 0.0f, 0.0f, 0.0f }, yb[4] = { 0.0f, 0.0f, 0.0f, 0.0f };
        for (int j = 0; j < 32; j += 2)
        {
            const float va = src[j], vb = src[j + 1];
            const float* ha = t.polyphase + 4 * j;
            const float* hb = ha + 4;
            for (int r = 0; r < 4; ++r)
            {
                ya[r] += va * ha[r];
                yb[r] += vb * hb[r];
            }
        }
        float* w = down + 124 + 4 * c;
        for (int r = 0; r < 4; ++r)
        {
            // The gain moves on at each quarter sample: the chunk's first value uses g0 + 0.25 s
            // and its last g0 + s * m, exactly where processDrive starts the next chunk.
            const float z = (ya[r] + yb[r]) * (g0 + s * ((float) c + (float) (r + 1) * 0.25f));
            // The shaper averages from the previous oversampled value, so prev has to run on
            // across chunks through shaperLast.
            w[r] = adaa(prev, z);
            prev = z;
        }
    }
    shaperLast[ch] = prev;

    for (int c = 0; c < m; ++c)
    {
        // out c = sum over t of w[4c + 3 - t] h[t]; h is symmetric, so read both forwards
        const float* w = down + 4 * c;
        float acc[8] = {};
        for (int i = 0; i < 128; i += 8)
            for (int j = 0; j < 8; ++j)
                acc[j] += w[i + j] * t.plain[i + j];
        out[c] = ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
    }

    // Keeps the newest 31 inputs and 124 shaped values for the next chunk. Source and target
    // overlap when m is small, hence memmove.
    std::memmove(up, up + m, sizeof(float) * 31);
    std::memmove(down, down + 4 * m, sizeof(float) * 124);
}

void VoiceFilter::processDrive(float* left, float* right, int n, bool stereo, bool freshVoice)
{
    // A drive switched off keeps running here until its fade-out ends.
    if (!(driveActive || oversamplerReady) || n <= 0)
        return;
    if (driveActive && !oversamplerReady)
    {
        std::memset(upHistory, 0, sizeof(upHistory));
        std::memset(downHistory, 0, sizeof(downHistory));
        shaperLast[0] = shaperLast[1] = 0.0f;
        oversamplerReady = true;
        // A fresh voice has no dry sound to blend from and starts fully driven. Otherwise the dry
        // signal stays for 32 samples, until the cleared filters deliver sound, and is then
        // crossfaded over 64.
        driveFade = freshVoice ? 1.0f : 0.0f;
        driveDelay = freshVoice ? 0 : 32;
    }

    for (int start = 0; start < n; start += 32)
    {
        const int m = std::min(32, n - start);
        const float g0 = driveGain;
        const float s = driveActive ? driveIncrement : 0.0f;
        float dl[32], dr[32];
        driveChunk(0, left + start, dl, m, g0, s);
        if (stereo)
            driveChunk(1, right + start, dr, m, g0, s);
        driveGain += s * (float) m;

        for (int i = 0; i < m; ++i)
        {
            const float f = driveFade;
            float& xl = left[start + i];
            if (f >= 1.0f)
                xl = dl[i];
            else if (f > 0.0f)
                xl = xl + (dl[i] - xl) * f;
            if (stereo)
            {
                float& xr = right[start + i];
                if (f >= 1.0f)
                    xr = dr[i];
                else if (f > 0.0f)
                    xr = xr + (dr[i] - xr) * f;
            }
            if (driveActive)
            {
                if (driveDelay > 0)
                    --driveDelay;
                else
                    driveFade = std::min(1.0f, driveFade + 1.0f / 64.0f);
            }
            else
            {
                // 1/64 is exact in binary, so the fade lands on 0 and 1 precisely. Drive returning
                // during a fade-out turns it round from its present level, with the histories
                // intact.
                driveFade = std::max(0.0f, driveFade - 1.0f / 64.0f);
            }
        }
    }
    // Only a fully faded-out drive gives up its histories; the next activation clears them.
    if (!driveActive && driveFade <= 0.0f)
        oversamplerReady = false;
}
} // namespace mvx::dsp
