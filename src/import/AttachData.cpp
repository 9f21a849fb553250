#include "import/AttachData.h"

#include "import/Analysis.h"

#include <algorithm>
#include <cmath>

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
