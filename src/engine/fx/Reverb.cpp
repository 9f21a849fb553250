/*
 * Turns a stereo block into reverberation, in place. Each sample runs through the low cut, the
 * pre-delay and the four diffusers of its channel, then enters a loop of 16 delay lines whose
 * outputs are damped, scaled, mixed with each other and written back. Targets holds the clamped
 * settings; process smooths decay, damping, low cut and mix per block, while size and pre-delay
 * crossfade between two read positions. prepare must come first, and the first block after a reset
 * takes its settings without a glide.
 */
#include "engine/fx/Reverb.h"
#include <algorithm>
#include <cmath>

namespace mvx::fx
{
namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kDiffMs[8] = { 4.71, 3.63, 2.53, 1.57, 4.93, 3.41, 2.67, 1.43 };
constexpr float kLfoStart[8] = { 0.0f, 0.137f, 0.274f, 0.411f, 0.548f, 0.685f, 0.822f, 0.959f };
} // namespace

void Reverb::prepare(double r)
{
    rate = r;
    for (int k = 0; k < 16; ++k)
    {
        baseLength[k] = (float) (31.0 * std::pow(97.0 / 31.0, k / 15.0) * (1.0 + 0.045 * std::sin(2.3 * k + 0.4)) * r
                                 / 1000.0);
        // 1.4 is the largest size factor Targets can give; the rest is room for the 0.1 ms
        // modulation and the interpolation.
        network[k].allocate((int) std::ceil(1.4 * baseLength[k] + 0.0003 * r + 8.0) + 16);
    }
    for (int j = 0; j < 8; ++j)
    {
        diffuserLength[j] = (int32_t) std::max(2L, std::lround(kDiffMs[j] * r / 1000.0));
        diffusers[j].allocate(diffuserLength[j] + 18);
    }
    for (auto& p : preDelay)
        p.allocate((int) std::ceil(0.201 * r) + 20);
    for (int j = 0; j < 8; ++j)
        lfoIncrement[j] = (float) ((0.31 + j * 0.66 / 7.0) / r);
    modDepth = (float) (0.0001 * r);
    morphStep = (float) (1.0 / (0.05 * r));
    SincTable::get();
    reset();
}

void Reverb::clearState()
{
    rest();
    std::copy(std::begin(kLfoStart), std::end(kLfoStart), lfoPhase);
    morphing = false;
    preDelayFading = false;
    first = true;
}

void Reverb::reset()
{
    forEachLine([](DelayLine& l) { l.clear(); });
    clearState();
}

void Reverb::forget()
{
    forEachLine([](DelayLine& l) { l.forget(); });
    clearState();
}

void Reverb::setLengths(float s, float* lengths, int32_t* ints) const
{
    for (int k = 0; k < 16; ++k)
    {
        // Even lines are read at the fractional length, odd lines at the rounded one.
        lengths[k] = baseLength[k] * s;
        ints[k] = (int32_t) std::max(2L, std::lround(baseLength[k] * s));
    }
}

struct Reverb::Targets
{
    float size;
    int32_t preDelay;
    float decay, damping, lowCut, mix;

    // The low cut is kept as log2 of its frequency so that smoothing moves in octaves. A size of
    // 0.5 becomes the length factor 0.85.
    Targets(const Settings& st, double rate)
        : size(0.3f + 1.1f * std::clamp(st.size, 0.0f, 1.0f)),
          preDelay((int32_t) std::lround(std::clamp(st.preDelayMs, 0.0f, 200.0f) * rate / 1000.0)),
          decay(std::clamp(st.decaySeconds, 0.2f, 20.0f)), damping(std::clamp(st.damping, 0.0f, 1.0f)),
          lowCut(std::log2(std::clamp(st.lowCutHz, 20.0f, 1000.0f))), mix(std::clamp(st.mix, 0.0f, 1.0f))
    {
    }
};

template <typename Fn>
void Reverb::forEachLine(Fn&& fn)
{
    for (auto& l : network)
        fn(l);
    for (auto& l : diffusers)
        fn(l);
    for (auto& l : preDelay)
        fn(l);
}

bool Reverb::settled(const Settings& st) const
{
    // The cached values must match too: after a size morph one more block may have to run, since
    // the last gains were computed for a length short of the final one.
    const Targets t(st, rate);
    return !first && !morphing && t.size == size && !preDelayFading && t.preDelay == preDelayNow && decay == t.decay
        && damping == t.damping && lowCut == t.lowCut && mix == t.mix && cachedDecay == decay && cachedDamping == damping
        && cachedSize == size && cachedLowCut == lowCut;
}

bool Reverb::quiet() const
{
    bool quiet = lowCutFilter[0].quiet() && lowCutFilter[1].quiet();
    for (float v : dampState)
        quiet = quiet && std::abs(v) <= kQuietLevel;
    for (const auto& l : network)
        quiet = quiet && l.quiet();
    for (const auto& l : diffusers)
        quiet = quiet && l.quiet();
    return quiet && preDelay[0].quiet() && preDelay[1].quiet();
}

void Reverb::rest()
{
    std::fill(std::begin(dampState), std::end(dampState), 0.0f);
    lowCutFilter[0].clear();
    lowCutFilter[1].clear();
}

void Reverb::idle(int n)
{
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < 8; ++j)
            advancePhase(lfoPhase[j], lfoIncrement[j]);
}

void Reverb::noteWrites(int n)
{
    forEachLine([n](DelayLine& l) { l.noteWrites(n, kQuietLevel); });
}

void Reverb::noteLoud()
{
    forEachLine([](DelayLine& l) { l.noteLoud(); });
}

void Reverb::process(float* left, float* right, int n, const Settings& st, float smooth)
{
    const Targets t(st, rate);
    const float s = t.size;
    const int32_t p = t.preDelay;
    const float decayT = t.decay, dampT = t.damping, lowT = t.lowCut, mixT = t.mix;

    const float mix0 = first ? mixT : mix;
    if (first)
    {
        first = false;
        size = sizeNext = s;
        setLengths(s, lengthNow, intNow);
        setLengths(s, lengthNext, intNext);
        morphing = false;
        preDelayNow = preDelayNext = p;
        preDelayFading = false;
        decay = decayT;
        damping = dampT;
        lowCut = lowT;
        mix = mixT;
        // No clamped target can be -1, so this forces both recalculations below.
        cachedDecay = cachedDamping = cachedSize = cachedLowCut = -1.0f;
    }
    else
    {
        // A size that changes during a morph waits: the comparison runs again once the current
        // morph has ended, so two read positions per line are enough.
        if (!morphing && s != size)
        {
            sizeNext = s;
            setLengths(s, lengthNext, intNext);
            morph = 0.0f;
            morphing = true;
        }
        if (!preDelayFading && p != preDelayNow)
        {
            preDelayNext = p;
            preDelayFade = 0.0f;
            preDelayFading = true;
        }
    }
    approach(decay, decayT, smooth);
    approach(damping, dampT, smooth);
    approach(lowCut, lowT, smooth);
    approach(mix, mixT, smooth);

    // Gains are computed for the morph position expected at the middle of the block: 480 samples
    // at 48 kHz, starting from morph 0, give m = 0.1.
    const float m = morphing ? std::min(1.0f, morph + 0.5f * (float) n * morphStep) : 0.0f;
    const float effSize = size + (sizeNext - size) * m;
    if (decay != cachedDecay || damping != cachedDamping || effSize != cachedSize)
    {
        cachedDecay = decay;
        cachedDamping = damping;
        cachedSize = effSize;
        // Highs decay in decay * (1 - 0.85 * damping) seconds; this is the extra rate on top of
        // the base decay. Damping 0 gives 0 and so a highFactor of 1.
        const double hfDecay = 1.0 / ((double) decay * (1.0 - 0.85 * damping)) - 1.0 / decay;
        for (int k = 0; k < 16; ++k)
        {
            const double len = lengthNow[k] + (lengthNext[k] - lengthNow[k]) * m;
            const double x = -3.0 * len / rate;
            // Each pass takes its share of a 60 dB loss over decay seconds: a 30 ms line at 2 s
            // gives 10^-0.045 = 0.90, and damping 1 multiplies the highs by a further 0.56.
            decayGain[k] = (float) std::pow(10.0, x / decay);
            highFactor[k] = (float) std::pow(10.0, x * hfDecay);
        }
        dampCoef = (float) (1.0 - std::exp(-2.0 * kPi * 8000.0 * std::pow(0.375, (double) damping) / rate));
    }
    if (lowCut != cachedLowCut)
    {
        cachedLowCut = lowCut;
        const double f = std::min((double) std::exp2(lowCut), 0.49 * rate);
        lowCutFilter[0].setup(f, rate);
        lowCutFilter[1].setup(f, rate);
    }

    const float mixStep = (mix - mix0) / (float) n;
    for (int i = 0; i < n; ++i)
    {
        const float xl = left[i], xr = right[i];
        float hp;
        lowCutFilter[0].step(xl, hp);
        preDelay[0].write(hp);
        lowCutFilter[1].step(xr, hp);
        preDelay[1].write(hp);

        // a pre-delay of 0 reads the sample just written
        float pre[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            float v = preDelay[ch].read(preDelayNow + 1);
            if (preDelayFading)
            {
                // Raised-cosine weights sum to 1 and start and end with zero slope.
                const float w = 0.5f - 0.5f * std::cos(3.14159265f * preDelayFade);
                v = (1.0f - w) * v + w * preDelay[ch].read(preDelayNext + 1);
            }
            pre[ch] = v;
        }
        if (preDelayFading)
        {
            preDelayFade += morphStep;
            if (preDelayFade >= 1.0f)
            {
                preDelayFading = false;
                preDelayNow = preDelayNext;
            }
        }

        float diff[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            float v = pre[ch];
            for (int j = 0; j < 4; ++j)
            {
                DelayLine& line = diffusers[ch * 4 + j];
                // Read before write, so the delay is exactly diffuserLength. The output works out
                // as 0.64 * d - 0.6 * v, an allpass with gain 0.6.
                const float d = line.read(diffuserLength[ch * 4 + j]);
                const float w = v + 0.6f * d;
                line.write(w);
                v = d - 0.6f * w;
            }
            diff[ch] = v;
        }

        for (int j = 0; j < 8; ++j)
            advancePhase(lfoPhase[j], lfoIncrement[j]);

        float y[16];
        const float wMorph = morphing ? 0.5f - 0.5f * std::cos(3.14159265f * morph) : 0.0f;
        for (int k = 0; k < 16; ++k)
        {
            float a, b = 0.0f;
            if ((k & 1) == 0)
            {
                const float mod = modDepth * sin2pi(lfoPhase[k >> 1]);
                a = network[k].readSinc(lengthNow[k] + mod);
                if (morphing)
                    b = network[k].readSinc(lengthNext[k] + mod);
            }
            else
            {
                a = network[k].read(intNow[k]);
                if (morphing)
                    b = network[k].read(intNext[k]);
            }
            y[k] = morphing ? (1.0f - wMorph) * a + wMorph * b : a;
        }
        if (morphing)
        {
            morph += morphStep;
            if (morph >= 1.0f)
            {
                morphing = false;
                size = sizeNext;
                std::copy(std::begin(lengthNext), std::end(lengthNext), lengthNow);
                std::copy(std::begin(intNext), std::end(intNext), intNow);
            }
        }

        float v[16];
        for (int k = 0; k < 16; ++k)
        {
            dampState[k] += (y[k] - dampState[k]) * dampCoef;
            // The one-pole state is the low part and takes decayGain alone, while the remainder
            // also takes highFactor.
            v[k] = (dampState[k] + (y[k] - dampState[k]) * highFactor[k]) * decayGain[k];
        }
        // 16-point fast Walsh-Hadamard transform in natural order, scaled by 1/4 (orthonormal)
        for (int len = 1; len < 16; len <<= 1)
            for (int a = 0; a < 16; a += len << 1)
                for (int b = a; b < a + len; ++b)
                {
                    const float u = v[b], w = v[b + len];
                    v[b] = u + w;
                    v[b + len] = u - w;
                }
        for (int k = 0; k < 16; ++k)
        {
            const float sigma = (k & 2) ? -0.5f : 0.5f;
            // The 1/4 undoes the transform's gain: four butterfly stages each double the energy,
            // 16 times in all or 4 in amplitude. The mixing then neither adds nor removes energy,
            // which leaves the loop loss to the gains above. The diffused input enters with signs
            // + + - -, left on even lines and right on odd ones.
            network[k].write(0.25f * v[k] + sigma * ((k & 1) ? diff[1] : diff[0]));
        }

        // The two sign patterns agree on eight lines and differ on eight, which decorrelates left
        // and right although both tap the same lines. The diff term sounds before the shortest
        // line has answered.
        const float wl = 0.25f * (y[0] + y[1] - y[2] - y[3] - y[4] - y[5] + y[6] + y[7] + y[8] + y[9] - y[10] - y[11]
                                  - y[12] - y[13] + y[14] + y[15])
                       + 0.3f * diff[0];
        const float wr = 0.25f * (y[0] - y[1] - y[2] + y[3] + y[4] - y[5] - y[6] + y[7] - y[8] + y[9] + y[10] - y[11]
                                  - y[12] + y[13] + y[14] - y[15])
                       + 0.3f * diff[1];
        const float mx = mix0 + (float) (i + 1) * mixStep;
        // Both parts are at full level at mix 0.5; 0.25 gives dry 1 and wet 0.5, and 0.75 the
        // reverse.
        const float dry = std::min(1.0f, 2.0f - 2.0f * mx), wet = std::min(1.0f, 2.0f * mx);
        left[i] = xl * dry + wl * wet;
        right[i] = xr * dry + wr * wet;
    }
}
} // namespace mvx::fx
