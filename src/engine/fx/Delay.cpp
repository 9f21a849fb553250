/*
 * Produces a stereo echo by reading two delay lines at a fractional time, filtering what comes
 * out, and writing it back with the input through a soft clipper. process moves the controls one
 * step per call and ramps feedback, mix and modulation inside the block; a new delay time fades
 * between two read positions. It leaves the lines' quiet counts alone, so the caller reports the
 * writes through noteWrites or noteLoud before relying on quiet. prepare must run first.
 */
#include "engine/fx/Delay.h"
#include "engine/SyncDivisions.h"
#include <algorithm>
#include <cmath>

namespace mvx::fx
{
namespace
{
// Cuts at the ends of their ranges count as off: 20 Hz lies below 20.5, and 20000 Hz above 19900,
// so process skips those filters.
constexpr float kLowCutOff = 4.3575520515441895f;   // log2 20.5
const float kHighCutOff = std::log2(19900.0f);

int nearest(float v) { return (int) (v >= 0.0f ? std::trunc(v + 0.5f) : std::trunc(v - 0.5f)); }
} // namespace

float Delay::targetSamples(const Settings& s, double rate)
{
    double seconds;
    if (s.sync)
    {
        const int div = std::clamp(nearest(s.division), 0, 15);
        const double bpm = std::clamp((double) s.bpm, 20.0, 999.0);
        // Half a beat at 120 bpm is 0.25 s, or 12000 samples at 48 kHz; long divisions at slow
        // tempos stop at 8 s below.
        seconds = kSyncDivBeats[div] * 60.0 / bpm;
    }
    else
    {
        seconds = std::clamp((double) s.timeMs, 1.0, 2000.0) * 0.001;
    }
    seconds = std::clamp(seconds, 0.001, 8.0);
    return (float) (seconds * rate);
}

void Delay::prepare(double sampleRate)
{
    rate = sampleRate;
    // The extra 0.01 s leaves room for the modulation, about 1 ms at most, and the 24 samples for
    // the taps of readSinc.
    const int len = (int) std::ceil(8.01 * sampleRate) + 24;
    lines[0].allocate(len);
    lines[1].allocate(len);
    SincTable::get();
    morphStep = (float) (1.0 / (0.04 * sampleRate));
    reset();
}

void Delay::reset()
{
    for (auto& l : lines)
        l.forget();
    rest();
    modPhase[0] = 0.0f;
    modPhase[1] = 0.37f;
    morphing = false;
    first = true;
}

void Delay::clear()
{
    for (auto& l : lines)
        l.clear();
    reset();
}

namespace
{
struct Targets
{
    float feedback, mix, modulation, lowCut, highCut;

    explicit Targets(const Delay::Settings& s)
        : feedback(std::clamp(s.feedback, 0.0f, 0.95f)), mix(std::clamp(s.mix, 0.0f, 1.0f)),
          modulation(std::clamp(s.modulation, 0.0f, 1.0f)), lowCut(std::log2(std::clamp(s.lowCutHz, 20.0f, 2000.0f))),
          highCut(std::log2(std::clamp(s.highCutHz, 500.0f, 20000.0f)))
    {
    }
};
} // namespace

// Uses the same half-sample tolerance that starts a morph in process, so a true result means the
// next call would start no morph or ramp.
bool Delay::settled(const Settings& s) const
{
    const Targets t(s);
    return !first && !morphing && !(std::abs(targetSamples(s, rate) - delayNow) > 0.5f) && lowCut == t.lowCut
        && highCut == t.highCut && feedback == t.feedback && mix == t.mix && modulation == t.modulation;
}

bool Delay::quiet() const
{
    // The negated comparison makes a NaN count as not quiet. prevRoot needs no test, as it follows
    // from prevFeedIn.
    for (int c = 0; c < 2; ++c)
        if (!lines[c].quiet() || !highPass[c].quiet() || !lowPass[c].quiet() || !(std::abs(prevFeedIn[c]) <= kQuietLevel))
            return false;
    return true;
}

void Delay::rest()
{
    for (int c = 0; c < 2; ++c)
    {
        highPass[c].clear();
        lowPass[c].clear();
        prevFeedIn[c] = 0.0f;
        // The root that belongs to a zero input, sqrt(1 + 0), so the clipper resumes with a
        // matching pair.
        prevRoot[c] = 1.0f;
    }
}

void Delay::idle(int n)
{
    const float inc1 = (float) (0.43 / rate), inc2 = (float) (0.17 / rate);
    for (int i = 0; i < n; ++i)
    {
        advancePhase(modPhase[0], inc1);
        advancePhase(modPhase[1], inc2);
    }
}

void Delay::noteWrites(int n)
{
    for (auto& l : lines)
        l.noteWrites(n, kQuietLevel);
}

void Delay::noteLoud()
{
    for (auto& l : lines)
        l.noteLoud();
}

void Delay::process(float* left, float* right, int n, const Settings& s, float smooth)
{
    const float target = targetSamples(s, rate);
    const Targets t(s);
    const float fbT = t.feedback, mixT = t.mix, modT = t.modulation, lowT = t.lowCut, highT = t.highCut;
    pingPong = s.pingPong;

    // Ramps start from the values before this call's step; on the first call they start at the
    // targets, so nothing glides in.
    const float fb0 = first ? fbT : feedback, mix0 = first ? mixT : mix, mod0 = first ? modT : modulation;
    bool lowChanged = false, highChanged = false;
    if (first)
    {
        first = false;
        delayNow = delayNext = target;
        morphing = false;
        lowCut = lowT;
        highCut = highT;
        feedback = fbT;
        mix = mixT;
        modulation = modT;
        lowChanged = highChanged = true;
    }
    else if (!morphing && std::abs(target - delayNow) > 0.5f)
    {
        // A target that moves during a morph waits until the morph ends, when a later call
        // compares it again.
        delayNext = target;
        morph = 0.0f;
        morphing = true;
    }
    const float lowBefore = lowCut, highBefore = highCut;
    approach(lowCut, lowT, smooth);
    approach(highCut, highT, smooth);
    approach(feedback, fbT, smooth);
    approach(mix, mixT, smooth);
    approach(modulation, modT, smooth);
    lowChanged = lowChanged || lowCut != lowBefore;
    highChanged = highChanged || highCut != highBefore;
    if (lowChanged)
    {
        const double f = std::min((double) std::exp2(lowCut), 0.49 * rate);
        highPass[0].setup(f, rate);
        highPass[1].setup(f, rate);
        lowCutOn = lowCut > kLowCutOff;
    }
    if (highChanged)
    {
        const double f = std::min((double) std::exp2(highCut), 0.49 * rate);
        lowPass[0].setup(f, rate);
        lowPass[1].setup(f, rate);
        highCutOn = highCut < kHighCutOff;
    }

    const float inv = 1.0f / (float) n;
    const float fbStep = (feedback - fb0) * inv, mixStep = (mix - mix0) * inv, modStep = (modulation - mod0) * inv;
    const float modScale = (float) (0.001 * rate);
    const float inc1 = (float) (0.43 / rate), inc2 = (float) (0.17 / rate);
    for (int i = 0; i < n; ++i)
    {
        const float step = (float) (i + 1);
        const float fb = fb0 + step * fbStep, mx = mix0 + step * mixStep, md = mod0 + step * modStep;
        const float offset = md * modScale * (0.7f * sin2pi(modPhase[0]) + 0.3f * sin2pi(modPhase[1]));
        advancePhase(modPhase[0], inc1);
        advancePhase(modPhase[1], inc2);

        float e[2];
        if (!morphing)
        {
            e[0] = lines[0].readSinc(delayNow + offset);
            e[1] = lines[1].readSinc(delayNow + offset);
        }
        else
        {
            // Quarter-circle weights keep the summed power constant: both are 0.707 halfway.
            const float theta = morph * 1.57079632679f;
            const float c = std::cos(theta), sn = std::sin(theta);
            for (int ch = 0; ch < 2; ++ch)
                e[ch] = c * lines[ch].readSinc(delayNow + offset) + sn * lines[ch].readSinc(delayNext + offset);
            morph += morphStep;
            if (morph >= 1.0f)
            {
                morphing = false;
                delayNow = delayNext;
            }
        }
        float fbv[2];
        for (int ch = 0; ch < 2; ++ch)
        {
            float hi;
            if (lowCutOn)
            {
                highPass[ch].step(e[ch], hi);
                e[ch] = hi;
            }
            if (highCutOn)
                e[ch] = lowPass[ch].step(e[ch], hi);
            const float u = fb * e[ch];
            const float r = std::sqrt(1.0f + (u / 1.5f) * (u / 1.5f));
            // The mean of u / sqrt(1 + (u / 1.5)^2) between the last two inputs, which limits
            // aliasing, plus half their difference to undo the averaging of small signals: 0.1
            // then 0.2 gives about 0.15 + 0.05 = 0.2. Both roots are at least 1, so the division
            // is defined.
            fbv[ch] = (u + prevFeedIn[ch]) / (r + prevRoot[ch]) + 0.5f * (u - prevFeedIn[ch]);
            prevFeedIn[ch] = u;
            prevRoot[ch] = r;
        }
        const float xl = left[i], xr = right[i];
        if (pingPong)
        {
            lines[0].write((xl + xr) * 0.5f + fbv[1]);
            lines[1].write(fbv[0]);
        }
        else
        {
            lines[0].write(xl + fbv[0]);
            lines[1].write(xr + fbv[1]);
        }
        // Both are full at mix 0.5; 0.25 halves only the wet part, 0.75 only the dry.
        const float dry = std::min(1.0f, 2.0f - 2.0f * mx), wet = std::min(1.0f, 2.0f * mx);
        left[i] = xl * dry + e[0] * wet;
        right[i] = xr * dry + e[1] * wet;
    }
}
} // namespace mvx::fx
