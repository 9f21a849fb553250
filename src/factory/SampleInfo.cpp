#include "factory/SampleInfo.h"
#include "factory/DrumLoops.h"
#include "factory/Periodic.h"
#include <algorithm>
#include "factory/SampleIds.h"
#include "processor/model/ExactMath.h"
#include <cmath>

namespace mvx::factory
{
namespace
{
// A periodic tone loops over one whole period. The period is laid out after a faded lead-in,
// so the loop starts one lead-in later: the frames just before the loop start are then the
// full-level waveform that also runs up to the loop end. The engine compares those frames
// when it decides whether a loop needs a crossfade, and a crossfade would blend the loop end
// into them; faded frames there would dip the level at every wrap.
void periodicLoop(SampleInfo& info, int leadIn, int length)
{
    info.hasLoop = true;
    info.loopStart = 2 * leadIn;
    info.loopEnd = 2 * leadIn + length;
}
} // namespace

SampleInfo sampleInfo(const juce::String& id)
{
    SampleInfo info;
    const Family* family = nullptr;
    int root = 0, layer = -1;
    if (parseFamily(id, family, root, layer))
    {
        info.rootKey = root;
        const juce::String name(family->name);
        const double f = nominalHz(root);
        if (name == "saw2" || name == "saw2b" || name == "square2" || name == "strings2" || name == "choir2"
            || name == "sub2")
        {
            const Spec3 s = spec3(name, root);
            info.tune = (float) (-1200.0 * exact::log2((s.rate * s.cycles / s.length) / f));
            periodicLoop(info, s.leadIn, s.length);
        }
        else if (name == "saw" || name == "square" || name == "organ" || name == "strings" || name == "choir")
        {
            const PeriodicSpec s = periodicSpec(name, root);
            info.tune = (float) (-1200.0 * exact::log2((s.cycles * 48000.0 / s.length) / f));
            periodicLoop(info, s.leadIn, s.length);
        }
        return info;
    }
    if (! singleIds().contains(id))
        return info;

    if (id.startsWith("wave-"))
    {
        info.tune = 0.021509118f;
        info.hasLoop = true;
        info.loopStart = 9600;
        info.loopEnd = 9600 + 62380;
    }
    else if (id == "sub")
    {
        info.rootKey = 36;
        info.tune = 0.0041633872f;
        info.hasLoop = true;
        info.loopStart = 9600;
        info.loopEnd = 9600 + 10 * 5871;
    }
    else if (id == "air2")
    {
        const Spec3 s = spec3("air2", 60);
        periodicLoop(info, s.leadIn, s.length);
    }
    else if (id == "air")
    {
        const PeriodicSpec s = periodicSpec("air", 60);
        periodicLoop(info, s.leadIn, s.length);
    }
    else if (const LoopDef* def = loopDef(id))
    {
        const int total = loopFrames(*def);
        info.bpm = 23040000.0 / total;  // the tempo at which the rounded length is exact
        info.hasLoop = true;
        info.loopStart = 0;
        info.loopEnd = total;
        for (const auto& hit : def->hits)
            info.slices.push_back(stepFrame(*def, hit.step));
        std::sort(info.slices.begin(), info.slices.end());
        info.slices.erase(std::unique(info.slices.begin(), info.slices.end()), info.slices.end());
    }
    return info;
}
} // namespace mvx::factory
