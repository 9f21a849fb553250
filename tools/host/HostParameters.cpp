/*
 * Matches typed keys to a hosted plug-in's parameters and turns typed text into normalised values.
 * findParameter builds the map of short ids through shortParameterIds on every call, so nothing is
 * kept between calls, and tries ids before names. normalisedForText then works on the parameter
 * found: an LV2 range declared by the bundle comes first, then a choice index, then the plug-in's
 * own parser. No value is set on the plug-in here; the caller gets a SetResult, whose normalised
 * value counts only when ok is true.
 */
#include "HostParameters.h"
#include "PluginState.h"
#include <algorithm>
#include <cmath>

namespace mvx::host
{
juce::String hostParameterId(const juce::AudioProcessorParameter& parameter)
{
    // A parameter that is not a hosted one carries no id of its own, so its index serves as the
    // id.
    if (auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*>(&parameter))
        return hosted->getParameterID();
    return juce::String(parameter.getParameterIndex());
}

juce::String juceVst3ParameterId(const juce::String& stringId)
{
    // Mirrors the wrapper: String::hashCode with the sign bit cleared for hosts that reject negative ids.
    const auto hash = (juce::uint32) stringId.hashCode() & 0x7fffffffu;
    // The hash is unsigned, so the text is decimal without a minus sign: "ab" gives 31 * 97 + 98 =
    // "3105".
    return juce::String(hash);
}

namespace
{
// Gathers ids at every depth of the tree, including those of elements that are no parameters;
// shortParameterIds drops these when it matches hashes against the real parameters.
void collectIds(const juce::XmlElement& e, juce::StringArray& ids)
{
    if (e.hasAttribute("id"))
        ids.addIfNotAlreadyThere(e.getStringAttribute("id"));
    for (auto* child : e.getChildIterator())
        collectIds(*child, ids);
}
} // namespace

ShortIds shortParameterIds(juce::AudioPluginInstance& instance, const HostedPlugin& plugin)
{
    ShortIds ids;
    if (plugin.getFormat() == Format::lv2)
    {
        // With the URI urn:x, the host id "des:urn:x:volume" gets the short id "volume".
        const auto prefix = "des:" + plugin.getUri() + ":";
        for (auto* p : instance.getParameters())
            if (const auto id = hostParameterId(*p); id.startsWith(prefix))
                ids[id] = id.substring(prefix.length());
        return ids;
    }
    // JUCE's VST3 host saves the component's state as base64 text under "IComponent".
    juce::MemoryBlock saved;
    // The state is nested: the host's XML holds base64 text, which decodes to the plug-in's own
    // state. When one of these layers is absent or unreadable the map stays empty, and
    // findParameter still has the derived id and the name to go by.
    instance.getStateInformation(saved);
    const auto wrapper = wrappedXml(saved);
    const auto* component = wrapper != nullptr ? wrapper->getChildByName("IComponent") : nullptr;
    if (component == nullptr)
        return ids;
    juce::MemoryBlock own;
    if (!own.fromBase64Encoding(component->getAllSubText().trim()))
        return ids;
    const auto xml = wrappedXml(own);
    if (xml == nullptr)
        return ids;
    juce::StringArray candidates;
    collectIds(*xml, candidates);
    // Hashing can't be reversed, so each candidate is hashed forward and looked up by the result.
    // If two candidates share a hash, emplace keeps the first.
    std::map<juce::String, juce::String> byHash;
    for (const auto& c : candidates)
        byHash.emplace(juceVst3ParameterId(c), c);
    for (auto* p : instance.getParameters())
        if (const auto it = byHash.find(hostParameterId(*p)); it != byHash.end())
            ids[it->first] = it->second;
    return ids;
}

juce::AudioProcessorParameter* findParameter(juce::AudioPluginInstance& instance, const HostedPlugin& plugin,
                                             const juce::String& key, juce::String& error)
{
    const auto shortIds = shortParameterIds(instance, plugin);
    // Derived from the key alone, so a string id is found even when the plug-in's state gave no
    // short ids.
    const auto derivedId = plugin.getFormat() == Format::lv2 ? "des:" + plugin.getUri() + ":" + key : juceVst3ParameterId(key);
    juce::Array<juce::AudioProcessorParameter*> byName;
    for (auto* p : instance.getParameters())
    {
        const auto id = hostParameterId(*p);
        const auto it = shortIds.find(id);
        // An id match returns at once and so beats a matching name, even one met earlier in the
        // loop. Names are only collected, because a second match makes them ambiguous.
        if (id == key || id == derivedId || (it != shortIds.end() && it->second == key))
            return p;
        if (p->getName(256).equalsIgnoreCase(key))
            byName.add(p);
    }
    if (byName.size() == 1)
        return byName.getFirst();
    if (byName.isEmpty())
        error = "the plug-in has no parameter \"" + key + "\" (`info` lists the ids and names).";
    else
        error = "\"" + key + "\" names " + juce::String(byName.size()) + " parameters; give the id `info` prints beside it.";
    return nullptr;
}

namespace
{
// Takes an optional sign, digits and at most one dot: "-6" and ".5" pass, while "-6 dB", "1e3" and
// "." do not.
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
    if (plugin.getFormat() == Format::lv2)
    {
        const auto id = hostParameterId(parameter);
        const auto& ranges = plugin.getLv2Info().ranges;
        // The ranges are keyed by the parameter's URI, so the four characters of "des:" are cut
        // off. An id without a range goes on to the general handling below.
        const auto it = id.startsWith("des:") ? ranges.find(id.substring(4)) : ranges.end();
        if (it != ranges.end())
        {
            const auto& range = it->second;
            const auto& points = range.scalePoints;
            double plain = 0.0;
            bool found = false;
            if (isPlainNumber(text))
            {
                plain = text.getDoubleValue();
                found = true;
            }
            else
            {
                for (size_t i = 0; i < points.size() && !found; ++i)
                {
                    if (!points[i].first.equalsIgnoreCase(text.trim()))
                        continue;
                    found = true;
                    plain = points[i].second;
                    // JUCE 7.0.5's LV2 wrapper declares a choice's scale points at normalised
                    // positions (0, 0.5, 1) inside an index range (0..2); the label's position counts.
                    const auto last = (double) points.size() - 1.0;
                    // For points 0, 0.5, 1 in the range 0..2, last is 2, equals the width of the
                    // range, and every point sits at i / 2. Two points are left out, as 0 and 1
                    // are already step numbers. The lambda must take p by reference, because its
                    // index is worked out from its address.
                    const bool normalisedPoints = last > 0.0 && range.maximum - range.minimum == (float) last && last != 1.0
                        && std::all_of(points.begin(), points.end(), [&](const auto& p) {
                               return std::abs(p.second - (float) ((&p - points.data()) / last)) < 1.0e-4f;
                           });
                    if (normalisedPoints)
                    {
                        // The middle label has i = 1, so plain becomes 1 and the result 1 / 2 =
                        // 0.5; its declared 0.5 would have given 0.25.
                        plain = range.minimum + (double) i;
                        r.warning = "the bundle declares its scale points at normalised values; \"" + points[i].first
                                  + "\" is taken as step " + juce::String((int) i) + ".";
                    }
                }
                // Without scale points there are no labels to offer, so the text goes on to the
                // plug-in's own parser.
                if (!found && !points.empty())
                {
                    juce::StringArray labels;
                    for (const auto& p : points)
                        labels.add(p.first);
                    r.error = "\"" + text + "\" is none of " + labels.joinIntoString(", ") + ".";
                    return r;
                }
            }
            if (found)
            {
                if (plain < range.minimum || plain > range.maximum)
                {
                    r.error = text + " is outside the range " + juce::String(range.minimum) + " .. " + juce::String(range.maximum) + ".";
                    return r;
                }
                // In a range of -60..12, -24 becomes 36 / 72 = 0.5. A range of no width gives 0
                // instead of a division by zero.
                r.normalised = range.maximum > range.minimum ? (float) ((plain - range.minimum) / (range.maximum - range.minimum)) : 0.0f;
                r.ok = true;
                return r;
            }
        }
    }
    // A number for a choice (its first step reads as a label, not a number) is the choice's
    // index in the steps the plug-in reports.
    const int steps = parameter.getNumSteps();
    // The default step count means that the plug-in declared no steps. The text at 0 is cut at the
    // first space, so "0 %" counts as a number and such a parameter goes to the plug-in's parser
    // instead.
    if (isPlainNumber(text) && steps >= 2 && steps < 1000 && steps != juce::AudioProcessor::getDefaultNumParameterSteps()
        && !isPlainNumber(parameter.getText(0.0f, 64).upToFirstOccurrenceOf(" ", false, false)))
    {
        const double index = text.getDoubleValue();
        if (index != std::floor(index) || index < 0.0 || index > steps - 1)
        {
            r.error = text + " is not a choice index 0.." + juce::String(steps - 1) + ".";
            return r;
        }
        // Index 2 of 5 steps gives 2 / 4 = 0.5; the test for at least two steps keeps the divisor
        // above zero.
        r.normalised = (float) (index / (steps - 1));
        r.ok = true;
        return r;
    }
    r.normalised = parameter.getValueForText(text);
    // Checked before the clamp, which cannot turn a NaN into a usable value.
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
