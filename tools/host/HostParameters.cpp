#include "HostParameters.h"

namespace mvx::host
{
juce::String hostParameterId(const juce::AudioProcessorParameter& parameter)
{
    if (auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*>(&parameter))
        return hosted->getParameterID();
    return juce::String(parameter.getParameterIndex());
}

juce::String juceVst3ParameterId(const juce::String& stringId)
{
    // Mirrors the wrapper: String::hashCode with the sign bit cleared for hosts that reject negative ids.
    const auto hash = (juce::uint32) stringId.hashCode() & 0x7fffffffu;
    return juce::String(hash);
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const HostedPlugin& plugin,
                                             const juce::String& key)
{
    const auto lv2Id = "des:" + plugin.getUri() + ":" + key;
    const auto vst3Id = juceVst3ParameterId(key);
    for (auto* p : instance.getParameters())
    {
        const auto id = hostParameterId(*p);
        if (id == key)
            return p;
        if (plugin.getFormat() == Format::lv2 && id == lv2Id)
            return p;
        if (plugin.getFormat() == Format::vst3 && id == vst3Id)
            return p;
    }
    return nullptr;
}

namespace
{
bool isPlainNumber(const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty())
        return false;
    auto s = t.getCharPointer();
    if (*s == '+' || *s == '-')
        ++s;
    bool digits = false, dot = false;
    for (; !s.isEmpty(); ++s)
    {
        if (juce::CharacterFunctions::isDigit(*s))
            digits = true;
        else if (*s == '.' && !dot)
            dot = true;
        else
            return false;
    }
    return digits;
}
} // namespace

SetResult normalisedForText(juce::AudioProcessorParameter& parameter, const HostedPlugin& plugin,
                            const juce::String& text)
{
    SetResult r;
    if (plugin.getFormat() == Format::lv2 && isPlainNumber(text))
    {
        const auto id = hostParameterId(parameter);
        const auto& ranges = plugin.getLv2Info().ranges;
        const auto it = id.startsWith("des:") ? ranges.find(id.substring(4)) : ranges.end();
        if (it == ranges.end())
        {
            r.error = "The bundle declares no range for " + id + ".";
            return r;
        }
        const auto& range = it->second;
        const double v = text.getDoubleValue();
        if (v < range.minimum || v > range.maximum)
        {
            r.error = text + " is outside the range " + juce::String(range.minimum) + " .. " + juce::String(range.maximum) + ".";
            return r;
        }
        r.normalised = range.maximum > range.minimum ? (float) ((v - range.minimum) / (range.maximum - range.minimum)) : 0.0f;
        r.ok = true;
        return r;
    }
    r.normalised = parameter.getValueForText(text);
    if (!std::isfinite(r.normalised))
    {
        r.error = "The plug-in could not read \"" + text + "\".";
        return r;
    }
    r.normalised = juce::jlimit(0.0f, 1.0f, r.normalised);
    r.ok = true;
    return r;
}
} // namespace mvx::host
