// Pads: string and choir ensembles, and two treatments of the glass bells.
#include "factory/PresetFunctions.h"

namespace mvx::factory
{
// The second string handed to Builder tells the player what the wheel and pressure do, and the mod
// routes below carry it out, so a change to one must be followed in the other. Here the wheel
// raises cutoff and pressure raises amp.
PresetData glassStrings()
{
    Builder b("Glass Strings", "Pad",
              "Stereo string ensemble with seamless loops, slow bow and a large hall; the wheel brightens, pressure swells.",
              "Multisample 19 roots stereo, seamless loops");
    // strings2 has no velocity layers in families(), hence the empty list. Its roots run from 24
    // to 96 in steps of 4, which gives the 19 roots the preset text quotes.
    b.multi("strings2", {}, 24, 96, 0.0f, 0.0f, false, true);
    b.set("volume", -8.0f)
        .set("velAmp", 0.55f)
        .set("aenvAttack", 600.0f)
        .set("aenvRelease", 1800.0f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 9000.0f)
        .set("filtKeyTrack", 0.3f)
        .set("filtVelAmt", 0.3f)
        .set("lfo2Shape", 5.0f)
        .set("lfo2Rate", 0.3f)
        .set("lfo2Retrig", 0.0f);
    // The lfo2 amount of 0.06 is a faint drift beside the wheel's 0.35 on the same cutoff; a much
    // larger one would blur what the wheel does.
    b.mod(Src::lfo2, Dst::cutoff, 0.06f).mod(Src::modWheel, Dst::cutoff, 0.35f).mod(Src::aftertouch, Dst::amp, 0.25f);
    b.set("eqOn", 1.0f)
        .set("eqLowGain", -2.0f)
        .set("eqLowFreq", 200.0f)
        .set("mfxOn", 1.0f)
        .set("mfxType", 0.0f)
        .set("mfxRate", 0.3f)
        .set("mfxDepth", 0.35f)
        .set("mfxMix", 0.2f)
        .set("revOn", 1.0f)
        .set("revSize", 0.8f)
        .set("revDecay", 4.5f)
        .set("revPreDelay", 30.0f)
        .set("revDamp", 0.45f)
        .set("revLowCut", 300.0f)
        .set("revMix", 0.3f);
    return b.take();
}

PresetData vapourChoir()
{
    Builder b("Vapour Choir", "Pad",
              "Breathy vowel ensemble with delayed vibrato and a long space; the wheel quickens the vibrato and opens the vowel, pressure swells.",
              "Multisample 21 roots stereo, seamless loops");
    // choir2 steps by 3 where strings2 steps by 4, so 36 to 96 gives 21 roots, the number in the
    // preset text.
    b.multi("choir2", {}, 36, 96, 0.0f, 0.0f, false, true);
    // The vibrato comes in late because lfo1Fade brings it up gradually. lfo1Retrig restarts the
    // LFO with the note, which that delayed entry depends on.
    b.set("volume", -8.0f)
        .set("velAmp", 0.55f)
        .set("aenvAttack", 900.0f)
        .set("aenvRelease", 2500.0f)
        .set("filtType", 1.0f)
        .set("filtCutoff", 7000.0f)
        .set("filtKeyTrack", 0.2f)
        .set("filtVelAmt", 0.3f)
        .set("lfo1Shape", 0.0f)
        .set("lfo1Rate", 5.0f)
        .set("lfo1Fade", 900.0f)
        .set("lfo1Retrig", 1.0f);
    // One wheel movement drives two targets, vibrato speed and cutoff. The vibrato depth stays at
    // 0.003, since the wheel has no route to pitch.
    b.mod(Src::lfo1, Dst::pitch, 0.003f)
        .mod(Src::modWheel, Dst::lfo1Rate, 0.3f)
        .mod(Src::modWheel, Dst::cutoff, 0.25f)
        .mod(Src::aftertouch, Dst::amp, 0.3f);
    b.set("dlyOn", 1.0f)
        .set("dlySync", 1.0f)
        .set("dlyDiv", 8.0f)
        .set("dlyFeedback", 0.35f)
        .set("dlyMix", 0.14f)
        .set("revOn", 1.0f)
        .set("revSize", 0.9f)
        .set("revDecay", 6.0f)
        .set("revPreDelay", 40.0f)
        .set("revLowCut", 250.0f)
        .set("revMix", 0.35f)
        .set("width", 1.0f);
    return b.take();
}

PresetData frozenSpectrum()
{
    Builder b("Frozen Spectrum", "Pad",
              "Glass bells stretched to a quarter speed by the spectral warp, pitch kept; the wheel lets time run faster, pressure opens the filter.",
              "Multisample bells, Warp Spectral 25 %");
    // Unlike strings2 and choir2, bell2 gets no loop from sampleInfo(). The length comes from the
    // slow warp instead: bell2() asks for 5 seconds of sound, which a quarter speed spreads over
    // 20.
    b.multi("bell2", { "soft", "hard" }, 36, 108, 0.0f, 0.0f, false, true);
    b.set("volume", -8.0f)
        .set("velAmp", 0.55f)
        .set("aenvAttack", 350.0f)
        .set("aenvRelease", 2500.0f)
        .set("filtVelAmt", 0.3f)
        .set("warpMode", 2.0f)
        .set("warpSpeed", 25.0f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 5000.0f)
        .set("lfo2Shape", 5.0f)
        .set("lfo2Rate", 0.25f)
        .set("lfo2Retrig", 0.0f);
    b.mod(Src::lfo2, Dst::pan, 0.2f).mod(Src::modWheel, Dst::warpSpeed, 0.6f).mod(Src::aftertouch, Dst::cutoff, 0.5f);
    b.set("mfxOn", 1.0f)
        .set("mfxType", 0.0f)
        .set("mfxRate", 0.2f)
        .set("mfxDepth", 0.5f)
        .set("mfxMix", 0.2f)
        .set("revOn", 1.0f)
        .set("revSize", 0.85f)
        .set("revDecay", 7.0f)
        .set("revLowCut", 300.0f)
        .set("revMix", 0.4f);
    return b.take();
}

PresetData backwardsBloom()
{
    Builder b("Backwards Bloom", "Pad",
              "Reversed glass bells that swell into their strike, with ping-pong echoes; the wheel brightens, pressure saturates the filter.",
              "Multisample bells, reverse");
    // The seventh argument is true here and in no other multi call of the pad and pluck presets.
    // It reverses the bells, so their decay becomes the rise and the strike comes last.
    b.multi("bell2", { "soft", "hard" }, 36, 108, 0.0f, 0.0f, true, true);
    // The swell is already in the reversed sample, so aenvAttack needs just 30, against 350 to 900
    // in the other pads; a long attack would fade the same rise twice.
    b.set("volume", -8.0f)
        .set("velAmp", 0.55f)
        .set("aenvAttack", 30.0f)
        .set("aenvRelease", 1500.0f)
        .set("filtType", 1.0f)
        .set("filtCutoff", 4000.0f)
        .set("filtKeyTrack", 0.3f)
        .set("filtVelAmt", 0.3f);
    b.mod(Src::modWheel, Dst::cutoff, 0.45f).mod(Src::aftertouch, Dst::filterDrive, 0.5f);
    b.set("dlyOn", 1.0f)
        .set("dlySync", 1.0f)
        .set("dlyDiv", 10.0f)
        .set("dlyPingPong", 1.0f)
        .set("dlyFeedback", 0.45f)
        .set("dlyMix", 0.22f)
        .set("revOn", 1.0f)
        .set("revSize", 0.9f)
        .set("revDecay", 6.5f)
        .set("revLowCut", 250.0f)
        .set("revMix", 0.4f);
    return b.take();
}
} // namespace mvx::factory
