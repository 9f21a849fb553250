/*
 * Keeps one table row per plug-in parameter and derives the rest from it: lookup by id, legal
 * values, text in both directions, host ranges and the layout given to the value tree state. A
 * parameter's index is its row number, shared by the table, the cached defaults and the vectors
 * from capture. createLayout wires valueToText and textToValue into the float and int parameters,
 * so what a user types passes through legalValue before it is returned. setExact goes the other
 * way, from a real value to the normalised position that reads back as that value or as near as
 * its search gets.
 */
#include "processor/model/Parameters.h"
#include "processor/model/ModelXml.h"
#include <cmath>
#include <cstring>

namespace mvx
{
// The numbers in a row are minimum, maximum, default and centre, followed by the unit and the
// choice names. A centre of 0 means a linear range. Rows are addressed by position, so the
// trailing counters must match the order, and inserting a row shifts the index of those after it.
// A choice row needs maximum plus one names: filtType runs to 7 and has eight.
const ParamInfo kParamInfo[kNumParams] = {
    { "volume", "Volume", ParamType::continuous, -60.0f, 12.0f, -6.0f, -12.0f, "dB", "" }, // 0
    { "pan", "Pan", ParamType::continuous, -1.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 1
    { "voices", "Voices", ParamType::integer, 1.0f, 64.0f, 32.0f, 0.0f, "", "" }, // 2
    { "voiceMode", "Voice Mode", ParamType::choice, 0.0f, 2.0f, 0.0f, 0.0f, "", "Poly|Mono|Legato" }, // 3
    { "glide", "Glide", ParamType::continuous, 0.0f, 2000.0f, 0.0f, 200.0f, "ms", "" }, // 4
    { "bendRange", "Bend Range", ParamType::integer, 0.0f, 24.0f, 2.0f, 0.0f, "st", "" }, // 5
    { "transpose", "Transpose", ParamType::integer, -24.0f, 24.0f, 0.0f, 0.0f, "st", "" }, // 6
    { "fine", "Fine Tune", ParamType::continuous, -100.0f, 100.0f, 0.0f, 0.0f, "ct", "" }, // 7
    { "velAmp", "Velocity", ParamType::continuous, 0.0f, 1.0f, 0.7f, 0.0f, "", "" }, // 8
    { "startOffset", "Sample Start", ParamType::continuous, 0.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 9
    { "quality", "Quality", ParamType::choice, 0.0f, 2.0f, 1.0f, 0.0f, "", "Eco|High|Ultra" }, // 10
    { "warpMode", "Warp", ParamType::choice, 0.0f, 2.0f, 0.0f, 0.0f, "", "Off|Grain|Spectral" }, // 11
    { "warpSync", "Tempo Sync", ParamType::toggle, 0.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 12
    { "warpSpeed", "Speed", ParamType::continuous, 25.0f, 400.0f, 100.0f, 100.0f, "%", "" }, // 13
    { "warpGrain", "Grain Size", ParamType::continuous, 10.0f, 200.0f, 60.0f, 60.0f, "ms", "" }, // 14
    { "vintOn", "Vintage", ParamType::toggle, 0.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 15
    { "vintRate", "Vintage Rate", ParamType::continuous, 2000.0f, 48000.0f, 26040.0f, 12000.0f, "Hz", "" }, // 16
    { "vintBits", "Vintage Bits", ParamType::continuous, 4.0f, 16.0f, 12.0f, 0.0f, "bit", "" }, // 17
    { "filtType", "Filter Type", ParamType::choice, 0.0f, 7.0f, 2.0f, 0.0f, "", "Off|LP 12|LP 24|HP 12|HP 24|BP 12|Notch|Ladder" }, // 18
    { "filtCutoff", "Cutoff", ParamType::continuous, 20.0f, 20000.0f, 20000.0f, 1000.0f, "Hz", "" }, // 19
    { "filtReso", "Resonance", ParamType::continuous, 0.0f, 1.0f, 0.1f, 0.0f, "", "" }, // 20
    { "filtDrive", "Filter Drive", ParamType::continuous, 0.0f, 24.0f, 0.0f, 0.0f, "dB", "" }, // 21
    { "filtKeyTrack", "Key Track", ParamType::continuous, 0.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 22
    { "filtEnvAmt", "Filter Env", ParamType::continuous, -1.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 23
    { "filtVelAmt", "Filter Velocity", ParamType::continuous, -1.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 24
    { "aenvAttack", "Amp Attack", ParamType::continuous, 0.0f, 10000.0f, 1.0f, 150.0f, "ms", "" }, // 25
    { "aenvHold", "Amp Hold", ParamType::continuous, 0.0f, 5000.0f, 0.0f, 250.0f, "ms", "" }, // 26
    { "aenvDecay", "Amp Decay", ParamType::continuous, 1.0f, 20000.0f, 300.0f, 600.0f, "ms", "" }, // 27
    { "aenvSustain", "Amp Sustain", ParamType::continuous, 0.0f, 1.0f, 1.0f, 0.0f, "", "" }, // 28
    { "aenvRelease", "Amp Release", ParamType::continuous, 1.0f, 20000.0f, 80.0f, 600.0f, "ms", "" }, // 29
    { "fenvAttack", "Filter Attack", ParamType::continuous, 0.0f, 10000.0f, 1.0f, 150.0f, "ms", "" }, // 30
    { "fenvDecay", "Filter Decay", ParamType::continuous, 1.0f, 20000.0f, 400.0f, 600.0f, "ms", "" }, // 31
    { "fenvSustain", "Filter Sustain", ParamType::continuous, 0.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 32
    { "fenvRelease", "Filter Release", ParamType::continuous, 1.0f, 20000.0f, 200.0f, 600.0f, "ms", "" }, // 33
    { "menvAttack", "Mod Attack", ParamType::continuous, 0.0f, 10000.0f, 1.0f, 150.0f, "ms", "" }, // 34
    { "menvDecay", "Mod Decay", ParamType::continuous, 1.0f, 20000.0f, 300.0f, 600.0f, "ms", "" }, // 35
    { "menvSustain", "Mod Sustain", ParamType::continuous, 0.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 36
    { "menvRelease", "Mod Release", ParamType::continuous, 1.0f, 20000.0f, 200.0f, 600.0f, "ms", "" }, // 37
    { "menvPitch", "Pitch Env", ParamType::continuous, -48.0f, 48.0f, 0.0f, 0.0f, "st", "" }, // 38
    { "lfo1Shape", "LFO 1 Shape", ParamType::choice, 0.0f, 5.0f, 0.0f, 0.0f, "", "Sine|Triangle|Saw|Square|S&H|Drift" }, // 39
    { "lfo1Rate", "LFO 1 Rate", ParamType::continuous, 0.01f, 40.0f, 2.0f, 2.0f, "Hz", "" }, // 40
    { "lfo1Sync", "LFO 1 Sync", ParamType::toggle, 0.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 41
    { "lfo1Div", "LFO 1 Division", ParamType::choice, 0.0f, 15.0f, 8.0f, 0.0f, "", "1/32|1/16T|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|1/2D|1 Bar|2 Bars|4 Bars" }, // 42
    { "lfo1Fade", "LFO 1 Fade", ParamType::continuous, 0.0f, 5000.0f, 0.0f, 500.0f, "ms", "" }, // 43
    { "lfo1Retrig", "LFO 1 Retrigger", ParamType::toggle, 0.0f, 1.0f, 1.0f, 0.0f, "", "" }, // 44
    { "lfo2Shape", "LFO 2 Shape", ParamType::choice, 0.0f, 5.0f, 0.0f, 0.0f, "", "Sine|Triangle|Saw|Square|S&H|Drift" }, // 45
    { "lfo2Rate", "LFO 2 Rate", ParamType::continuous, 0.01f, 40.0f, 0.5f, 2.0f, "Hz", "" }, // 46
    { "lfo2Sync", "LFO 2 Sync", ParamType::toggle, 0.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 47
    { "lfo2Div", "LFO 2 Division", ParamType::choice, 0.0f, 15.0f, 8.0f, 0.0f, "", "1/32|1/16T|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|1/2D|1 Bar|2 Bars|4 Bars" }, // 48
    { "lfo2Fade", "LFO 2 Fade", ParamType::continuous, 0.0f, 5000.0f, 0.0f, 500.0f, "ms", "" }, // 49
    { "lfo2Retrig", "LFO 2 Retrigger", ParamType::toggle, 0.0f, 1.0f, 1.0f, 0.0f, "", "" }, // 50
    { "mx1Src", "Mod 1 Source", ParamType::choice, 0.0f, 11.0f, 0.0f, 0.0f, "", "None|Velocity|Key|Mod Wheel|Aftertouch|Pitch Bend|LFO 1|LFO 2|Amp Env|Filter Env|Mod Env|Random" }, // 51
    { "mx1Dst", "Mod 1 Target", ParamType::choice, 0.0f, 12.0f, 0.0f, 0.0f, "", "None|Pitch|Cutoff|Resonance|Amp|Pan|Sample Start|LFO 1 Rate|LFO 2 Rate|Warp Speed|Grain Size|Filter Drive|Vintage Rate" }, // 52
    { "mx1Amt", "Mod 1 Amount", ParamType::continuous, -1.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 53
    { "mx2Src", "Mod 2 Source", ParamType::choice, 0.0f, 11.0f, 0.0f, 0.0f, "", "None|Velocity|Key|Mod Wheel|Aftertouch|Pitch Bend|LFO 1|LFO 2|Amp Env|Filter Env|Mod Env|Random" }, // 54
    { "mx2Dst", "Mod 2 Target", ParamType::choice, 0.0f, 12.0f, 0.0f, 0.0f, "", "None|Pitch|Cutoff|Resonance|Amp|Pan|Sample Start|LFO 1 Rate|LFO 2 Rate|Warp Speed|Grain Size|Filter Drive|Vintage Rate" }, // 55
    { "mx2Amt", "Mod 2 Amount", ParamType::continuous, -1.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 56
    { "mx3Src", "Mod 3 Source", ParamType::choice, 0.0f, 11.0f, 0.0f, 0.0f, "", "None|Velocity|Key|Mod Wheel|Aftertouch|Pitch Bend|LFO 1|LFO 2|Amp Env|Filter Env|Mod Env|Random" }, // 57
    { "mx3Dst", "Mod 3 Target", ParamType::choice, 0.0f, 12.0f, 0.0f, 0.0f, "", "None|Pitch|Cutoff|Resonance|Amp|Pan|Sample Start|LFO 1 Rate|LFO 2 Rate|Warp Speed|Grain Size|Filter Drive|Vintage Rate" }, // 58
    { "mx3Amt", "Mod 3 Amount", ParamType::continuous, -1.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 59
    { "mx4Src", "Mod 4 Source", ParamType::choice, 0.0f, 11.0f, 0.0f, 0.0f, "", "None|Velocity|Key|Mod Wheel|Aftertouch|Pitch Bend|LFO 1|LFO 2|Amp Env|Filter Env|Mod Env|Random" }, // 60
    { "mx4Dst", "Mod 4 Target", ParamType::choice, 0.0f, 12.0f, 0.0f, 0.0f, "", "None|Pitch|Cutoff|Resonance|Amp|Pan|Sample Start|LFO 1 Rate|LFO 2 Rate|Warp Speed|Grain Size|Filter Drive|Vintage Rate" }, // 61
    { "mx4Amt", "Mod 4 Amount", ParamType::continuous, -1.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 62
    { "mx5Src", "Mod 5 Source", ParamType::choice, 0.0f, 11.0f, 0.0f, 0.0f, "", "None|Velocity|Key|Mod Wheel|Aftertouch|Pitch Bend|LFO 1|LFO 2|Amp Env|Filter Env|Mod Env|Random" }, // 63
    { "mx5Dst", "Mod 5 Target", ParamType::choice, 0.0f, 12.0f, 0.0f, 0.0f, "", "None|Pitch|Cutoff|Resonance|Amp|Pan|Sample Start|LFO 1 Rate|LFO 2 Rate|Warp Speed|Grain Size|Filter Drive|Vintage Rate" }, // 64
    { "mx5Amt", "Mod 5 Amount", ParamType::continuous, -1.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 65
    { "mx6Src", "Mod 6 Source", ParamType::choice, 0.0f, 11.0f, 0.0f, 0.0f, "", "None|Velocity|Key|Mod Wheel|Aftertouch|Pitch Bend|LFO 1|LFO 2|Amp Env|Filter Env|Mod Env|Random" }, // 66
    { "mx6Dst", "Mod 6 Target", ParamType::choice, 0.0f, 12.0f, 0.0f, 0.0f, "", "None|Pitch|Cutoff|Resonance|Amp|Pan|Sample Start|LFO 1 Rate|LFO 2 Rate|Warp Speed|Grain Size|Filter Drive|Vintage Rate" }, // 67
    { "mx6Amt", "Mod 6 Amount", ParamType::continuous, -1.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 68
    { "mx7Src", "Mod 7 Source", ParamType::choice, 0.0f, 11.0f, 0.0f, 0.0f, "", "None|Velocity|Key|Mod Wheel|Aftertouch|Pitch Bend|LFO 1|LFO 2|Amp Env|Filter Env|Mod Env|Random" }, // 69
    { "mx7Dst", "Mod 7 Target", ParamType::choice, 0.0f, 12.0f, 0.0f, 0.0f, "", "None|Pitch|Cutoff|Resonance|Amp|Pan|Sample Start|LFO 1 Rate|LFO 2 Rate|Warp Speed|Grain Size|Filter Drive|Vintage Rate" }, // 70
    { "mx7Amt", "Mod 7 Amount", ParamType::continuous, -1.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 71
    { "mx8Src", "Mod 8 Source", ParamType::choice, 0.0f, 11.0f, 0.0f, 0.0f, "", "None|Velocity|Key|Mod Wheel|Aftertouch|Pitch Bend|LFO 1|LFO 2|Amp Env|Filter Env|Mod Env|Random" }, // 72
    { "mx8Dst", "Mod 8 Target", ParamType::choice, 0.0f, 12.0f, 0.0f, 0.0f, "", "None|Pitch|Cutoff|Resonance|Amp|Pan|Sample Start|LFO 1 Rate|LFO 2 Rate|Warp Speed|Grain Size|Filter Drive|Vintage Rate" }, // 73
    { "mx8Amt", "Mod 8 Amount", ParamType::continuous, -1.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 74
    { "drvOn", "Drive", ParamType::toggle, 0.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 75
    { "drvType", "Drive Type", ParamType::choice, 0.0f, 3.0f, 0.0f, 0.0f, "", "Tape|Tube|Clip|Fold" }, // 76
    { "drvAmount", "Drive Amount", ParamType::continuous, 0.0f, 36.0f, 6.0f, 0.0f, "dB", "" }, // 77
    { "drvTone", "Drive Tone", ParamType::continuous, -1.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 78
    { "drvMix", "Drive Mix", ParamType::continuous, 0.0f, 1.0f, 1.0f, 0.0f, "", "" }, // 79
    { "eqOn", "EQ", ParamType::toggle, 0.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 80
    { "eqLowGain", "EQ Low", ParamType::continuous, -18.0f, 18.0f, 0.0f, 0.0f, "dB", "" }, // 81
    { "eqLowFreq", "EQ Low Freq", ParamType::continuous, 30.0f, 600.0f, 120.0f, 150.0f, "Hz", "" }, // 82
    { "eqMidGain", "EQ Mid", ParamType::continuous, -18.0f, 18.0f, 0.0f, 0.0f, "dB", "" }, // 83
    { "eqMidFreq", "EQ Mid Freq", ParamType::continuous, 200.0f, 8000.0f, 1000.0f, 1200.0f, "Hz", "" }, // 84
    { "eqMidQ", "EQ Mid Q", ParamType::continuous, 0.3f, 8.0f, 0.9f, 1.5f, "", "" }, // 85
    { "eqHighGain", "EQ High", ParamType::continuous, -18.0f, 18.0f, 0.0f, 0.0f, "dB", "" }, // 86
    { "eqHighFreq", "EQ High Freq", ParamType::continuous, 1500.0f, 16000.0f, 6000.0f, 5000.0f, "Hz", "" }, // 87
    { "cmpOn", "Compressor", ParamType::toggle, 0.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 88
    { "cmpThresh", "Comp Threshold", ParamType::continuous, -48.0f, 0.0f, -18.0f, 0.0f, "dB", "" }, // 89
    { "cmpRatio", "Comp Ratio", ParamType::continuous, 1.0f, 20.0f, 3.0f, 4.0f, "", "" }, // 90
    { "cmpAttack", "Comp Attack", ParamType::continuous, 0.1f, 100.0f, 10.0f, 10.0f, "ms", "" }, // 91
    { "cmpRelease", "Comp Release", ParamType::continuous, 10.0f, 1000.0f, 120.0f, 150.0f, "ms", "" }, // 92
    { "cmpMakeup", "Comp Makeup", ParamType::continuous, 0.0f, 24.0f, 0.0f, 0.0f, "dB", "" }, // 93
    { "cmpMix", "Comp Mix", ParamType::continuous, 0.0f, 1.0f, 1.0f, 0.0f, "", "" }, // 94
    { "mfxOn", "Mod FX", ParamType::toggle, 0.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 95
    { "mfxType", "Mod FX Type", ParamType::choice, 0.0f, 2.0f, 0.0f, 0.0f, "", "Chorus|Flanger|Phaser" }, // 96
    { "mfxRate", "Mod FX Rate", ParamType::continuous, 0.02f, 10.0f, 0.6f, 1.0f, "Hz", "" }, // 97
    { "mfxDepth", "Mod FX Depth", ParamType::continuous, 0.0f, 1.0f, 0.5f, 0.0f, "", "" }, // 98
    { "mfxFeedback", "Mod FX Feedback", ParamType::continuous, -0.95f, 0.95f, 0.0f, 0.0f, "", "" }, // 99
    { "mfxMix", "Mod FX Mix", ParamType::continuous, 0.0f, 1.0f, 0.4f, 0.0f, "", "" }, // 100
    { "dlyOn", "Delay", ParamType::toggle, 0.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 101
    { "dlySync", "Delay Sync", ParamType::toggle, 0.0f, 1.0f, 1.0f, 0.0f, "", "" }, // 102
    { "dlyTime", "Delay Time", ParamType::continuous, 1.0f, 2000.0f, 350.0f, 300.0f, "ms", "" }, // 103
    { "dlyDiv", "Delay Division", ParamType::choice, 0.0f, 15.0f, 5.0f, 0.0f, "", "1/32|1/16T|1/16|1/8T|1/16D|1/8|1/4T|1/8D|1/4|1/2T|1/4D|1/2|1/2D|1 Bar|2 Bars|4 Bars" }, // 104
    { "dlyFeedback", "Delay Feedback", ParamType::continuous, 0.0f, 0.95f, 0.35f, 0.0f, "", "" }, // 105
    { "dlyPingPong", "Delay Ping Pong", ParamType::toggle, 0.0f, 1.0f, 1.0f, 0.0f, "", "" }, // 106
    { "dlyLowCut", "Delay Low Cut", ParamType::continuous, 20.0f, 2000.0f, 150.0f, 250.0f, "Hz", "" }, // 107
    { "dlyHighCut", "Delay High Cut", ParamType::continuous, 500.0f, 20000.0f, 6000.0f, 4000.0f, "Hz", "" }, // 108
    { "dlyMod", "Delay Mod", ParamType::continuous, 0.0f, 1.0f, 0.1f, 0.0f, "", "" }, // 109
    { "dlyMix", "Delay Mix", ParamType::continuous, 0.0f, 1.0f, 0.25f, 0.0f, "", "" }, // 110
    { "revOn", "Reverb", ParamType::toggle, 0.0f, 1.0f, 0.0f, 0.0f, "", "" }, // 111
    { "revSize", "Reverb Size", ParamType::continuous, 0.0f, 1.0f, 0.5f, 0.0f, "", "" }, // 112
    { "revDecay", "Reverb Decay", ParamType::continuous, 0.2f, 20.0f, 2.2f, 2.0f, "s", "" }, // 113
    { "revPreDelay", "Reverb Pre-Delay", ParamType::continuous, 0.0f, 200.0f, 15.0f, 40.0f, "ms", "" }, // 114
    { "revDamp", "Reverb Damping", ParamType::continuous, 0.0f, 1.0f, 0.5f, 0.0f, "", "" }, // 115
    { "revLowCut", "Reverb Low Cut", ParamType::continuous, 20.0f, 1000.0f, 150.0f, 200.0f, "Hz", "" }, // 116
    { "revMix", "Reverb Mix", ParamType::continuous, 0.0f, 1.0f, 0.2f, 0.0f, "", "" }, // 117
    { "width", "Width", ParamType::continuous, 0.0f, 2.0f, 1.0f, 0.0f, "", "" }, // 118
    { "limOn", "Limiter", ParamType::toggle, 0.0f, 1.0f, 1.0f, 0.0f, "", "" }, // 119
    { "limCeiling", "Limiter Ceiling", ParamType::continuous, -12.0f, 0.0f, -1.0f, 0.0f, "dB", "" }, // 120
};

// Linear search with a case-sensitive comparison; the first match wins. Callers need to test for
// -1, because the functions that clamp their index, such as legalValue, would take it as row 0,
// the volume, while setExact ignores it.
int paramIndex(const char* id)
{
    // strcmp must not be given a null pointer.
    if (id == nullptr)
        return -1;
    for (int i = 0; i < kNumParams; ++i)
        if (std::strcmp(kParamInfo[i].id, id) == 0)
            return i;
    return -1;
}

// Brings a real value, not a normalised one, to something the row allows: clamped for continuous
// rows, clamped and rounded to a whole number for the others. The index is clamped too, so the
// table is never read out of bounds.
float legalValue(int index, float value)
{
    index = juce::jlimit(0, kNumParams - 1, index);
    const auto& row = kParamInfo[index];
    // This test comes before the clamp because NaN compares false with both bounds and would pass
    // through it unchanged. An infinity also gives the default rather than the nearer bound.
    if (!std::isfinite(value))
        return row.def;
    float v = juce::jlimit(row.min, row.max, value);
    if (row.type != ParamType::continuous)
    {
        // Halves go away from zero: 32.5 voices become 33, and a transpose of -1.5 becomes -2. The
        // sum is done in double because the float just below 0.5, plus 0.5 in float arithmetic,
        // would round up to 1 and give the wrong integer.
        const double r = v >= 0 ? std::trunc((double) v + 0.5) : std::trunc((double) v - 0.5);
        v = (float) juce::jlimit(std::trunc((double) row.min), std::trunc((double) row.max), r);
    }
    return v;
}
} // namespace mvx

namespace mvx::param
{
namespace
{
// An index outside the table takes the nearest end: -1 reads the first row and a too large one the
// last.
const ParamInfo& rowAt(int index) { return kParamInfo[juce::jlimit(0, kNumParams - 1, index)]; }

// Compares the whole string, so "s" does not match a row in "ms".
bool unitIs(const ParamInfo& row, const char* unit) { return std::strcmp(row.unit, unit) == 0; }
bool idIs(const ParamInfo& row, const char* id) { return std::strcmp(row.id, id) == 0; }

// Uses the same rounding as legalValue, so the number shown for a whole-number row agrees with the
// one stored: 2.5 gives 3 and -2.5 gives -3.
double roundHalfAway(double v) { return v >= 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5); }

// Whole-number rows: nearest integer, halves away from zero, within the truncated bounds.
int wholeValue(const ParamInfo& row, float x)
{
    // The later cast to int is undefined for NaN, so a non-finite value is replaced by the default
    // first.
    const double v = std::isfinite(x) ? (double) x : (double) row.def;
    const double lo = std::trunc((double) row.min), hi = std::trunc((double) row.max);
    // The inner clamp allows one step beyond each bound, which leaves the rounding near the bounds
    // unaffected; the outer clamp then brings the result back inside. For voices, 900 becomes 65
    // and then 64.
    return (int) juce::jlimit(lo, hi, roundHalfAway(juce::jlimit(lo - 1.0, hi + 1.0, v)));
}

// Expects decimals above zero; callers that want none use general instead.
juce::String fixed(double v, int decimals) { return juce::String(v, decimals); }

// C's %g with six significant digits, as JUCE writes a double without a decimal count.
juce::String general(double v) { return juce::String(v); }

juce::String bySize(double v)
{
    const double a = std::abs(v);
    return a < 10.0 ? fixed(v, 2) : a < 100.0 ? fixed(v, 1) : general(v);
}

// Values that would print as -0.0 become 0 first.
juce::String signedNumber(double v, int decimals, bool plus)
{
    // The limit is half of the last printed digit. With one decimal it is 0.05, so -0.04 is set to
    // 0 and prints as 0.0 with no minus sign.
    if (std::abs(v) < 0.5 * std::pow(10.0, -decimals))
        v = 0.0;
    // Tested after the zeroing above, so 0.04 dB reads 0.0 dB and not +0.0 dB.
    juce::String s = plus && v > 0.0 ? "+" : "";
    // Without decimals the number is not cut to an integer but keeps up to six significant digits:
    // an amount of 0.1234 is shown as 12.34 %.
    return s + (decimals > 0 ? fixed(v, decimals) : general(v));
}

// The unit picks the format first. Rows without a unit are told apart by id, and what remains is
// shown as a percentage. A new row with an empty unit therefore shows 0.5 as 50 % unless it gets
// its own branch here, and textToValue needs a matching one.
juce::String continuousText(const ParamInfo& row, double x)
{
    // A row in % already holds percent, so 100 prints as 100 % without scaling.
    if (unitIs(row, "%"))
        return general(x) + " %";
    // From 1000 the text changes to kHz, with two decimals below 10000 and one from there on: 2500
    // reads 2.50 kHz and 12000 reads 12.0 kHz.
    if (unitIs(row, "Hz"))
        return x >= 1000.0 ? fixed(x / 1000.0, x < 10000.0 ? 2 : 1) + " kHz" : bySize(x) + " Hz";
    // 350 stays in ms, while 1500 reads 1.50 s. textToValue recognises the s suffix and multiplies
    // back.
    if (unitIs(row, "ms"))
        return x >= 1000.0 ? fixed(x / 1000.0, 2) + " s" : bySize(x) + " ms";
    if (unitIs(row, "s"))
        return fixed(x, 2) + " s";
    if (unitIs(row, "ct") || unitIs(row, "dB") || unitIs(row, "st"))
        return signedNumber(x, 1, true) + " " + row.unit;
    if (unitIs(row, "bit"))
        return fixed(x, 1) + " bit";
    if (row.unit[0] != 0)
        return bySize(x) + " " + row.unit;

    if (idIs(row, "pan"))
    {
        // Rounded to whole percent before the side is chosen, so a value less than half a percent
        // off the middle reads C instead of 0 L or 0 R. -0.5 reads 50 L.
        const long n = std::lround(std::abs(x) * 100.0);
        return n == 0 ? juce::String("C") : juce::String(n) + (x < 0.0 ? " L" : " R");
    }
    if (idIs(row, "cmpRatio"))
        return fixed(x, 1) + ":1";
    if (idIs(row, "eqMidQ"))
        return fixed(x, 2);
    // A plus sign is shown just for rows that can go negative: 0.5 reads +50 % for filtEnvAmt but
    // 50 % for velAmp. Below 10 percent one decimal is kept, so 0.05 reads 5.0 %.
    const double u = x * 100.0;
    return signedNumber(u, std::abs(u) < 10.0 ? 1 : 0, row.min < 0.0f) + " %";
}

// Index of the first character where a typed number starts, or -1.
int numberStart(const juce::String& t)
{
    const int n = t.length();
    for (int i = 0; i < n; ++i)
    {
        const auto c = t[i];
        if (c >= '0' && c <= '9')
            return i;
        // A sign or point counts when a digit or a point follows, so "-.5" starts at its minus
        // sign and a hyphen inside a word is passed over. The length test keeps the look-ahead
        // inside the text.
        if ((c == '+' || c == '-' || c == '.') && i + 1 < n)
        {
            const auto d = t[i + 1];
            if ((d >= '0' && d <= '9') || d == '.')
                return i;
        }
    }
    return -1;
}

// The defaults after legalValue, in row order. The static is built on the first call, and the
// language makes that initialisation thread-safe; afterwards the vector is only read.
const std::vector<float>& defaultTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t((size_t) kNumParams);
        for (int i = 0; i < kNumParams; ++i)
            t[(size_t) i] = legalValue(i, kParamInfo[i].def);
        return t;
    }();
    return table;
}
} // namespace

// Builds a range whose knob midpoint lands on the row's centre, using a power curve. Position is
// ((x - min) / (max - min)) to the power p, and p is chosen so that the centre gives 0.5. For
// glide, 200 of 2000 is 0.1, p is about 0.301, and 0.1 to that power is 0.5.
juce::NormalisableRange<float> rangeFor(const ParamInfo& row)
{
    const float a = row.min, b = row.max, c = row.centre;
    float p = 1.0f;
    // A centre on or outside the bounds would make the logarithm zero or undefined, so such a row
    // stays linear with p at 1. The constant in the next line is the natural logarithm of 0.5.
    if (c != 0.0f && a < c && c < b)
        p = -0.6931472f / std::log((c - a) / (b - a));

    // The default's own normalised position maps back to the default exactly, so a reset never drifts.
    const float dc = juce::jlimit(a, b, row.def);
    // This must remain the same float calculation as in the value-to-position function below. The
    // position is later compared for exact equality, and a differently rounded result would miss
    // the match.
    float l = juce::jlimit(0.0f, 1.0f, (dc - a) / (b - a));
    if (p != 1.0f)
        l = juce::jlimit(0.0f, 1.0f, std::pow(l, p));

    // The first function turns a position from 0 to 1 into a value, the second does the reverse.
    // They capture by copy because the range outlives this call.
    juce::NormalisableRange<float> range(
        a, b,
        [p, dc, l](float start, float end, float v) {
            if (v == l)
                return dc;
            // Inverts the power: v to 1/p, written with exp and log. Zero is left out because its
            // logarithm is minus infinity, and it already maps to the start of the range.
            if (v > 0.0f && p != 1.0f)
                v = std::exp(std::log(v) / p);
            return start + (end - start) * v;
        },
        [p](float start, float end, float x) {
            // Clamped before the power, since a negative base with a fractional exponent gives
            // NaN.
            const float t = juce::jlimit(0.0f, 1.0f, (x - start) / (end - start));
            return p != 1.0f ? std::pow(t, p) : t;
        });
    range.skew = p; // informative only: the functions above do the mapping
    return range;
}

// The display text for a real value. Whole-number and choice rows are first brought into range by
// wholeValue; a continuous value is printed as passed in.
juce::String valueToText(int index, float value)
{
    const auto& row = rowAt(index);
    switch (row.type)
    {
        case ParamType::integer:
        {
            const int n = wholeValue(row, value);
            // Rows that reach below zero show an explicit plus, so a transpose of 5 reads +5 st
            // while 8 voices read 8.
            juce::String s = row.min < 0.0f && n > 0 ? "+" : "";
            s << n;
            if (row.unit[0] != 0)
                s << " " << row.unit;
            return s;
        }
        case ParamType::choice:
        {
            const auto names = choiceNames(index);
            // The list size limits the index as well as the row's bounds do, so a list shorter
            // than the row's maximum still yields its last name.
            const int i = names.size() < 2 ? 0 : juce::jlimit(0, names.size() - 1, wholeValue(row, value));
            return names[i];
        }
        case ParamType::toggle:
            // NaN fails the comparison and reads Off.
            return value >= 0.5f ? "On" : "Off";
        case ParamType::continuous:
            break;
    }
    return continuousText(row, (double) value);
}

// Reads typed text back into a legal real value. Words are tried first, then the first number
// found, which is scaled by its suffix or by the way the row is displayed. Text without a number
// gives the default, so there is no separate error result.
float textToValue(int index, const juce::String& text)
{
    const int i = juce::jlimit(0, kNumParams - 1, index);
    const auto& row = kParamInfo[i];
    const auto t = text.trim();
    const auto lower = t.toLowerCase();

    // Names go before numbers because many contain digits: "LP 12" must give index 1, not the
    // number 12 clamped to 7. Text that matches no name falls through and is read as an index, so
    // "2" for quality selects Ultra.
    if (row.type == ParamType::choice)
    {
        const auto names = choiceNames(i);
        for (int k = 0; k < names.size(); ++k)
            if (t.equalsIgnoreCase(names[k]))
                return (float) k;
    }
    // Other text is read as a number and rounded by legalValue, so "1" is on and "0" is off.
    if (row.type == ParamType::toggle)
    {
        if (lower == "on" || lower == "yes" || lower == "true")
            return 1.0f;
        if (lower == "off" || lower == "no" || lower == "false")
            return 0.0f;
    }
    if (idIs(row, "pan") && (lower == "c" || lower == "center" || lower == "centre"))
        return 0.0f;
    // The text "-inf" contains no digit and would otherwise end at the default. For volume it
    // gives -60.
    if (unitIs(row, "dB") && lower.contains("inf"))
        return row.min;

    // Accepts a decimal comma: "1,5" is 1.5. A comma is not a thousands separator, so "1,000" is
    // 1.
    const auto number = t.replaceCharacter(',', '.');
    const int start = numberStart(number);
    if (start < 0)
        return defaultTable()[(size_t) i];
    // The start is counted in characters, and adding to a JUCE character pointer also steps by
    // characters, so multi-byte characters before the number do not shift it. Text after the
    // number, such as a unit, is left for the suffix tests below.
    double v = model::decimalValue(juce::String(number.getCharPointer() + start));
    if (!std::isfinite(v))
        return row.def;

    // Undoes the scaling of continuousText. Integer, choice and toggle rows take the number as it
    // is, and so do rows in %, dB, st, ct and bit.
    if (row.type == ParamType::continuous)
    {
        if (unitIs(row, "s"))
        {
            // For a row held in seconds, "500 ms" becomes 0.5, while a bare number is taken as
            // seconds.
            if (lower.endsWith("ms"))
                v /= 1000.0;
        }
        else if (unitIs(row, "ms"))
        {
            // "ms" also ends in s, so it has to be excluded: "1.5 s" becomes 1500 but "20 ms"
            // stays 20.
            if (lower.endsWith("s") && !lower.endsWith("ms"))
                v *= 1000.0;
        }
        else if (unitIs(row, "Hz"))
        {
            // Any k in the text counts, so "2.5k" and "2.5 kHz" both give 2500.
            if (lower.contains("k"))
                v *= 1000.0;
        }
        else if (idIs(row, "pan"))
        {
            // Typed as percent, as displayed. A side letter overrides the sign, so "30 L" and "-30
            // L" both give -0.3; without a letter the sign decides.
            v /= 100.0;
            if (lower.endsWith("l"))
                v = -std::abs(v);
            else if (lower.endsWith("r"))
                v = std::abs(v);
        }
        else if (row.unit[0] == 0 && !idIs(row, "cmpRatio") && !idIs(row, "eqMidQ"))
        {
            // A bare "50" is 0.5, and "0.5" means half a percent, 0.005. The two ids excluded
            // above are displayed unscaled, so "4:1" is read as 4.
            v /= 100.0; // typed in percent
        }
    }

    // A number can be finite as a double and still exceed the float range. "1e300" therefore gives
    // the default, while "1e30" fits and is clamped to the row's maximum.
    const auto f = (float) v;
    if (!std::isfinite(f))
        return row.def;
    return legalValue(i, f);
}

// A name's place in the list is the parameter's value, so reordering the names changes what a
// stored number means. Rows of another type give an empty list.
juce::StringArray choiceNames(int index)
{
    const auto& r = rowAt(index);
    if (r.type != ParamType::choice)
        return {};
    return juce::StringArray::fromTokens(r.choices, "|", "");
}

// Takes the default from the cached table, already clamped and rounded, and clamps the index as
// the other functions do.
float defaultValue(int index) { return defaultTable()[(size_t) juce::jlimit(0, kNumParams - 1, index)]; }

// Adds the parameters in table order. Continuous and integer rows use this namespace's text
// conversion; toggles and choices keep JUCE's own.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (int i = 0; i < kNumParams; ++i)
    {
        const auto& r = kParamInfo[i];
        // The 1 is JUCE's version hint for the parameter, the same for the whole table.
        const juce::ParameterID pid { r.id, 1 };
        switch (r.type)
        {
            case ParamType::continuous:
                // The functions capture i by value, since they are called long after the loop has
                // ended. The range is the curved one from rangeFor, whereas an integer row gets a
                // plain range from its two bounds.
                layout.add(std::make_unique<juce::AudioParameterFloat>(
                    pid, r.name, rangeFor(r), r.def,
                    juce::AudioParameterFloatAttributes()
                        .withLabel(r.unit)
                        .withStringFromValueFunction([i](float v, int) { return valueToText(i, v); })
                        .withValueFromStringFunction([i](const juce::String& t) { return textToValue(i, t); })));
                break;
            case ParamType::integer:
                layout.add(std::make_unique<juce::AudioParameterInt>(
                    pid, r.name, (int) r.min, (int) r.max, (int) r.def,
                    juce::AudioParameterIntAttributes()
                        .withLabel(r.unit)
                        .withStringFromValueFunction([i](int v, int) { return valueToText(i, (float) v); })
                        .withValueFromStringFunction([i](const juce::String& t) { return (int) textToValue(i, t); })));
                break;
            case ParamType::toggle:
                layout.add(std::make_unique<juce::AudioParameterBool>(pid, r.name, r.def >= 0.5f));
                break;
            case ParamType::choice:
                layout.add(std::make_unique<juce::AudioParameterChoice>(pid, r.name, choiceNames(i), (int) r.def));
                break;
        }
    }
    return layout;
}

// Returns real values, not normalised ones, in row order. Each is loaded separately, so a change
// made on another thread during the loop may appear in part of the result.
std::vector<float> capture(juce::AudioProcessorValueTreeState& state)
{
    std::vector<float> values((size_t) kNumParams);
    for (int i = 0; i < kNumParams; ++i)
    {
        // The pointer is null when the state does not know the id; the row's default then fills
        // the place so that the indices stay aligned.
        const auto* raw = state.getRawParameterValue(kParamInfo[i].id);
        values[(size_t) i] = raw != nullptr ? raw->load() : kParamInfo[i].def;
    }
    return values;
}

// Sets a parameter so that it reads back as the requested value where possible. Parameters are set
// by a normalised float, and the trip there and back can miss the value by a few last bits, so the
// neighbouring positions are searched for a better one.
void setExact(juce::AudioProcessorValueTreeState& state, int index, float value)
{
    // An index outside the table is ignored rather than clamped, so a failed lookup cannot change
    // the first parameter.
    if (index < 0 || index >= kNumParams || state.processor.getParameters().isEmpty())
        return;
    const auto& row = kParamInfo[index];
    auto* param = state.getParameter(row.id);
    auto* raw = state.getRawParameterValue(row.id);
    if (param == nullptr || raw == nullptr)
        return;

    // The search aims at the legal value: NaN becomes the default and a whole-number row gets a
    // whole number, which it can actually reach.
    const float v = legalValue(index, value);
    // An equal value returns before anything is sent, so the host and the listeners see no change.
    if (v == raw->load())
        return;

    // What the state reads back after the parameter is set to normalised m.
    const auto back = [param](float m) { return param->convertFrom0to1(param->convertTo0to1(param->convertFrom0to1(m))); };

    float chosen = juce::jlimit(0.0f, 1.0f, param->convertTo0to1(v));
    float bestError = std::abs(back(chosen) - v);
    float up = chosen, down = chosen;
    // Moves outward one representable float at a time on both sides, so the first exact hit is
    // among the closest to the starting point. If no exact hit turns up in 2048 steps, the
    // position with the smallest error is used.
    for (int step = 0; step < 2048 && bestError != 0.0f; ++step)
    {
        up = std::nextafter(up, 2.0f);
        down = std::nextafter(down, -1.0f);
        // At the ends of the range nextafter steps past 0 or 1, so candidates are clamped again;
        // repeating a bound costs a little time but does no harm.
        for (const float candidate : { juce::jlimit(0.0f, 1.0f, up), juce::jlimit(0.0f, 1.0f, down) })
        {
            const float error = std::abs(back(candidate) - v);
            // Strictly less, so of two equally good positions the one found first, nearer the
            // start, is kept.
            if (error < bestError)
            {
                bestError = error;
                chosen = candidate;
            }
            if (bestError == 0.0f)
                break;
        }
    }

    // Called once, after the search, so the host and the listeners receive the final position and
    // none of the candidates.
    param->setValueNotifyingHost(chosen);

    // A state whose stored value missed the change is told again with the same value, never via another
    // one: the audio thread and host automation must not see a value the caller did not ask for.
    if (raw->load() != back(chosen))
        param->sendValueChangedMessageToListeners(chosen);
}
} // namespace mvx::param
