#pragma once
// The parameter table and its conversions. Row i of kParamInfo is parameter index i everywhere.
#include <juce_audio_processors/juce_audio_processors.h>
#include <vector>

namespace mvx
{
enum class ParamType : int32_t { continuous = 0, integer = 1, toggle = 2, choice = 3 };

struct ParamInfo
{
    const char* id;
    const char* name;
    ParamType type;
    float min;
    float max;
    float def;
    float centre;   // value at mid travel; 0 means a linear range
    const char* unit;
    const char* choices;   // names separated by "|"
};

constexpr int kNumParams = 121;
extern const ParamInfo kParamInfo[kNumParams];

// Choice enumerations: the values are the choice indices.
enum class VoiceMode : int32_t { poly = 0, mono, legato };
enum class Quality : int32_t { eco = 0, high, ultra };
enum class WarpMode : int32_t { off = 0, grain, spectral };
enum class FilterType : int32_t { off = 0, lp12, lp24, hp12, hp24, bp12, notch, ladder };
enum class LfoShape : int32_t { sine = 0, triangle, saw, square, sampleHold, drift };
enum class ModSource : int32_t { none = 0, velocity, key, modWheel, aftertouch, pitchBend, lfo1, lfo2, ampEnv, filterEnv, modEnv, random };
enum class ModTarget : int32_t { none = 0, pitch, cutoff, resonance, amp, pan, sampleStart, lfo1Rate, lfo2Rate, warpSpeed, grainSize, filterDrive, vintageRate };
enum class DriveType : int32_t { tape = 0, tube, clip, fold };
enum class ModFxType : int32_t { chorus = 0, flanger, phaser };

// Index of a parameter by its id; -1 when no row has it. Exact, case-sensitive.
int paramIndex(const char* id);

// The legal value of row index: non-finite -> default, clamped, whole rows rounded half away from zero.
float legalValue(int index, float value);

// The 121 parameter values of one audio block, in table order.
struct Params
{
    float v[kNumParams] {};
    float operator[](int i) const noexcept { return v[i]; }
    float& operator[](int i) noexcept { return v[i]; }
};

namespace param
{
// The host parameters, one per row in table order (id version 1), with the texts and parsing below.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();
// A continuous row's range: its centre sits at mid travel and its default survives every round trip.
juce::NormalisableRange<float> rangeFor(const ParamInfo& row);
// The text shown for a plain value, and the legal value of typed text. Any thread; indices are clamped.
juce::String valueToText(int index, float value);
float textToValue(int index, const juce::String& text);
juce::StringArray choiceNames(int index);
// The legal value of the row's default; the index is clamped.
float defaultValue(int index);
// Message thread: the 121 current plain values; a row the state lacks gives its default.
std::vector<float> capture(juce::AudioProcessorValueTreeState& state);
// Message thread: puts one parameter on the legal value nearest to value that it can hold (NaN means the
// default), notifying the host, and never passing through any other value. Nothing happens when the value
// is already there or the index is outside the table.
void setExact(juce::AudioProcessorValueTreeState& state, int index, float value);
} // namespace param
} // namespace mvx
