/*
 * Loads a list of audio files into a bundle of samples and key zones. The calling thread reads the
 * files in order and appends a slot and its metadata for each, while Analysers fills in reports
 * and overviews on worker threads. Once all workers are joined, the reports go to autoMap, and the
 * files' own root, loop and tempo are laid over the zones it returns. The workers hold references
 * into the slot and metadata vectors, so these must not reallocate, and finish() must come before
 * anything reads the results.
 */
#include "import/AudioImport.h"
#include "import/AttachData.h"
#include "import/AudioReader.h"
#include "import/AutoMap.h"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace mvx::loader
{
namespace
{
int usableFrames(const SampleBufferPtr& b) { return b != nullptr && b->usable() ? b->numFrames : 0; }

// 0 stands for no tempo, and NaN and infinity end there too; a real value is limited, so 12
// becomes 20.
double legalBpm(double bpm) { return bpm > 0.0 && std::isfinite(bpm) ? juce::jlimit(20.0, 999.0, bpm) : 0.0; }

// One file gives its own name, several from one folder the folder's name, and files from different
// folders the first file's name. Folders are compared without regard to case.
juce::String bundleName(const juce::StringArray& paths)
{
    if (paths.isEmpty())
        return {};
    const juce::File first(paths[0]);
    if (paths.size() == 1)
        return first.getFileNameWithoutExtension();
    const auto folder = first.getParentDirectory().getFullPathName();
    for (const auto& p : paths)
        if (!juce::File(p).getParentDirectory().getFullPathName().equalsIgnoreCase(folder))
            return first.getFileNameWithoutExtension();
    return first.getParentDirectory().getFileName();
}

// Analyses the slots of a load on worker threads while the files are still being read one after
// the other: slot i is handed over once it holds its audio, and the analysis is attachData's own,
// so the slots end up as a one-by-one load leaves them.
class Analysers
{
public:
    Analysers(std::vector<SampleSlot>& s, std::vector<FileMeta>& m, const std::function<bool()>& c, size_t files)
        : slots(s), metas(m), cancel(c)
    {
        const size_t cores = std::max(1u, std::thread::hardware_concurrency());
        try
        {
            // Counting starts at 1 because the calling thread joins in at finish(): 8 cores and 3
            // files give 2 workers, and a single file gives none.
            for (size_t t = 1; t < std::min<size_t>({ cores, 8, files }); ++t)
                threads.emplace_back([this] { work(false); });
        }
        catch (const std::system_error&)
        {
            // fewer threads: finish() does what they leave
        }
    }

    // Covers exits by exception: a std::thread destroyed while joinable ends the process. After an
    // earlier finish() there are no threads left to join and this does next to nothing.
    ~Analysers()
    {
        try
        {
            finish();
        }
        catch (const std::bad_alloc&)
        {
            // leaving on another failure already
        }
    }

    // The slot appended last (its audio and meta in place, never moved again) can be analysed.
    void add()
    {
        {
            // Counted under the lock, so a worker cannot miss the slot between testing its
            // condition and going to sleep.
            const std::lock_guard<std::mutex> guard(lock);
            ++added;
        }
        wake.notify_one();
    }

    // Analyses what is left on this thread too and waits for the others; rethrows a failed allocation.
    void finish()
    {
        {
            const std::lock_guard<std::mutex> guard(lock);
            // Lets idle workers leave; those that still find slots go on taking them first.
            closed = true;
        }
        wake.notify_all();
        work(true);
        // After the joins the slots can be read without the lock.
        for (auto& t : threads)
            t.join();
        threads.clear();
        // An exception cannot cross from a worker to this thread, so a flag carries it. It is
        // cleared before the throw so that the destructor's own finish() does not throw again.
        if (outOfMemory)
        {
            outOfMemory = false;
            throw std::bad_alloc();
        }
    }

private:
    // Takes slots until none are left. A worker sleeps when it has caught up with the reader; the
    // draining call from finish() returns instead, as nothing more will be added.
    void work(bool draining)
    {
        for (;;)
        {
            size_t i = 0;
            {
                std::unique_lock<std::mutex> guard(lock);
                wake.wait(guard, [&] { return taken < added || closed || draining; });
                if (taken >= added || stop)
                    return;
                // Claimed under the lock, so each slot goes to one thread; the long analysis then
                // runs outside it.
                i = taken++;
            }
            try
            {
                // Asked before each slot and possibly by several threads at once, so the callback
                // must allow concurrent calls. One true answer stops every thread from taking
                // further slots.
                if (cancel && cancel())
                    stop = true;
                else
                    attachData(slots[i], slots[i].data, metas[i]);
            }
            catch (const std::bad_alloc&)
            {
                outOfMemory = true;
                stop = true;
            }
        }
    }

    // Elements are used here while the caller appends others, which holds only as long as the
    // capacity was reserved beforehand.
    std::vector<SampleSlot>& slots;
    std::vector<FileMeta>& metas;
    const std::function<bool()>& cancel;
    std::mutex lock;
    std::condition_variable wake;
    size_t added = 0, taken = 0;
    bool closed = false;
    std::atomic<bool> stop { false }, outOfMemory { false };
    std::vector<std::thread> threads;
};
} // namespace

Bundle importAudio(const juce::StringArray& paths, juce::AudioFormatManager& formats, const std::function<bool()>& cancel,
                   const std::function<void(float, const juce::String&)>& progress)
{
    Bundle bundle;
    bundle.name = bundleName(paths);
    // One budget serves the whole load: every read gets the address of the same variable.
    uint64_t budget = kSampleBudget;
    std::vector<FileMeta> metas;
    int failed = 0;
    const int n = paths.size();
    auto cancelled = [&] { return cancel && cancel(); };
    // room for every slot up front: the analysers hold on to them while more are read
    bundle.samples.reserve((size_t) juce::jmin(n, kMaxZones));
    metas.reserve(bundle.samples.capacity());
    // Declared after bundle and metas, so it is destroyed first and its threads are gone before
    // the vectors they use.
    Analysers analysers(bundle.samples, metas, cancel, (size_t) std::max(n, 0));

    for (int i = 0; i < n; ++i)
    {
        if (cancelled())
        {
            // The workers must be joined before the return, because bundle may be moved out before
            // the analysers' destructor runs.
            analysers.finish();
            bundle.cancelled = true;
            return bundle;
        }
        if (progress)
            progress((float) i / (float) juce::jmax(n, 1), "Loading " + juce::String(i + 1) + " of " + juce::String(n));

        const juce::File file(paths[i]);
        FileMeta meta;
        juce::String error, cutNote;
        auto buffer = readAudioLimited(file, formats, meta, error, 0.0, nullptr, cancel, &budget, &cutNote);
        if (buffer == nullptr)
        {
            // A cancelled read also gives no buffer; asking again keeps it from being reported as
            // an unreadable file.
            if (cancelled())
            {
                analysers.finish();
                bundle.cancelled = true;
                return bundle;
            }
            bundle.problems.add(error);
            // A failed file gets no slot, so sample indexes count only the files that were read:
            // if the second of three fails, the third becomes sample 1.
            ++failed;
            continue;
        }
        if (cutNote.isNotEmpty())
            bundle.problems.add(cutNote);
        SampleSlot slot;
        slot.name = file.getFileNameWithoutExtension();
        slot.path = file.getFullPathName();
        slot.data = buffer;
        bundle.samples.push_back(std::move(slot));
        // Pushed in step with the slot, so metas[i] belongs to samples[i]; both must be in place
        // before add().
        metas.push_back(meta);
        analysers.add();
        if ((int) bundle.samples.size() == kMaxZones)
        {
            // Only a notice when files were actually left out.
            if (i + 1 < n)
                bundle.problems.add("Only the first 512 samples were loaded.");
            // Stopping here also keeps both vectors within the capacity reserved above.
            break;
        }
    }
    analysers.finish();
    // A cancel during the analysis can leave slots without a report, so the bundle must not go on
    // to the mapping.
    if (cancelled())
    {
        bundle.cancelled = true;
        return bundle;
    }
    for (size_t i = 0; i < bundle.samples.size(); ++i)
    {
        auto& slot = bundle.samples[i];
        const auto& meta = metas[i];
        // The file's own tempo wins over the detected one.
        slot.bpm = legalBpm(meta.bpm > 0.0 ? meta.bpm : (slot.report.tempo.found ? slot.report.tempo.bpm : 0.0));
    }
    if (bundle.samples.empty())
    {
        bundle.error = bundle.problems.isEmpty() ? juce::String("No audio files found.") : bundle.problems[0];
        return bundle;
    }
    if (progress)
        progress(0.95f, "Mapping");

    // Built in the order of bundle.samples, since each zone that comes back names its sample by
    // index.
    std::vector<importer::MapInput> inputs;
    for (const auto& slot : bundle.samples)
    {
        importer::MapInput in;
        in.name = slot.name;
        in.numFrames = usableFrames(slot.data);
        in.sampleRate = slot.data != nullptr ? slot.data->sampleRate : 48000.0;
        in.report = slot.report;
        inputs.push_back(std::move(in));
    }
    const auto result = importer::autoMap(inputs);
    bundle.mapKind = result.kind;
    bundle.message = result.message;

    const bool single = result.kind == (int) importer::MapKind::single;
    const bool slices = result.kind == (int) importer::MapKind::slices;
    for (const auto& spec : result.zones)
    {
        if (spec.sample < 0 || spec.sample >= (int) bundle.samples.size())
            continue;
        Zone zone = spec.zone;
        const int frames = usableFrames(bundle.samples[(size_t) spec.sample].data);
        // An end below 1 means the whole sample; with no usable frames the largest int32 stands
        // in.
        if (zone.end < 1)
            zone.end = frames > 0 ? frames : 2147483647;
        const auto& meta = metas[(size_t) spec.sample];
        // The file's root replaces the mapped one only for a single key-tracked sample; in other
        // mappings the keys that autoMap chose stay.
        if (meta.hasRoot && single && zone.keyTrack)
        {
            zone.rootKey = meta.rootKey;
            zone.tune = meta.tune;
            if (meta.hasLoop)
            {
                zone.loopMode = meta.loopMode;
                zone.loopStart = meta.loopStart;
                zone.loopEnd = meta.loopEnd;
                zone.loopXfade = 0;
                zone.trigger = (int32_t) TriggerMode::gate;
            }
        }
        else if (meta.hasLoop && !slices)
        {
            // The loop points belong to the whole file, so zones cut as slices do not take them.
            // In a mapping of several samples the loop is taken but the trigger mode stays as
            // mapped.
            zone.loopMode = meta.loopMode;
            zone.loopStart = meta.loopStart;
            zone.loopEnd = meta.loopEnd;
            zone.loopXfade = 0;
            if (single)
                zone.trigger = (int32_t) TriggerMode::gate;
        }
        // Must follow the metadata: the loop points above are the file's raw values, not the ones
        // applyMeta limited for the report.
        model::clampZone(zone, frames);
        bundle.zones.emplace_back(spec.sample, zone);
    }

    if (slices)
    {
        auto& first = bundle.samples.front();
        bundle.slices = model::cleanSlices(result.slices, usableFrames(first.data));
        bundle.bpm = legalBpm(metas.front().bpm > 0.0 ? metas.front().bpm : result.bpm);
        first.slices = bundle.slices;
        // Replaces the tempo given to the slot earlier, but only when there is one, so that a
        // known value is not wiped by 0.
        if (bundle.bpm > 0.0)
            first.bpm = bundle.bpm;
    }
    if (failed > 0)
        bundle.message << " " << failed << (failed == 1 ? " file" : " files") << " could not be read.";
    // Reached even when some files failed, as long as at least one sample was loaded.
    bundle.ok = true;
    return bundle;
}
} // namespace mvx::loader
