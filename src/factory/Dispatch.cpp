/*
 * Maps a sample ID to the generator that renders it. renderId first tries to read the ID as a
 * family member with a root and layer, then as a listed single sample; an ID that is neither
 * yields an empty Out. The names are compared one by one, so a new family or single sound needs
 * its branch here as well as acceptance by parseFamily or singleIds.
 */
#include "factory/Dispatch.h"
#include "factory/DrumLoops.h"
#include "factory/Drums.h"
#include "factory/Effects.h"
#include "factory/SampleIds.h"
#include "factory/StruckTones.h"
#include "factory/Tones.h"
#include "factory/Waves.h"

namespace mvx::factory
{
namespace
{
// layer is passed on only to the generators that take one; a family without a branch falls through
// to an empty result.
Out renderFamily(const Family& family, int root, int layer)
{
    const juce::String name(family.name);
    if (name == "saw" || name == "square")
        return periodicWave(name, root);
    if (name == "organ")
        return drawbarOrgan(root);
    if (name == "strings" || name == "choir")
        return ensemble(name, root);
    if (name == "epiano")
        return epiano(root, layer);
    if (name == "pluck")
        return pluck(root, layer);
    if (name == "mallet")
        return mallet(root, layer);
    if (name == "bell")
        return bell(root);
    if (name == "bass")
        return bass(root, layer);
    if (name == "epiano2")
        return epiano2(root, layer);
    if (name == "pluck2")
        return pluck2(root, layer);
    if (name == "mallet2")
        return mallet2(root, layer);
    if (name == "bell2")
        return bell2(root, layer);
    if (name == "bass2")
        return bass2(root, layer);
    if (name == "saw2" || name == "saw2b" || name == "square2")
        return wave3(name, root);
    if (name == "strings2" || name == "choir2")
        return ensemble2(name, root);
    if (name == "sub2")
        return sub2(root);
    if (name == "metal2")
        return metal2(root);
    return {};
}

Out renderSingle(const juce::String& id)
{
    if (id.startsWith("wave-"))
        return testWave(id.substring(5));
    if (id == "sub")
        return subTone();
    if (id == "air")
        return airTexture();
    if (id == "riser")
        return riser();
    if (id == "downer")
        return downer();
    if (id == "impact")
        return impact();
    if (id == "metal")
        return metal();
    if (id == "air2")
        return air2();
    if (id == "impact2")
        return impact2();
    // Loops are tried before drum, which takes whatever ID is left and fills the left channel
    // only.
    if (const LoopDef* def = loopDef(id))
        return drumLoop(*def);
    Out out;
    out.left = drum(id);
    return out;
}

} // namespace

Out renderId(const juce::String& id)
{
    const Family* family = nullptr;
    int root = 0, layer = -1;
    if (parseFamily(id, family, root, layer))
        return renderFamily(*family, root, layer);
    // This check must come first because renderSingle hands any unmatched ID to drum.
    if (! singleIds().contains(id))
        return {};
    return renderSingle(id);
}

} // namespace mvx::factory
