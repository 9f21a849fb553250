/*
 * Accepts an SF2 reference when the suffix splits off and the path starts with '/' or '~'.
 */
#include "library/Sf2Reference.h"
#include "processor/model/InstrumentModel.h"

namespace mvx::library
{
bool isSf2Reference(const juce::String& text)
{
    juce::String file, suffix;
    return model::splitSf2Suffix(text, file, suffix) && (file.startsWithChar('/') || file.startsWithChar('~'));
}
} // namespace mvx::library
