#include "engine/FilterLanes.h"
#include "engine/Interpolation.h"
#include "engine/Lanes8.h"
#include "processor/model/CpuFeatures.h"
#include <cstring>

namespace mvx::dsp
{
namespace
{
using detail::Lane4;
using detail::load4;
using detail::transpose4;
typedef float Lane8 __attribute__((vector_size(32)));

// One trapezoidal state-variable step per lane, as svfStep in VoiceFilter.cpp: the coefficients
// from g and the damping d, then the two states. V is four or eight lanes; everything here is
// inlined into its caller, so the eight-lane forms compile with the caller's instruction set.
template <typename V>
struct Svf
{
    V a1, a2, a3;
    Svf() = default;
    [[gnu::always_inline]] Svf(const V& g, const V& d) noexcept : a1(1.0f / (1.0f + g * (g + d))), a2(g * a1), a3(g * a2) {}
    [[gnu::always_inline]] static Svf of(const V& c1, const V& c2, const V& c3) noexcept
    {
        Svf s;
        s.a1 = c1;
        s.a2 = c2;
        s.a3 = c3;
        return s;
    }

    [[gnu::always_inline]] void step(const V& v, V& ic1, V& ic2, V& bp, V& lp) const noexcept
    {
        const V e = v - ic2;
        bp = a1 * ic1 + a2 * e;
        lp = ic2 + a2 * ic1 + a3 * e;
        ic1 = 2.0f * bp - ic1;
        ic2 = 2.0f * lp - ic2;
    }
};

// (by reference: a function returning eight lanes would change the ABI of the baseline build)
template <typename V>
[[gnu::always_inline]] inline void loadV(V& v, const float* p) noexcept
{
    std::memcpy(&v, p, sizeof v);
}

// The filter of one type over n samples of G groups of lanes side by side (xs, ys: sample-major,
// the groups' lanes one after the other); coefficients fixed, or per sample from gs/ks/k2s while
// ramping. Each group's recursion waits on its own latency: the groups interleave to fill it.
template <int type, bool ramping, typename V, int G>
[[gnu::always_inline]] inline void svfLanes(const float* xs, float* ys, int n, const V* g0, const V* k0, const V* k20,
                                            const float* gs, const float* ks, const float* k2s, V* s0, V* s1, V* s2,
                                            V* s3) noexcept
{
    constexpr int w = (int) (sizeof(V) / sizeof(float));
    constexpr int W = w * G;
    V t0[G], t1[G], t2[G], t3[G], a1[G], a2[G], a3[G], b1[G], b2[G], b3[G];
#pragma GCC unroll 4
    for (int q = 0; q < G; ++q)
    {
        t0[q] = s0[q];
        t1[q] = s1[q];
        t2[q] = s2[q];
        t3[q] = s3[q];
        const Svf<V> fixed1(g0[q], k0[q]), fixed2(g0[q], k20[q]);
        a1[q] = fixed1.a1;
        a2[q] = fixed1.a2;
        a3[q] = fixed1.a3;
        b1[q] = fixed2.a1;
        b2[q] = fixed2.a2;
        b3[q] = fixed2.a3;
    }
    for (int i = 0; i < n; ++i)
    {
#pragma GCC unroll 4
        for (int q = 0; q < G; ++q)
        {
            V g = g0[q], k = k0[q], k2 = k20[q], in;
            Svf<V> first = Svf<V>::of(a1[q], a2[q], a3[q]), second = Svf<V>::of(b1[q], b2[q], b3[q]);
            if constexpr (ramping)
            {
                loadV(g, gs + W * i + w * q);
                loadV(k, ks + W * i + w * q);
                loadV(k2, k2s + W * i + w * q);
                first = Svf<V>(g, k);
                if constexpr (type == 2 || type == 4)
                    second = Svf<V>(g, k2);
            }
            loadV(in, xs + W * i + w * q);
            V bp, lp, y;
            first.step(in, t0[q], t1[q], bp, lp);
            if constexpr (type == 1)
                y = lp;
            else if constexpr (type == 2)
            {
                V bp2, lp2;
                second.step(lp, t2[q], t3[q], bp2, lp2);
                y = lp2;
            }
            else if constexpr (type == 3)
                y = in - k * bp - lp;
            else if constexpr (type == 4)
            {
                const V h1 = in - k * bp - lp;
                V bp2, lp2;
                second.step(h1, t2[q], t3[q], bp2, lp2);
                y = h1 - k2 * bp2 - lp2;
            }
            else if constexpr (type == 5)
                y = k * bp;
            else
                y = in - k * bp;
            std::memcpy(ys + W * i + w * q, &y, sizeof y);
        }
    }
#pragma GCC unroll 4
    for (int q = 0; q < G; ++q)
    {
        s0[q] = t0[q];
        s1[q] = t1[q];
        s2[q] = t2[q];
        s3[q] = t3[q];
    }
}
// Built with the other statics at start-up, not on the audio thread's first use.
const VoiceFilter kIdleFilter {};

// Eight lanes at a time where the CPU has AVX: the same operations (no fused multiply-add),
// so each lane's bits do not depend on the width.
#if defined(__x86_64__)
const bool kEightLanes = cpu::hasAvx();
#else
const bool kEightLanes = false;
#endif
} // namespace

bool FilterLanes::add(VoiceFilter& f, float* left, float* right, bool stereo) noexcept
{
    if (count + (stereo ? 2 : 1) > kCapacity)
        return false;
    auto lane = [&](float* x, float* state, bool writesBack) {
        Lane& l = lanes[count++];
        l.filter = &f;
        l.x = x;
        l.state = state;
        l.writesBack = writesBack;
        l.ramped = false;
    };
    lane(left, f.svfLeft, true);
    if (stereo)
        lane(right, f.svfRight, false);
    return true;
}

// One group of up to w lanes of one type: G vectors V of four or eight lanes each.
template <int type, typename V, int G>
[[gnu::always_inline]] inline void FilterLanes::runGroupOf(const int* group, int used, int n) noexcept
{
    constexpr int v = (int) (sizeof(V) / sizeof(float));
    constexpr int w = v * G;
    // unused lanes filter silence with an idle filter into a scratch channel
    const VoiceFilter& idle = kIdleFilter;
    static const float silence[32] = {};
    alignas(32) float spare[32];
    float spareState[4] = {};
    const float* in[w];
    float* out[w];
    float* state[w];
    const VoiceFilter* f[w];
    bool ramping = false;
    for (int q = 0; q < w; ++q)
    {
        if (q < used)
        {
            Lane& lane = lanes[group[q]];
            in[q] = out[q] = lane.x;
            state[q] = lane.state;
            f[q] = lane.filter;
            ramping |= lane.filter->rampLeft > 0;
        }
        else
        {
            in[q] = silence;
            out[q] = spare;
            state[q] = spareState;
            f[q] = &idle;
        }
    }
    alignas(32) float c0[3][w];
    for (int q = 0; q < w; ++q)
    {
        c0[0][q] = f[q]->g;
        c0[1][q] = f[q]->k;
        c0[2][q] = f[q]->k2;
    }
    V g0[G], k0[G], k20[G];
    for (int q = 0; q < G; ++q)
    {
        loadV(g0[q], c0[0] + v * q);
        loadV(k0[q], c0[1] + v * q);
        loadV(k20[q], c0[2] + v * q);
    }

    // per sample, the lanes' coefficients side by side, ramped as processFilter ramps them
    alignas(32) float gs[32 * w], ks[32 * w], k2s[32 * w];
    if (ramping)
        for (int q = 0; q < w; ++q)
        {
            const VoiceFilter& fq = *f[q];
            float gc = fq.g, kc = fq.k, k2c = fq.k2;
            int ramp = fq.rampLeft;
            for (int i = 0; i < n; ++i)
            {
                if (ramp > 0)
                {
                    if (--ramp == 0)
                    {
                        gc = fq.gTarget;
                        kc = fq.kTarget;
                        k2c = fq.k2Target;
                    }
                    else
                    {
                        gc += fq.gStep;
                        kc += fq.kStep;
                        k2c += fq.k2Step;
                    }
                }
                gs[w * i + q] = gc;
                ks[w * i + q] = kc;
                k2s[w * i + q] = k2c;
            }
            if (q < used)
            {
                Lane& lane = lanes[group[q]];
                lane.g = gc;
                lane.k = kc;
                lane.k2 = k2c;
                lane.ramp = ramp;
                lane.ramped = true;
            }
        }

    // inputs side by side, four lanes at a time: xs[w i + q] is lane q's sample i
    alignas(32) float xs[32 * w], ys[32 * w];
    for (int qd = 0; qd < w; qd += 4)
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            Lane4 a = load4(in[qd] + i), b = load4(in[qd + 1] + i), c = load4(in[qd + 2] + i), d = load4(in[qd + 3] + i);
            transpose4(a, b, c, d);
            std::memcpy(xs + w * i + qd, &a, sizeof a);
            std::memcpy(xs + w * (i + 1) + qd, &b, sizeof b);
            std::memcpy(xs + w * (i + 2) + qd, &c, sizeof c);
            std::memcpy(xs + w * (i + 3) + qd, &d, sizeof d);
        }
        for (; i < n; ++i)
            for (int q = qd; q < qd + 4; ++q)
                xs[w * i + q] = in[q][i];
    }

    // each lane's four states (stage 1 ic1, ic2, stage 2 ic1, ic2) side by side
    alignas(32) float st[4][w];
    for (int q = 0; q < w; ++q)
        for (int j = 0; j < 4; ++j)
            st[j][q] = state[q][j];
    V s0[G], s1[G], s2[G], s3[G];
    for (int q = 0; q < G; ++q)
    {
        loadV(s0[q], st[0] + v * q);
        loadV(s1[q], st[1] + v * q);
        loadV(s2[q], st[2] + v * q);
        loadV(s3[q], st[3] + v * q);
    }
    if (ramping)
        svfLanes<type, true, V, G>(xs, ys, n, g0, k0, k20, gs, ks, k2s, s0, s1, s2, s3);
    else
        svfLanes<type, false, V, G>(xs, ys, n, g0, k0, k20, gs, ks, k2s, s0, s1, s2, s3);
    // a one-stage type leaves the second stage's states as they were
    std::memcpy(st[0], s0, sizeof s0);
    std::memcpy(st[1], s1, sizeof s1);
    std::memcpy(st[2], s2, sizeof s2);
    std::memcpy(st[3], s3, sizeof s3);
    for (int q = 0; q < w; ++q)
        for (int j = 0; j < 4; ++j)
            state[q][j] = st[j][q];

    for (int qd = 0; qd < w; qd += 4)
    {
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            Lane4 a = load4(ys + w * i + qd), b = load4(ys + w * (i + 1) + qd), c = load4(ys + w * (i + 2) + qd),
                  d = load4(ys + w * (i + 3) + qd);
            transpose4(a, b, c, d);
            std::memcpy(out[qd] + i, &a, sizeof a);
            std::memcpy(out[qd + 1] + i, &b, sizeof b);
            std::memcpy(out[qd + 2] + i, &c, sizeof c);
            std::memcpy(out[qd + 3] + i, &d, sizeof d);
        }
        for (; i < n; ++i)
            for (int q = qd; q < qd + 4; ++q)
                out[q][i] = ys[w * i + q];
    }
}

template <int type>
void FilterLanes::runGroup(const int* group, int used, int n) noexcept
{
    runGroupOf<type, Lane4, 1>(group, used, n);
}

#if defined(__x86_64__)
template <int type, int width>
__attribute__((target("avx"))) void FilterLanes::runGroupAvx(const int* group, int used, int n) noexcept
{
    runGroupOf<type, Lane8, width / 8>(group, used, n);
}
#endif

void FilterLanes::run(int n) noexcept
{
    if (n <= 0 || count == 0)
        return;
    n = n < 32 ? n : 32;
    // lanes by type, in order
    int byType[6][kCapacity];
    int typeCount[6] = {};
    for (int l = 0; l < count; ++l)
    {
        const int t = lanes[l].filter->type - 1;
        byType[t][typeCount[t]++] = l;
    }
    using Group = void (FilterLanes::*)(const int*, int, int) noexcept;
    static constexpr Group four[6] = { &FilterLanes::runGroup<1>, &FilterLanes::runGroup<2>, &FilterLanes::runGroup<3>,
                                       &FilterLanes::runGroup<4>, &FilterLanes::runGroup<5>, &FilterLanes::runGroup<6> };
#if defined(__x86_64__)
    // by width 8, 16, 32
    static constexpr Group wide[3][6] = {
        { &FilterLanes::runGroupAvx<1, 8>, &FilterLanes::runGroupAvx<2, 8>, &FilterLanes::runGroupAvx<3, 8>,
          &FilterLanes::runGroupAvx<4, 8>, &FilterLanes::runGroupAvx<5, 8>, &FilterLanes::runGroupAvx<6, 8> },
        { &FilterLanes::runGroupAvx<1, 16>, &FilterLanes::runGroupAvx<2, 16>, &FilterLanes::runGroupAvx<3, 16>,
          &FilterLanes::runGroupAvx<4, 16>, &FilterLanes::runGroupAvx<5, 16>, &FilterLanes::runGroupAvx<6, 16> },
        { &FilterLanes::runGroupAvx<1, 32>, &FilterLanes::runGroupAvx<2, 32>, &FilterLanes::runGroupAvx<3, 32>,
          &FilterLanes::runGroupAvx<4, 32>, &FilterLanes::runGroupAvx<5, 32>, &FilterLanes::runGroupAvx<6, 32> }
    };
#endif
    for (int t = 0; t < 6; ++t)
        for (int at = 0; at < typeCount[t];)
        {
            const int left = typeCount[t] - at;
            Group group = four[t];
            int width = 4;
#if defined(__x86_64__)
            if (kEightLanes && left > 4)
            {
                const int size = left > 16 ? 2 : left > 8 ? 1 : 0;
                group = wide[size][t];
                width = 8 << size;
            }
#endif
            const int used = left < width ? left : width;
            (this->*group)(byType[t] + at, used, n);
            at += used;
        }
    // only now: a stereo voice's right lane started from the same coefficients as its left
    for (int l = 0; l < count; ++l)
        if (lanes[l].writesBack && lanes[l].ramped)
        {
            VoiceFilter& f = *lanes[l].filter;
            f.g = lanes[l].g;
            f.k = lanes[l].k;
            f.k2 = lanes[l].k2;
            f.rampLeft = lanes[l].ramp;
        }
}
} // namespace mvx::dsp
