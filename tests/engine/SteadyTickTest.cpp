// Steady voices skip most of their control tick; every render must come out the same as with
// full ticks throughout.
#include "EngineFixtures.h"
#include <gtest/gtest.h>
#include <cstring>
#include <functional>

using namespace mvx;
using namespace mvx::test;

namespace
{
// A held chord over a looped sample, rendered in blocks of `block`; `step` may change the
// parameters or send events before each block. steadyVoices: the most voices steady after a block.
using Step = std::function<void(EngineRig&, int block, std::vector<MidiEvent>& events)>;

// lfoStates, when given, receives after every block each LFO's phase and drawn values (every
// voice's and the global ones): the random draws must fall in the same order either way.
std::vector<float> renderChord(bool steady, const Step& step, int block, int blocks, bool stereo,
                               int* steadyVoices = nullptr, std::vector<double>* lfoStates = nullptr)
{
    // A new rig for each render, so that the two renders of a case share no voices, phases or
    // random state.
    EngineRig rig;
    // The only setting that differs between the two renders of a case; it is set before the first
    // block, so that it holds for the whole render.
    rig.impl().steadyTicks = steady;
    // short filter and modulation decays, so that the voices turn steady early
    rig.params[pid::fenvDecay] = 20.0f;
    rig.params[pid::menvDecay] = 20.0f;
    std::vector<float> l(20000), r(20000);
    // Left and right get different waves, so that swapped or merged channels would show in a
    // stereo render. The second term's frequency rises with i squared, so a voice reading from a
    // slightly wrong position gives other samples.
    for (size_t i = 0; i < l.size(); ++i)
    {
        l[i] = 0.5f * (float) std::sin(0.031 * (double) i) + 0.2f * (float) std::sin(0.0037 * (double) i * i * 1e-3);
        r[i] = 0.4f * (float) std::sin(0.027 * (double) i);
    }
    auto buffer = stereo ? makeBuffer(l, r) : makeBuffer(l);
    Zone z = loopedZone(buffer, 1, 2000, 18000);
    z.loopXfade = 300;
    rig.publish({ z });
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b)
    {
        std::vector<MidiEvent> events;
        // Six keys, 48 to 73 in steps of 5, with velocities 0.4 to 0.9 and offsets of 0, 3, 6, 9,
        // 12 and 15 samples. The voices thus start at different places inside the first block,
        // which must be longer than 15 samples.
        if (b == 0)
            for (int k = 0; k < 6; ++k)
                events.push_back(noteOn(48 + 5 * k, 0.4f + 0.1f * (float) k, 3 * k));
        // The step comes after the chord is queued and before the block is rendered: its parameter
        // changes count for this block, and its events follow the note-ons.
        step(rig, b, events);
        rig.render(block, events);
        // The channels are appended block by block, left and then right, not interleaved. This
        // does for the comparison, since both renders use the same block length.
        out.insert(out.end(), rig.left.begin(), rig.left.end());
        out.insert(out.end(), rig.right.begin(), rig.right.end());
        // Voices that have ended add nothing, so a voice that ends in a different block in one of
        // the renders also shows, as a vector of another length.
        if (lfoStates != nullptr)
        {
            for (const auto& v : rig.impl().voiceSlots)
                for (int k = 0; k < 2 && v.active; ++k)
                    lfoStates->insert(lfoStates->end(), { v.lfoPhase[k], v.lfoHold[k], v.lfoDriftFrom[k], v.lfoDriftTo[k] });
            for (const auto& g : rig.impl().globalLfo)
                lfoStates->insert(lfoStates->end(), { g.phase, g.hold, g.driftFrom, g.driftTo });
        }
        // A voice counts as steady when its steadyGeneration equals the engine's current
        // controlGeneration. The result is the highest count after any block, not the last one, so
        // voices that end or start moving later do not lower it. The caller must start it at 0.
        if (steadyVoices != nullptr)
        {
            int now = 0;
            for (const auto& v : rig.impl().voiceSlots)
                now += v.active && v.steadyGeneration == rig.impl().controlGeneration ? 1 : 0;
            *steadyVoices = std::max(*steadyVoices, now);
        }
    }
    return out;
}
} // namespace

TEST(SteadyTick, RendersAsFullTicksDo)
{
    struct Case
    {
        const char* name;
        int block;
        bool stereo;
        Step step;
    };
    const auto nothing = [](EngineRig&, int, std::vector<MidiEvent>&) {};
    // A step derives its changes from the block number alone and keeps no state, because it is run
    // for two separate renders that must get the same input.
    const Case cases[] = {
        { "held, filter off", 512, false, nothing },
        { "held, LP 24, stereo", 512, true, [](EngineRig& r, int b, auto&) { r.params[pid::filtType] = 2.0f; } },
        { "ladder, odd blocks", 100, false, [](EngineRig& r, int, auto&) { r.params[pid::filtType] = 7.0f; } },
        { "cut-off moved, then still", 256, false,
          [](EngineRig& r, int b, auto&) {
              r.params[pid::filtType] = 1.0f;
              // The ramp meets the final value: 1560 at block 19, then 1600 from block 20 on,
              // which leaves 40 blocks with a still cut-off.
              r.params[pid::filtCutoff] = b < 20 ? 800.0f + 40.0f * (float) b : 1600.0f;
          } },
        { "filter envelope ends in sustain", 512, false,
          [](EngineRig& r, int, auto&) {
              // Both envelopes are heard here, one in the filter and one in the pitch, so both
              // have to be followed until they come to rest.
              r.params[pid::filtType] = 2.0f;
              r.params[pid::filtCutoff] = 1500.0f;
              r.params[pid::filtEnvAmt] = 0.7f;
              r.params[pid::fenvDecay] = 30.0f;
              r.params[pid::menvPitch] = 1.5f;
              r.params[pid::menvDecay] = 40.0f;
          } },
        { "amplitude held, then decaying to a sustain above zero", 512, false,
          [](EngineRig& r, int, auto&) {
              r.params[pid::filtType] = 2.0f;
              r.params[pid::aenvHold] = 7.1f;   // ends inside a tick
              r.params[pid::aenvDecay] = 150.0f;
              r.params[pid::aenvSustain] = 0.3f;
          } },
        { "amplitude decaying to silence, voices ending", 512, true,
          [](EngineRig& r, int, auto&) {
              r.params[pid::filtType] = 2.0f;
              r.params[pid::aenvDecay] = 60.0f;
              r.params[pid::aenvSustain] = 0.0f;
          } },
        { "notes released", 512, false,
          [](EngineRig& r, int b, std::vector<MidiEvent>& e) {
              // Only key 53 of the six is released, at sample 77 of block 30; 77 is not a multiple
              // of 8, so the release begins inside a tick while the other notes are still held.
              r.params[pid::aenvRelease] = 300.0f;
              if (b == 30)
                  e.push_back(noteOff(53, 77));
          } },
        { "pitch bend and volume moves", 512, true,
          [](EngineRig& r, int b, std::vector<MidiEvent>& e) {
              // The volume moves in every block, yet the case must still reach steady voices. The
              // bend comes at sample 100 of block 25, after the voices have had time to settle.
              if (b == 25)
                  e.push_back(controlEvent(MidiEvent::pitchBend, 0.3f, 100));
              r.params[pid::volume] = -0.1f * (float) b;
          } },
        { "an LFO routed later, mid-cycle", 100, false,
          [](EngineRig& r, int b, auto&) {
              // the slot's amount is smoothed in already when its source comes on
              r.params[pid::lfo1Fade] = 200.0f;
              r.params[pid::mx1Dst] = 1.0f;
              r.params[pid::mx1Amt] = 0.2f;
              // The source comes on at block 45, 4500 samples into the render, and the shape
              // changes at block 50. The LFO's phase must have advanced through the skipped ticks
              // just as it does through full ones, or the sound would differ from here on.
              r.params[pid::mx1Src] = b < 45 ? 0.0f : 6.0f;
              r.params[pid::lfo1Shape] = b < 50 ? 0.0f : 3.0f;
          } },
        { "glide to a new key", 512, false,
          [](EngineRig& r, int b, std::vector<MidiEvent>& e) {
              r.params[pid::voiceMode] = 1.0f;
              r.params[pid::glide] = 50.0f;
              // Key 70 is not in the chord, so the pitch has to travel; the voice must leave the
              // steady path for the glide.
              if (b == 30)
                  e.push_back(noteOn(70, 0.8f, 200));
          } },
        { "vintage and drive", 512, true,
          [](EngineRig& r, int b, auto&) {
              r.params[pid::vintOn] = 1.0f;
              r.params[pid::filtType] = 2.0f;
              // The drive goes from 0 to 6 at block 30, when the voices have long been held, so a
              // steady voice must notice the change.
              r.params[pid::filtDrive] = b < 30 ? 0.0f : 6.0f;
          } },
        { "grain stretch, speed and grain moved, then still", 512, true,
          [](EngineRig& r, int b, auto&) {
              r.params[pid::warpMode] = 1.0f;
              // Two separate moves, the speed at block 20 and the grain at block 35, with still
              // blocks between them and 25 after the last.
              r.params[pid::warpSpeed] = b < 20 ? 75.0f : 130.0f;
              r.params[pid::warpGrain] = b < 35 ? 60.0f : 90.0f;
              r.params[pid::filtType] = 2.0f;
          } },
        { "filter envelope unheard while it decays", 512, true,
          [](EngineRig& r, int, auto&) { r.params[pid::fenvDecay] = 5000.0f; } },
        { "grain stretch, modulation envelope unheard, then heard", 512, false,
          [](EngineRig& r, int b, auto&) {
              r.params[pid::warpMode] = 1.0f;
              r.params[pid::warpSpeed] = 75.0f;
              r.params[pid::filtType] = 2.0f;
              r.params[pid::menvDecay] = 5000.0f;
              // The envelope is still decaying when its pitch amount comes on at block 30. Ticks
              // that left it out while it was unheard must have it at the same value as full
              // ticks, or the pitch would start from another place.
              r.params[pid::menvPitch] = b < 30 ? 0.0f : 1.5f;
          } },
        { "sample-and-hold LFOs drawing while unrouted, then routed", 512, false,
          [](EngineRig& r, int b, auto&) {
              // both draw at their wraps (one per voice, one global) while the voices are steady,
              // the voices' a little faster, so that their wraps pass the global one's inside a
              // cycle; the values drawn then reach the sound
              r.params[pid::lfo1Shape] = 4.0f;
              r.params[pid::lfo1Rate] = 40.0f;
              r.params[pid::lfo2Shape] = 4.0f;
              r.params[pid::lfo2Rate] = 39.9f;
              r.params[pid::lfo2Retrig] = 0.0f;
              r.params[pid::filtType] = 1.0f;
              // Adding 3 reaches the same parameter of the next matrix slot. Source 6 is the first
              // LFO and source 7 the second; both come on at block 40.
              r.params[pid::mx1Src] = b < 40 ? 0.0f : 6.0f;
              r.params[pid::mx1Dst] = 1.0f;
              r.params[pid::mx1Amt] = 0.1f;
              r.params[pid::mx1Src + 3] = b < 40 ? 0.0f : 7.0f;
              r.params[pid::mx1Dst + 3] = 2.0f;
              r.params[pid::mx1Amt + 3] = 0.3f;
          } },
        { "grain stretch an octave down, sinc", 256, false,
          [](EngineRig& r, int b, auto&) {
              r.params[pid::warpMode] = 1.0f;
              r.params[pid::warpSpeed] = 60.0f;
              r.params[pid::quality] = 2.0f;
              // The tuning changes once, at block 25, and then stays for 35 blocks.
              r.params[pid::fine] = b < 25 ? -50.0f : 0.0f;
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<double> fullLfos, steadyLfos;
        // Full ticks are the reference; no steady count is asked for here.
        const auto full = renderChord(false, c.step, c.block, 60, c.stereo, nullptr, &fullLfos);
        int steadyVoices = 0;
        const auto steady = renderChord(true, c.step, c.block, 60, c.stereo, &steadyVoices, &steadyLfos);
        // Without this check a case could pass with both renders going through full ticks, and
        // would prove nothing.
        EXPECT_GT(steadyVoices, 0) << "the case never reaches the steady path";
        // Exact equality: one draw too many, or two draws swapped, gives other held values even
        // where the LFOs are not heard.
        EXPECT_EQ(fullLfos, steadyLfos);
        // Must stop the test on a mismatch, since memcmp below reads the full length from both
        // buffers.
        ASSERT_EQ(full.size(), steady.size());
        // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as different.
        EXPECT_EQ(0, std::memcmp(full.data(), steady.data(), sizeof(float) * full.size()));
        // Two silent renders would be equal as well, so the reference must hold real sound; a NaN
        // in it fails this check too.
        double energy = 0.0;
        for (float x : full)
            energy += (double) x * x;
        EXPECT_GT(energy, 1.0);
    }
}
