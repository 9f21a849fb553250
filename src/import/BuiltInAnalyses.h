#pragma once
// The analyses of the built-in samples, made once at build time by this same analysis code over
// the factory's own renders (tools/factory-analyses), so that a restore does not analyse them
// again. Each record names the audio it was made for by a digest; a buffer that differs (another
// build of the factory, a machine whose maths library rounds otherwise) is analysed live.
#include "import/AnalysisRecords.h"
#include "import/SampleBuffer.h"
#include "processor/model/InstrumentModel.h"
#include <juce_core/juce_core.h>
#include <cstdint>

namespace mvx::loader
{
// One built-in sample's report, field by field, and the audio it belongs to.
struct StoredAnalysis
{
    const char* id;   // without "factory:"
    double sampleRate;
    int32_t frames, channels;
    uint64_t digest;   // audioDigest of the buffer
    bool pitchFound;
    double frequency;
    int32_t rootKey;
    float cents, pitchConfidence, peakDb, rmsDb, loudness;
    int32_t trimStart, trimEnd;
    bool tempoFound;
    double bpm, beats;
    float tempoConfidence;
    const int32_t* onsets;
    int32_t numOnsets;
    bool loopFound;
    int32_t loopStart, loopEnd, crossfade;
    float loopQuality;
    int32_t kind;
    float gainDb;
};

// The format, channels, frames and every sample's bits of buffer, hashed.
uint64_t audioDigest(const SampleBuffer& buffer) noexcept;

// The stored report of built-in id when buffer is the very audio it was made for.
bool storedAnalysis(const juce::String& id, const SampleBuffer& buffer, analysis::Report& report);

// As attachData without metadata, with the stored report in place of the analysis: false (and
// the slot untouched) when there is none for this buffer.
bool attachStoredAnalysis(SampleSlot& slot, const juce::String& id, const SampleBufferPtr& buffer);

namespace detail
{
// The generated table, in ascending order of id (strcmp); the generator itself links an empty one.
extern const StoredAnalysis kStoredAnalyses[];
extern const int kNumStoredAnalyses;
} // namespace detail
} // namespace mvx::loader
