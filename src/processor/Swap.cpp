/*
 * Readies new audio for one zone, then fits the zone to it. prepare decodes a file or makes a
 * built-in sample, attaches its analysis and derives the play range, loop and slices; it touches
 * no live model and leaves ok false on each early return. carryOver later takes that slot, range
 * and loop and changes the zone in place, weighing the old slot's level and sample rate against
 * the new ones. The old slot must therefore still exist when it runs. The functions share no
 * state, and small helpers put defaults in place of absent audio or non-finite gains.
 */
#include "processor/Swap.h"
#include "factory/Factory.h"
#include "factory/SampleInfo.h"
#include "import/Analysis.h"
#include "import/AttachData.h"
#include <algorithm>
#include <cmath>

namespace mvx::swap
{
namespace
{
// Built-in samples whose root is known from their ID; the pitch of the others comes from analysis.
bool factoryRootIsKnown(const juce::String& id)
{
    return id.startsWith("wave-") || id.startsWith("epiano-") || id == "sub";
}

juce::File fileOf(const juce::String& path)
{
    // Other text gives an empty File, so a relative path is never looked up from the working
    // directory.
    return path.startsWithChar('/') || path.startsWithChar('~') ? juce::File(path) : juce::File();
}

int32_t scaled(int32_t frames, double ratio)
{
    if (frames <= 0)
        return 0;
    const double v = (double) frames * ratio;   // halves away from zero
    // Capped before the cast, since converting a double beyond the int32 range is undefined. For
    // example, 441 frames from 44100 to 48000 Hz become 480.
    return (int32_t) std::min(std::floor(v + 0.5), 2147483647.0);
}

double rateOf(const SampleBufferPtr& data)
{
    // The fallback is positive, so the rate ratio in carryOver never divides by zero.
    return data != nullptr && data->sampleRate > 0.0 ? data->sampleRate : 48000.0;
}

float suggestedGain(const SampleSlot& slot, bool normalise)
{
    return normalise && std::isfinite(slot.report.gainDb) ? std::clamp(slot.report.gainDb, -24.0f, 24.0f) : 0.0f;
}
} // namespace

Prepared prepare(const juce::String& path, const Target& target, juce::AudioFormatManager& formats,
                 const std::function<bool()>& cancel)
{
    Prepared p;
    // An empty cancel function is allowed and means that the work is never stopped.
    auto stop = [&cancel] { return cancel && cancel(); };

    SampleBufferPtr data;
    int32_t crossfade = 0;
    if (path.substring(0, 8) == "factory:")
    {
        const auto id = path.substring(8);
        data = factory::makeSample(id);
        if (data == nullptr)
        {
            p.error = "Unknown factory sample '" + id + "'.";
            return p;
        }
        const auto info = factory::sampleInfo(id);
        p.fromFactory = true;
        p.meta.hasRoot = factoryRootIsKnown(id);
        p.meta.rootKey = std::clamp(info.rootKey, 0, 127);
        p.meta.tune = info.tune;
        if (info.hasLoop && info.loopEnd > info.loopStart)
        {
            p.meta.hasLoop = true;
            p.meta.loopMode = (int32_t) LoopMode::forward;
            p.meta.loopStart = info.loopStart;
            p.meta.loopEnd = info.loopEnd;
            // Kept in a local until the loop is set up below; a loop read from a file goes there
            // with a crossfade of 0.
            crossfade = info.loopXfade;
        }
        p.meta.bpm = info.bpm;
        p.slot.name = id;
    }
    else
    {
        const auto file = fileOf(path);
        juce::String error;
        data = loader::readAudioLimited(file, formats, p.meta, error, 0.0, nullptr, cancel, nullptr);
        if (data == nullptr)
        {
            // The reader can return null because it was cancelled, so stop is asked again: a
            // cancelled swap must not produce an error text.
            if (!stop())
                p.error = error.isNotEmpty() ? error : "Could not read '" + file.getFileName() + "'.";
            return p;
        }
        p.slot.name = file.getFileNameWithoutExtension();
    }
    if (stop())
        return p;

    p.slot.path = path;
    // The audio moves into the slot here; from now on it is reached through p.slot.data.
    loader::attachData(p.slot, std::move(data), p.meta);
    if (p.slot.data == nullptr)
    {
        p.error = "'" + p.slot.name + "' contains no audio.";
        return p;
    }

    const int32_t n = model::usableLength(p.slot.data);
    const auto& report = p.slot.report;
    const bool isLoop = report.kind == (int32_t) analysis::SampleKind::loop;
    // A tempo from the metadata wins. An analysed tempo counts only when the sample was classed as
    // a loop, and 0 stands for no tempo.
    const double bpm = p.meta.bpm > 0.0 ? p.meta.bpm : (isLoop && report.tempo.found ? report.tempo.bpm : 0.0);
    p.slot.bpm = bpm > 0.0 && std::isfinite(bpm) ? std::clamp(bpm, 20.0, 999.0) : 0.0;

    p.range = { 0, n };
    // A loop keeps its full length, since trimming would change its timing. Other samples take the
    // trim bounds, with unusable ones replaced: with n = 1000, a trim of 100 to 1200 plays 100 to
    // 1000. If nothing is left between the bounds, the whole sample plays.
    if (!isLoop)
    {
        const int32_t start = report.trim.start < 0 ? 0 : std::min(report.trim.start, std::max(n - 1, 0));
        const int32_t end = report.trim.end <= 0 || report.trim.end > n ? n : report.trim.end;
        if (end > start)
            p.range = { start, end };
    }

    if (target.zoneLooped)
    {
        // Loop points that came with the sample are preferred to a search and get full quality.
        if (p.meta.hasLoop && p.meta.loopEnd > p.meta.loopStart)
        {
            p.loop.found = true;
            p.loop.start = std::clamp(p.meta.loopStart, 0, std::max(n - 1, 0));
            p.loop.end = std::min(n, p.meta.loopEnd);
            // Reached when both points lie before the sample: -20 and -5 become a start of 0 and
            // an end of -5, which is then raised to 1.
            if (p.loop.end <= p.loop.start)
                p.loop.end = p.loop.start + 1;
            p.loop.crossfade = std::max(crossfade, 0);
            p.loop.quality = 1.0f;
        }
        else
        {
            if (stop())
                return p;
            // The search is given the play range, and an empty result is marked as not found so
            // that carryOver falls back to looping the whole range.
            p.loop = analysis::findLoop(*p.slot.data, p.range);
            if (p.loop.end <= p.loop.start)
                p.loop.found = false;
        }
    }

    if (target.sliceMode)
    {
        if (stop())
            return p;
        std::vector<int32_t> positions;
        if (target.sliceGrid >= 1)
        {
            // Any grid from 1 up is used, but with at least 4 parts; a grid below 1 selects onset
            // detection instead.
            const int c = std::clamp(target.sliceGrid, 4, 64);
            int64_t length = (int64_t) p.range.end - p.range.start;
            if (length < 2)
                length = 1;
            // Multiplying before dividing spreads the remainder over the slices, and 64 bits keep
            // the product from overflowing. In a range of 0 to 1000 with 16 parts, slice 3 starts
            // at 3 * 1000 / 16 = 187.
            for (int k = 0; k < c; ++k)
                positions.push_back(p.range.start + (int32_t) ((int64_t) k * length / c));
        }
        else
            positions = analysis::detectOnsets(*p.slot.data, p.range,
                                               std::isfinite(target.sliceSensitivity)
                                                   ? std::clamp(target.sliceSensitivity, 0.0f, 1.0f)
                                                   : 0.5f);
        p.slices = model::cleanSlices(std::move(positions), n);
    }
    p.ok = true;
    return p;
}

juce::String carryOver(Zone& zone, bool classic, const SampleSlot* oldSlot, const SampleSlot& newSlot,
                       analysis::Range range, const analysis::Loop& loop)
{
    const bool oldHasAudio = oldSlot != nullptr && oldSlot->data != nullptr;
    const bool normalise = oldSlot != nullptr && oldSlot->normalise;
    const double oldRate = oldHasAudio ? rateOf(oldSlot->data) : 48000.0;
    const float oldLoudness = oldHasAudio ? oldSlot->report.loudness : -120.0f;
    const float oldGain = oldSlot != nullptr ? suggestedGain(*oldSlot, normalise) : 0.0f;

    const int32_t n = model::usableLength(newSlot.data);
    const double newRate = rateOf(newSlot.data);
    const auto& report = newSlot.report;

    bool tuned = false;
    // Only a zone that follows the keyboard over more than one key is retuned, and only on a
    // confident pitch. A single-key zone keeps its root and tune.
    if (classic && zone.keyTrack && zone.hiKey > zone.loKey && report.pitch.found && report.pitch.confidence >= 0.6f)
    {
        zone.rootKey = std::clamp(report.pitch.rootKey, 0, 127);
        // The sign is turned to cancel the deviation: a sample 12 cents sharp gets a tune of -12.
        zone.tune = std::isfinite(report.pitch.cents) ? std::clamp(-report.pitch.cents, -1200.0f, 1200.0f) : 0.0f;
        tuned = true;
    }

    float gainChange = 0.0f;
    const float newGain = suggestedGain(newSlot, normalise);
    const float newLoudness = report.loudness;
    if (std::isfinite(oldLoudness) && std::isfinite(newLoudness) && oldLoudness > -119.0f && newLoudness > -119.0f)
    {
        // Matches the level heard before, suggested gains included. An old sample at -18 and a new
        // one at -12, both without gain, give a change of -6 dB.
        const float change = std::clamp((oldLoudness + oldGain) - (newLoudness + newGain), -12.0f, 12.0f);
        const float before = zone.gain;
        zone.gain = std::clamp(zone.gain + change, -60.0f, 24.0f);
        // Measured after the clamp, so the message tells what really changed: a gain of 20 raised
        // by 12 stops at 24 and is reported as 4.
        gainChange = zone.gain - before;
    }

    const double ratio = newRate / oldRate;
    const int32_t fadeIn = scaled(zone.fadeIn, ratio);
    const int32_t fadeOut = scaled(zone.fadeOut, ratio);
    const int32_t crossfade = scaled(zone.loopXfade, ratio);

    int32_t start = n < 2 ? 0 : std::clamp(range.start, 0, n - 1);
    // An empty or reversed range plays to the end of the sample.
    int32_t end = range.end <= start ? n : std::min(range.end, n);

    bool wholeLoop = false;
    if (zone.loopMode != (int32_t) LoopMode::off)
    {
        if (loop.found && loop.end > loop.start)
        {
            // The play range grows to contain the loop: 100 to 900 with a loop of 50 to 950
            // becomes 50 to 950.
            start = std::min(start, loop.start);
            end = std::max(end, loop.end);
            zone.loopStart = loop.start;
            zone.loopEnd = loop.end;
            zone.loopXfade = std::max(loop.crossfade, 0);
        }
        else
        {
            // The start moves in by the crossfade, so that many frames lie before the loop. At
            // most a third of the range is used: for 0 to 9000 and a crossfade of 4000, the
            // crossfade is 3000 and the loop runs from 3000 to 9000.
            const int32_t xf = std::clamp((end - start) / 3, 0, std::max(crossfade, 0));
            zone.loopStart = start + xf;
            zone.loopEnd = end;
            zone.loopXfade = xf;
            wholeLoop = true;
        }
    }
    else
    {
        zone.loopStart = start;
        zone.loopEnd = end;
        zone.loopXfade = 0;
    }

    // Each fade gets at most half the range, so the two cannot overlap in a short sample.
    const int32_t half = std::max((end - start) / 2, 0);
    zone.start = start;
    zone.end = end;
    zone.fadeIn = std::min(fadeIn, half);
    zone.fadeOut = std::min(fadeOut, half);
    zone.data = newSlot.data;

    juce::StringArray parts;
    if (tuned)
        parts.add("tuned to " + model::noteName(zone.rootKey));
    if (std::abs(gainChange) >= 0.05f)
    {
        // The number is printed without its sign, so the sign is put in front here.
        const juce::String sign = gainChange > 0.0f ? juce::String("+") : juce::String(juce::CharPointer_UTF8("\xe2\x88\x92"));
        parts.add(sign + juce::String(std::abs(gainChange), 1) + " dB");
    }
    if (wholeLoop)
        parts.add("no loop found, looping the whole sample");
    juce::String text = juce::String(juce::CharPointer_UTF8("Swapped to \xe2\x80\x9c")) + newSlot.name
                        + juce::String(juce::CharPointer_UTF8("\xe2\x80\x9d"));
    if (!parts.isEmpty())
        text << " (" << parts.joinIntoString(", ") << ")";
    return text + ".";
}
} // namespace mvx::swap
