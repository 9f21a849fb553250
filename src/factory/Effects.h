#pragma once
// Effect sounds: the one-shots "downer", "impact", "metal" and "impact2" and the looped "air2".
#include "factory/Out.h"
#include <vector>

namespace mvx::factory
{
Out downer();
Out impact();
Out metal();
Out impact2();
Out air2();  // stereo, 32000 Hz, loops over one table period

// The one-shots' finishing: high-pass (run `sections` times in series), fade-in, trim after the
// last frame above the floor, fade-out, normalise to level.
void finishEffect(std::vector<double>& x, double highPassHz, int sections, int fadeIn, double floorDb, int tail,
                  double level);
} // namespace mvx::factory
