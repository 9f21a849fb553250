/*
 * Turns parameter ids into the words the user reads: a help sentence for hovering, and the names
 * of a choice parameter's options. A description is looked up as a whole id in a fixed table
 * first; an id that is not there is split into prefix, one-character number and suffix, and a
 * sentence is composed from the parts. Choice names take another route, through the id's index in
 * the parameter table. The help table is built on first use and read-only afterwards, so the calls
 * here need no particular order. Anything unknown ends as an empty string or an empty list, never
 * as an error.
 */
#include "ui/Widgets/ParamHelp.h"
#include "processor/model/Parameters.h"
#include <map>

namespace mvx::ui
{
namespace
{
// Hands out a reference to a table that lives inside the function, so it exists from the first
// call on, even if that call comes while other static objects are still being set up.
const std::map<juce::String, juce::String>& helpTable()
{
    // The keys are matched exactly and with case, so "filtcutoff" would find nothing where
    // "filtCutoff" does. A changed parameter id needs the same change here, or its help silently
    // becomes empty. Keys must also be unique: the map keeps one entry per key and drops a second
    // one without a message.
    static const std::map<juce::String, juce::String> table {
        { "volume", "Overall output level of the instrument." },
        { "pan", "Balance of the whole instrument between left and right." },
        { "voices", "How many notes can sound at the same time." },
        { "voiceMode", "Poly plays chords, Mono one note at a time, Legato glides between overlapping notes." },
        { "glide", "Time the pitch takes to slide to a new note in Mono and Legato." },
        { "bendRange", "How far the pitch wheel bends, in semitones." },
        { "transpose", "Shifts the whole instrument in semitones." },
        { "fine", "Fine tuning of the whole instrument in cents." },
        { "velAmp", "How strongly velocity controls loudness; zero plays every note equally loud." },
        { "startOffset", "Starts every note later in the sample, as a share of its length." },
        { "quality", "Playback interpolation: Eco saves CPU, High is clean, Ultra is the most transparent." },
        { "warpMode", "Separates tempo from pitch: Grain for drums and loops, Spectral for tonal material." },
        { "warpSync", "Follows the host tempo, using the BPM of the sample." },
        { "warpSpeed", "Playback speed in warp mode without changing the pitch." },
        { "warpGrain", "Grain length in warp mode; short for drums, long for pads." },
        { "vintOn", "Turns on the vintage sampler emulation with lower sample rate and bit depth." },
        { "vintRate", "Sample rate of the vintage emulation; lower sounds darker and grittier." },
        { "vintBits", "Bit depth of the vintage emulation; fewer bits add more grain." },
        { "filtType", "Filter type of every voice, from gentle low pass to the resonant ladder." },
        { "filtCutoff", "Cutoff frequency of the voice filter." },
        { "filtReso", "Emphasis at the cutoff frequency." },
        { "filtDrive", "Saturates the voice before the filter." },
        { "filtKeyTrack", "Lets the cutoff follow the played key." },
        { "filtEnvAmt", "How far the filter envelope moves the cutoff, up or down." },
        { "filtVelAmt", "How far velocity moves the cutoff, up or down." },
        { "aenvAttack", "Time the volume takes to rise after a key is pressed." },
        { "aenvHold", "Time the volume stays at full level before decaying." },
        { "aenvDecay", "Time the volume takes to fall to the sustain level." },
        { "aenvSustain", "Volume while the key is held." },
        { "aenvRelease", "Time the sound takes to fade out after the key is released." },
        { "fenvAttack", "Time the filter envelope takes to rise." },
        { "fenvDecay", "Time the filter envelope takes to fall to its sustain level." },
        { "fenvSustain", "Level of the filter envelope while the key is held." },
        { "fenvRelease", "Time the filter envelope takes to fall after release." },
        { "menvAttack", "Time the modulation envelope takes to rise." },
        { "menvDecay", "Time the modulation envelope takes to fall to its sustain level." },
        { "menvSustain", "Level of the modulation envelope while the key is held." },
        { "menvRelease", "Time the modulation envelope takes to fall after release." },
        { "menvPitch", "How far the modulation envelope bends the pitch, in semitones." },
        { "drvOn", "Turns the drive stage on." },
        { "drvType", "Character of the drive: Tape soft, Tube warm, Clip hard, Fold wild." },
        { "drvAmount", "How hard the signal is driven; the level stays matched." },
        { "drvTone", "Tilts the treble after the drive, darker or brighter." },
        { "drvMix", "Blend between the dry and the driven signal." },
        { "eqOn", "Turns the three-band equaliser on." },
        { "eqLowGain", "Boost or cut of the low shelf." },
        { "eqLowFreq", "Corner frequency of the low shelf." },
        { "eqMidGain", "Boost or cut of the mid band." },
        { "eqMidFreq", "Centre frequency of the mid band." },
        { "eqMidQ", "Width of the mid band; higher is narrower." },
        { "eqHighGain", "Boost or cut of the high shelf." },
        { "eqHighFreq", "Corner frequency of the high shelf." },
        { "cmpOn", "Turns the compressor on." },
        { "cmpThresh", "Level above which the compressor starts to work." },
        { "cmpRatio", "How strongly levels above the threshold are reduced." },
        { "cmpAttack", "How fast the compressor reacts to peaks." },
        { "cmpRelease", "How fast the compressor lets go." },
        { "cmpMakeup", "Gain after the compressor to restore the level." },
        { "cmpMix", "Blend for parallel compression." },
        { "mfxOn", "Turns the modulation effect on." },
        { "mfxType", "Chorus thickens, Flanger sweeps, Phaser swirls." },
        { "mfxRate", "Speed of the modulation effect." },
        { "mfxDepth", "Intensity of the modulation effect." },
        { "mfxFeedback", "Feeds the effect back into itself for a stronger tone." },
        { "mfxMix", "Blend between dry and modulated signal." },
        { "dlyOn", "Turns the delay on." },
        { "dlySync", "Locks the delay time to the host tempo." },
        { "dlyTime", "Delay time in milliseconds." },
        { "dlyDiv", "Delay time as a note value." },
        { "dlyFeedback", "How many echoes follow." },
        { "dlyPingPong", "Bounces the echoes between left and right." },
        { "dlyLowCut", "Removes lows from the echoes." },
        { "dlyHighCut", "Removes highs from the echoes." },
        { "dlyMod", "Slight wobble of the echoes, like tape." },
        { "dlyMix", "Level of the echoes." },
        { "revOn", "Turns the reverb on." },
        { "revSize", "Size of the room." },
        { "revDecay", "Length of the reverb tail." },
        { "revPreDelay", "Gap before the reverb starts." },
        { "revDamp", "Makes the tail darker over time." },
        { "revLowCut", "Removes lows from the reverb." },
        { "revMix", "Level of the reverb." },
        { "width", "Stereo width: 0 is mono, 100 % unchanged, 200 % extra wide; the lows stay mono." },
        { "limOn", "Turns the output limiter on." },
        { "limCeiling", "Highest output level the limiter allows." },
    };
    // The reference stays valid until the program or plug-in module shuts down, so callers may
    // hold it without copying the map.
    return table;
}

// Composes the sentence for an LFO parameter from n, the number as text, and s, the rest of the id
// after it. "lfo2Rate" arrives as "2" and "Rate" and gives "Speed of LFO 2 in cycles per second."
// n is inserted as it stands; whether it is a digit is not checked here.
juce::String lfoText(const juce::String& n, const juce::String& s)
{
    // The suffixes are compared whole and with case, so a new LFO parameter needs its own line
    // here before it gets any help text.
    if (s == "Shape") return "Wave shape of LFO " + n + ".";
    if (s == "Rate") return "Speed of LFO " + n + " in cycles per second.";
    if (s == "Sync") return "Locks LFO " + n + " to the host tempo.";
    if (s == "Div") return "Cycle length of LFO " + n + " as a note value.";
    if (s == "Fade") return "Time LFO " + n + " takes to fade in after each note.";
    if (s == "Retrig") return "Restarts LFO " + n + " with every note; off, all notes share one LFO.";
    // Empty means the suffix is unknown. paramDescription tests for this and goes on to its next
    // rule instead of returning it at once.
    return {};
}

// The counterpart of lfoText for modulation slots: "mx3Amt" arrives as "3" and "Amt" and gives
// "Strength and direction of modulation slot 3."
juce::String slotText(const juce::String& n, const juce::String& s)
{
    if (s == "Src") return "Source of modulation slot " + n + ".";
    if (s == "Dst") return "Target of modulation slot " + n + ".";
    if (s == "Amt") return "Strength and direction of modulation slot " + n + ".";
    // paramDescription passes this empty string straight on, since no further rule follows the
    // slot rule.
    return {};
}
} // namespace

// Goes from the specific to the general: an exact table entry wins over a composed text, so a
// single LFO or slot parameter could be given its own sentence by adding its full id to the table.
// The id is not checked against the parameter table, so an id that merely fits the pattern also
// gets a text.
juce::String paramDescription(const juce::String& id)
{
    // Bound by reference; a plain auto would copy the whole map on every call.
    const auto& table = helpTable();
    // One find serves both the test and the read. The table is const, so operator[] is not
    // available, and at() would throw for the LFO and slot ids that are expected to be missing.
    if (const auto it = table.find(id); it != table.end())
        return it->second;
    // only a single-character number is read: "mx10Src" is nobody's
    if (id.startsWith("lfo") && id.length() >= 5)
        if (auto text = lfoText(id.substring(3, 4), id.substring(4)); text.isNotEmpty())
            return text;
    // Four characters are the least that hold "mx", the number and some suffix; the LFO rule asks
    // for five because its prefix is one longer. "mx10Src" splits into "1" and "0Src", which
    // matches no suffix and gives an empty text.
    if (id.startsWith("mx") && id.length() >= 4)
        return slotText(id.substring(2, 3), id.substring(3));
    // Reached by ids with neither prefix, by ids too short to split, and by LFO ids with an
    // unknown suffix.
    return {};
}

// Goes from id to index to names, so the order of the names is the one the parameter table's side
// defines. ParamSegments uses the result as its labels when its owner passes none.
juce::StringArray paramChoices(const juce::String& id)
{
    // The raw pointer belongs to id, which the caller keeps alive for the whole call; it must not
    // be stored beyond that.
    const int index = paramIndex(id.toRawUTF8());
    // A negative index means the id is unknown, and it has to be caught before it is used as an
    // index below. A segment bar given the empty list draws its box and nothing in it.
    if (index < 0)
        return {};
    return param::choiceNames(index);
}
} // namespace mvx::ui
