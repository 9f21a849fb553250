// Parameter smoothing, the global LFOs, the random source and the modulation matrix.
#include "engine/EngineImpl.h"
#include "engine/Lfo.h"
#include "engine/SyncDivisions.h"
#include <algorithm>
#include <cmath>

namespace mvx
{
// ---- smoothing and global LFOs ----------------------------------------------------------

void Engine::Impl::smoothParams(bool snap) noexcept
{
    // Targets are clamped first, then each value takes one step towards its target, or lands on it
    // when snap is set. The step coefficients assume one call per 32 samples.
    auto lim = [this](int i, float a, float b) { return std::clamp(params[i], a, b); };
    float t[sm::count];
    // Smoothing the logarithm makes the cutoff move evenly in octaves. Warp speed is treated
    // alike, relative to 100: 200 becomes 1 and 25 becomes -2.
    t[sm::cutoff] = std::log2(lim(pid::filtCutoff, 20.0f, 20000.0f));
    t[sm::reso] = lim(pid::filtReso, 0.0f, 1.0f);
    t[sm::drive] = lim(pid::filtDrive, 0.0f, 24.0f);
    t[sm::envAmt] = lim(pid::filtEnvAmt, -1.0f, 1.0f);
    t[sm::velAmt] = lim(pid::filtVelAmt, -1.0f, 1.0f);
    t[sm::keyTrack] = lim(pid::filtKeyTrack, 0.0f, 1.0f);
    t[sm::fine] = lim(pid::fine, -100.0f, 100.0f);
    t[sm::warpSpeed] = std::log2(lim(pid::warpSpeed, 25.0f, 400.0f) / 100.0f);
    t[sm::warpGrain] = lim(pid::warpGrain, 10.0f, 200.0f);
    t[sm::vintRate] = std::log2(lim(pid::vintRate, 2000.0f, 48000.0f));
    t[sm::vintBits] = lim(pid::vintBits, 4.0f, 16.0f);
    t[sm::menvPitch] = lim(pid::menvPitch, -48.0f, 48.0f);
    t[sm::volume] = lim(pid::volume, -60.0f, 12.0f);
    t[sm::pan] = lim(pid::pan, -1.0f, 1.0f);
    // Each matrix slot takes three parameter rows (source, target, amount), hence the stride of 3.
    for (int k = 0; k < 8; ++k)
        t[sm::mxAmt1 + k] = lim(pid::mx1Amt + 3 * k, -1.0f, 1.0f);

    // A 12 ms time constant: at 48 kHz a is about 0.946, so each step closes about 5.4 % of the
    // remaining gap.
    const float a = (float) std::exp(-32.0 / (0.012 * sampleRate));
    const float b = 1.0f - a;
    bool changed = false;   // in what the voices read (all but the master volume and pan)
    for (int i = 0; i < sm::count; ++i)
    {
        auto& s = smooth[i];
        const float before = s.current;
        s.target = t[i];
        if (snap)
            s.current = s.target;
        else
        {
            s.current = s.current + (s.target - s.current) * b;
            // The approach slows down as it nears the target and rounding could stall it just
            // short, so the last bit is skipped. Otherwise smoothedRest might stay false.
            if (std::abs(s.target - s.current) <= (std::abs(s.target) + 1.0f) * 1e-6f)
                s.current = s.target;
        }
        if (i != sm::volume && i != sm::pan)
            changed |= !(before == s.current);
    }
    const float bendBefore = pitchBendSmoothed;
    if (snap)
        pitchBendSmoothed = pitchBend;
    else
    {
        const float a5 = (float) std::exp(-32.0 / (0.005 * sampleRate));
        pitchBendSmoothed += (pitchBend - pitchBendSmoothed) * (1.0f - a5);
        if (std::abs(pitchBend - pitchBendSmoothed) < 1e-6f)
            pitchBendSmoothed = pitchBend;
    }
    changed |= !(bendBefore == pitchBendSmoothed);
    if (changed)
        newControlGeneration();
    smoothedRest = pitchBendSmoothed == pitchBend;
    for (int i = 0; i < sm::count && smoothedRest; ++i)
        smoothedRest = smooth[i].current == smooth[i].target;
}

// A xorshift generator whose top 24 bits become a value from -1 up to just below 1. The state must
// not be zero, as zero maps to itself and would give -1 each time. Notes and LFOs share it, so
// adding, dropping or reordering draws changes the later random values.
float Engine::Impl::draw() noexcept
{
    uint64_t x = rng;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    rng = x;
    const uint64_t out = (x * 0x2545F4914F6CDD1Dull) >> 40;
    const float u = (float) ((double) out * (1.0 / 16777216.0));
    return 2.0f * u - 1.0f;
}

// Publishes the values for the current phase, then advances by 8 samples. With outputs off the
// phases and draws still move on, so the random sequence stays the same.
void Engine::Impl::globalLfoTick(bool outputs) noexcept
{
    const double tempo = std::clamp(transport.bpm, 10.0, 999.0);
    for (int k = 0; k < 2; ++k)
    {
        const int base = k == 0 ? pid::lfo1Shape : pid::lfo2Shape;
        const int shape = std::clamp(pint(base), 0, 5);
        const bool synced = pint(base + 2) > 0;
        const int division = std::clamp(pint(base + 3), 0, 15);
        auto& g = globalLfo[k];
        auto newValues = [&](bool twoOrMore) {
            g.hold = draw();
            // Normally the drift goes on from its previous end point. After two or more cycles in
            // one step that point is out of date, so a new start is drawn.
            g.driftFrom = twoOrMore ? draw() : g.driftTo;
            g.driftTo = draw();
        };

        const bool locked = synced && transport.playing;
        if (locked)
        {
            // While the host plays, the phase comes from the song position, not from accumulated
            // steps. At 4 beats per cycle, beat 9 gives 2.25 cycles and phase 0.25; floor also
            // handles positions before zero, where beat -1 gives 0.75.
            const double beats = transport.ppq + tickOffset * tempo / 60.0 / sampleRate;
            const double cycles = beats / kSyncDivBeats[division];
            const double next = cycles - std::floor(cycles);
            // Only a drop of more than half a cycle counts as a new cycle, such as 0.98 to 0.01; a
            // small step back draws nothing.
            if (next < g.phase - 0.5)
                newValues(false);
            g.phase = next;
        }

        const double d = synced ? (tempo / 60.0) / kSyncDivBeats[division] / sampleRate
                                : (double) std::clamp(pv(base + 1), 0.01f, 40.0f) / sampleRate;
        if (outputs)
        {
            globalLfoOut[k] = dsp::lfoShape(shape, (float) g.phase, g.hold, g.driftFrom, g.driftTo);
            globalLfoJump[k] = 0;
            if (dsp::jumpingShape(shape) && d > 0.0)
            {
                const double at = (shape == 3 && g.phase < 0.5) ? 0.5 : 1.0;
                // Counts the samples to the next jump, kept only if it falls within this 8-sample
                // tick. At phase 0.99 and 0.002 per sample it is 5; the small subtraction stops
                // rounding from making that 6.
                const double h = std::ceil((at - g.phase) / d - 1e-9);
                if (h >= 1.0 && h <= 8.0)
                    globalLfoJump[k] = (int32_t) h;
            }
        }
        if (!locked)
        {
            g.phase += 8.0 * d;
            if (g.phase >= 1.0)
            {
                const bool twoOrMore = g.phase >= 2.0;
                g.phase -= std::floor(g.phase);
                newValues(twoOrMore);
            }
            if (g.phase < 0.0)
                g.phase = 0.0;
        }
    }
}

void Engine::Impl::matrix(const dsp::Voice& v, float* out) const noexcept
{
    // out needs room for 13 floats and is indexed directly by target, so targets must not exceed
    // 12. Entry 0 stays zero, and slots with the same target add up.
    std::fill(out, out + 13, 0.0f);
    if (!anySlot)
        return;
    for (int k = 0; k < 8; ++k)
    {
        const int source = slotSource[k];
        const int target = slotTarget[k];
        if (source < 1 || target < 1)
            continue;
        float value = 0.0f;
        switch (source)
        {
            case 1: value = v.velocityNorm; break;
            case 2: value = (float) (v.note - 60) / 60.0f; break;
            case 3: value = modWheel; break;
            case 4: value = aftertouch; break;
            case 5: value = pitchBendSmoothed; break;
            case 6: value = v.lfoOut[0]; break;
            case 7: value = v.lfoOut[1]; break;
            case 8: value = v.ampEnv.level; break;
            case 9: value = v.filterEnv.level; break;
            case 10: value = v.modEnv.level; break;
            default: value = v.noteRandom; break;
        }
        out[target] += value * smooth[sm::mxAmt1 + k].current;
    }
}
} // namespace mvx
