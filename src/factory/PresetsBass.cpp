// Bass: fingered electric, pure sub, ladder-filtered saw and a detuned saw pair.
#include "factory/PresetFunctions.h"

namespace mvx::factory
{
// Builds the preset the way the other functions here do: zones go into a Builder first, then
// parameters by name, then modulation routes and effects, and take() hands out the record. Playing
// one note at a time comes from voiceMode 1, which the descriptions here pair with mono, while 2
// goes with legato.
PresetData roundFinger()
{
    Builder b("Round Finger Bass", "Bass",
              "Fingered electric bass in two velocity layers, mono, compressed; the wheel opens the tone, pressure drives the filter.",
              "Multisample 10 roots x 2 layers, mono");
    // The layer names run from soft to hard, and together they cover keys 16 to 72.
    b.multi("bass2", { "soft", "hard" }, 16, 72, 0.0f, 0.0f, false, true);
    // According to Presets.h, makePreset overwrites this volume with the preset's kVolume entry,
    // so a level change for its callers belongs in that table and not here.
    b.set("volume", -8.0f)
        .set("voiceMode", 1.0f)
        .set("velAmp", 0.8f)
        .set("aenvRelease", 120.0f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 1600.0f)
        .set("filtKeyTrack", 0.4f)
        .set("filtVelAmt", 0.45f)
        .set("filtEnvAmt", 0.12f)
        .set("fenvDecay", 300.0f)
        .set("filtDrive", 2.0f);
    b.mod(Src::modWheel, Dst::cutoff, 0.35f).mod(Src::aftertouch, Dst::filterDrive, 0.5f);
    // Leaving any knee aside, a level of -4.5 dB is 10 dB over the threshold; the 2.5 ratio leaves
    // 4 dB of that, giving -10.5 dB, and makeup lifts it to -8.5 dB.
    b.set("cmpOn", 1.0f)
        .set("cmpThresh", -14.5f)
        .set("cmpRatio", 2.5f)
        .set("cmpAttack", 8.0f)
        .set("cmpRelease", 120.0f)
        .set("cmpMakeup", 2.0f)
        .set("eqOn", 1.0f)
        .set("eqLowGain", 2.0f)
        .set("eqLowFreq", 90.0f)
        .set("eqMidGain", -2.5f)
        .set("eqMidFreq", 450.0f)
        .set("eqMidQ", 1.0f)
        .set("width", 0.0f);
    return b.take();
}

PresetData subPressure()
{
    Builder b("Sub Pressure", "Bass",
              "Pure low sub with legato glide and a touch of tube; the wheel adds growl, pressure opens the filter.",
              "Multisample 5 looped roots, legato glide");
    // An empty list means that the sample set has no named velocity layers, so loudness
    // differences come from velAmp alone.
    b.multi("sub2", {}, 12, 72, 0.0f, 0.0f, false, true);
    // The glide time belongs with voiceMode 2: the description's legato slide needs both, so
    // changing one alters what the other does.
    b.set("volume", -8.0f)
        .set("voiceMode", 2.0f)
        .set("glide", 70.0f)
        .set("velAmp", 0.7f)
        .set("aenvAttack", 3.0f)
        .set("aenvRelease", 90.0f)
        .set("filtType", 1.0f)
        .set("filtCutoff", 300.0f)
        .set("filtReso", 0.1f)
        .set("filtKeyTrack", 0.5f);
    b.mod(Src::modWheel, Dst::filterDrive, 0.7f).mod(Src::aftertouch, Dst::cutoff, 0.5f);
    // With drvMix at 0.5 half of the clean sub stays under the driven signal, which keeps the
    // fundamental while harmonics are added.
    b.set("drvOn", 1.0f).set("drvType", 1.0f).set("drvAmount", 6.0f).set("drvMix", 0.5f).set("width", 0.0f);
    return b.take();
}

PresetData acidGlide()
{
    Builder b("Acid Glide", "Bass",
              "Squelchy saw through the ladder filter with legato slides; the wheel opens the cutoff, pressure raises the resonance.",
              "Multisample saw, ladder filter, legato");
    b.multi("saw2", {}, 12, 84, 0.0f, 0.0f, false, true);
    // The squelch is a low resting cutoff of 320 with a strong filter envelope on top. Because
    // fenvSustain is 0, the envelope falls all the way back to that cutoff during a held note.
    b.set("volume", -8.0f)
        .set("voiceMode", 2.0f)
        .set("glide", 90.0f)
        .set("velAmp", 0.7f)
        .set("aenvRelease", 60.0f)
        .set("filtType", 7.0f)
        .set("filtCutoff", 320.0f)
        .set("filtReso", 0.72f)
        .set("filtEnvAmt", 0.55f)
        .set("filtVelAmt", 0.3f)
        .set("filtKeyTrack", 0.3f)
        .set("filtDrive", 2.0f)
        .set("fenvDecay", 220.0f)
        .set("fenvSustain", 0.0f)
        .set("fenvRelease", 120.0f);
    // The pressure depth stays small because resonance already rests at 0.72; a preset that starts
    // low, such as risingTide with 0.2, has room for 0.4.
    b.mod(Src::modWheel, Dst::cutoff, 0.4f).mod(Src::aftertouch, Dst::resonance, 0.15f);
    b.set("drvOn", 1.0f)
        .set("drvType", 2.0f)
        .set("drvAmount", 6.0f)
        .set("drvMix", 0.5f)
        .set("eqOn", 1.0f)
        .set("eqLowGain", -6.0f)
        .set("eqLowFreq", 30.0f)
        .set("dlyOn", 1.0f)
        .set("dlySync", 1.0f)
        .set("dlyDiv", 4.0f)
        .set("dlyPingPong", 1.0f)
        .set("dlyFeedback", 0.25f)
        .set("dlyMix", 0.12f)
        .set("width", 0.6f);
    return b.take();
}

PresetData twinSaw()
{
    Builder b("Twin Saw Growl", "Bass",
              "Two detuned saw layers spread left and right with an eighth-note filter wobble; the wheel opens, pressure growls.",
              "Multisample saw x 2 detuned layers (unison)");
    // Both calls cover keys 12 to 72, so each note sounds both layers. Detuning by -9 and +9 puts
    // them 18 cents apart, and the opposite pans spread them; change the pair together to keep
    // pitch and image centred.
    b.multi("saw2", {}, 12, 72, -9.0f, -0.1f, false, true);
    b.multi("saw2b", {}, 12, 72, 9.0f, 0.1f, false, true);
    // The wobble is tempo-locked: lfo1Sync makes lfo1Div set the speed, so no lfo1Rate is given,
    // and lfo1Retrig restarts the cycle with the note.
    b.set("volume", -8.0f)
        .set("voiceMode", 1.0f)
        .set("velAmp", 0.85f)
        .set("aenvRelease", 90.0f)
        .set("filtVelAmt", 0.35f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 700.0f)
        .set("filtReso", 0.25f)
        .set("filtEnvAmt", 0.3f)
        .set("fenvDecay", 350.0f)
        .set("fenvSustain", 0.2f)
        .set("lfo1Shape", 1.0f)
        .set("lfo1Sync", 1.0f)
        .set("lfo1Div", 5.0f)
        .set("lfo1Retrig", 1.0f);
    // The LFO and the wheel share the cutoff, so the wheel shifts the centre around which the
    // wobble keeps moving.
    b.mod(Src::lfo1, Dst::cutoff, 0.2f).mod(Src::modWheel, Dst::cutoff, 0.35f).mod(Src::aftertouch, Dst::filterDrive, 0.6f);
    b.set("drvOn", 1.0f)
        .set("drvType", 1.0f)
        .set("drvAmount", 6.0f)
        .set("drvMix", 0.5f)
        .set("cmpOn", 1.0f)
        .set("cmpThresh", -11.5f)
        .set("cmpRatio", 2.0f)
        .set("width", 0.7f);
    return b.take();
}
} // namespace mvx::factory
