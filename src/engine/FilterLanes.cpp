#include "engine/FilterLanes.h"
#include "engine/Interpolation.h"
#include <cstring>

namespace mvx::dsp
{
namespace
{
using detail::Lane4;
using detail::load4;
using detail::transpose4;

inline Lane4 splat(float x) noexcept { return Lane4 { x, x, x, x }; }

// One trapezoidal state-variable step per lane, as svfStep in VoiceFilter.cpp: the coefficients
// from g and the damping d, then the two states.
struct Svf4
{
    Lane4 a1, a2, a3;
    Svf4(Lane4 g, Lane4 d) noexcept : a1(splat(1.0f) / (splat(1.0f) + g * (g + d))), a2(g * a1), a3(g * a2) {}

    void step(Lane4 v, Lane4& ic1, Lane4& ic2, Lane4& bp, Lane4& lp) const noexcept
    {
        const Lane4 e = v - ic2;
        bp = a1 * ic1 + a2 * e;
        lp = ic2 + a2 * ic1 + a3 * e;
        ic1 = splat(2.0f) * bp - ic1;
        ic2 = splat(2.0f) * lp - ic2;
    }
};

// The filter of one type over n samples of four lanes side by side (xs, ys: sample-major);
// coefficients fixed, or per sample from gs/ks/k2s while ramping.
template <int type, bool ramping>
void svfLanes(const float* xs, float* ys, int n, Lane4 g0, Lane4 k0, Lane4 k20, const float* gs, const float* ks,
              const float* k2s, Lane4& s0, Lane4& s1, Lane4& s2, Lane4& s3) noexcept
{
    const Svf4 fixed1(g0, k0), fixed2(g0, k20);
    for (int i = 0; i < n; ++i)
    {
        const Lane4 g = ramping ? load4(gs + 4 * i) : g0;
        const Lane4 k = ramping ? load4(ks + 4 * i) : k0;
        const Lane4 k2 = ramping ? load4(k2s + 4 * i) : k20;
        const Svf4 c1 = ramping ? Svf4(g, k) : fixed1;
        const Lane4 in = load4(xs + 4 * i);
        Lane4 bp, lp, y;
        c1.step(in, s0, s1, bp, lp);
        if constexpr (type == 1)
            y = lp;
        else if constexpr (type == 2)
        {
            Lane4 bp2, lp2;
            (ramping ? Svf4(g, k2) : fixed2).step(lp, s2, s3, bp2, lp2);
            y = lp2;
        }
        else if constexpr (type == 3)
            y = in - k * bp - lp;
        else if constexpr (type == 4)
        {
            const Lane4 h1 = in - k * bp - lp;
            Lane4 bp2, lp2;
            (ramping ? Svf4(g, k2) : fixed2).step(h1, s2, s3, bp2, lp2);
            y = h1 - k2 * bp2 - lp2;
        }
        else if constexpr (type == 5)
            y = k * bp;
        else
            y = in - k * bp;
        std::memcpy(ys + 4 * i, &y, sizeof y);
    }
}
// Built with the other statics at start-up, not on the audio thread's first use.
const VoiceFilter kIdleFilter {};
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

template <int type>
void FilterLanes::runGroup(const int* group, int used, int n) noexcept
{
    // unused lanes filter silence with an idle filter into a scratch channel
    const VoiceFilter& idle = kIdleFilter;
    static const float silence[32] = {};
    alignas(16) float spare[32];
    float spareState[4] = {};
    const float* in[4];
    float* out[4];
    float* state[4];
    const VoiceFilter* f[4];
    bool ramping = false;
    for (int q = 0; q < 4; ++q)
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
    const Lane4 g0 = { f[0]->g, f[1]->g, f[2]->g, f[3]->g };
    const Lane4 k0 = { f[0]->k, f[1]->k, f[2]->k, f[3]->k };
    const Lane4 k20 = { f[0]->k2, f[1]->k2, f[2]->k2, f[3]->k2 };

    // per sample, the four lanes' coefficients side by side, ramped as processFilter ramps them
    alignas(16) float gs[32 * 4], ks[32 * 4], k2s[32 * 4];
    if (ramping)
        for (int q = 0; q < 4; ++q)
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
                gs[4 * i + q] = gc;
                ks[4 * i + q] = kc;
                k2s[4 * i + q] = k2c;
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

    // inputs side by side: xs[4 i + q] is lane q's sample i
    alignas(16) float xs[32 * 4], ys[32 * 4];
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Lane4 a = load4(in[0] + i), b = load4(in[1] + i), c = load4(in[2] + i), d = load4(in[3] + i);
        transpose4(a, b, c, d);
        std::memcpy(xs + 4 * i, &a, sizeof a);
        std::memcpy(xs + 4 * i + 4, &b, sizeof b);
        std::memcpy(xs + 4 * i + 8, &c, sizeof c);
        std::memcpy(xs + 4 * i + 12, &d, sizeof d);
    }
    for (; i < n; ++i)
        for (int q = 0; q < 4; ++q)
            xs[4 * i + q] = in[q][i];

    // each lane's four states (stage 1 ic1, ic2, stage 2 ic1, ic2) side by side
    Lane4 s0 = load4(state[0]), s1 = load4(state[1]), s2 = load4(state[2]), s3 = load4(state[3]);
    transpose4(s0, s1, s2, s3);
    if (ramping)
        svfLanes<type, true>(xs, ys, n, g0, k0, k20, gs, ks, k2s, s0, s1, s2, s3);
    else
        svfLanes<type, false>(xs, ys, n, g0, k0, k20, gs, ks, k2s, s0, s1, s2, s3);
    // a one-stage type leaves the second stage's states as they were
    transpose4(s0, s1, s2, s3);
    std::memcpy(state[0], &s0, sizeof s0);
    std::memcpy(state[1], &s1, sizeof s1);
    std::memcpy(state[2], &s2, sizeof s2);
    std::memcpy(state[3], &s3, sizeof s3);

    i = 0;
    for (; i + 4 <= n; i += 4)
    {
        Lane4 a = load4(ys + 4 * i), b = load4(ys + 4 * i + 4), c = load4(ys + 4 * i + 8), d = load4(ys + 4 * i + 12);
        transpose4(a, b, c, d);
        std::memcpy(out[0] + i, &a, sizeof a);
        std::memcpy(out[1] + i, &b, sizeof b);
        std::memcpy(out[2] + i, &c, sizeof c);
        std::memcpy(out[3] + i, &d, sizeof d);
    }
    for (; i < n; ++i)
        for (int q = 0; q < 4; ++q)
            out[q][i] = ys[4 * i + q];
}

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
    for (int t = 0; t < 6; ++t)
        for (int at = 0; at < typeCount[t]; at += 4)
        {
            const int used = typeCount[t] - at < 4 ? typeCount[t] - at : 4;
            const int* group = byType[t] + at;
            switch (t + 1)
            {
                case 1: runGroup<1>(group, used, n); break;
                case 2: runGroup<2>(group, used, n); break;
                case 3: runGroup<3>(group, used, n); break;
                case 4: runGroup<4>(group, used, n); break;
                case 5: runGroup<5>(group, used, n); break;
                default: runGroup<6>(group, used, n); break;
            }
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
