#include "PluginState.h"

namespace mvx::host
{
bool isPluginOwnState(const juce::MemoryBlock& blob)
{
    if (blob.getSize() <= 8 || std::memcmp(blob.getData(), "VC2!", 4) != 0)
        return false;
    const auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int) blob.getSize());
    return xml != nullptr && !xml->hasTagName("VST3PluginState");
}

bool isFormatState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& blob)
{
    const auto format = instance.getPluginDescription().pluginFormatName;
    if (format == "VST3")
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary(blob.getData(), (int) blob.getSize());
        return xml != nullptr && xml->hasTagName("VST3PluginState");
    }
    if (format == "LV2")
    {
        const auto text = blob.toString();
        return text.contains("pset:Preset") && text.contains(":StateString>");
    }
    return false;
}

juce::MemoryBlock hostedStateFor(juce::AudioPluginInstance& instance, const juce::MemoryBlock& blob)
{
    if (!isPluginOwnState(blob))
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
        const int key = turtle.indexOf(":StateString>");
        const int open = key < 0 ? -1 : turtle.indexOfChar(key, '"');
        const int close = open < 0 ? -1 : turtle.indexOfChar(open + 1, '"');
        if (close < 0)
            return blob;
        turtle = turtle.substring(0, open + 1) + text + turtle.substring(close);
        return juce::MemoryBlock(turtle.toRawUTF8(), turtle.getNumBytesAsUTF8());
    }
    return blob;
}
} // namespace mvx::host
