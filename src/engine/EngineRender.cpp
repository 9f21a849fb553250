// One voice's samples: source read, vintage, filter and DC blocker, envelope and gains.
#include "engine/EngineImpl.h"
#include "engine/Interpolation.h"
#include <algorithm>
#include <cmath>

namespace mvx
{
// ---- voice rendering -------------------------------------------------------------------------

void Engine::Impl::renderVoice(dsp::Voice& v, float* outL, float* outR, int n) noexcept
{
    n = std::min(n, 32);
    float* bufL = renderLeft.data();
    float* bufR = renderRight.data();
    const bool stereo = v.src.stereo;
    const auto& m = v.map;

    // Source: plain playback, or one of the two stretchers. A spectral voice that could not
    // get a work area stays silent and ends.
    if (v.warpMode >= 2 && (v.spectralSlot < 0 || v.spectralSlot >= 16))
        v.sourceEnded = true;
    if (v.warpMode == 1)
        for (int i = 0; i < n; ++i)
            dsp::grainSample(v, spectralContext, bufL[i], bufR[i]);
    else if (v.warpMode >= 2)
        for (int i = 0; i < n; ++i)
        {
            if (v.sourceEnded)
                bufL[i] = bufR[i] = 0.0f;
            else
                dsp::spectralSample(v, spectralContext, spectral[v.spectralSlot], bufL[i], bufR[i]);
        }
    for (int i = 0; i < n && v.warpMode == 0; ++i)
    {
        if (v.sourceEnded)
        {
            bufL[i] = bufR[i] = 0.0f;
            continue;
        }
        float l, r;
        dsp::readVirtual(m, v.src, v.interp, v.position, v.inLoop, false, l, r, tapsL.data(), tapsR.data());
        float g = 1.0f;
        if (!v.wrapped && m.fadeIn > 0 && v.position < m.fadeIn)
            g = (float) (std::max(v.position, 0.0) / m.fadeIn);
        if (!m.looping)
        {
            const double rem = m.length - v.position;
            if (m.fadeOut > 0)
            {
                if (m.fadeOut > rem)
                    g *= (float) std::max(rem / m.fadeOut, 0.0);
            }
            else if (m.endRamp > rem)
                g *= (float) std::max(rem / m.endRamp, 0.0);
        }
        if (v.startRamp > 0)
        {
            const float s = 1.0f - (float) v.startRamp / (float) v.rampLength;
            g *= s * s * (3.0f - 2.0f * s);
            v.startRamp -= 1;
        }
        bufL[i] = l * g;
        bufR[i] = r * g;

        if (v.turning)
        {
            v.position += v.turnVelocity;
            v.turnVelocity += v.turnStep;
        }
        else
            v.position += v.direction * v.rate;
        v.rate += v.rateStep;

        if (m.loopMode == 0)
        {
            if (v.position >= m.length)
                v.sourceEnded = true;
            continue;
        }
        if (!v.inLoop)
        {
            if (v.position < m.loopStart)
                continue;
            v.inLoop = true;
        }
        if (m.loopMode == 1)
        {
            if (v.position >= m.loopEnd)
            {
                v.position = m.loopStart + std::fmod(v.position - m.loopStart, (double) m.loopLength);
                v.wrapped = true;
            }
            continue;
        }

        // ping-pong: brake to a stop at the loop end and accelerate back instead of reversing at once
        const double ls = m.loopStart, le = m.loopEnd - 1;
        if (v.turning)
        {
            if ((v.turnStep > 0.0 && v.turnVelocity >= v.rate) || (v.turnStep < 0.0 && v.turnVelocity <= -v.rate))
            {
                v.turning = false;
                v.direction = v.turnStep > 0.0 ? 1 : -1;
            }
            v.position = std::clamp(v.position, ls, le);
            continue;
        }
        const double brake = std::min((le - ls) * 0.25 / std::max(v.rate, 1e-9), 32.0);
        if (brake >= 2.0)
        {
            if (v.direction < 0 && v.position >= ls && v.rate * 0.5 * brake >= v.position - ls)
            {
                v.turning = v.wrapped = true;
                v.turnVelocity = -v.rate;
                v.turnStep = v.rate / brake;
            }
            else if (v.direction > 0 && v.position <= le && v.rate * 0.5 * brake >= le - v.position)
            {
                v.turning = v.wrapped = true;
                v.turnVelocity = v.rate;
                v.turnStep = -v.rate / brake;
            }
        }
        int reflections = 0;
        while ((v.position > le || v.position < ls) && reflections < 64)
        {
            if (v.position > le)
            {
                v.position = 2.0 * le - v.position;
                v.direction = -1;
            }
            else
            {
                v.position = 2.0 * ls - v.position;
                v.direction = 1;
            }
            v.wrapped = true;
            ++reflections;
        }
        if (v.position > le || v.position < ls)
            v.position = ls;
    }

    if (v.vintageOn)
    {
        const float q = v.vintageLevels;
        auto crush = [q](float x) {
            const float k = std::rint(x * q);
            return (k < -q ? -q : std::min(q - 1.0f, k)) * (1.0f / q);
        };
        for (int i = 0; i < n; ++i)
        {
            v.holdPhase += v.vintageStep;
            if (v.holdPhase >= 1.0)
            {
                v.heldLeft = crush(bufL[i]);
                v.heldRight = stereo ? crush(bufR[i]) : v.heldLeft;
                v.holdPhase -= std::floor(v.holdPhase);
            }
            bufL[i] = v.heldLeft;
            bufR[i] = v.heldRight;
        }
    }

    if (!v.filter.isOff())
    {
        v.filter.process(bufL, bufR, n, stereo, v.freshVoice);
        if (v.dcWanted || v.dcMix > 0.0f)
        {
            const float target = v.dcWanted ? 1.0f : 0.0f;
            float mix = v.dcMix < 0.0f ? target : v.dcMix;
            const int channels = stereo ? 2 : 1;
            float* bufs[2] = { bufL, bufR };
            for (int i = 0; i < n; ++i)
            {
                if (mix < target)
                    mix = std::min(target, mix + dcStep);
                else if (mix > target)
                    mix = std::max(target, mix - dcStep);
                for (int c = 0; c < channels; ++c)
                {
                    const float x = bufs[c][i];
                    const float y = dcPole * v.dcOutput[c] + (x - v.dcInput[c]);
                    bufs[c][i] = mix >= 1.0f ? y : x + (y - x) * mix;
                    v.dcInput[c] = x;
                    v.dcOutput[c] = y;
                }
            }
            if (mix <= 0.0f && !v.dcWanted)
                v.dcInput[0] = v.dcInput[1] = v.dcOutput[0] = v.dcOutput[1] = 0.0f;
            v.dcMix = mix;
        }
    }
    v.freshVoice = false;

    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        float e = v.ampEnv.next();
        if (v.fading)
        {
            const float t = (float) v.fadeLeft / (float) v.fadeLength;
            e *= t * t * (3.0f - 2.0f * t);
            if (v.fadeLeft > 0)
                v.fadeLeft -= 1;
        }
        v.gains[0] += v.gainSteps[0];
        v.gains[1] += v.gainSteps[1];
        const float l = bufL[i];
        const float r = stereo ? bufR[i] : l;
        const float yl = l * (e * v.gains[0]);
        const float yr = r * (e * v.gains[1]);
        bufL[i] = yl;
        bufR[i] = yr;
        sum += yl + yr;
    }

    const float product = v.ampEnv.level * v.velocityGain;
    v.level = product < 0.0f ? 0.0f : std::min(1.0f, product);
    // A voice that went non-finite ends silently without touching what the other voices mixed in.
    if (!std::isfinite(sum))
    {
        endVoice(v);
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        outL[i] += bufL[i];
        outR[i] += bufR[i];
    }
    if (v.sourceEnded || v.ampEnv.stage == dsp::Envelope::idle
        || (v.ampEnv.stage == dsp::Envelope::sustainStage && v.ampEnv.level <= 0.0f) || (v.fading && v.fadeLeft <= 0))
        endVoice(v);
}
} // namespace mvx
