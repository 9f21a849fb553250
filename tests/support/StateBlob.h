#pragma once
// The host-state blob of an XML text as JUCE wraps plug-in state: "VC2!", the length, the text, a zero.
#include <juce_core/juce_core.h>
#include <cstring>

namespace mvx::test
{
inline juce::MemoryBlock stateBlob(const juce::String& xmlText)
{
    juce::MemoryBlock b;
    juce::MemoryOutputStream out(b, false);
    out.writeInt(0x21324356);
    const auto* utf8 = xmlText.toRawUTF8();
    const auto n = std::strlen(utf8);
    out.writeInt((int) n);
    out.write(utf8, n);
    out.writeByte(0);
    out.flush();
    return b;
}
} // namespace mvx::test
