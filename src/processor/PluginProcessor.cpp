#include "processor/PluginProcessor.h"

namespace mvx
{
Processor::Processor()
    : juce::AudioProcessor(BusesProperties().withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "MorvessaPro", param::createLayout()),
      engine(std::make_unique<Engine>()),
      rack(std::make_unique<FxRack>())
{
    for (int i = 0; i < kNumParams; ++i)
    {
        paramValues[i] = parameters.getRawParameterValue(kParamInfo[i].id);
        params[i] = paramValues[i] != nullptr ? paramValues[i]->load() : kParamInfo[i].def;
    }
}

Processor::~Processor() = default;

bool Processor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    return layouts.inputBuses.isEmpty() && layouts.outputBuses.size() == 1
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void Processor::prepareToPlay(double sampleRate, int blockSize)
{
    if (!std::isfinite(sampleRate) || sampleRate < 1000.0)
        sampleRate = 48000.0;
    blockSize = blockSize < 1 ? 512 : juce::jlimit(16, 8192, blockSize);
    engine->prepare(sampleRate, blockSize);
    rack->prepare(sampleRate, blockSize);
    prepared = true;
}

void Processor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();
    midi.clear();
}

void Processor::getStateInformation(juce::MemoryBlock& destData)
{
    juce::XmlElement root("MorvessaProState");
    auto* p = root.createNewChildElement("Params");
    for (int i = 0; i < kNumParams; ++i)
    {
        auto* e = p->createNewChildElement("P");
        e->setAttribute("id", kParamInfo[i].id);
        e->setAttribute("v", paramValues[i] != nullptr ? (double) paramValues[i]->load() : 0.0);
    }
    copyXmlToBinary(root, destData);
}

void Processor::setStateInformation(const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName("MorvessaProState"))
        return;
    if (auto* p = xml->getChildByName("Params"))
        for (auto* e : p->getChildWithTagNameIterator("P"))
            if (auto* prm = parameters.getParameter(e->getStringAttribute("id")))
                prm->setValueNotifyingHost(prm->convertTo0to1((float) e->getDoubleAttribute("v")));
}
} // namespace mvx

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new mvx::Processor();
}
