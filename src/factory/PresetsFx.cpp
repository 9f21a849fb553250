// FX: a riser, a two-zone impact map, a breath texture and frozen metal grains.
#include "factory/PresetFunctions.h"

namespace mvx::factory
{
// The riser is a single zone and its build-up lies in the sample itself; no envelope or LFO is set
// up to create the rise.
PresetData risingTide()
{
    Builder b("Rising Tide", "FX",
              "Four-second filtered noise riser with a rising tone, wide echoes and hall; the wheel darkens it, pressure sharpens the resonance.",
              "One-shot riser, keys transpose");
    // Keys 48 to 72 reach an octave either side of root 60. One-shot triggering lets the riser
    // finish although the key has been released.
    b.zone("riser", 48, 72, 60).trigger = (int32_t) TriggerMode::oneShot;
    b.set("volume", -8.0f)
        .set("velAmp", 0.45f)
        .set("aenvRelease", 300.0f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 12000.0f)
        .set("filtReso", 0.2f);
    // Pressure has plenty of room because resonance starts at only 0.2, while the wheel works
    // downwards from a bright cutoff of 12000.
    b.mod(Src::modWheel, Dst::cutoff, -0.4f).mod(Src::aftertouch, Dst::resonance, 0.4f);
    // Echo and hall are both mixed well below half, so the dry riser still leads; revLowCut keeps
    // low build-up out of the five-second tail.
    b.set("dlyOn", 1.0f)
        .set("dlySync", 1.0f)
        .set("dlyDiv", 10.0f)
        .set("dlyPingPong", 1.0f)
        .set("dlyFeedback", 0.4f)
        .set("dlyMix", 0.2f)
        .set("revOn", 1.0f)
        .set("revSize", 0.8f)
        .set("revDecay", 5.0f)
        .set("revLowCut", 250.0f)
        .set("revMix", 0.35f)
        .set("width", 1.15f);
    return b.take();
}

PresetData lowImpact()
{
    Builder b("Low Impact", "FX",
              "Cinematic boom with metal debris below C4 and a falling sweep above; the wheel pitches everything down, pressure adds drive.",
              "Two-zone FX map, pitch envelope");
    // The two zones do not meet: the boom answers keys 36 to 60 and the sweep 72 to 96, so keys 61
    // to 71 play nothing. Each root sits mid-range, allowing an octave of transposition both ways.
    b.zone("impact2", 36, 60, 48).trigger = (int32_t) TriggerMode::oneShot;
    b.zone("downer", 72, 96, 84).trigger = (int32_t) TriggerMode::oneShot;
    // Each hit starts above its played pitch by menvPitch and drops back as the envelope decays.
    // The zero sustain matters: any other value would leave a held sound permanently sharp. The
    // envelope applies to both zones.
    b.set("volume", -8.0f)
        .set("velAmp", 0.4f)
        .set("aenvRelease", 400.0f)
        .set("menvDecay", 300.0f)
        .set("menvSustain", 0.0f)
        .set("menvPitch", 7.0f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 9000.0f)
        .set("filtVelAmt", 0.3f);
    // A quarter of the 24-semitone pitch span makes a full wheel lower everything by 6 semitones.
    b.mod(Src::modWheel, Dst::pitch, -0.25f).mod(Src::aftertouch, Dst::filterDrive, 0.6f);
    b.set("drvOn", 1.0f)
        .set("drvType", 1.0f)
        .set("drvAmount", 8.0f)
        .set("drvMix", 0.5f)
        .set("cmpOn", 1.0f)
        .set("cmpThresh", -14.0f)
        .set("cmpRatio", 3.0f)
        .set("revOn", 1.0f)
        .set("revSize", 0.7f)
        .set("revDecay", 3.5f)
        .set("revLowCut", 200.0f)
        .set("revMix", 0.25f);
    return b.take();
}

PresetData airLoom()
{
    Builder b("Air Loom", "FX",
              "Seamlessly looped breath of air through a slowly swept band-pass, drifting in space; the wheel speeds the sweep, pressure sharpens it.",
              "Looped texture, band-pass LFO sweep");
    // Without key tracking the air sounds at the same pitch on keys 24 to 96. The played key still
    // matters, since filtKeyTrack at 0.8 moves the band-pass with it.
    b.zone("air2", 24, 96, 60).keyTrack = false;
    // The two LFOs start differently: lfo1 restarts with the note, so the sweep begins at the same
    // point each time, while lfo2 runs freely and the pan position at note start varies.
    b.set("volume", -8.0f)
        .set("velAmp", 0.4f)
        .set("aenvAttack", 1200.0f)
        .set("aenvRelease", 3000.0f)
        .set("filtType", 5.0f)
        .set("filtCutoff", 1500.0f)
        .set("filtReso", 0.5f)
        .set("filtKeyTrack", 0.8f)
        .set("lfo1Shape", 0.0f)
        .set("lfo1Rate", 0.2f)
        .set("lfo1Retrig", 1.0f)
        .set("lfo2Shape", 5.0f)
        .set("lfo2Rate", 0.4f)
        .set("lfo2Retrig", 0.0f);
    // The wheel changes the speed of lfo1 and not its depth, so the sweep covers the same cutoff
    // range at any wheel position.
    b.mod(Src::lfo1, Dst::cutoff, 0.35f)
        .mod(Src::lfo2, Dst::pan, 0.4f)
        .mod(Src::modWheel, Dst::lfo1Rate, 0.6f)
        .mod(Src::aftertouch, Dst::resonance, 0.35f);
    b.set("revOn", 1.0f)
        .set("revSize", 0.9f)
        .set("revDecay", 8.0f)
        .set("revLowCut", 400.0f)
        .set("revMix", 0.4f)
        .set("width", 1.0f);
    return b.take();
}

PresetData metalGrains()
{
    Builder b("Metal Grains", "FX",
              "Struck sheet metal frozen into drifting grains at a third of the speed; the wheel lets it run faster, pressure shrinks the grains.",
              "Warp Grain 30 %, random grain size");
    b.multi("metal2", {}, 36, 96, 0.0f, 0.0f, false, false);
    // no tempo sync: the grains move through the sample at a fixed 30 %
    b.set("volume", -8.0f)
        .set("velAmp", 0.5f)
        .set("aenvAttack", 200.0f)
        .set("aenvRelease", 2500.0f)
        .set("warpMode", 1.0f)
        .set("warpSpeed", 30.0f)
        .set("warpGrain", 120.0f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 8000.0f)
        .set("lfo2Shape", 4.0f)
        .set("lfo2Rate", 3.0f)
        .set("lfo2Retrig", 0.0f);
    // Grain size has two sources: lfo2 keeps varying it while pressure pulls it down, so the
    // variation continues around a smaller size. The wheel acts on warpSpeed only.
    b.mod(Src::lfo2, Dst::grainSize, 0.4f).mod(Src::modWheel, Dst::warpSpeed, 0.7f).mod(Src::aftertouch, Dst::grainSize, -0.5f);
    // The long echo and reverb tails both have a low cut, which stops the overlapping grains from
    // piling up in the bass.
    b.set("mfxOn", 1.0f)
        .set("mfxType", 1.0f)
        .set("mfxRate", 0.1f)
        .set("mfxDepth", 0.6f)
        .set("mfxFeedback", 0.5f)
        .set("mfxMix", 0.3f)
        .set("dlyOn", 1.0f)
        .set("dlySync", 1.0f)
        .set("dlyDiv", 8.0f)
        .set("dlyPingPong", 1.0f)
        .set("dlyFeedback", 0.4f)
        .set("dlyLowCut", 250.0f)
        .set("dlyMix", 0.18f)
        .set("revOn", 1.0f)
        .set("revSize", 0.85f)
        .set("revDecay", 6.0f)
        .set("revLowCut", 300.0f)
        .set("revMix", 0.35f);
    return b.take();
}
} // namespace mvx::factory
