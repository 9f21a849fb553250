/*
 * Mixes a modulated copy of a stereo block into the dry signal, in place: LFO-swept delay lines
 * for types 0 and 1, six allpass stages per channel for type 2. Each block clamps its settings
 * into Targets, smooths them and ramps depth, feedback and mix across the samples. A changed type
 * is taken over at a block start, once the wet level has faded to zero. prepare must run before
 * process, since it sizes the lines for the sample rate.
 */
#include "engine/fx/ModFx.h"
#include "engine/fx/FxMath.h"
#include <algorithm>
#include <cmath>
#include <cstring>

namespace mvx::fx
{
float ModFx::feedbackValue(float feedback, float signal) noexcept
{
    // Saturates the loop so that strong feedback stays bounded: feedback 0.95 and signal 4 give v
    // = 1.9 and a return of about 1.77 instead of 3.8.
    const float v = 0.5f * feedback * signal;
    return 2.0f * v / std::sqrt(1.0f + v * v);
}

void ModFx::prepare(double r)
{
    sampleRate = r;
    // The longest read is the second chorus voice at 13 + 3.5 = 16.5 ms, so 30 ms leaves room:
    // 1464 samples at 48 kHz against a delay of 792.
    const int len = (int) std::ceil(0.03 * r) + 24;
    lines[0].allocate(len);
    lines[1].allocate(len);
    SincTable::get();
    reset();
}

void ModFx::forgetState() noexcept
{
    lines[0].forget();
    lines[1].forget();
    rest();
    lfoPhase = 0.0f;
}

void ModFx::reset()
{
    forgetState();
    wetLevel = 1.0f;
    holdSamples = 0;
    first = true;
}

void ModFx::clear()
{
    lines[0].clear();
    lines[1].clear();
    reset();
}

void ModFx::switchType(int type)
{
    currentType = type;
    forgetState();
    wetLevel = 0.0f;
    // The hold covers the new type's longest delay (16.5 ms chorus, 5 ms flanger), so the emptied
    // lines hold input again before the wet signal returns. The phaser reads no line and waits 2
    // ms.
    const double t = type == 0 ? 0.0165 : type == 1 ? 0.005 : 0.002;
    holdSamples = (int32_t) std::ceil(t * sampleRate) + 10;
}

struct ModFx::Targets
{
    int type;
    float depth, feedback, mix, rate;

    // Rounds the type half away from zero before the clamp: 1.5 becomes 2, while -0.4 and 7 end at
    // 0 and 2.
    explicit Targets(const Settings& s)
        : type(std::clamp((int) (s.type >= 0.0f ? std::trunc(s.type + 0.5f) : std::trunc(s.type - 0.5f)), 0, 2)),
          depth(std::clamp(s.depth, 0.0f, 1.0f)), feedback(std::clamp(s.feedback, -0.95f, 0.95f)),
          mix(std::clamp(s.mix, 0.0f, 1.0f)), rate(std::clamp(s.rateHz, 0.02f, 10.0f))
    {
    }
};

bool ModFx::settled(const Settings& s) const
{
    const Targets t(s);
    return !first && t.type == currentType && holdSamples == 0 && wetLevel == 1.0f && depth == t.depth
        && feedback == t.feedback && mix == t.mix && rate == t.rate;
}

bool ModFx::quiet() const
{
    if (currentType != 2 && !(lines[0].quiet() && lines[1].quiet()))
        return false;
    for (int ch = 0; ch < 2; ++ch)
    {
        // Written as a negated <= so that a NaN counts as loud.
        if (!(std::abs(lastOut[ch]) <= kQuietLevel))
            return false;
        for (int st = 0; st < 6; ++st)
            if (!(std::abs(allpassIn[ch][st]) <= kQuietLevel) || !(std::abs(allpassOut[ch][st]) <= kQuietLevel))
                return false;
    }
    return true;
}

void ModFx::rest()
{
    std::memset(allpassIn, 0, sizeof(allpassIn));
    std::memset(allpassOut, 0, sizeof(allpassOut));
    lastOut[0] = lastOut[1] = 0.0f;
}

void ModFx::idle(int n)
{
    const float lfoInc = (float) (rate / sampleRate);
    // Steps once per sample, as process does, so the phase after resting is the one an
    // uninterrupted run would reach at this rate.
    for (int i = 0; i < n; ++i)
        advancePhase(lfoPhase, lfoInc);
}

void ModFx::noteWrites(int n)
{
    if (currentType == 2)
        return;   // the phaser writes no line
    for (auto& l : lines)
        l.noteWrites(n, kQuietLevel);
}

void ModFx::noteLoud()
{
    for (auto& l : lines)
        l.noteLoud();
}

void ModFx::process(float* left, float* right, int n, const Settings& s, float smooth)
{
    const Targets t(s);
    const int type = t.type;
    const float depthT = t.depth, fbT = t.feedback, mixT = t.mix, rateT = t.rate;
    if (first)
    {
        first = false;
        currentType = type;
        depth = depthT;
        feedback = fbT;
        mix = mixT;
        rate = rateT;
    }
    else if (type != currentType && wetLevel <= 0.0f)
    {
        switchType(type);
    }
    const float d0 = depth, f0 = feedback, m0 = mix;
    approach(depth, depthT, smooth);
    approach(rate, rateT, smooth);
    approach(mix, mixT, smooth);
    // The smaller coefficient makes feedback glide more slowly than the rest: smooth 0.5 becomes
    // about 0.088.
    approach(feedback, fbT, 1.0f - std::pow(1.0f - smooth, 0.13333334f));

    // n must be above zero. The ramps reach the new values on the last sample, where step equals
    // n.
    const float inv = 1.0f / (float) n;
    const float dStep = (depth - d0) * inv, fStep = (feedback - f0) * inv, mStep = (mix - m0) * inv;
    const float lfoInc = (float) (rate / sampleRate);
    const float fade = (float) (1.0 / (0.01 * sampleRate)) * (type != currentType ? -1.0f : 1.0f);
    const float sr = (float) sampleRate;

    for (int i = 0; i < n; ++i)
    {
        if (holdSamples > 0)
            --holdSamples;
        else
            wetLevel = std::clamp(wetLevel + fade, 0.0f, 1.0f);
        const float step = (float) (i + 1);
        const float dp = d0 + step * dStep, fb = f0 + step * fStep, mx = m0 + step * mStep;
        const float p = lfoPhase;
        advancePhase(lfoPhase, lfoInc);

        const float xl = left[i], xr = right[i];
        float wl, wr;
        if (currentType == 0)
        {
            // The voices sweep around 8 and 13 ms, a quarter cycle apart, and the right channel
            // runs half a cycle from the left. The reads precede the writes because the written
            // sample includes feedback from them.
            const float d = dp * 0.0035f * sr;
            const float base1 = 0.008f * sr, base2 = 0.013f * sr;
            wl = 0.5f * (lines[0].readSinc(base1 + d * sin2pi(p)) + lines[0].readSinc(base2 + d * sin2pi(p + 0.25f)));
            wr = 0.5f * (lines[1].readSinc(base1 + d * sin2pi(p + 0.5f))
                         + lines[1].readSinc(base2 + d * sin2pi(p + 0.75f)));
            lines[0].write(xl + feedbackValue(fb, wl));
            lines[1].write(xr + feedbackValue(fb, wr));
        }
        else if (currentType == 1)
        {
            const float base = 0.0026f * sr, d = dp * 0.0024f * sr;
            wl = lines[0].readSinc(base + d * sin2pi(p));
            wr = lines[1].readSinc(base + d * sin2pi(p + 0.25f));
            lines[0].write(xl + feedbackValue(fb, wl));
            lines[1].write(xr + feedbackValue(fb, wr));
        }
        else
        {
            float w[2];
            const float in[2] = { xl, xr };
            for (int ch = 0; ch < 2; ++ch)
            {
                const float ph = ch == 0 ? p : p + 0.25f;
                // The constant is log2 of 600 Hz, so full depth sweeps 2.5 octaves each way, about
                // 106 to 3394 Hz. The cap stays below half the sample rate, where tan would blow
                // up.
                const float f = std::min(std::exp2(9.228818893432617f + 2.5f * dp * sin2pi(ph)), 0.45f * sr);
                const float t = std::tan(3.14159265f * f / sr);
                const float c = (t - 1.0f) / (t + 1.0f);
                float v = in[ch] + feedbackValue(fb, lastOut[ch]);
                for (int st = 0; st < 6; ++st)
                {
                    // First-order allpass: the phase turns by 90 degrees at f while the level
                    // stays flat, so the notches appear only in the mix with the dry signal below.
                    const float y = c * v + allpassIn[ch][st] - c * allpassOut[ch][st];
                    allpassIn[ch][st] = v;
                    allpassOut[ch][st] = y;
                    v = y;
                }
                lastOut[ch] = v;
                w[ch] = v;
            }
            wl = w[0];
            wr = w[1];
        }
        const float amount = mx * wetLevel;
        left[i] = xl + (wl - xl) * amount;
        right[i] = xr + (wr - xr) * amount;
    }
}
} // namespace mvx::fx
