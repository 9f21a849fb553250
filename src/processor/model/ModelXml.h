#pragma once
// The "Model" element: the stored form of an InstrumentModel, shared by the host state and
// preset files. Audio is never stored; each slot is referred to by its path.
#include "processor/model/InstrumentModel.h"
#include "processor/model/XmlParse.h"
#include <juce_core/juce_core.h>
#include <memory>
#include <vector>

namespace mvx::model
{
// One stored sample reference, resolved to audio by the loader after reading.
struct SampleRef
{
    uint32_t id = 0;      // the slot id as read
    juce::String path;
    juce::String rel;     // path relative to the preset's folder; empty when absent
};

// folder: the folder of the preset file being written; an empty File writes no "rel".
std::unique_ptr<juce::XmlElement> toXml(const InstrumentModel& model, const juce::File& folder);

// Replaces model and refs when element is a "Model" (any letter case); otherwise changes neither.
// The result is sanitised without lengths: the audio is resolved afterwards.
void fromXml(const juce::XmlElement& element, InstrumentModel& model, std::vector<SampleRef>& refs);

// The first child whose tag is tag in any letter case; null when there is none.
const juce::XmlElement* firstChild(const juce::XmlElement& parent, const char* tag);

// A decimal number read as juce::String::getDoubleValue reads it, but an exponent of more than nine
// digits counts as 999999999: JUCE's reader overflows an int on it. The value is the same infinity
// or zero.
double decimalValue(const juce::String& text);
} // namespace mvx::model
