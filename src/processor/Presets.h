#pragma once
// What defines a preset on disk: the user preset folder, the name rule, the "Params" element that
// preset files share with the host state, the preset document and its reader.
#include "processor/model/InstrumentModel.h"
#include "processor/model/ModelXml.h"
#include <juce_core/juce_core.h>
#include <memory>
#include <vector>

namespace mvx::presets
{
constexpr const char* kRootName = "MorvessaPreset";
constexpr const char* kExtension = ".mvxpreset";
constexpr int64_t kMaxFileBytes = 33554432;   // 32 MiB, tested before a byte is read
constexpr int kMaxNameChars = 64;             // for names the user gives
constexpr int kMaxReadNameChars = 200;
constexpr int kMaxReadCategoryChars = 60;
constexpr int kMaxReadDescriptionChars = 300;

// A preset or state before its samples are resolved. Moved, not copied.
struct Contents
{
    juce::String name;
    juce::String category;
    juce::String description;
    std::vector<float> params;   // plain values in table order; 121 after reading
    InstrumentModel model;
    std::vector<model::SampleRef> unresolved;   // one per sample slot of model

    Contents() = default;
    Contents(Contents&&) noexcept = default;
    Contents& operator=(Contents&&) noexcept = default;
    Contents(const Contents&) = delete;
    Contents& operator=(const Contents&) = delete;
};

// MVX_PRESET_DIR when it starts with "~" or "/", else "Presets" in "MorvessaPro" in the documents folder.
// Neither created nor checked.
juce::File userFolder();

// Whether a user preset may be called name (trimmed first): 1..64 code points, no leading ".", none of
// the characters a file name cannot hold here or elsewhere, no control characters.
bool isValidName(const juce::String& name);

// A "Params" element with one "P" per value (at most 121), each value made legal for its row.
std::unique_ptr<juce::XmlElement> paramsToXml(const std::vector<float>& values);
// Exactly 121 values; each parameter the element does not give keeps its default. Null is allowed.
std::vector<float> paramsFromXml(const juce::XmlElement* params);

// The root "MorvessaPreset" element. file: where the document will be written (may be empty); its
// folder is the base of the samples' relative paths.
std::unique_ptr<juce::XmlElement> toXml(const juce::String& name, const juce::String& category,
                                        const std::vector<float>& params, const InstrumentModel& model,
                                        const juce::File& file);

// True when file is a preset document; contents is then replaced. False leaves contents alone.
bool readFile(const juce::File& file, Contents& contents);
} // namespace mvx::presets
