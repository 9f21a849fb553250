/*
 * Turns sample references into filled slots: a buffer with what is known about it. resolve sends
 * "factory:" references to the built-in path; for others it collects candidate files in order of
 * preference and tries them until one loads. Audio files and SF2 presets already read are kept in
 * the resolver, so later references to them share the buffers. Analyses of built-ins sit in a
 * process-wide map behind factoryLock, which prepareBuiltIns can fill from several threads before
 * resolve asks for them. What cannot be found or loaded is noted in problems.
 */
#include "import/Resolver.h"
#include "import/RegularFile.h"
#include "factory/Factory.h"
#include "import/AttachData.h"
#include "import/AudioReader.h"
#include "import/BuiltInAnalyses.h"
#include "import/Sf2Loader.h"
#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#if JUCE_LINUX
 #include <sched.h>
#endif

namespace mvx::loader
{
// The language makes the construction on first use thread-safe, but not the use of the map: hold
// factoryLock for as long as a reference or iterator into it is in use.
std::map<juce::String, FactoryAnalysis>& factoryAnalyses()
{
    static std::map<juce::String, FactoryAnalysis> map;
    return map;
}

std::mutex& factoryLock()
{
    static std::mutex m;
    return m;
}

// One budget covers the whole life of the resolver: tryAudio passes it on to the reader and trySf2
// subtracts from it.
Resolver::Resolver(const juce::File& base) : baseFile(base), formats(makeFormats()), budget(kSampleBudget) {}

namespace
{
// The stored analysis of buffer, copied into slot; false when there is none for this very buffer.
bool takeStoredAnalysis(const juce::String& id, const SampleBufferPtr& buffer, SampleSlot& slot)
{
    std::lock_guard<std::mutex> lock(factoryLock());
    auto& map = factoryAnalyses();
    const auto found = map.find(id);
    // The map holds buffers weakly, so a record can outlive its audio. Comparing the buffers
    // themselves refuses a record made for an earlier buffer of the same ID; an expired one locks
    // to null, which differs from the non-null buffer passed in.
    if (found == map.end() || found->second.data.lock() != buffer)
        return false;
    slot.report = found->second.report;
    slot.overview = found->second.overview;
    slot.data = buffer;
    return true;
}

void storeAnalysis(const juce::String& id, const SampleBufferPtr& buffer, const SampleSlot& slot)
{
    std::lock_guard<std::mutex> lock(factoryLock());
    auto& map = factoryAnalyses();
    // Each store first drops the records whose buffers are gone, so the map does not grow with IDs
    // no longer in use.
    for (auto it = map.begin(); it != map.end();)
        it = it->second.data.expired() ? map.erase(it) : std::next(it);
    map[id] = { buffer, slot.report, slot.overview };
}

// The buffer of a built-in ID with its analysis in the shared cache; analysed outside the lock
// (two threads may both do it, the later record wins).
SampleBufferPtr builtInWithAnalysis(const juce::String& id, SampleSlot& slot)
{
    const SampleBufferPtr buffer = factory::makeSample(id);
    // A null or empty buffer is neither looked up nor stored, but still goes through the attach
    // calls below.
    const bool hasFrames = buffer != nullptr && buffer->numFrames >= 1;
    if (hasFrames && takeStoredAnalysis(id, buffer, slot))
        return buffer;
    // the analysis the build made of this very audio, else the live one
    if (!attachStoredAnalysis(slot, id, buffer))
        attachData(slot, buffer, FileMeta {});
    if (hasFrames)
        storeAnalysis(id, buffer, slot);
    return buffer;
}

// The cores this process may run on: on a host that pins it to one, more threads than that
// only cost switches and memory.
unsigned usableCores()
{
#if JUCE_LINUX
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
        return (unsigned) CPU_COUNT(&allowed);
#endif
    // May return 0 when the count is unknown; builtInWorkers raises that to 1.
    return std::thread::hardware_concurrency();
}

int builtInWorkers(size_t jobs)
{
    const unsigned cores = std::max(1u, usableCores());
    // No jobs give 0 workers, which ends prepareBuiltIns early. On 16 cores, 3 jobs give 3 workers
    // and 20 jobs give 8.
    return (int) std::min<size_t>({ jobs, (size_t) std::min(cores, 8u) });
}
} // namespace

void Resolver::resolveFactory(const juce::String& id, const model::SampleRef& ref, SampleSlot& slot)
{
    builtInWithAnalysis(id, slot);
    if (slot.data == nullptr)
        problems.add("Unknown factory sample '" + ref.path + "'.");
}

void Resolver::prepareBuiltIns(const std::vector<model::SampleRef>& refs)
{
    std::vector<juce::String> ids;
    for (const auto& ref : refs)
        if (ref.path.startsWith("factory:"))
        {
            const auto id = ref.path.fromFirstOccurrenceOf("factory:", false, false);
            // Each ID is queued once, so two workers do not render the same sample.
            if (std::find(ids.begin(), ids.end(), id) == ids.end())
                ids.push_back(id);
        }
    const int workers = builtInWorkers(ids.size());
    if (workers < 1)
        return;

    // Sized before the threads start and not resized while they run. fetch_add hands out each
    // index once, so the workers write to separate elements and need no lock.
    std::vector<SampleBufferPtr> buffers(ids.size());
    std::atomic<size_t> next { 0 };
    auto work = [&] {
        const factory::ScratchScope reuse;   // one thread's renders share their large buffers
        for (size_t i; (i = next.fetch_add(1)) < ids.size();)
        {
            // a failure here only leaves the work to resolve(), which reports it
            try
            {
                // The slot is thrown away: what remains is the buffer and the analysis in the
                // shared map.
                SampleSlot scratch;
                buffers[i] = builtInWithAnalysis(ids[i], scratch);
            }
            catch (...)
            {
            }
        }
    };
    std::vector<std::thread> threads;
    try
    {
        // Counts from 1 because the calling thread is a worker too.
        for (int t = 1; t < workers; ++t)
            threads.emplace_back(work);
    }
    catch (const std::system_error&)
    {
        // fewer threads than asked for: the ones running and this one share the work
    }
    work();
    // The threads use ids, buffers and next by reference, so they must end before this function
    // returns and before buffers is read below.
    for (auto& t : threads)
        t.join();
    // Keeping the buffers in prepared keeps their analyses usable: without an owner, the weak
    // pointers in the shared map would expire before resolve gets to them.
    for (auto& b : buffers)
        if (b != nullptr)
            prepared.push_back(std::move(b));
}

bool Resolver::tryAudio(const juce::File& candidate, SampleSlot& slot)
{
    const auto path = candidate.getFullPathName();
    if (const auto found = loaded.find(path); found != loaded.end())
    {
        slot.data = found->second.data;
        slot.report = found->second.report;
        slot.overview = found->second.overview;
        slot.path = path;
        return true;
    }
    FileMeta meta;
    juce::String error, cutNote;
    auto buffer = readAudioLimited(candidate, *formats, meta, error, 0.0, nullptr, {}, &budget, &cutNote);
    if (buffer == nullptr)
    {
        problems.add(error);
        return false;
    }
    if (cutNote.isNotEmpty())
        problems.add(cutNote);
    if (deferring)
        attachAudio(slot, buffer, meta);
    else
        attachData(slot, buffer, meta);
    slot.path = path;
    // Copied from the slot after attaching, so a later hit gets the same state, deferred or not. A
    // failed read leaves no entry, so the next reference to that path tries again.
    loaded[path] = { slot.data, slot.report, slot.overview };
    return true;
}

bool Resolver::trySf2(const juce::File& candidate, int preset, int n, SampleSlot& slot)
{
    // Refuses the -1 that resolve starts with, as for an .sf2 file named without a preset and a
    // sample number.
    if (preset < 0 || n < 0)
        return false;
    // n is not part of the key: one read of a preset serves all references to its samples.
    const auto key = candidate.getFullPathName() + "|" + juce::String(preset);
    auto found = sf2Results.find(key);
    if (found == sf2Results.end())
    {
        bool unreadable = false;
        importer::ImportResult result = readSf2Preset(candidate, preset, unreadable);
        if (unreadable)
            result = {};
        uint64_t values = 0;
        for (const auto& s : result.samples)
            if (s.data != nullptr)
                values += s.data->left.size() + s.data->right.size();
        // The budget counts sample values of both channels, not bytes. Testing first keeps the
        // unsigned subtraction below from wrapping.
        if (values > budget)
        {
            problems.add(quoted(candidate) + " was skipped: the samples of this load would use more than 1.6 GB.");
            result = {};
        }
        else
            budget -= values;
        // Failed results are stored too, as empty ones, so a preset that is unreadable or too
        // large is not read again and is reported at most once here.
        found = sf2Results.emplace(key, std::move(result)).first;
    }
    const auto& result = found->second;
    if (!result.ok || n >= (int) result.samples.size() || result.samples[(size_t) n].data == nullptr)
        return false;
    if (deferring)
        attachAudio(slot, result.samples[(size_t) n].data, FileMeta {});
    else
        attachData(slot, result.samples[(size_t) n].data, FileMeta {});
    if (slot.data == nullptr)
        return false;
    slot.path = sf2SamplePath(candidate, preset, n);
    return true;
}

void Resolver::resolve(const model::SampleRef& ref, SampleSlot& slot)
{
    // Cleared first, so a reference that fails does not keep the audio of an earlier one.
    slot.data.reset();
    slot.overview.reset();

    if (ref.path.startsWith("factory:"))
    {
        resolveFactory(ref.path.fromFirstOccurrenceOf("factory:", false, false), ref, slot);
        return;
    }

    juce::Array<juce::File> candidates;
    int preset = -1, n = -1;
    juce::File sf2File;
    // Candidates are added in order of preference: the path itself, rel beside the base file, then
    // the bare file name in the "Samples" folder there. With the base in /a and rel "kit/s.wav"
    // alone, these are /a/kit/s.wav and /a/Samples/s.wav.
    const bool sampleRef = parseSf2SamplePath(ref.path, sf2File, preset, n);
    if (sampleRef)
        candidates.add(sf2File);
    else if (ref.path.startsWithChar('/') || ref.path.startsWithChar('~'))
        candidates.add(juce::File(ref.path));

    juce::String rel = ref.rel;
    const auto relSuffix = sf2Suffix(rel);
    if (relSuffix.isNotEmpty())
    {
        rel = rel.upToLastOccurrenceOf("#", false, false);
        // Numbers from the path take precedence. Otherwise a suffix such as "#3:5" gives preset 3
        // and n 5.
        if (!sampleRef)
        {
            preset = relSuffix.substring(1).upToFirstOccurrenceOf(":", false, false).getIntValue();
            n = relSuffix.fromFirstOccurrenceOf(":", false, false).getIntValue();
        }
    }
    const auto basePath = baseFile.getFullPathName();
    const auto folderPath = basePath.upToLastOccurrenceOf("/", false, false);
    if (basePath.isNotEmpty() && folderPath.isNotEmpty())
    {
        const juce::File folder(folderPath);
        if (rel.isNotEmpty())
            candidates.add(folder.getChildFile(rel));
        const auto name = !candidates.isEmpty() && candidates[0] != juce::File() ? candidates[0].getFileName()
                                                                                  : rel.fromLastOccurrenceOf("/", false, false);
        if (name.isNotEmpty())
            candidates.add(folder.getChildFile("Samples").getChildFile(name));
    }

    for (const auto& candidate : candidates)
    {
        // names that are not UTF-8 are found too; only regular files can be read
        if (regularFileSize(candidate) < 0)
            continue;
        // A file that is there but does not load does not end the search: the next candidate gets
        // its turn, and the message below follows only when all have failed.
        const bool done = candidate.hasFileExtension(".sf2") ? trySf2(candidate, preset, n, slot) : tryAudio(candidate, slot);
        if (done)
            return;
    }
    problems.add("Sample missing: '" + slot.name + "'.");
}
} // namespace mvx::loader
