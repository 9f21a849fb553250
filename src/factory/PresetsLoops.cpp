// Loops: two sliced grooves and two whole loops; the warp presets follow the host tempo.
#include "factory/PresetFunctions.h"

namespace mvx::factory
{
PresetData boomBap()
{
    Builder b("Boom Bap Slices", "Loop",
              "Swung two-bar 90 BPM groove sliced at every hit from C1; the wheel darkens, pressure saturates.",
              "Slice mode, slices at the hits");
    // Slice mode spreads the loop's hits over the keys from sliceBaseKey upwards, so key 36 plays
    // the first one. No warp is set: slices keep their recorded speed, and the tempo depends on
    // when the notes arrive.
    b.data.model.mode = (int32_t) PlayMode::slice;
    b.data.model.sliceBaseKey = 36;
    // The zone spans the whole keyboard so that it does not limit which keys can reach a slice.
    Zone& z = b.zone("loop2-90", 0, 127, 60);
    // One-shot without looping plays a slice once and independently of key length, so short
    // sequencer notes do not cut the hits.
    z.trigger = (int32_t) TriggerMode::oneShot;
    z.loopMode = (int32_t) LoopMode::off;
    b.set("volume", -8.0f)
        .set("velAmp", 0.8f)
        .set("aenvRelease", 30.0f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 20000.0f);
    b.mod(Src::modWheel, Dst::cutoff, -0.4f).mod(Src::aftertouch, Dst::filterDrive, 0.5f);
    // Ignoring any knee, a hit at -3 dB is 9 dB over the threshold, leaves the 3:1 ratio 3 dB over
    // at -9 dB, and ends at -7 dB after makeup.
    b.set("cmpOn", 1.0f).set("cmpThresh", -12.0f).set("cmpRatio", 3.0f).set("cmpMakeup", 2.0f);
    return b.take();
}

PresetData houseStretch()
{
    Builder b("House Stretch", "Loop",
              "Two-bar 120 BPM house loop on one key, grain-warped to the host tempo; keys transpose without changing the tempo, the wheel darkens and grows the grains, pressure saturates.",
              "Whole loop, Warp Grain, tempo sync");
    // Grain warping separates pitch from time, so key 72, an octave above root 60, raises the
    // pitch while the loop stays in tempo.
    Zone& z = b.zone("loop2-120", 48, 72, 60);
    // The loop must repeat for as long as the key is held, hence forward looping and no one-shot
    // trigger, unlike the sliced presets.
    z.loopMode = (int32_t) LoopMode::forward;
    b.set("volume", -8.0f)
        .set("velAmp", 0.8f)
        .set("aenvAttack", 2.0f)
        .set("aenvRelease", 40.0f)
        .set("warpMode", 1.0f)
        .set("warpSync", 1.0f)
        .set("warpGrain", 40.0f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 20000.0f);
    // The wheel drives two routes at once: as the filter closes, the grains grow, so the sound
    // turns darker and more smeared together.
    b.mod(Src::modWheel, Dst::cutoff, -0.45f)
        .mod(Src::modWheel, Dst::grainSize, 0.5f)
        .mod(Src::aftertouch, Dst::filterDrive, 0.5f);
    b.set("eqOn", 1.0f).set("eqLowGain", 1.5f).set("eqLowFreq", 60.0f);
    return b.take();
}

PresetData breakChopper()
{
    Builder b("Break Chopper", "Loop",
              "Broken 140 BPM beat with ride and crash, sliced from C1 and grain-warped so every slice follows the host tempo; the wheel darkens, pressure saturates.",
              "Slice mode + Warp Grain, tempo sync");
    // Slices are laid out as in boomBap, from key 36 upwards. Here warpSync also fits each slice's
    // length to the host tempo, so gaps or overlaps do not appear when the host leaves 140 BPM.
    b.data.model.mode = (int32_t) PlayMode::slice;
    b.data.model.sliceBaseKey = 36;
    Zone& z = b.zone("loop2-140", 0, 127, 60);
    z.trigger = (int32_t) TriggerMode::oneShot;
    z.loopMode = (int32_t) LoopMode::off;
    b.set("volume", -8.0f)
        .set("velAmp", 0.8f)
        .set("aenvRelease", 30.0f)
        .set("warpMode", 1.0f)
        .set("warpSync", 1.0f)
        .set("warpGrain", 30.0f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 20000.0f);
    b.mod(Src::modWheel, Dst::cutoff, -0.4f).mod(Src::aftertouch, Dst::filterDrive, 0.5f);
    // With cmpMix at 0.6 some dry signal remains, so the 4:1 compression adds density without
    // flattening the drum attacks entirely.
    b.set("cmpOn", 1.0f)
        .set("cmpThresh", -15.5f)
        .set("cmpRatio", 4.0f)
        .set("cmpMix", 0.6f)
        .set("cmpMakeup", 3.0f);
    return b.take();
}

PresetData liquidRoller()
{
    Builder b("Liquid Roller", "Loop",
              "Fast 174 BPM two-step loop through the spectral warp in host tempo, with a half-note filter sweep; the wheel adds resonance, pressure drives.",
              "Whole loop, Warp Spectral, tempo sync");
    Zone& z = b.zone("loop2-174", 48, 72, 60);
    z.loopMode = (int32_t) LoopMode::forward;
    // Spectral warping is warpMode 2, so the warpGrain setting of the grain presets is absent. The
    // filter sweep is tempo-synced and restarts with the note, which keeps it aligned with the
    // start of the loop.
    b.set("volume", -8.0f)
        .set("velAmp", 0.8f)
        .set("aenvAttack", 2.0f)
        .set("aenvRelease", 60.0f)
        .set("warpMode", 2.0f)
        .set("warpSync", 1.0f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 9000.0f)
        .set("filtReso", 0.15f)
        .set("lfo1Shape", 0.0f)
        .set("lfo1Sync", 1.0f)
        .set("lfo1Div", 11.0f)
        .set("lfo1Retrig", 1.0f);
    // Sweep and wheel act on different filter settings, so raising the resonance makes the
    // existing sweep more audible without moving its range.
    b.mod(Src::lfo1, Dst::cutoff, 0.15f).mod(Src::modWheel, Dst::resonance, 0.3f).mod(Src::aftertouch, Dst::filterDrive, 0.5f);
    b.set("revOn", 1.0f).set("revSize", 0.3f).set("revDecay", 0.9f).set("revMix", 0.08f);
    return b.take();
}
} // namespace mvx::factory
