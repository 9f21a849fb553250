/*
 * Declares functions that take no arguments and return their PresetData by value, so callers own
 * the result. A preset's index comes from its place in kPresets, not from the order here; adding
 * one also means a matching kVolume entry and a new kNumPresets.
 */
#pragma once
// The preset functions, one file per category; reached through kPresets only.
#include "factory/PresetBuilder.h"

namespace mvx::factory
{
PresetData velvetTines();
PresetData dustyTines();
PresetData drawbarHaze();
PresetData malletGarden();

PresetData roundFinger();
PresetData subPressure();
PresetData acidGlide();
PresetData twinSaw();

PresetData glassStrings();
PresetData vapourChoir();
PresetData frozenSpectrum();
PresetData backwardsBloom();

PresetData nylonPluck();
PresetData harpSparkle();
PresetData pulsePluck();
PresetData icePick();

PresetData portamentoSaw();
PresetData hollowSquare();
PresetData crushedBits();
PresetData vowelLead();

PresetData circuitKit();
PresetData studioKit();
PresetData dustyKit();
PresetData handPercussion();

PresetData boomBap();
PresetData houseStretch();
PresetData breakChopper();
PresetData liquidRoller();

PresetData risingTide();
PresetData lowImpact();
PresetData airLoom();
PresetData metalGrains();
} // namespace mvx::factory
