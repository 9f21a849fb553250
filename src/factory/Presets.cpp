/*
 * Builds a preset by index: makePreset calls the function at that place in kPresets, then replaces
 * its volume with the kVolume entry at the same place.
 */
#include "factory/Presets.h"
#include "factory/PresetFunctions.h"

namespace mvx::factory
{
const PresetFunction kPresets[kNumPresets] = {
    velvetTines,  dustyTines,  drawbarHaze,    malletGarden,   //
    roundFinger,  subPressure, acidGlide,      twinSaw,        //
    glassStrings, vapourChoir, frozenSpectrum, backwardsBloom, //
    nylonPluck,   harpSparkle, pulsePluck,     icePick,        //
    portamentoSaw, hollowSquare, crushedBits,  vowelLead,      //
    circuitKit,   studioKit,   dustyKit,       handPercussion, //
    boomBap,      houseStretch, breakChopper,  liquidRoller,   //
    risingTide,   lowImpact,   airLoom,        metalGrains,    //
};

// Runs parallel to kPresets, so reordering one table means reordering the other: index 5 is
// subPressure at -10.0.
const float kVolume[kNumPresets] = {
    -0.8f, -3.1f, -11.7f, -3.4f, //
    -1.5f, -10.0f, 0.6f,  -3.0f, //
    -5.6f, -8.2f, -7.1f,  -5.9f, //
    -0.9f, -3.2f, 1.3f,   4.8f,  //
    -9.2f, -5.0f, -5.9f,  11.9f, //
    -2.1f, -2.2f, 2.2f,   -7.9f, //
    -1.4f, -7.1f, -1.0f,  -5.4f, //
    -3.7f, 4.6f,  -6.6f,  -0.8f, //
};

PresetData makePreset(int index)
{
    if (index < 0 || index >= kNumPresets)
        return {};
    // Every volume pair is overwritten, so duplicates agree; a preset that sets no volume gets
    // none added here.
    PresetData p = kPresets[index]();
    for (auto& [id, value] : p.params)
        if (id == "volume")
            value = kVolume[index];
    return p;
}
} // namespace mvx::factory
