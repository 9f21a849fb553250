#pragma once
// Struck and plucked pitched families: a partial list per root and layer, finished by the
// decaying-partial chains. Mono, not looped; layer 0 is the softest.
#include "factory/Out.h"

namespace mvx::factory
{
Out epiano(int root, int layer);
Out pluck(int root, int layer);
Out mallet(int root, int layer);
Out bell(int root);
Out bass(int root, int layer);

Out epiano2(int root, int layer);
Out pluck2(int root, int layer);
Out mallet2(int root, int layer);
Out bell2(int root, int layer);
Out bass2(int root, int layer);
Out metal2(int root);
} // namespace mvx::factory
