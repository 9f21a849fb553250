#pragma once
// Turns the stored sample references of a preset or saved state back into loaded slots.
#include "import/Sf2Reader.h"
#include "processor/model/InstrumentModel.h"
#include "processor/model/ModelXml.h"
#include <juce_audio_formats/juce_audio_formats.h>
#include <map>
#include <memory>
#include <mutex>

namespace mvx::loader
{
// One preset or state: every file is read at most once, all reads share one sample budget.
class Resolver
{
public:
    explicit Resolver(const juce::File& baseFile);

    // Fills slot from ref; success shows as slot.data being set, failures add to problems.
    void resolve(const model::SampleRef& ref, SampleSlot& slot);

    // Renders and analyses the built-in samples that refs name on a few worker threads while the
    // caller waits, leaving them in the shared caches for resolve() to find. The resolver holds
    // them until it is destroyed, so the factory cache's byte limit cannot drop one in between.
    // What resolve() then gives is the same as without this step; only faster.
    void prepareBuiltIns(const std::vector<model::SampleRef>& refs);

    // Audio files and SF2 samples then attach without their analysis (attachAudio), for the caller
    // to finish once the instrument plays; built-in samples are analysed as before.
    void deferAnalysis(bool defer) noexcept { deferring = defer; }

    juce::StringArray problems;

    struct Loaded
    {
        SampleBufferPtr data;
        analysis::Report report;
        std::shared_ptr<const analysis::Overview> overview;
    };

private:
    bool tryAudio(const juce::File& candidate, SampleSlot& slot);
    bool trySf2(const juce::File& candidate, int preset, int n, SampleSlot& slot);
    void resolveFactory(const juce::String& id, const model::SampleRef& ref, SampleSlot& slot);

    juce::File baseFile;
    std::unique_ptr<juce::AudioFormatManager> formats;
    std::map<juce::String, importer::ImportResult> sf2Results;
    std::map<juce::String, Loaded> loaded;
    std::vector<SampleBufferPtr> prepared;
    uint64_t budget;
    bool deferring = false;
};

// The analysis of each live built-in buffer, shared by the whole process under factoryLock().
struct FactoryAnalysis
{
    std::weak_ptr<const SampleBuffer> data;
    analysis::Report report;
    std::shared_ptr<const analysis::Overview> overview;
};
std::map<juce::String, FactoryAnalysis>& factoryAnalyses();
std::mutex& factoryLock();
} // namespace mvx::loader
