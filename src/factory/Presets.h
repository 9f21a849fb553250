#pragma once
// The 32 factory presets in preset order, and how callers obtain one.
#include "factory/PresetBuilder.h"

namespace mvx::factory
{
constexpr int kNumPresets = 32;

using PresetFunction = PresetData (*)();

// The preset functions by factory preset number.
extern const PresetFunction kPresets[kNumPresets];
// The effective "volume" of each preset in dB; it replaces whatever the function itself sets.
extern const float kVolume[kNumPresets];

// Entry index of kPresets with every "volume" pair set to kVolume[index]. Callers only ask for
// 0 <= index < kNumPresets; any other index gives a default-constructed record.
PresetData makePreset(int index);
} // namespace mvx::factory
