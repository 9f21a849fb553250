// Plucks: nylon and harp strings, a filter-plucked square and a glassy bell pick.
#include "factory/PresetFunctions.h"

namespace mvx::factory
{
PresetData nylonPluck()
{
    Builder b("Nylon Pluck", "Pluck",
              "Soft plucked string in two velocity layers; the wheel darkens like a palm mute, pressure bends the string up.",
              "Multisample 13 roots x 2 velocity layers");
    // The layer names must be spelt as in families(), because parseFamily() compares the layer
    // text exactly, as in "pluck2-30-soft".
    b.multi("pluck2", { "soft", "hard" }, 28, 100, 0.0f, 0.0f, false, true);
    // No amplitude decay or sustain is set, as the pluck2 samples die away by themselves;
    // aenvRelease shapes what is left once the key is let go.
    b.set("volume", -8.0f)
        .set("velAmp", 0.72f)
        .set("aenvRelease", 350.0f)
        .set("filtType", 1.0f)
        .set("filtCutoff", 8000.0f)
        .set("filtVelAmt", 0.45f)
        .set("filtKeyTrack", 0.3f);
    // The wheel amount is negative, the only such route in the pad and pluck presets, so moving
    // the wheel up lowers cutoff and dulls the string.
    b.mod(Src::modWheel, Dst::cutoff, -0.35f).mod(Src::aftertouch, Dst::pitch, 0.02f);
    // With cmpRatio at 2, a peak 6 dB over the threshold of -13.5 comes out 3 dB over it, at
    // -10.5, before any makeup gain.
    b.set("cmpOn", 1.0f)
        .set("cmpThresh", -13.5f)
        .set("cmpRatio", 2.0f)
        .set("revOn", 1.0f)
        .set("revSize", 0.35f)
        .set("revDecay", 1.4f)
        .set("revMix", 0.14f);
    return b.take();
}

PresetData harpSparkle()
{
    Builder b("Harp Sparkle", "Pluck",
              "Bright plucked strings with a gentle vibrato, ping-pong echoes and shimmer; the wheel adds a resonant ring, pressure opens the top.",
              "Multisample x 2 layers, ping-pong delay");
    b.multi("pluck2", { "soft", "hard" }, 40, 108, 0.0f, 0.0f, false, true);
    b.set("volume", -8.0f)
        .set("velAmp", 0.72f)
        .set("aenvRelease", 900.0f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 5000.0f)
        .set("filtVelAmt", 0.4f)
        .set("lfo1Shape", 0.0f)
        .set("lfo1Rate", 5.5f)
        .set("lfo1Fade", 400.0f)
        .set("lfo1Retrig", 1.0f);
    // The vibrato depth of 0.0025 is an eighth of the 0.02 by which pressure bends the pitch in
    // nylonPluck, so it colours the note without sounding like a bend.
    b.mod(Src::lfo1, Dst::pitch, 0.0025f).mod(Src::modWheel, Dst::resonance, 0.45f).mod(Src::aftertouch, Dst::cutoff, 0.5f);
    b.set("mfxOn", 1.0f)
        .set("mfxType", 0.0f)
        .set("mfxRate", 0.4f)
        .set("mfxDepth", 0.3f)
        .set("mfxMix", 0.2f)
        .set("dlyOn", 1.0f)
        .set("dlySync", 1.0f)
        .set("dlyDiv", 5.0f)
        .set("dlyPingPong", 1.0f)
        .set("dlyFeedback", 0.4f)
        .set("dlyMix", 0.25f)
        .set("revOn", 1.0f)
        .set("revSize", 0.7f)
        .set("revDecay", 3.0f)
        .set("revMix", 0.25f);
    return b.take();
}

PresetData pulsePluck()
{
    Builder b("Pulse Pluck", "Pluck",
              "Square wave plucked by a snappy filter envelope and dotted echoes; the wheel adds resonance, pressure opens the filter.",
              "Multisample square, filter envelope");
    b.multi("square2", {}, 24, 96, 0.0f, 0.0f, false, true);
    // square2 is a looped tone that would hold its level for as long as the key is down, so the
    // pluck is made here: aenvSustain at 0 lets the note die, and fenvDecay at 180 closes the
    // filter well before the level has faded over 420. Raising either sustain turns the pluck into
    // a held tone.
    b.set("volume", -8.0f)
        .set("velAmp", 0.72f)
        .set("aenvDecay", 420.0f)
        .set("aenvSustain", 0.0f)
        .set("aenvRelease", 300.0f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 900.0f)
        .set("filtReso", 0.3f)
        .set("filtEnvAmt", 0.5f)
        .set("filtVelAmt", 0.5f)
        .set("filtKeyTrack", 0.5f)
        .set("fenvDecay", 180.0f)
        .set("fenvSustain", 0.0f);
    b.mod(Src::modWheel, Dst::resonance, 0.35f).mod(Src::aftertouch, Dst::cutoff, 0.35f);
    b.set("dlyOn", 1.0f)
        .set("dlySync", 1.0f)
        .set("dlyDiv", 7.0f)
        .set("dlyPingPong", 1.0f)
        .set("dlyFeedback", 0.35f)
        .set("dlyMix", 0.25f)
        .set("revOn", 1.0f)
        .set("revSize", 0.4f)
        .set("revDecay", 1.5f)
        .set("revMix", 0.12f);
    return b.take();
}

PresetData icePick()
{
    Builder b("Ice Pick", "Pluck",
              "Short glassy bell pick with a downward pitch flick; the wheel moves the start past the strike for a softer touch, pressure opens the filter.",
              "Multisample bells, pitch envelope");
    b.multi("bell2", { "soft", "hard" }, 36, 108, 0.0f, 0.0f, false, false);
    // The bells ring for seconds, so aenvDecay with a sustain of 0 cuts them down to a pick.
    // menvSustain must also stay 0: menvPitch starts the note high, and any sustain left there
    // would keep a held note off its pitch.
    b.set("volume", -8.0f)
        .set("velAmp", 0.72f)
        .set("aenvDecay", 700.0f)
        .set("aenvSustain", 0.0f)
        .set("aenvRelease", 400.0f)
        .set("menvDecay", 25.0f)
        .set("menvSustain", 0.0f)
        .set("menvPitch", 12.0f)
        .set("filtType", 3.0f)
        .set("filtCutoff", 220.0f)
        .set("filtKeyTrack", 0.7f);
    // In the hard layer of bell2() the strike cluster has decay times of 2 to 6 ms, so a small
    // shift of the start point is enough to pass most of it.
    b.mod(Src::modWheel, Dst::sampleStart, 0.15f).mod(Src::aftertouch, Dst::cutoff, 0.3f);
    b.set("dlyOn", 1.0f)
        .set("dlySync", 1.0f)
        .set("dlyDiv", 4.0f)
        .set("dlyFeedback", 0.3f)
        .set("dlyMix", 0.15f)
        .set("revOn", 1.0f)
        .set("revSize", 0.5f)
        .set("revDecay", 2.0f)
        .set("revMix", 0.2f);
    return b.take();
}
} // namespace mvx::factory
