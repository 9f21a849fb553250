/*
 * Restores a sample's analysis from a sorted table when the audio's format and digest match a
 * record. attachStoredAnalysis hands the buffer to storedAnalysis, which searches by id, compares
 * the format, then audioDigest, and fills a report. The slot is written only after that succeeds,
 * so a false return leaves it as it was.
 */
#include "import/BuiltInAnalyses.h"
#include "import/Analysis.h"
#include <algorithm>
#include <cstring>

namespace mvx::loader
{
uint64_t audioDigest(const SampleBuffer& buffer) noexcept
{
    constexpr uint64_t kPrime = 1099511628211ull;
    auto mix = [](uint64_t& h, uint64_t v) { h = (h ^ v) * kPrime; };
    uint64_t h = 1469598103934665603ull;
    uint64_t rateBits = 0;
    // Hashes the rate's bit pattern, not its value: the slightest difference in rounding gives
    // another digest.
    std::memcpy(&rateBits, &buffer.sampleRate, sizeof rateBits);
    mix(h, rateBits);
    mix(h, (uint64_t) (uint32_t) buffer.numFrames);
    mix(h, (uint64_t) (uint32_t) buffer.numChannels);
    for (const auto* channel : { &buffer.left, &buffer.right })
    {
        mix(h, channel->size());
        // four lanes side by side: one chain of multiplies would wait on itself at every sample
        uint64_t lane[4] = { h, h + 1, h + 2, h + 3 };
        const float* x = channel->data();
        const size_t n = channel->size();
        size_t i = 0;
        for (; i + 4 <= n; i += 4)
            for (int k = 0; k < 4; ++k)
            {
                uint32_t bits = 0;
                std::memcpy(&bits, x + i + k, sizeof bits);
                mix(lane[k], bits);
            }
        // The one to three samples left over go to lane 0: of 10 samples, 8 and 9 follow 0 and 4
        // there.
        for (; i < n; ++i)
        {
            uint32_t bits = 0;
            std::memcpy(&bits, x + i, sizeof bits);
            mix(lane[0], bits);
        }
        for (uint64_t l : lane)
            mix(h, l);
    }
    return h;
}

bool storedAnalysis(const juce::String& id, const SampleBuffer& buffer, analysis::Report& report)
{
    const char* key = id.toRawUTF8();
    const StoredAnalysis* end = detail::kStoredAnalyses + detail::kNumStoredAnalyses;
    // Finds the first id not less than key, which may be a different one or the end, hence the
    // check below.
    const StoredAnalysis* s = std::lower_bound(detail::kStoredAnalyses, end, key, [](const StoredAnalysis& a, const char* k) {
        return std::strcmp(a.id, k) < 0;
    });
    if (s == end || std::strcmp(s->id, key) != 0)
        return false;
    // The cheap format comparisons come first, so the digest reads every sample only when they
    // agree.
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
    // The null test must precede the dereference in storedAnalysis's argument.
    if (buffer == nullptr || buffer->numFrames < 1 || !storedAnalysis(id, *buffer, report))
        return false;
    slot.data = buffer;
    slot.report = std::move(report);
    slot.overview = analysis::buildOverview(*buffer);
    return true;
}
} // namespace mvx::loader
