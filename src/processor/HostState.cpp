/*
 * Turns the host's stored bytes into a HostState, and a state's XML back into bytes. Reading first
 * rejects data that is empty, too short, not parsable or under the wrong root, and only then fills
 * the result, limiting text lengths and numbers on the way. The live contents come from the root's
 * own Params and Model children, and the inactive slot's from the same pair under AB.
 */
#include "processor/HostState.h"
#include "processor/model/ModelXml.h"
#include "processor/model/Parameters.h"
#include "processor/Platform.h"
#include <juce_audio_processors/juce_audio_processors.h>
#include <algorithm>
#include <cmath>
#include <limits>

namespace mvx
{
juce::String plural(int n, const char* one, const char* many)
{
    return juce::String(n) + " " + (n == 1 ? one : many);
}

namespace
{
// Without a Model child the contents keep an empty model and no unresolved samples.
void readContents(const juce::XmlElement& parent, presets::Contents& contents)
{
    contents.params = presets::paramsFromXml(model::firstChild(parent, "Params"));
    contents.model = InstrumentModel();
    contents.unresolved.clear();
    if (auto* m = model::firstChild(parent, "Model"))
        model::fromXml(*m, contents.model, contents.unresolved);
}

// A missing attribute reads as empty text, hence 0 and false; any other number than 0 is true.
bool flag(const juce::XmlElement& e, const char* name)
{
    return HostState::readInt(e.getStringAttribute(name)) != 0;
}
} // namespace

int HostState::readInt(const juce::String& text)
{
    auto p = text.getCharPointer();
    while (!p.isEmpty() && juce::CharacterFunctions::isWhitespace(*p))
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+')
    {
        negative = *p == '-';
        ++p;
    }
    int64_t value = 0;
    while (!p.isEmpty() && *p >= '0' && *p <= '9')
    {
        // Capped at each digit to 2147483648, one past the largest int, so long input cannot
        // overflow and the smallest int stays reachable. "99999999999" ends as 2147483647, and
        // with a minus sign as -2147483648.
        value = std::min<int64_t>(value * 10 + (*p - '0'), (int64_t) std::numeric_limits<int>::max() + 1);
        ++p;
    }
    if (negative)
        value = -value;
    return (int) std::clamp<int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

bool HostState::read(const void* data, int size, HostState& out, juce::String& reason)
{
    if (data == nullptr || size <= 0)
    {
        reason = "it is empty.";
        return false;
    }
    // The magic and the length alone take eight bytes, so nothing this short can hold any XML.
    if (size <= 8)
    {
        reason = "it holds only " + plural(size, "byte", "bytes") + ".";
        return false;
    }
    // not JUCE's own reading: malformed UTF-8 and a few constructs make it run past the text
    juce::String error;
    const auto root = model::parseWrappedXml(data, (size_t) size, &error);
    if (root == nullptr)
    {
        reason = error + ".";
        return false;
    }
    if (!root->getTagName().equalsIgnoreCase(kRootName))
    {
        reason = "its root element is '" + root->getTagName().substring(0, 60) + "', not '" + kRootName + "'.";
        return false;
    }

    // Reset only after every check has passed: a failed read leaves the caller's object unchanged.
    out = HostState();
    out.presetName = root->getStringAttribute("presetName", "Init").substring(0, kMaxNameChars);
    out.presetCategory = root->getStringAttribute("presetCategory", "Init").substring(0, kMaxCategoryChars);
    // Absence needs its own test, since readInt() gives 0 for empty text and 0 is a valid factory
    // index.
    out.presetFactory = root->hasAttribute("presetFactory") ? readInt(root->getStringAttribute("presetFactory")) : -1;
    const auto file = platform::pathFromValue(root->getStringAttribute("presetFile"));
    out.presetFile = file != juce::File() ? file.getFullPathName() : juce::String();
    out.presetDirty = flag(*root, "presetDirty");
    if (root->hasAttribute("uiScale"))
    {
        const double scale = model::decimalValue(root->getStringAttribute("uiScale"));
        out.uiScale = std::isfinite(scale) ? (float) std::clamp(scale, 0.75, 1.5) : 1.0f;
    }
    // Any positive number means slot 1 and the rest slot 0, so the result can index the two slots
    // directly.
    out.abSlot = readInt(root->getStringAttribute("abSlot")) > 0 ? 1 : 0;
    out.browserOpen = flag(*root, "browserOpen");
    out.hotSwap = flag(*root, "hotSwap");

    readContents(*root, out.current);
    if (auto* ab = model::firstChild(*root, "AB"))
    {
        out.hasAB = true;
        readContents(*ab, out.ab);
    }
    return true;
}

void HostState::writeBlob(const juce::XmlElement& root, juce::MemoryBlock& destination)
{
    juce::AudioProcessor::copyXmlToBinary(root, destination);
}
} // namespace mvx
