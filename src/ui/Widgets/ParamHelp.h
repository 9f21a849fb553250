#pragma once
// The one-sentence explanation of each parameter, and the display names of choice parameters.
#include <juce_core/juce_core.h>

namespace mvx::ui
{
// The help text of a parameter id; "" when it has none. LFO and modulation-slot texts are composed
// from the one-digit number in the id.
juce::String paramDescription(const juce::String& id);

// The choice names of a choice parameter in choice order; empty for other parameters and unknown ids.
juce::StringArray paramChoices(const juce::String& id);
} // namespace mvx::ui
