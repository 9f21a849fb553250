#include "import/BuiltInAnalyses.h"
#include "import/Analysis.h"
#include <algorithm>
#include <cstring>

namespace mvx::loader
{
uint64_t audioDigest(const SampleBuffer& buffer) noexcept
{
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 1099511628211ull; };
    uint64_t rateBits = 0;
    std::memcpy(&rateBits, &buffer.sampleRate, sizeof rateBits);
    mix(rateBits);
    mix((uint64_t) (uint32_t) buffer.numFrames);
    mix((uint64_t) (uint32_t) buffer.numChannels);
    for (const auto* channel : { &buffer.left, &buffer.right })
    {
        mix(channel->size());
        for (float x : *channel)
        {
            uint32_t bits = 0;
            std::memcpy(&bits, &x, sizeof bits);
            mix(bits);
        }
    }
    return h;
}

bool storedAnalysis(const juce::String& id, const SampleBuffer& buffer, analysis::Report& report)
{
    const char* key = id.toRawUTF8();
    const StoredAnalysis* end = detail::kStoredAnalyses + detail::kNumStoredAnalyses;
    const StoredAnalysis* s = std::lower_bound(detail::kStoredAnalyses, end, key, [](const StoredAnalysis& a, const char* k) {
        return std::strcmp(a.id, k) < 0;
    });
    if (s == end || std::strcmp(s->id, key) != 0)
        return false;
    if (!(s->sampleRate == buffer.sampleRate) || s->frames != buffer.numFrames || s->channels != buffer.numChannels
        || s->digest != audioDigest(buffer))
        return false;
    report = {};
    report.pitch = { s->pitchFound, s->frequency, s->rootKey, s->cents, s->pitchConfidence };
    report.peakDb = s->peakDb;
    report.rmsDb = s->rmsDb;
    report.loudness = s->loudness;
    report.trim = { s->trimStart, s->trimEnd };
    report.tempo = { s->tempoFound, s->bpm, s->beats, s->tempoConfidence };
    report.onsets.assign(s->onsets, s->onsets + s->numOnsets);
    report.loop = { s->loopFound, s->loopStart, s->loopEnd, s->crossfade, s->loopQuality };
    report.kind = s->kind;
    report.gainDb = s->gainDb;
    return true;
}

bool attachStoredAnalysis(SampleSlot& slot, const juce::String& id, const SampleBufferPtr& buffer)
{
    analysis::Report report;
    if (buffer == nullptr || buffer->numFrames < 1 || !storedAnalysis(id, *buffer, report))
        return false;
    slot.data = buffer;
    slot.report = std::move(report);
    slot.overview = analysis::buildOverview(*buffer);
    return true;
}
} // namespace mvx::loader
