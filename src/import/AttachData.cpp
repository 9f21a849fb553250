#include "import/AttachData.h"

#include "import/Analysis.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace mvx::loader
{
void applyMeta(analysis::Report& report, const SampleBuffer& buffer, const FileMeta& meta)
{
    const int32_t frames = buffer.numFrames;
    if (frames < 1)
        return;
    const double seconds = buffer.sampleRate > 0.0 ? frames / buffer.sampleRate : 0.0;

    if (meta.hasRoot)
    {
        auto& p = report.pitch;
        p.found = true;
        p.rootKey = meta.rootKey;
        p.cents = std::clamp(-meta.tune, -50.0f, 50.0f);   // tune corrects the recording's deviation
        p.frequency = 440.0 * std::pow(2.0, ((double) p.cents / 100.0 + p.rootKey - 69) / 12.0);
        p.confidence = 1.0f;
        if (report.kind == (int32_t) analysis::SampleKind::texture)
            report.kind = (int32_t) analysis::SampleKind::note;
    }
    if (meta.hasLoop)
    {
        auto& l = report.loop;
        l.found = true;
        l.start = std::clamp(meta.loopStart, 0, frames - 1);
        l.end = meta.loopEnd <= l.start ? l.start + 1 : std::min(meta.loopEnd, frames);
        l.crossfade = 0;
        l.quality = 1.0f;
    }
    if (meta.bpm > 0.0)
    {
        auto& t = report.tempo;
        t.found = true;
        t.bpm = meta.bpm;
        t.beats = seconds * meta.bpm / 60.0;
        t.confidence = 1.0f;
    }
}

namespace
{
// The metadata of buffers attached without analysis, keyed by the buffer (checked against the
// weak pointer, so an address used again by a new buffer never finds an old record).
struct KeptMeta
{
    std::weak_ptr<const SampleBuffer> buffer;
    FileMeta meta;
};
struct Kept
{
    std::mutex lock;
    std::map<const SampleBuffer*, KeptMeta> records;
};

// never destroyed: a job left running after a stop that timed out may still attach audio while
// the process exits (processor/LateThreads.h)
Kept& kept()
{
    static auto* k = new Kept;
    return *k;
}

void keepMeta(const SampleBufferPtr& buffer, const FileMeta& meta)
{
    auto& k = kept();
    const std::lock_guard<std::mutex> lock(k.lock);
    for (auto it = k.records.begin(); it != k.records.end();)
        it = it->second.buffer.expired() ? k.records.erase(it) : std::next(it);
    k.records[buffer.get()] = { buffer, meta };
}

FileMeta keptMeta(const SampleBufferPtr& buffer)
{
    auto& k = kept();
    const std::lock_guard<std::mutex> lock(k.lock);
    const auto found = k.records.find(buffer.get());
    return found != k.records.end() && found->second.buffer.lock() == buffer ? found->second.meta : FileMeta {};
}
} // namespace

void attachAudio(SampleSlot& slot, SampleBufferPtr buffer, const FileMeta& meta)
{
    slot.overview.reset();
    slot.report = analysis::Report();
    if (buffer == nullptr || buffer->numFrames < 1)
    {
        slot.data.reset();
        return;
    }
    keepMeta(buffer, meta);
    slot.data = std::move(buffer);
}

bool analysisPending(const SampleSlot& slot)
{
    if (slot.data == nullptr || slot.overview != nullptr)
        return false;
    // only attachAudio's buffers: a slot made with its audio and no overview by other means is not waiting
    auto& k = kept();
    const std::lock_guard<std::mutex> lock(k.lock);
    const auto found = k.records.find(slot.data.get());
    return found != k.records.end() && found->second.buffer.lock() == slot.data;
}

void finishAnalysis(SampleSlot& slot)
{
    finishAnalysis(slot, [] { return false; });
}

bool finishAnalysis(SampleSlot& slot, const std::function<bool()>& stop)
{
    if (!analysisPending(slot))
        return true;
    const auto buffer = slot.data;
    auto report = analysis::analyse(*buffer, stop);
    if (!report.has_value() || stop())
        return false;
    slot.overview = analysis::buildOverview(*buffer);
    applyMeta(*report, *buffer, keptMeta(buffer));
    slot.report = std::move(*report);
    return true;
}

void attachData(SampleSlot& slot, SampleBufferPtr buffer, const FileMeta& meta)
{
    slot.data = buffer;
    slot.overview.reset();
    slot.report = analysis::Report();
    if (buffer != nullptr && buffer->numFrames >= 1)
    {
        slot.report = analysis::analyse(*buffer);
        slot.overview = analysis::buildOverview(*buffer);
        applyMeta(slot.report, *buffer, meta);
    }
    else
    {
        slot.data.reset();
    }
}
} // namespace mvx::loader
