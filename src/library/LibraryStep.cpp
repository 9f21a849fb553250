// Swapping a file into the selected zone and stepping its sample through neighbouring files or the
// built-in samples.
#include "factory/SampleIds.h"
#include "library/Library.h"
#include "library/LibraryThreads.h"
#include "library/Sf2Reference.h"

namespace mvx
{
namespace
{
// the zone whose sample steps: in slice mode the first zone, whatever id is given
const SampleSlot* stepSlot(const InstrumentModel* m, unsigned zoneId, uint32_t& foundZone)
{
    if (m == nullptr)
        return nullptr;
    const ZoneModel* zone = nullptr;
    // An empty zone list gives null, which callers take as nothing to step.
    if (m->mode == (int32_t) PlayMode::slice)
        zone = m->zones.empty() ? nullptr : &m->zones.front();
    else
        for (const auto& z : m->zones)
            if (z.zone.id == zoneId)
            {
                zone = &z;
                break;
            }
    if (zone == nullptr)
        return nullptr;
    foundZone = zone->zone.id;
    for (const auto& s : m->samples)
        if (s.id == zone->sample)
            return &s;
    return nullptr;
}

// the 103 single IDs in table order, then every family root (and layer) in table order
const juce::StringArray& builtInStepOrder()
{
    // Built once on first use, which the language makes thread-safe; callers get a reference that
    // stays valid.
    static const juce::StringArray paths = [] {
        juce::StringArray out;
        for (const auto& id : factory::singleIds())
            out.add("factory:" + id);
        for (const auto& f : factory::families())
            for (int root : f.roots)
            {
                const juce::String base = juce::String("factory:") + f.name + "-" + juce::String(root);
                // Two roots without layers give two entries; with two layers they give four, and
                // no bare root name among them.
                if (f.layers.empty())
                    out.add(base);
                for (const char* layer : f.layers)
                    out.add(base + "-" + layer);
            }
        return out;
    }();
    return paths;
}
} // namespace

void Library::swapSample(unsigned zoneId, const juce::String& path)
{
    ensureStarted(true);
    // The audition ends even when the path is empty and no swap follows.
    stopPreview();
    if (path.isNotEmpty())
        owner.librarySwap(zoneId, path);
}

// The direction is reduced to its sign; 0 asks for a random neighbour.
void Library::stepSample(unsigned zoneId, int direction) { doStep(zoneId, direction > 0 ? 1 : direction < 0 ? -1 : 0, 1); }

bool Library::canStepSample(unsigned zoneId) const
{
    const auto model = owner.libraryModel();
    uint32_t zone = 0;
    const auto* slot = stepSlot(model.get(), zoneId, zone);
    if (slot == nullptr)
        return false;
    // Built-in samples qualify even without loaded data. File samples need data and a path
    // starting with / or ~.
    if (slot->path.startsWith("factory:"))
        return true;
    return !library::isSf2Reference(slot->path) && slot->data != nullptr
        && (slot->path.startsWithChar('/') || slot->path.startsWithChar('~'));
}

void Library::doStep(unsigned zoneId, int direction, int count)
{
    if (!canStepSample(zoneId))
        return;
    count = std::max(count, 1);
    // Fetched afresh, so the slot is tested again. The slot points into this model, which must
    // stay held while it is used.
    const auto model = owner.libraryModel();
    uint32_t zone = 0;
    const auto* slot = stepSlot(model.get(), zoneId, zone);
    if (slot == nullptr)
        return;
    // A non-empty swap target replaces the model's path as the starting point, so quick steps
    // count on from the file last asked for.
    juce::String current = owner.librarySwapTarget(zone);
    if (current.isEmpty())
        current = slot->path;

    juce::StringArray candidates;
    if (current.startsWith("factory:"))
    {
        candidates = builtInStepOrder();
    }
    else
    {
        ensureStarted(true);
        // A file in the shown list steps in that list's order. Its own folder is used only when
        // the list lacks it.
        for (const auto& e : list->entries)
            if (!e.isFolder && !e.isInstrument)
                candidates.add(e.path);
        if (!candidates.contains(current))
        {
            const auto folderPath = juce::File(current).getParentDirectory().getFullPathName();
            // A listing of the same folder is reused for 3 seconds. Otherwise the step is noted
            // and the worker asked, so this thread does not read the disk.
            if (!folderPath.equalsIgnoreCase(stepFolder) || juce::Time::getMillisecondCounterHiRes() - stepListTime > 3000.0)
            {
                if (!stepPending || stepZone != zoneId)
                {
                    // A new run, or another zone, must not inherit steps gathered for the previous
                    // one.
                    stepAmount = 0;
                    stepRandom = false;
                    stepSerial = owner.librarySwapSerial();
                }
                stepPending = true;
                stepZone = zoneId;
                if (direction == 0)
                {
                    // Steps add up while the listing is pending: +1, +1, -1 leave +1. A random
                    // request discards the sum, and later directed steps are then ignored.
                    stepRandom = true;
                    stepAmount = 0;
                }
                else if (!stepRandom)
                    stepAmount += direction * count;
                {
                    const std::lock_guard<std::mutex> lock(shared->workerMutex);
                    shared->stepFolderRequest = folderPath;
                }
                shared->workerWake.notify_all();
                return;
            }
            candidates = stepPaths;
        }
    }

    const int n = candidates.size();
    if (n == 0)
        return;
    const int i = candidates.indexOf(current);
    int chosen;
    if (direction != 0)
    {
        // With the current file not found, forward starts at -1 to land on the first entry, and
        // backward at 0 to land on the last.
        const int from = i < 0 ? (direction > 0 ? -1 : 0) : i;
        const long long moved = (long long) from + (long long) direction * count;
        // The remainder keeps the sign in C++, hence the added n. With 5 files, 8 steps back from
        // index 1 give -7, remainder -2, index 3.
        chosen = (int) ((n + moved % n) % n);
    }
    else if (n == 1)
        chosen = 0;
    else if (i >= 0)
    {
        // Draws from one fewer and skips the current index: with 5 files and index 2, the draws 0
        // to 3 become 0, 1, 3, 4, equally likely.
        const int r = random.nextInt(n - 1);
        chosen = r >= i ? r + 1 : r;
    }
    else
        chosen = random.nextInt(n);

    const auto& path = candidates[chosen];
    // Stepping 5 on among 5 files comes back to the same one, so nothing is reloaded and a preview
    // plays on.
    if (path == current)
        return;
    ensureStarted(true);
    stopPreview();
    if (path.isNotEmpty())
        owner.librarySwap(zoneId, path);
}
} // namespace mvx
