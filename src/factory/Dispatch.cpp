#include "factory/Dispatch.h"
#include "factory/SampleIds.h"
#include "factory/Waves.h"

namespace mvx::factory
{
namespace
{
Out renderFamily(const Family& family, int root, int layer)
{
    const juce::String name(family.name);
    if (name == "saw" || name == "square")
        return periodicWave(name, root);
    if (name == "organ")
        return drawbarOrgan(root);
    if (name == "strings" || name == "choir")
        return ensemble(name, root);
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
    return {};
}

} // namespace

Out renderId(const juce::String& id)
{
    const Family* family = nullptr;
    int root = 0, layer = -1;
    if (parseFamily(id, family, root, layer))
        return renderFamily(*family, root, layer);
    if (! singleIds().contains(id))
        return {};
    return renderSingle(id);
}

} // namespace mvx::factory
