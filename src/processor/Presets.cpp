/*
 * Converts presets between memory and XML, and decides where user presets live and what they may
 * be called. Writing starts in toXml, which joins the output of paramsToXml and the model writer
 * into one tree for the caller. Reading starts in readFile, which parses a size-limited file and
 * fills Contents through paramsFromXml and the model reader. Parameter values pass through
 * legalValue in both directions.
 */
#include "processor/Presets.h"
#include "import/RegularFile.h"
#include "processor/model/Parameters.h"
#include "processor/Platform.h"
#include <algorithm>
#include <bitset>
#include <string>

namespace mvx::presets
{
juce::File userFolder()
{
    const auto fromEnv = platform::envPath("MVX_PRESET_DIR");
    if (fromEnv != juce::File())
        return fromEnv;
    return platform::documentsFolder().getChildFile("MorvessaPro").getChildFile("Presets");
}

bool isValidName(const juce::String& name)
{
    // Only this local copy is trimmed, so a caller must trim the name itself before using it.
    const auto trimmed = name.trim();
    if (trimmed.isEmpty() || trimmed.length() > kMaxNameChars)
        return false;
    if (trimmed[0] == '.')
        return false;
    if (trimmed.containsAnyOf("/\\:*?\"<>|"))
        return false;
    for (auto p = trimmed.getCharPointer(); !p.isEmpty(); ++p)
        if (*p < 32 || *p == 127)
            return false;
    // Refuses a name that JUCE would have to alter, for example by dropping # or @, rather than
    // accepting it under another spelling.
    return juce::File::createLegalFileName(trimmed) == trimmed;
}

std::unique_ptr<juce::XmlElement> paramsToXml(const std::vector<float>& values)
{
    auto element = std::make_unique<juce::XmlElement>("Params");
    // Surplus values are ignored; a short vector writes fewer elements, and paramsFromXml gives
    // the missing parameters their defaults.
    const int n = std::min((int) values.size(), kNumParams);
    for (int i = 0; i < n; ++i)
    {
        const auto& row = kParamInfo[i];
        const float v = legalValue(i, values[(size_t) i]);
        auto* p = element->createNewChildElement("P");
        p->setAttribute("id", row.id);
        p->setAttribute("v", row.type == ParamType::continuous ? model::floatText(v) : juce::String((int) v));
    }
    return element;
}

std::vector<float> paramsFromXml(const juce::XmlElement* params)
{
    std::vector<float> values((size_t) kNumParams);
    for (int i = 0; i < kNumParams; ++i)
        values[(size_t) i] = param::defaultValue(i);
    if (params == nullptr)
        return values;

    // The first P with a value wins: 0.2 followed by 0.8 for the same id gives 0.2.
    std::bitset<kNumParams> set;
    for (auto* p : params->getChildIterator())
    {
        if (!p->getTagName().equalsIgnoreCase("P"))
            continue;
        const int index = paramIndex(p->getStringAttribute("id").toRawUTF8());
        // a P without a value leaves its parameter open for a later P
        if (index < 0 || set[(size_t) index] || !p->hasAttribute("v"))
            continue;
        set[(size_t) index] = true;
        // a double beyond float range narrows to infinity, which legalValue turns into the default
        values[(size_t) index] = legalValue(index, (float) model::decimalValue(p->getStringAttribute("v")));
    }
    return values;
}

std::unique_ptr<juce::XmlElement> toXml(const juce::String& name, const juce::String& category,
                                        const std::vector<float>& params, const InstrumentModel& model,
                                        const juce::File& file)
{
    auto root = std::make_unique<juce::XmlElement>(kRootName);
    root->setAttribute("formatVersion", "1");
    root->setAttribute("pluginVersion", "0.2.0");
    root->setAttribute("name", name);
    root->setAttribute("category", category);
    // addChildElement takes ownership, hence the release.
    root->addChildElement(paramsToXml(params).release());
    const auto base = file.getFullPathName().isNotEmpty() ? file.getParentDirectory() : juce::File();
    root->addChildElement(model::toXml(model, base).release());
    return root;
}

bool readFile(const juce::File& file, Contents& contents)
{
    if (file.getFullPathName().isEmpty() || !file.exists() || file.isDirectory())
        return false;
    if (file.getSize() > kMaxFileBytes)
        return false;
    std::string bytes;
    // The limit is passed again because the file can grow after the size test.
    if (!loader::readRegularFile(file, (uint64_t) kMaxFileBytes, bytes))
        return false;
    const auto root = model::parseXml(bytes.data(), bytes.size());
    if (root == nullptr || !root->getTagName().equalsIgnoreCase(kRootName))
        return false;

    // Every failing exit lies above this line, so a false result leaves the old contents intact.
    contents = Contents();
    contents.name = root->getStringAttribute("name").substring(0, kMaxReadNameChars);
    // The default applies only when the attribute is absent; an empty category stays empty.
    contents.category = root->getStringAttribute("category", "User").substring(0, kMaxReadCategoryChars);
    contents.description = root->getStringAttribute("description").substring(0, kMaxReadDescriptionChars);
    contents.params = paramsFromXml(model::firstChild(*root, "Params"));
    // Set before the model is read, so a preset without a Model element ends up with 36.
    contents.model.sliceBaseKey = 36;
    if (auto* m = model::firstChild(*root, "Model"))
        model::fromXml(*m, contents.model, contents.unresolved);
    // A nameless preset stored as Warm.mvxpreset is called Warm.
    if (contents.name.isEmpty())
        contents.name = file.getFileNameWithoutExtension();
    return true;
}
} // namespace mvx::presets
