#include "PluginState.h"
#include "processor/model/XmlParse.h"

namespace mvx::host
{
namespace
{
bool hasStateMark(const juce::MemoryBlock& blob)
{
    return blob.getSize() > 8 && std::memcmp(blob.getData(), "VC2!", 4) == 0;
}

// Where the base64 text of an LV2 preset's state string lies: between its quotes at open and close.
bool stateStringQuotes(const juce::String& turtle, int& open, int& close)
{
    const int key = turtle.indexOf(":StateString>");
    open = key < 0 ? -1 : turtle.indexOfChar(key, '"');
    close = open < 0 ? -1 : turtle.indexOfChar(open + 1, '"');
    return close >= 0;
}

// Empty when an inner blob handed over by a format (base64 text) may be passed on: it is not the
// plug-in's own state, or it is one that parses.
juce::String innerRefusal(const juce::String& base64)
{
    juce::MemoryBlock inner;
    if (!inner.fromBase64Encoding(base64.trim()) || !hasStateMark(inner))
        return {};
    juce::String why;
    return wrappedXml(inner, &why) != nullptr ? juce::String() : "the plug-in's state inside it: " + why;
}
} // namespace

std::unique_ptr<juce::XmlElement> wrappedXml(const juce::MemoryBlock& blob, juce::String* why)
{
    return model::parseWrappedXml(blob.getData(), blob.getSize(), why);
}

StateKind stateKind(juce::AudioPluginInstance& instance, const juce::MemoryBlock& blob, juce::String& why)
{
    const auto format = instance.getPluginDescription().pluginFormatName;
    if (hasStateMark(blob))
    {
        const auto xml = wrappedXml(blob, &why);
        if (xml == nullptr)
            return StateKind::damaged;
        if (!xml->hasTagName("VST3PluginState"))
            return StateKind::pluginOwn;
        if (format != "VST3")
            return StateKind::foreign;
        const auto* component = xml->getChildByName("IComponent");
        why = component != nullptr ? innerRefusal(component->getAllSubText()) : juce::String();
        return why.isEmpty() ? StateKind::format : StateKind::damaged;
    }
    const auto text = blob.toString();
    if (format != "LV2" || !text.contains("pset:Preset") || !text.contains(":StateString>"))
        return StateKind::foreign;
    int open = 0, close = 0;
    why = stateStringQuotes(text, open, close) ? innerRefusal(text.substring(open + 1, close)) : juce::String();
    return why.isEmpty() ? StateKind::format : StateKind::damaged;
}

juce::MemoryBlock hostedStateFor(juce::AudioPluginInstance& instance, const juce::MemoryBlock& blob)
{
    juce::String why;
    if (stateKind(instance, blob, why) != StateKind::pluginOwn)
        return blob;
    const auto format = instance.getPluginDescription().pluginFormatName;
    const auto text = blob.toBase64Encoding();

    if (format == "VST3")
    {
        // JUCE's VST3 host keeps the component's state as base64 text under "IComponent"
        juce::XmlElement wrapper("VST3PluginState");
        wrapper.createNewChildElement("IComponent")->addTextElement(text);
        juce::MemoryBlock out;
        juce::AudioProcessor::copyXmlToBinary(wrapper, out);
        return out;
    }
    if (format == "LV2")
    {
        // JUCE's LV2 plug-ins store their state as one base64 string property ending in ":StateString";
        // the instance's own saved state gives the surrounding preset text to put it in.
        juce::MemoryBlock current;
        instance.getStateInformation(current);
        auto turtle = current.toString();
        int open = 0, close = 0;
        if (!stateStringQuotes(turtle, open, close))
            return blob;
        turtle = turtle.substring(0, open + 1) + text + turtle.substring(close);
        return juce::MemoryBlock(turtle.toRawUTF8(), turtle.getNumBytesAsUTF8());
    }
    return blob;
}
} // namespace mvx::host
