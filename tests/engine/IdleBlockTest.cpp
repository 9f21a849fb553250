// Blocks with no voice and no event take a short path; whatever follows must sound as if every
// block had run in full: the smoothing, the master gain and the global LFOs' phases and draws.
#include "EngineFixtures.h"
#include <gtest/gtest.h>
#include <cstring>
#include <functional>

using namespace mvx;
using namespace mvx::test;

namespace
{
using Step = std::function<void(EngineRig&, int block, std::vector<MidiEvent>& events)>;

struct Take
{
    std::vector<float> out;
    std::vector<double> state;   // after every block: the global LFOs and the master gain
    int idle = 0;                // blocks that found nothing to play
};

Take play(bool idle, const Step& step, int block, int blocks)
{
    EngineRig rig;
    rig.impl().idleBlocks = idle;
    rig.params[pid::aenvRelease] = 30.0f;
    // both LFOs heard: S&H on the pitch, a synced drift on the cutoff
    rig.params[pid::lfo1Shape] = 4.0f;
    rig.params[pid::lfo1Rate] = 7.0f;
    rig.params[pid::lfo1Retrig] = 0.0f;
    rig.params[pid::lfo2Shape] = 5.0f;
    rig.params[pid::lfo2Sync] = 1.0f;
    rig.params[pid::lfo2Div] = 2.0f;
    rig.params[pid::lfo2Retrig] = 0.0f;
    rig.params[pid::mx1Src] = 6.0f;
    rig.params[pid::mx1Dst] = 1.0f;
    rig.params[pid::mx1Amt] = 0.3f;
    rig.params[pid::mx1Src + 3] = 7.0f;
    rig.params[pid::mx1Dst + 3] = 2.0f;
    rig.params[pid::mx1Amt + 3] = 0.5f;
    rig.params[pid::filtType] = 1.0f;
    rig.transport.playing = true;
    std::vector<float> l(48000);
    for (size_t i = 0; i < l.size(); ++i)
        l[i] = 0.5f * (float) std::sin(0.031 * (double) i);
    rig.publish({ loopedZone(makeBuffer(l), 1, 2000, 46000) });
    Take t;
    for (int b = 0; b < blocks; ++b)
    {
        std::vector<MidiEvent> events;
        step(rig, b, events);
        const bool silent = events.empty() && rig.activeVoices() == 0;
        rig.render(block, events);
        rig.transport.ppq += block * rig.transport.bpm / 60.0 / 48000.0;
        t.idle += silent ? 1 : 0;
        t.out.insert(t.out.end(), rig.left.begin(), rig.left.end());
        t.out.insert(t.out.end(), rig.right.begin(), rig.right.end());
        for (const auto& g : rig.impl().globalLfo)
            t.state.insert(t.state.end(), { g.phase, g.hold, g.driftFrom, g.driftTo });
        t.state.insert(t.state.end(), { rig.impl().masterGain[0], rig.impl().masterGain[1] });
    }
    return t;
}
} // namespace

TEST(IdleBlock, NotesAfterSilenceSoundAsWithFullBlocks)
{
    struct Case
    {
        const char* name;
        int block;
        Step step;
    };
    // a note, its release, silence, then notes again; the silence is long enough for the voices to end
    auto notes = [](int every, int b, std::vector<MidiEvent>& e) {
        if (b % every == 0)
            e.push_back(noteOn(60 + (b / every) % 5, 0.8f, 3));
        if (b % every == 4)
            e.push_back(noteOff(60 + (b / every) % 5, 1));
    };
    const Case cases[] = {
        { "64 frames", 64, [&](EngineRig&, int b, auto& e) { notes(60, b, e); } },
        { "odd blocks, ticks across block ends", 37, [&](EngineRig&, int b, auto& e) { notes(90, b, e); } },
        { "512 frames", 512, [&](EngineRig&, int b, auto& e) { notes(12, b, e); } },
        { "volume, pan and LFO rate move in the silence", 64,
          [&](EngineRig& r, int b, auto& e) {
              notes(60, b, e);
              if (b == 20)
                  r.params[pid::volume] = -20.0f;
              if (b == 30)
                  r.params[pid::pan] = 0.7f;
              if (b == 40)
                  r.params[pid::lfo1Rate] = 13.0f;
          } },
        { "tempo changes and a bend arrives while silent", 64,
          [&](EngineRig& r, int b, auto& e) {
              notes(60, b, e);
              if (b == 25)
                  r.transport.bpm = 97.0;
              if (b == 35)
                  e.push_back({ MidiEvent::pitchBend, 0, 0.6f, 5 });
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Take full = play(false, c.step, c.block, 200), quick = play(true, c.step, c.block, 200);
        EXPECT_GT(quick.idle, 40);   // the silences took the short path
        ASSERT_EQ(full.out.size(), quick.out.size());
        EXPECT_EQ(std::memcmp(full.out.data(), quick.out.data(), full.out.size() * sizeof(float)), 0);
        EXPECT_EQ(full.state, quick.state);
    }
}
