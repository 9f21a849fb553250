// Keys: two tine pianos, a drawbar organ and wooden mallets.
#include "factory/PresetFunctions.h"

namespace mvx::factory
{
// Velocity works in three ways here: it picks the sample layer, scales the level through velAmp
// and opens the filter through filtVelAmt. Changing one shifts the balance of the other two.
PresetData velvetTines()
{
    Builder b("Velvet Tines", "Keys",
              "Warm tine piano in three velocity layers; the wheel speeds up the stereo tremolo, pressure opens the tone.",
              "Multisample 14 roots x 3 velocity layers");
    // Layer names are listed from softest to hardest and cover keys 21 to 108, the range of an
    // 88-key piano.
    b.multi("epiano2", { "p", "mf", "f" }, 21, 108, 0.0f, 0.0f, false, true);
    b.set("volume", -8.0f)
        .set("velAmp", 0.72f)
        .set("aenvRelease", 420.0f)
        .set("filtType", 1.0f)
        .set("filtCutoff", 4000.0f)
        .set("filtReso", 0.08f)
        .set("filtKeyTrack", 0.4f)
        .set("filtVelAmt", 0.4f)
        .set("lfo1Shape", 0.0f)
        .set("lfo1Rate", 3.2f)
        .set("lfo1Retrig", 1.0f);
    // The tremolo is a pan movement of fixed depth 0.35, so it is present with the wheel down; the
    // wheel only raises its rate from the resting 3.2.
    b.mod(Src::lfo1, Dst::pan, 0.35f).mod(Src::modWheel, Dst::lfo1Rate, 0.45f).mod(Src::aftertouch, Dst::cutoff, 0.5f);
    // Compression is mild: at a ratio of 1.8, a peak 3.6 dB over the threshold still comes out 2
    // dB over, and makeup then adds 1 dB.
    b.set("cmpOn", 1.0f)
        .set("cmpThresh", -8.5f)
        .set("cmpRatio", 1.8f)
        .set("cmpAttack", 15.0f)
        .set("cmpMakeup", 1.0f)
        .set("eqOn", 1.0f)
        .set("eqLowGain", 1.5f)
        .set("eqLowFreq", 120.0f)
        .set("eqHighGain", 1.0f)
        .set("eqHighFreq", 6000.0f)
        .set("mfxOn", 1.0f)
        .set("mfxType", 2.0f)
        .set("mfxRate", 0.35f)
        .set("mfxDepth", 0.5f)
        .set("mfxFeedback", 0.2f)
        .set("mfxMix", 0.18f)
        .set("revOn", 1.0f)
        .set("revSize", 0.35f)
        .set("revDecay", 1.6f)
        .set("revPreDelay", 12.0f)
        .set("revDamp", 0.55f)
        .set("revLowCut", 250.0f)
        .set("revMix", 0.16f);
    return b.take();
}

// Uses the same sample set and key range as velvetTines, so a change to those samples affects both
// presets. The worn character comes from the vintage stage, the filter drive, the pitch drift and
// the effects.
PresetData dustyTines()
{
    Builder b("Dusty Tines", "Keys",
              "The tine piano through a 12-bit sampler and worn tape; the wheel lowers the sample rate, pressure drives the filter.",
              "Multisample x 3 layers, Vintage 12 bit");
    b.multi("epiano2", { "p", "mf", "f" }, 21, 108, 0.0f, 0.0f, false, true);
    // Half of the 22000 sample rate is 11000, well above the 4200 cutoff, so at rest the filter
    // sets the brightness. The wheel's negative route lowers the rate until its artefacts take
    // over.
    b.set("volume", -8.0f)
        .set("velAmp", 0.7f)
        .set("aenvRelease", 380.0f)
        .set("vintOn", 1.0f)
        .set("vintRate", 22000.0f)
        .set("vintBits", 12.0f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 4200.0f)
        .set("filtReso", 0.15f)
        .set("filtKeyTrack", 0.3f)
        .set("filtVelAmt", 0.4f)
        .set("filtDrive", 3.0f)
        .set("lfo2Shape", 5.0f)
        .set("lfo2Rate", 0.7f)
        .set("lfo2Retrig", 0.0f);
    // At full swing the drift is 0.006 x 24 = 0.144 semitones, about 14 cents. As lfo2 does not
    // retrigger, it wanders on across notes, like uneven tape speed, and does not restart with the
    // key.
    b.mod(Src::lfo2, Dst::pitch, 0.006f)
        .mod(Src::modWheel, Dst::vintageRate, -0.5f)
        .mod(Src::aftertouch, Dst::filterDrive, 0.4f);
    // The 0.7 drive mix keeps some clean tine attack. In the echo, dlyHighCut darkens the repeats
    // and dlyMod makes them waver.
    b.set("drvOn", 1.0f)
        .set("drvType", 0.0f)
        .set("drvAmount", 8.0f)
        .set("drvTone", -0.3f)
        .set("drvMix", 0.7f)
        .set("mfxOn", 1.0f)
        .set("mfxType", 0.0f)
        .set("mfxRate", 0.5f)
        .set("mfxDepth", 0.4f)
        .set("mfxMix", 0.3f)
        .set("dlyOn", 1.0f)
        .set("dlySync", 1.0f)
        .set("dlyDiv", 7.0f)
        .set("dlyFeedback", 0.3f)
        .set("dlyHighCut", 3500.0f)
        .set("dlyMod", 0.3f)
        .set("dlyMix", 0.14f)
        .set("revOn", 1.0f)
        .set("revSize", 0.5f)
        .set("revDecay", 2.0f)
        .set("revMix", 0.15f);
    return b.take();
}

PresetData drawbarHaze()
{
    Builder b("Drawbar Haze", "Keys",
              "Nine-register tonewheel-style organ with a slow rotating speaker; the wheel switches the rotor to fast, pressure adds growl.",
              "Multisample 22 roots, seamless loops");
    b.multi("organ", {}, 24, 108, 0.0f, 0.0f, false, true);
    // The short attack and release give the on-off feel of an organ key, and the low filtVelAmt
    // keeps the tone nearly even across velocities.
    b.set("volume", -8.0f)
        .set("velAmp", 0.62f)
        .set("aenvAttack", 4.0f)
        .set("aenvRelease", 70.0f)
        .set("filtType", 1.0f)
        .set("filtCutoff", 9500.0f)
        .set("filtDrive", 2.0f)
        .set("filtVelAmt", 0.2f)
        .set("lfo1Shape", 0.0f)
        .set("lfo1Rate", 0.9f)
        .set("lfo1Retrig", 1.0f);
    // One LFO moves pan, level and cutoff together, which is what makes it sound like a single
    // rotor. The negative level depth makes the sound dip on one side of the swing and recover on
    // the other. Speeding up lfo1 with the wheel keeps all three in step, which separate LFOs
    // would not.
    b.mod(Src::lfo1, Dst::pan, 0.35f)
        .mod(Src::lfo1, Dst::amp, -0.12f)
        .mod(Src::lfo1, Dst::cutoff, 0.05f)
        .mod(Src::modWheel, Dst::lfo1Rate, 0.75f)
        .mod(Src::aftertouch, Dst::filterDrive, 0.5f);
    // The drive runs at half mix, so the clean organ stays audible beside the growl that pressure
    // adds in the filter.
    b.set("drvOn", 1.0f)
        .set("drvType", 1.0f)
        .set("drvAmount", 10.0f)
        .set("drvTone", -0.2f)
        .set("drvMix", 0.5f)
        .set("eqOn", 1.0f)
        .set("eqLowGain", 2.0f)
        .set("eqLowFreq", 100.0f)
        .set("eqMidGain", -2.0f)
        .set("eqMidFreq", 800.0f)
        .set("revOn", 1.0f)
        .set("revSize", 0.3f)
        .set("revDecay", 1.2f)
        .set("revMix", 0.12f)
        .set("width", 1.2f);
    return b.take();
}

PresetData malletGarden()
{
    Builder b("Mallet Garden", "Keys",
              "Wooden bars in two velocity layers with a vibraphone-like tremolo; the wheel speeds it up, pressure brightens.",
              "Multisample 13 roots x 2 velocity layers");
    // Two layers, soft then hard, cover keys 36 to 108.
    b.multi("mallet2", { "soft", "hard" }, 36, 108, 0.0f, 0.0f, false, true);
    b.set("volume", -8.0f)
        .set("velAmp", 0.6f)
        .set("aenvRelease", 600.0f)
        .set("filtType", 1.0f)
        .set("filtCutoff", 3500.0f)
        .set("filtKeyTrack", 0.4f)
        .set("filtVelAmt", 0.4f)
        .set("lfo1Shape", 0.0f)
        .set("lfo1Rate", 5.2f)
        .set("lfo1Retrig", 1.0f);
    // This tremolo changes level, unlike the pan movement of velvetTines. Its depth of 0.08 is
    // fixed and the wheel only raises the rate.
    b.mod(Src::lfo1, Dst::amp, 0.08f).mod(Src::modWheel, Dst::lfo1Rate, 0.3f).mod(Src::aftertouch, Dst::cutoff, 0.55f);
    // The echo is band-limited by a low cut at 300 and a high cut at 6500, so repeats sit behind
    // the struck notes; the reverb's pre-delay leaves the attack clear before the tail starts.
    b.set("dlyOn", 1.0f)
        .set("dlySync", 1.0f)
        .set("dlyDiv", 7.0f)
        .set("dlyPingPong", 1.0f)
        .set("dlyFeedback", 0.35f)
        .set("dlyLowCut", 300.0f)
        .set("dlyHighCut", 6500.0f)
        .set("dlyMix", 0.18f)
        .set("revOn", 1.0f)
        .set("revSize", 0.6f)
        .set("revDecay", 2.6f)
        .set("revPreDelay", 25.0f)
        .set("revMix", 0.22f);
    return b.take();
}
} // namespace mvx::factory
