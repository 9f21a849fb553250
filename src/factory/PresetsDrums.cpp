// Drums: drum maps, one key per sound, one-shot and without key tracking.
#include "factory/PresetFunctions.h"

namespace mvx::factory
{
namespace
{
// Maps one sample to a single key and overwrites the zone's playback settings. It suits sounds
// without velocity layers; those with several go through hitLayers, which takes gain, pan, tuning
// and choke group in the same order after the key.
void hit(Builder& b, const char* id, int key, float gainDb, float pan, float tuneCents, int chokeGroup)
{
    // The key serves as lowest key, highest key and root, so the zone answers to that key alone.
    // The reference points into the builder's record, so the edits below need no write-back.
    Zone& z = b.zone(id, key, key, key);
    z.keyTrack = false;
    // A one-shot hit plays to its end even when the key is released at once, as drum pads and
    // short sequencer notes require.
    z.trigger = (int32_t) TriggerMode::oneShot;
    z.gain = gainDb;
    z.pan = pan;
    // Tuning is added to whatever the zone already carries, while gain and pan are replaced.
    z.tune += tuneCents;
    // Zones with the same non-zero group cut each other off; the kits pass 0 for sounds that
    // should ring freely.
    z.chokeGroup = chokeGroup;
}
} // namespace

PresetData circuitKit()
{
    Builder b("Circuit Kit", "Drums",
              "Clean electronic kit from C1, closed and open hats choke each other; the wheel closes the filter, pressure adds crunch.",
              "Drum map 14 keys, hat choke group");
    // The second argument is the number of velocity layers, here four for the kick. The last one
    // is the number of alternating takes, so 1 repeats the same take on every hit.
    b.hitLayers("kick2-e", 4, 36, 0.0f, 0.0f, 0.0f, 0, 1);
    hit(b, "rim2-e", 37, -4.0f, -0.2f, 0.0f, 0);
    b.hitLayers("snare2-e", 3, 38, -1.0f, 0.0f, 0.0f, 0, 1);
    hit(b, "clap2-e", 39, -2.0f, 0.1f, 0.0f, 0);
    // One tom sample set serves five keys: tuning climbs from -600 to 500 cents while pan moves
    // from -0.4 to 0.25, so a fill rises in pitch and travels left to right.
    b.hitLayers("tom2-e", 3, 41, -2.0f, -0.4f, -600.0f, 0, 1);
    b.hitLayers("hatc2-e", 3, 42, -4.0f, 0.3f, 0.0f, 1, 1);
    b.hitLayers("tom2-e", 3, 43, -2.0f, -0.25f, -400.0f, 0, 1);
    // The closed hat is reused as a pedal hat, 200 cents lower and 4 dB quieter than on key 42. It
    // must stay in group 1 with keys 42 and 46, or a ringing open hat would carry on under it.
    b.hitLayers("hatc2-e", 3, 44, -8.0f, 0.3f, -200.0f, 1, 1);
    b.hitLayers("tom2-e", 3, 45, -2.0f, -0.1f, -100.0f, 0, 1);
    b.hitLayers("hato2-e", 2, 46, -4.0f, 0.3f, 0.0f, 1, 1);
    b.hitLayers("tom2-e", 3, 47, -2.0f, 0.1f, 200.0f, 0, 1);
    b.hitLayers("tom2-e", 3, 48, -2.0f, 0.25f, 500.0f, 0, 1);
    hit(b, "cym2-e", 49, -5.0f, -0.3f, 0.0f, 0);
    hit(b, "cowbell2-e", 56, -6.0f, 0.2f, 0.0f, 0);
    hit(b, "zap2-e", 50, -5.0f, 0.0f, 0.0f, 0);
    // The filter rests at 20000, practically open, because the wheel route below has a negative
    // depth and can only close it.
    b.set("volume", -8.0f)
        .set("velAmp", 0.72f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 20000.0f)
        .set("filtVelAmt", 0.15f)
        .set("aenvRelease", 200.0f);
    b.mod(Src::modWheel, Dst::cutoff, -0.45f).mod(Src::aftertouch, Dst::filterDrive, 0.5f);
    b.set("drvOn", 1.0f)
        .set("drvType", 0.0f)
        .set("drvAmount", 6.0f)
        .set("drvMix", 0.5f)
        .set("cmpOn", 1.0f)
        .set("cmpThresh", -11.0f)
        .set("cmpRatio", 3.0f)
        .set("cmpAttack", 10.0f)
        .set("revOn", 1.0f)
        .set("revSize", 0.25f)
        .set("revDecay", 0.8f)
        .set("revMix", 0.08f);
    return b.take();
}

PresetData studioKit()
{
    Builder b("Studio Kit", "Drums",
              "Natural kit with two velocity layers on kick and snare, alternating snare and hat hits, three choking hats; the wheel tunes down, pressure damps.",
              "Drum map, velocity layers, round robin, choke");
    b.hitLayers("kick2-a", 4, 36, 0.0f, 0.0f, 0.0f, 0, 1);
    hit(b, "rim2-a", 37, -3.0f, -0.15f, 0.0f, 0);
    // The final 2 makes successive snare hits alternate between two takes, which avoids the
    // machine-gun effect in fast rolls. The closed hat below does the same.
    b.hitLayers("snare2-a", 4, 38, 0.0f, -0.05f, 0.0f, 0, 2);
    hit(b, "clap2-a", 39, -3.0f, 0.1f, 0.0f, 0);
    // six toms from left to right; the pans are running single-precision sums
    const int tomKeys[] = { 41, 43, 45, 47, 48, 50 };
    // Entries pair up with tomKeys by index, so both arrays and the loop bound of 6 must change
    // together.
    const float tomTunes[] = { -600.0f, -400.0f, -200.0f, 0.0f, 250.0f, 500.0f };
    float pan = -0.4f;
    for (int t = 0; t < 6; ++t)
    {
        b.hitLayers("tom2-a", 3, tomKeys[t], -4.0f, pan, tomTunes[t], 0, 1);
        // Stepping after the zone is built gives pans of about -0.4, -0.24, -0.08, 0.08, 0.24 and
        // 0.4. The sum after the sixth tom is never used.
        pan += 0.16f;
    }
    b.hitLayers("hatc2-a", 3, 42, -3.0f, 0.3f, 0.0f, 1, 2);
    hit(b, "hatp2-a", 44, -3.0f, 0.3f, 0.0f, 1);
    b.hitLayers("hato2-a", 2, 46, -4.0f, 0.3f, 0.0f, 1, 1);
    hit(b, "crash2-a", 49, -5.0f, -0.35f, 0.0f, 0);
    hit(b, "ride2-a", 51, -5.0f, 0.4f, 0.0f, 0);
    // The first crash is reused as a second cymbal, told apart by the opposite side and 150 cents
    // of extra tuning.
    hit(b, "crash2-a", 57, -5.0f, 0.35f, 150.0f, 0);
    b.set("volume", -8.0f)
        .set("velAmp", 0.7f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 20000.0f)
        .set("aenvRelease", 300.0f);
    // The pitch target spans 24 semitones, as noted in crushedBits, so a full wheel lowers the kit
    // by 0.05 x 24 = 1.2 semitones.
    b.mod(Src::modWheel, Dst::pitch, -0.05f).mod(Src::aftertouch, Dst::cutoff, -0.4f);
    // This is parallel compression: cmpMix 0.5 keeps half of the dry signal. Ignoring any knee, a
    // peak at -10.5 dB is 8 dB over, comes out 2 dB over at -16.5 dB, and reaches -12.5 dB after
    // makeup, while the dry half keeps its attack.
    b.set("cmpOn", 1.0f)
        .set("cmpThresh", -18.5f)
        .set("cmpRatio", 4.0f)
        .set("cmpAttack", 2.0f)
        .set("cmpMix", 0.5f)
        .set("cmpMakeup", 4.0f)
        .set("eqOn", 1.0f)
        .set("eqLowGain", 2.0f)
        .set("eqLowFreq", 70.0f)
        .set("eqHighGain", 2.0f)
        .set("eqHighFreq", 9000.0f)
        .set("revOn", 1.0f)
        .set("revSize", 0.3f)
        .set("revDecay", 1.0f)
        .set("revMix", 0.12f);
    return b.take();
}

PresetData dustyKit()
{
    Builder b("Dusty Kit", "Drums",
              "The natural kit through a 12-bit sampler, tape and a hard compressor; the wheel lowers the sample rate, pressure muffles.",
              "Drum map, Vintage 12 bit, choke");
    b.hitLayers("kick2-a", 4, 36, 0.0f, 0.0f, 0.0f, 0, 1);
    hit(b, "rim2-a", 37, -4.0f, -0.15f, 0.0f, 0);
    b.hitLayers("snare2-a", 4, 38, -1.0f, 0.0f, 0.0f, 0, 2);
    hit(b, "clap2-a", 39, -3.0f, 0.1f, 0.0f, 0);
    b.hitLayers("hatc2-a", 3, 42, -4.0f, 0.25f, 0.0f, 1, 2);
    hit(b, "hatp2-a", 44, -4.0f, 0.25f, 0.0f, 1);
    // Only one tom is mapped here, so the other tom keys of studioKit have no zone in this kit.
    b.hitLayers("tom2-a", 3, 45, -3.0f, -0.2f, -200.0f, 0, 1);
    b.hitLayers("hato2-a", 2, 46, -5.0f, 0.25f, 0.0f, 1, 1);
    hit(b, "crash2-a", 49, -6.0f, -0.3f, 0.0f, 0);
    hit(b, "ride2-a", 51, -6.0f, 0.35f, 0.0f, 0);
    // Twelve bits give 4096 amplitude steps. Half of the 26040 sample rate is 13020, so at rest
    // the 9000 cutoff dulls the top before the sample rate does; lowering the rate with the wheel
    // reverses that.
    b.set("volume", -8.0f)
        .set("velAmp", 0.85f)
        .set("aenvRelease", 250.0f)
        .set("vintOn", 1.0f)
        .set("vintRate", 26040.0f)
        .set("vintBits", 12.0f)
        .set("filtType", 2.0f)
        .set("filtCutoff", 9000.0f);
    b.mod(Src::modWheel, Dst::vintageRate, -0.6f).mod(Src::aftertouch, Dst::cutoff, -0.45f);
    b.set("drvOn", 1.0f)
        .set("drvType", 0.0f)
        .set("drvAmount", 9.0f)
        .set("drvTone", -0.4f)
        .set("drvMix", 0.6f)
        .set("cmpOn", 1.0f)
        .set("cmpThresh", -15.5f)
        .set("cmpRatio", 3.0f)
        .set("cmpAttack", 3.0f)
        .set("cmpMakeup", 3.0f)
        .set("width", 0.8f);
    return b.take();
}

PresetData handPercussion()
{
    Builder b("Hand Percussion", "Drums",
              "Congas, shaker, tambourine, bell and clave with a little random pan and pitch per hit; the wheel moves it into the distance, pressure bends up.",
              "Drum map, random humanising");
    // Three congas come from one sample set, tuned to -500, -200 and 200 cents on keys 48, 50 and
    // 52.
    b.hitLayers("conga2-a", 3, 48, 0.0f, -0.3f, -500.0f, 0, 1);
    b.hitLayers("conga2-a", 3, 50, 0.0f, -0.1f, -200.0f, 0, 1);
    b.hitLayers("conga2-a", 3, 52, 0.0f, 0.15f, 200.0f, 0, 1);
    hit(b, "shaker2-a", 53, -2.0f, 0.35f, 0.0f, 0);
    hit(b, "tamb2-a", 55, -3.0f, -0.35f, 0.0f, 0);
    hit(b, "cowbell2-e", 57, -5.0f, 0.25f, 0.0f, 0);
    // The clave is the rim sample raised by 700 cents, a fifth, so it needs no sample of its own.
    hit(b, "rim2-a", 59, -3.0f, 0.1f, 700.0f, 0);
    b.hitLayers("bongo2-a", 2, 60, -3.0f, -0.2f, -200.0f, 0, 1);
    b.hitLayers("bongo2-a", 2, 62, -3.0f, 0.2f, 100.0f, 0, 1);
    b.set("volume", -8.0f)
        .set("velAmp", 0.7f)
        .set("filtType", 1.0f)
        .set("filtCutoff", 20000.0f)
        .set("aenvRelease", 250.0f);
    // per-note randomness comes from the matrix alone; the zones carry none
    b.mod(Src::random, Dst::pan, 0.15f)
        .mod(Src::random, Dst::pitch, 0.003f)
        .mod(Src::modWheel, Dst::cutoff, -0.5f)
        .mod(Src::aftertouch, Dst::pitch, 0.02f);
    b.set("eqOn", 1.0f)
        .set("eqMidGain", 2.0f)
        .set("eqMidFreq", 2500.0f)
        .set("revOn", 1.0f)
        .set("revSize", 0.45f)
        .set("revDecay", 1.4f)
        .set("revMix", 0.18f);
    return b.take();
}
} // namespace mvx::factory
