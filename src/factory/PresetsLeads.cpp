// Leads: a detuned saw pair, two square leads and a sung vowel.
#include "factory/PresetFunctions.h"

namespace mvx::factory
{
PresetData portamentoSaw()
{
    Builder b("Portamento Saw", "Lead",
              "Two detuned saw layers with legato glide and delayed vibrato; the wheel opens the filter, pressure drives it.",
              "Multisample saw x 2 layers (unison), legato");
    // Both layers cover the same keys, so each note plays two saws, 14 cents apart and panned 0.35
    // to either side. Keep the offsets mirrored, or the lead drifts off pitch and off centre.
    b.multi("saw2", {}, 24, 108, -7.0f, -0.35f, false, true);
    b.multi("saw2b", {}, 24, 108, 7.0f, 0.35f, false, true);
    // The delayed vibrato is made by lfo1Fade, which brings lfo1 in gradually; lfo1Retrig starts
    // the cycle with the note. The filter envelope settles at half its height, so held notes stay
    // brighter than the resting cutoff.
    b.set("volume", -8.0f)
        .set("voiceMode", 2.0f)
        .set("glide", 120.0f)
        .set("velAmp", 0.55f)
        .set("filtVelAmt", 0.3f)
        .set("aenvRelease", 200.0f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 3200.0f)
        .set("filtReso", 0.2f)
        .set("filtEnvAmt", 0.25f)
        .set("fenvDecay", 400.0f)
        .set("fenvSustain", 0.5f)
        .set("filtKeyTrack", 0.4f)
        .set("lfo1Shape", 0.0f)
        .set("lfo1Rate", 5.4f)
        .set("lfo1Fade", 600.0f)
        .set("lfo1Retrig", 1.0f);
    // Full vibrato reaches 0.006 x 24 = 0.144 semitones, roughly 14 cents either way if the LFO
    // swings both ways.
    b.mod(Src::lfo1, Dst::pitch, 0.006f).mod(Src::modWheel, Dst::cutoff, 0.35f).mod(Src::aftertouch, Dst::filterDrive, 0.4f);
    b.set("drvOn", 1.0f)
        .set("drvType", 0.0f)
        .set("drvAmount", 4.0f)
        .set("dlyOn", 1.0f)
        .set("dlySync", 1.0f)
        .set("dlyDiv", 8.0f)
        .set("dlyFeedback", 0.3f)
        .set("dlyMix", 0.18f)
        .set("revOn", 1.0f)
        .set("revSize", 0.4f)
        .set("revDecay", 1.8f)
        .set("revMix", 0.14f);
    return b.take();
}

PresetData hollowSquare()
{
    Builder b("Hollow Square", "Lead",
              "Mono square with a short glide, slow filter drift and a flanged edge; the wheel adds resonance, pressure opens the filter.",
              "Multisample square, mono glide");
    b.multi("square2", {}, 24, 108, 0.0f, 0.0f, false, true);
    // The two LFOs have separate jobs: lfo1 is a vibrato that fades in and restarts with the note,
    // while lfo2 is a slow filter drift that runs on regardless of notes, so repeated notes differ
    // slightly in tone.
    b.set("volume", -8.0f)
        .set("voiceMode", 1.0f)
        .set("glide", 35.0f)
        .set("velAmp", 0.55f)
        .set("filtVelAmt", 0.3f)
        .set("aenvRelease", 150.0f)
        .set("filtType", 1.0f)
        .set("filtCutoff", 2600.0f)
        .set("filtReso", 0.25f)
        .set("filtKeyTrack", 0.5f)
        .set("lfo1Shape", 1.0f)
        .set("lfo1Rate", 5.8f)
        .set("lfo1Fade", 400.0f)
        .set("lfo1Retrig", 1.0f)
        .set("lfo2Shape", 0.0f)
        .set("lfo2Rate", 0.25f)
        .set("lfo2Retrig", 0.0f);
    // Vibrato depth is 0.005 x 24 = 0.12 semitones, or 12 cents. Drift and pressure both act on
    // the cutoff, so pressure lifts the range in which the drift moves.
    b.mod(Src::lfo1, Dst::pitch, 0.005f)
        .mod(Src::lfo2, Dst::cutoff, 0.1f)
        .mod(Src::modWheel, Dst::resonance, 0.35f)
        .mod(Src::aftertouch, Dst::cutoff, 0.4f);
    // The description's flanged edge is mfxType 1 with feedback; a mix of 0.25 keeps it behind the
    // dry square.
    b.set("mfxOn", 1.0f)
        .set("mfxType", 1.0f)
        .set("mfxRate", 0.2f)
        .set("mfxDepth", 0.4f)
        .set("mfxFeedback", 0.3f)
        .set("mfxMix", 0.25f)
        .set("dlyOn", 1.0f)
        .set("dlySync", 1.0f)
        .set("dlyDiv", 7.0f)
        .set("dlyFeedback", 0.25f)
        .set("dlyMix", 0.15f);
    return b.take();
}

PresetData crushedBits()
{
    Builder b("Crushed Bits", "Lead",
              "Square lead through an 8-bit low-rate sampler with quick legato; the wheel crushes the rate further, pressure bends up a semitone.",
              "Multisample square, Vintage 8 bit, legato");
    // Plays the same square set and key range as hollowSquare; the difference lies in the vintage
    // stage and the voice settings.
    b.multi("square2", {}, 24, 108, 0.0f, 0.0f, false, true);
    // Eight bits give 256 amplitude steps. At a rate of 11025 the highest frequency that can be
    // represented is about 5512, below the 9000 cutoff, so the rate limits the tone more than the
    // filter does, and the wheel lowers it further.
    b.set("volume", -8.0f)
        .set("voiceMode", 2.0f)
        .set("glide", 25.0f)
        .set("velAmp", 0.55f)
        .set("filtVelAmt", 0.25f)
        .set("aenvRelease", 120.0f)
        .set("vintOn", 1.0f)
        .set("vintRate", 11025.0f)
        .set("vintBits", 8.0f)
        .set("filtType", 1.0f)
        .set("filtCutoff", 9000.0f);
    // the pitch target spans 24 semitones: 1/24 bends one semitone
    b.mod(Src::modWheel, Dst::vintageRate, -0.6f).mod(Src::aftertouch, Dst::pitch, 1.0f / 24.0f);
    // The drive is mixed at only 0.3, as the bit and rate reduction already adds plenty of
    // distortion.
    b.set("drvOn", 1.0f)
        .set("drvType", 2.0f)
        .set("drvAmount", 6.0f)
        .set("drvMix", 0.3f)
        .set("dlyOn", 1.0f)
        .set("dlySync", 1.0f)
        .set("dlyDiv", 2.0f)
        .set("dlyPingPong", 1.0f)
        .set("dlyFeedback", 0.3f)
        .set("dlyMix", 0.15f);
    return b.take();
}

PresetData vowelLead()
{
    Builder b("Vowel Lead", "Lead",
              "Sung vowel through a slowly sweeping band-pass, mono with glide; the wheel moves the vowel, pressure sharpens the resonance.",
              "Multisample choir, band-pass, mono glide");
    b.multi("choir2", {}, 36, 96, 0.0f, 0.0f, false, true);
    // The band-pass, filtType 5, shapes the vowel: cutoff sets the centre of the band and
    // resonance its sharpness. Key tracking at 0.5 moves the band only partly with the note, so
    // the vowel colour shifts less than the pitch does.
    b.set("volume", -8.0f)
        .set("voiceMode", 1.0f)
        .set("glide", 60.0f)
        .set("velAmp", 0.65f)
        .set("filtVelAmt", 0.08f)
        .set("aenvAttack", 20.0f)
        .set("aenvRelease", 250.0f)
        .set("filtType", 5.0f)
        .set("filtCutoff", 1100.0f)
        .set("filtReso", 0.45f)
        .set("filtKeyTrack", 0.5f)
        .set("lfo1Shape", 0.0f)
        .set("lfo1Rate", 5.3f)
        .set("lfo1Fade", 500.0f)
        .set("lfo1Retrig", 1.0f)
        .set("lfo2Shape", 1.0f)
        .set("lfo2Rate", 0.35f)
        .set("lfo2Retrig", 0.0f);
    // Vibrato reaches 0.004 x 24 = 0.096 semitones, just under 10 cents. The wheel and lfo2 meet
    // on the cutoff: the wheel moves the centre of the vowel and the slow sweep continues around
    // it.
    b.mod(Src::lfo1, Dst::pitch, 0.004f)
        .mod(Src::lfo2, Dst::cutoff, 0.25f)
        .mod(Src::modWheel, Dst::cutoff, 0.4f)
        .mod(Src::aftertouch, Dst::resonance, 0.3f);
    // The reverb's low cut at 300 keeps the chest range of the voice out of the tail.
    b.set("dlyOn", 1.0f)
        .set("dlySync", 1.0f)
        .set("dlyDiv", 10.0f)
        .set("dlyFeedback", 0.35f)
        .set("dlyMix", 0.2f)
        .set("revOn", 1.0f)
        .set("revSize", 0.5f)
        .set("revDecay", 2.2f)
        .set("revLowCut", 300.0f)
        .set("revMix", 0.18f);
    return b.take();
}
} // namespace mvx::factory
