#include "engine/Spectral.h"
#include "engine/Interpolation.h"
#include "engine/WarpReads.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace mvx::dsp
{
namespace
{
constexpr float kTwoPiF = 6.28318530717959f;

inline float wrapPhase(float x) noexcept { return x - kTwoPiF * std::rint(x / kTwoPiF); }

// Splits the transform of a frame that carried left as real and right as imaginary part into
// the two channels' spectra for bins 0..N/2.
struct Split
{
    float lr, li, rr, ri;
};

inline Split splitBin(const float* re, const float* im, int n, int k) noexcept
{
    const int m = k == 0 ? 0 : n - k;
    const float zr = re[k], zi = im[k], nr = re[m], ni = im[m];
    // L = (Z_k + conj Z_(N-k)) / 2, R = (Z_k - conj Z_(N-k)) / 2i
    return { 0.5f * (zr + nr), 0.5f * (zi - ni), 0.5f * (zi + ni), 0.5f * (nr - zr) };
}

using detail::Lane4;
using detail::load4;
using detail::store4;

inline Lane4 reversed(Lane4 v) noexcept { return __builtin_shufflevector(v, v, 3, 2, 1, 0); }

// Both channels' spectra of a transformed frame for bins 0..N/2, their sum and (when the
// channel arrays are given) the channels and their power. Four bins at a time with the same
// products as bin by bin, the mirrored bins N - k read backwards.
void splitSpectra(const float* re, const float* im, int n, float* Lr, float* Li, float* Rr, float* Ri,
                  float* sumRe, float* sumIm, float* power) noexcept
{
    const int h2 = n / 2;
    auto one = [&](int k) {
        const Split b = splitBin(re, im, n, k);
        sumRe[k] = b.lr + b.rr;
        sumIm[k] = b.li + b.ri;
        if (Lr == nullptr)
            return;
        Lr[k] = b.lr;
        Li[k] = b.li;
        Rr[k] = b.rr;
        Ri[k] = b.ri;
        power[k] = b.lr * b.lr + b.li * b.li + b.rr * b.rr + b.ri * b.ri;
    };
    one(0);
    int k = 1;
    const Lane4 half = { 0.5f, 0.5f, 0.5f, 0.5f };
    for (; k + 3 < h2; k += 4)
    {
        const Lane4 zr = load4(re + k), zi = load4(im + k);
        const Lane4 nr = reversed(load4(re + n - k - 3)), ni = reversed(load4(im + n - k - 3));
        const Lane4 lr = half * (zr + nr), li = half * (zi - ni), rr = half * (zi + ni), ri = half * (nr - zr);
        store4(sumRe + k, lr + rr);
        store4(sumIm + k, li + ri);
        if (Lr == nullptr)
            continue;
        store4(Lr + k, lr);
        store4(Li + k, li);
        store4(Rr + k, rr);
        store4(Ri + k, ri);
        store4(power + k, lr * lr + li * li + rr * rr + ri * ri);
    }
    for (; k <= h2; ++k)
        one(k);
}

// Ramp of 16 samples: 1 below edge, falling to 0 over edge..edge + 16.
inline float cutRamp(int j, int edge) noexcept
{
    if (j < edge)
        return 1.0f;
    if (j < edge + 16)
        return (float) (edge + 16 - j) / 16.0f;
    return 0.0f;
}

// Ramp of 16 samples: 0 below mute - 16, rising to 1 at mute.
inline float muteRamp(int j, int mute) noexcept
{
    if (j >= mute)
        return 1.0f;
    if (j < mute - 16)
        return 0.0f;
    return (float) (j - mute + 16) / 16.0f;
}

// Adds frame samples offset..N-1 (x scaled by scale, the inverse transform's 1 / N) to the
// output rings from their read position on, with the synthesis window, the ramp before a
// muted onset and the weight of the cut window.
void overlapAdd(const WarpCtx& ctx, SpectralSlot& s, const float* re, const float* im, int offset, int limit,
                int mute, float scale) noexcept
{
    const int N = s.size;
    if (offset >= N)
        return;
    const float* W = ctx.window;
    const int mask = N - 1;
    float* outL = s.ringLeft.data();
    float* outR = s.ringRight.data();
    float* weight = s.ringWeight.data();
    // where neither ramp applies (j from mute up to limit) four samples at a time, with the
    // products the ramps of 1 leave
    const int plainFrom = std::max(mute, 0), plainTo = std::min(limit, N);
    const Lane4 sc = { scale, scale, scale, scale };
    for (int j = std::max(offset, 0); j < N;)
    {
        const int at = (s.readPos + j - offset) & mask;
        if (j >= plainFrom && j + 4 <= plainTo && at + 4 <= N)
        {
            const Lane4 w = load4(W + j);
            store4(outL + at, load4(outL + at) + load4(re + j) * w * sc);
            store4(outR + at, load4(outR + at) + load4(im + j) * w * sc);
            store4(weight + at, load4(weight + at) + w * w);
            j += 4;
            continue;
        }
        const float a = muteRamp(j, mute);
        const float w = W[j] * a;
        outL[at] += re[j] * w * scale;
        outR[at] += im[j] * w * scale;
        weight[at] += W[j] * W[j] * cutRamp(j, limit) * a;
        ++j;
    }
}

// One radix-2 stage of length l, as many butterflies at a time as V has float lanes (four or
// eight), each lane the products and sums of its butterfly alone. No fused multiply-adds: the
// peaks of a frame follow the smallest change of its power, so the transform keeps its rounding.
template <typename V>
__attribute__((always_inline)) inline void stageOf(float* re, float* im, int n, int l, const float* cs,
                                                   const float* sn, bool inverse) noexcept
{
    constexpr int width = (int) (sizeof(V) / sizeof(float));
    const int half = l >> 1;
    const float* c = cs + half;
    const float* s = sn + half;
    for (int g = 0; g < n; g += l)
    {
        float* ar = re + g;
        float* ai = im + g;
        float* br = ar + half;
        float* bi = ai + half;
        for (int j = 0; j < half; j += width)
        {
            V xr, xi, cj, sj, ur, ui;
            std::memcpy(&xr, br + j, sizeof xr);
            std::memcpy(&xi, bi + j, sizeof xi);
            std::memcpy(&cj, c + j, sizeof cj);
            std::memcpy(&sj, s + j, sizeof sj);
            std::memcpy(&ur, ar + j, sizeof ur);
            std::memcpy(&ui, ai + j, sizeof ui);
            // b times e^(-i theta) forward, e^(+i theta) inverse
            const V tr = inverse ? xr * cj - xi * sj : xr * cj + xi * sj;
            const V ti = inverse ? xr * sj + xi * cj : xi * cj - xr * sj;
            const V lo = ur + tr, loi = ui + ti, hi = ur - tr, hii = ui - ti;
            std::memcpy(br + j, &hi, sizeof hi);
            std::memcpy(bi + j, &hii, sizeof hii);
            std::memcpy(ar + j, &lo, sizeof lo);
            std::memcpy(ai + j, &loi, sizeof loi);
        }
    }
}

#if defined(__x86_64__)
// The stages of length 16 and up eight butterflies at a time, where the processor has AVX2.
__attribute__((target("avx2"))) void wideStages(float* re, float* im, int n, const float* cs, const float* sn,
                                                bool inverse) noexcept
{
    typedef float Lane8 __attribute__((vector_size(32)));
    for (int l = 16; l <= n; l <<= 1)
        stageOf<Lane8>(re, im, n, l, cs, sn, inverse);
}
#endif
} // namespace

void Fft::build(int n)
{
    size = n;
    int bits = 0;
    while ((1 << bits) < n)
        ++bits;
    bitReversal.assign((size_t) n, 0);
    swapPairs.clear();
    for (int i = 1; i < n; ++i)
    {
        bitReversal[(size_t) i] = (bitReversal[(size_t) (i >> 1)] >> 1) | ((i & 1) << (bits - 1));
        if (i < bitReversal[(size_t) i])
        {
            swapPairs.push_back(i);
            swapPairs.push_back(bitReversal[(size_t) i]);
        }
    }
    cosine.assign((size_t) n / 2, 0.0f);
    sine.assign((size_t) n / 2, 0.0f);
    const double twoPi = 6.283185307179586;
    for (int k = 0; k < n / 2; ++k)
    {
        cosine[(size_t) k] = (float) std::cos(twoPi * k / n);
        sine[(size_t) k] = (float) std::sin(twoPi * k / n);
    }
    stageCosine.assign((size_t) std::max(n, 2), 0.0f);
    stageSine.assign((size_t) std::max(n, 2), 0.0f);
    for (int half = 2; half < n; half <<= 1)
        for (int j = 0; j < half; ++j)
        {
            stageCosine[(size_t) (half + j)] = cosine[(size_t) (j * (n / (2 * half)))];
            stageSine[(size_t) (half + j)] = sine[(size_t) (j * (n / (2 * half)))];
        }
}

void Fft::run(float* re, float* im, bool inverse) const noexcept
{
    const int n = size;
    if (n < 2)
        return;
    const int32_t* pairs = swapPairs.data();
    for (size_t p = 0, end = swapPairs.size(); p < end; p += 2)
    {
        const int i = pairs[p], j = pairs[p + 1];
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
    }
    if (n == 2)
    {
        const float ar = re[0], ai = im[0], br = re[1], bi = im[1];
        re[0] = ar + br;
        im[0] = ai + bi;
        re[1] = ar - br;
        im[1] = ai - bi;
        return;
    }
    // The stages of length 2 and 4 together, four points at a time: their twiddles are 1 and
    // a quarter turn, whose products are exact swaps of the parts (the table's cos(pi/2) is
    // rounding noise). Their groups are too short for the vector loops below.
    for (int i = 0; i < n; i += 4)
    {
        const float a0r = re[i] + re[i + 1], a0i = im[i] + im[i + 1];
        const float a1r = re[i] - re[i + 1], a1i = im[i] - im[i + 1];
        const float a2r = re[i + 2] + re[i + 3], a2i = im[i + 2] + im[i + 3];
        const float a3r = re[i + 2] - re[i + 3], a3i = im[i + 2] - im[i + 3];
        // a3 times e^(-i pi/2) forward, e^(+i pi/2) inverse
        const float tr = inverse ? -a3i : a3i;
        const float ti = inverse ? a3r : -a3r;
        re[i] = a0r + a2r;
        im[i] = a0i + a2i;
        re[i + 2] = a0r - a2r;
        im[i + 2] = a0i - a2i;
        re[i + 1] = a1r + tr;
        im[i + 1] = a1i + ti;
        re[i + 3] = a1r - tr;
        im[i + 3] = a1i - ti;
    }
    // Later stages four butterflies at a time (the same products as one by one), or eight.
    const float* cs = stageCosine.data();
    const float* sn = stageSine.data();
#if defined(__x86_64__)
    if (detail::useAvx2 && n >= 16)
    {
        stageOf<Lane4>(re, im, n, 8, cs, sn, inverse);
        wideStages(re, im, n, cs, sn, inverse);
        return;
    }
#endif
    for (int l = 8; l <= n; l <<= 1)
        stageOf<Lane4>(re, im, n, l, cs, sn, inverse);
}

void SpectralSlot::allocate(int n)
{
    size = n;
    const size_t full = (size_t) n, bins = (size_t) n / 2 + 1;
    for (auto* b : { &frameRe, &frameIm, &frame2Re, &frame2Im, &readLeft, &readRight, &ringLeft, &ringRight,
                     &ringWeight })
        b->assign(full, 0.0f);
    for (auto& b : channelSpectra)
        b.assign(bins, 0.0f);
    for (auto* b : { &sumRe, &sumIm, &power, &prevRe, &prevIm, &synRe, &synIm, &rotCos, &rotSin })
        b->assign(bins, 0.0f);
    peaks.assign(bins, 0);
    readPos = available = drainLeft = 0;
    lastCentre = transientPos = -1e300;
    resetPhases = true;
    draining = false;
}

void gatherFrame(Voice& v, WarpCtx& ctx, double centre, float* re, float* im, int n, int limit, int& muteEnd,
                 FrameReads* keep, const FrameReads* earlier, int shift) noexcept
{
    const PlayMap& map = v.map;
    const float* W = ctx.window;
    const int half = n / 2;
    const int mute = muteEnd;
    const int end = std::min(n, limit + 16);   // the window is 0 from here on: nothing is read
    // A read outside the loop whose taps all lie beyond the play region can only give silence
    // (the reads are bounded), so it is not made: the frames of a note-on start reach well
    // before the sample's start, and every tap there would go the slow way.
    const double silentBelow = -(double) v.interp.taps - 1.0;
    const double silentFrom = (double) map.length + (double) v.interp.taps + 1.0;
    // The reads first, into re and im, a stretch of positions at a time through the stretch
    // reader; then the window over them.
    auto positionOf = [&](int i) { return (double) (i - half) * v.warpStep + centre; };
    auto needsRead = [&](double x) {
        return (map.looping && x >= map.loopStart) || (x > silentBelow && x < silentFrom);
    };
    // reads i in [from, to) that are not the earlier frame's
    auto readRange = [&](int from, int to) {
        if (v.warpStep > 0.0)
        {
            // the positions rise with i, so the reads needed form one run: silence before it,
            // and after it when the map does not loop
            while (from < to && !needsRead(positionOf(from)))
                re[from] = im[from] = 0.0f, ++from;
            while (to > from && !needsRead(positionOf(to - 1)))
                --to, re[to] = im[to] = 0.0f;
            double at[kStretch];
            for (int i = from; i < to; i += kStretch)
            {
                const int count = std::min(kStretch, to - i);
                for (int k = 0; k < count; ++k)
                    at[k] = positionOf(i + k);
                stretchReads(v, ctx, at, count, re + i, im + i);
            }
            return;
        }
        for (int i = from; i < to; ++i)
        {
            const double x = positionOf(i);
            if (needsRead(x))
            {
                const bool loopOn = map.looping && x >= map.loopStart;
                readVirtual(map, v.src, v.interp, loopOn ? foldIntoLoop(map, x) : x, loopOn, true, re[i], im[i],
                            ctx.tapsL, ctx.tapsR);
            }
            else
                re[i] = im[i] = 0.0f;
        }
    };
    const int copyFrom = earlier != nullptr ? std::clamp(shift, 0, std::max(end, 0)) : 0;
    const int copyTo = earlier != nullptr ? std::clamp(shift + earlier->count, copyFrom, std::max(end, 0)) : 0;
    readRange(0, copyFrom);
    for (int i = copyFrom; i < copyTo; ++i)
    {
        re[i] = earlier->left[i - shift];
        im[i] = earlier->right[i - shift];
    }
    readRange(copyTo, end);

    if (keep != nullptr && end > 0)
    {
        std::copy(re, re + end, keep->left);
        std::copy(im, im + end, keep->right);
    }
    double before = 0.0, after = 0.0;
    if (mute >= 1)
        for (int i = 0; i < end; ++i)
        {
            const double e = (double) re[i] * re[i] + (double) im[i] * im[i];
            if (i < mute)
                before += e;
            else
                after += e;
        }
    // the window, cut at limit (four at a time before the cut: the same products)
    const int plain = std::clamp(limit, 0, std::max(end, 0));
    int i = 0;
    for (; i + 4 <= plain; i += 4)
    {
        const detail::Lane4 w = load4(W + i);
        store4(re + i, load4(re + i) * w);
        store4(im + i, load4(im + i) * w);
    }
    for (; i < end; ++i)
    {
        const float w = W[i] * cutRamp(i, limit);
        re[i] *= w;
        im[i] *= w;
    }
    if (keep != nullptr)
        keep->count = std::max(end, 0);
    for (int k = std::max(end, 0); k < n; ++k)
        re[k] = im[k] = 0.0f;
    if (mute < 1)
        return;
    const int afterCount = std::max(std::min(limit + 16, n) - mute, 1);
    if (10.0 * (before / mute) + 1e-20 > after / afterCount)
    {
        muteEnd = 0;   // the onset does not stand out: nothing to protect
        return;
    }
    for (int i = 0; i < mute && i < n; ++i)
    {
        const float a = muteRamp(i, mute);
        re[i] *= a;
        im[i] *= a;
    }
}

namespace
{
// One frame; nextCentre, when finite, is the centre of the frame that follows at once (note
// start), so that an analysis the next frame will not look at can be left out.
void frame(Voice& v, WarpCtx& ctx, SpectralSlot& s, int offset, double nextCentre) noexcept
{
    const int N = s.size;
    if (N < 8 || ctx.fft == nullptr || ctx.fft->size != N || ctx.window == nullptr || ctx.frameSize != N)
    {
        // no usable work area: let the voice drain out what it has
        s.draining = true;
        s.drainLeft = std::max(N, 1);
        return;
    }
    const int h2 = N / 2;
    const int hop = ctx.hop;
    const PlayMap& map = v.map;
    const double ws = v.warpStep, rs = v.readStep;
    const double c = v.readHead + (double) (h2 - offset) * rs;
    if (!map.looping && c - h2 * ws >= (double) map.length)
    {
        s.draining = true;
        s.drainLeft = N;
        return;
    }

    scanTo(v, c + std::min(ws, 4.0) * h2 + 2.0 * hop * rs + v.scanWindow);
    bool reset = s.resetPhases;
    dropOnsetsUpTo(v, s.lastCentre);
    while (v.onsetCount > 0 && v.onsets[0] <= c)
    {
        s.transientPos = v.onsets[0];
        reset = true;
        dropOnsetsUpTo(v, v.onsets[0]);
    }
    int limit = N;
    if (v.onsetCount > 0 && v.onsets[0] <= c + h2 * ws)
    {
        const double edge = std::floor((v.onsets[0] - c) / ws) + h2;
        limit = edge < 17.0 ? 0 : (int) edge - 16;
    }
    int mute = 0;
    if (c - h2 * ws < s.transientPos && s.transientPos <= c)
    {
        const double edge = std::floor((s.transientPos - c) / ws) + h2;
        mute = edge < 9.0 ? 0 : (int) edge - 8;
    }

    float* Lr = s.channelSpectra[0].data();
    float* Li = s.channelSpectra[1].data();
    float* Rr = s.channelSpectra[2].data();
    float* Ri = s.channelSpectra[3].data();
    float* re = s.frameRe.data();
    float* im = s.frameIm.data();
    FrameReads reads { s.readLeft.data(), s.readRight.data(), 0 };
    gatherFrame(v, ctx, c, re, im, N, limit, mute, &reads);

    // A frame that resets its phases resynthesises its own analysis, so the windowed reads are
    // its synthesis (within rounding) and need no inverse transform. When the next frame resets
    // as well (the first frame of a note start, cut before the start that the next one takes
    // as its onset), nothing reads this frame's spectra and it needs no transform at all.
    const bool direct = reset && !s.fullSynthesis;
    if (direct && !std::isnan(nextCentre) && v.onsetCount > 0 && v.onsets[0] <= nextCentre)
    {
        s.lastCentre = c;
        s.resetPhases = false;
        overlapAdd(ctx, s, re, im, offset, limit, mute, 1.0f);
        return;
    }
    if (direct)
        overlapAdd(ctx, s, re, im, offset, limit, mute, 1.0f);
    ctx.fft->run(re, im, false);
    splitSpectra(re, im, N, Lr, Li, Rr, Ri, s.sumRe.data(), s.sumIm.data(), s.power.data());

    // phase-advance distance: the analysis hop in output samples
    double Z = hop;
    if (!reset)
    {
        const double J = (c - s.lastCentre) / ws;
        if (J >= 0.5 && J <= N / 4.0)
            Z = J;
        else
        {
            float* re2 = s.frame2Re.data();
            float* im2 = s.frame2Im.data();
            int noMute = 0;
            // a hop earlier on the same grid: three quarters of it are the main frame's reads
            gatherFrame(v, ctx, c - hop * ws, re2, im2, N, N, noMute, nullptr, &reads, hop);
            ctx.fft->run(re2, im2, false);
            splitSpectra(re2, im2, N, nullptr, nullptr, nullptr, nullptr, s.prevRe.data(), s.prevIm.data(), nullptr);
            ++s.secondAnalyses;
        }
    }

    int numPeaks = 0;
    int32_t* peaks = s.peaks.data();
    const float* P = s.power.data();
    if (N > 7 && !reset)   // a reset frame rotates nothing, whatever its peaks
    {
        // four bins at a time (a maximum and comparisons: exact in any order)
        Lane4 top = { 0.0f, 0.0f, 0.0f, 0.0f };
        int k = 0;
        for (; k + 4 <= h2 + 1; k += 4)
        {
            const Lane4 p = load4(P + k);
            top = top < p ? p : top;
        }
        float pmax = std::max(std::max(top[0], top[1]), std::max(top[2], top[3]));
        for (; k <= h2; ++k)
            pmax = std::max(pmax, P[k]);
        const float floorLevel = pmax * 1e-10f + 1e-20f;
        auto isPeak = [&](int b) {
            return P[b] > floorLevel && P[b] > P[b - 1] && P[b] > P[b - 2] && P[b] >= P[b + 1] && P[b] >= P[b + 2];
        };
        const Lane4 fl = { floorLevel, floorLevel, floorLevel, floorLevel };
        int b = 2;
        for (; b + 3 <= h2 - 2; b += 4)
        {
            const Lane4 p = load4(P + b);
            const detail::Int4 m = (p > fl) & (p > load4(P + b - 1)) & (p > load4(P + b - 2)) & (p >= load4(P + b + 1))
                            & (p >= load4(P + b + 2));
            for (int j = 0; j < 4; ++j)
                if (m[j] != 0)
                    peaks[numPeaks++] = b + j;
        }
        for (; b <= h2 - 2; ++b)
            if (isPeak(b))
                peaks[numPeaks++] = b;
    }

    float* rc = s.rotCos.data();
    float* rsn = s.rotSin.data();
    std::fill(rc, rc + h2 + 1, 1.0f);
    std::fill(rsn, rsn + h2 + 1, 0.0f);
    if (!reset && numPeaks > 0)
    {
        const float twoPiOverN = kTwoPiF / (float) N;
        const float z = (float) Z;
        int lo = 1;
        for (int p = 0; p < numPeaks; ++p)
        {
            const int b = peaks[p];
            const float phi = std::atan2(s.sumIm[(size_t) b], s.sumRe[(size_t) b]);
            const float phiPrev = std::atan2(s.prevIm[(size_t) b], s.prevRe[(size_t) b]);
            const float dev = wrapPhase(phi - phiPrev - twoPiOverN * (float) b * z);
            const float omega = twoPiOverN * (float) b + dev / z;
            const float theta =
                wrapPhase(omega * (float) hop + std::atan2(s.synIm[(size_t) b], s.synRe[(size_t) b]) - phi);
            const float cr = std::cos(theta), sr = std::sin(theta);
            // the region of this peak ends at the first quietest bin before the next peak
            int hi = h2 - 1;
            if (p + 1 < numPeaks)
            {
                hi = b;
                for (int k = b + 1; k <= peaks[p + 1]; ++k)
                    if (P[k] < P[hi])
                        hi = k;
            }
            for (int k = lo; k <= hi; ++k)
            {
                rc[k] = cr;
                rsn[k] = sr;
            }
            lo = hi + 1;
        }
        rc[0] = rc[h2] = 1.0f;
        rsn[0] = rsn[h2] = 0.0f;
    }

    // X_k = L' + i R', X_(N-k) = conj L' + i conj R'; four bins at a time past bin 0
    float* synRe = s.synRe.data();
    float* synIm = s.synIm.data();
    auto synthesise = [&](int k) {
        const float cr = rc[k], sr = rsn[k];
        const float lr = Lr[k] * cr - Li[k] * sr, li = Lr[k] * sr + Li[k] * cr;
        const float rr = Rr[k] * cr - Ri[k] * sr, ri = Rr[k] * sr + Ri[k] * cr;
        synRe[k] = lr + rr;
        synIm[k] = li + ri;
        re[k] = lr - ri;
        im[k] = li + rr;
        if (k > 0 && k < h2)
        {
            re[N - k] = lr + ri;
            im[N - k] = rr - li;
        }
    };
    synthesise(0);
    int k = 1;
    for (; k + 3 < h2; k += 4)
    {
        const Lane4 cr = load4(rc + k), sr = load4(rsn + k);
        const Lane4 a = load4(Lr + k), b = load4(Li + k), e = load4(Rr + k), f = load4(Ri + k);
        const Lane4 lr = a * cr - b * sr, li = a * sr + b * cr;
        const Lane4 rr = e * cr - f * sr, ri = e * sr + f * cr;
        store4(synRe + k, lr + rr);
        store4(synIm + k, li + ri);
        store4(re + k, lr - ri);
        store4(im + k, li + rr);
        store4(re + N - k - 3, reversed(lr + ri));
        store4(im + N - k - 3, reversed(rr - li));
    }
    for (; k <= h2; ++k)
        synthesise(k);
    std::copy(s.sumRe.begin(), s.sumRe.begin() + h2 + 1, s.prevRe.begin());
    std::copy(s.sumIm.begin(), s.sumIm.begin() + h2 + 1, s.prevIm.begin());
    s.lastCentre = c;
    s.resetPhases = false;
    if (direct)
        return;
    ctx.fft->run(re, im, true);
    overlapAdd(ctx, s, re, im, offset, limit, mute, 1.0f / (float) N);
}
} // namespace

void computeFrame(Voice& v, WarpCtx& ctx, SpectralSlot& s, int offset) noexcept
{
    frame(v, ctx, s, offset, std::numeric_limits<double>::quiet_NaN());
}

void spectralStart(Voice& v, WarpCtx& ctx, SpectralSlot& s, double start) noexcept
{
    std::fill(s.ringLeft.begin(), s.ringLeft.end(), 0.0f);
    std::fill(s.ringRight.begin(), s.ringRight.end(), 0.0f);
    std::fill(s.ringWeight.begin(), s.ringWeight.end(), 0.0f);
    std::fill(s.synRe.begin(), s.synRe.end(), 0.0f);
    std::fill(s.synIm.begin(), s.synIm.end(), 0.0f);
    s.readPos = s.available = s.drainLeft = 0;
    s.resetPhases = true;
    s.draining = false;
    s.lastCentre = s.transientPos = -1e300;
    v.readHead = start;
    v.headPastEnd = false;
    primeScanner(v, start);
    // the start is an onset: the first frames are cut before it and reset their phases
    v.onsets[0] = start;
    v.onsetCount = 1;
    const int hop = ctx.hop;
    const double h2 = ctx.frameSize / 2;
    frame(v, ctx, s, 3 * hop, v.readHead + (h2 - 2 * hop) * v.readStep);
    computeFrame(v, ctx, s, 2 * hop);
    computeFrame(v, ctx, s, hop);
    s.available = 0;
}

void spectralSample(Voice& v, WarpCtx& ctx, SpectralSlot& s, float& l, float& r) noexcept
{
    l = r = 0.0f;
    if (v.sourceEnded)
        return;
    if (s.available <= 0 && !s.draining)
    {
        computeFrame(v, ctx, s, 0);
        s.available = ctx.hop;
    }
    const int N = s.size;
    if (N < 1)
    {
        v.sourceEnded = true;
        return;
    }
    const int p = s.readPos;
    const float w = std::max(0.5f, s.ringWeight[(size_t) p]);
    l = s.ringLeft[(size_t) p] / w;
    r = s.ringRight[(size_t) p] / w;
    s.ringLeft[(size_t) p] = s.ringRight[(size_t) p] = s.ringWeight[(size_t) p] = 0.0f;
    s.readPos = (p + 1) % N;
    s.available -= 1;
    v.readHead += v.readStep;
    if (s.draining)
    {
        if (s.drainLeft <= 1)
            v.sourceEnded = true;
        s.drainLeft -= 1;
    }
}
} // namespace mvx::dsp
