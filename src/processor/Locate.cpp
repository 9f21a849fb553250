// Locating missing samples: the request, the search job on "MVX Loader" and applying what it found.
#include "import/AudioReader.h"
#include "import/Resolver.h"
#include "import/Sf2Loader.h"
#include "library/Sf2Reference.h"
#include "processor/Log.h"
#include "processor/PluginProcessor.h"
#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <tuple>

namespace mvx
{
namespace
{
// Better candidates compare greater, field by field.
struct Score
{
    // folderMatch counts matching parent folders, unclaimed is 1 while no earlier slot took the
    // file, and lengthMatch runs from 0 to 2 and is filled in only to break a tie.
    int32_t folderMatch = 0;
    int32_t unclaimed = 0;
    int32_t lengthMatch = 0;

    // The order in the tuple is the priority: (2, 0, 0) beats (1, 1, 2), so a nearer folder match
    // outweighs both other fields.
    auto tied() const { return std::tie(folderMatch, unclaimed, lengthMatch); }
    bool operator>(const Score& o) const { return tied() > o.tied(); }
    bool operator==(const Score& o) const { return tied() == o.tied(); }
};

// How many folder names above the two files match, from the nearest upwards; at most 64.
int32_t folderMatch(juce::File a, juce::File b)
{
    // Called with the parent folders, not the files. /a/Kit/Drums against /b/kit/Drums gives 2:
    // "Drums" and "Kit" match without regard to case, then "a" differs from "b" and ends the
    // count.
    int32_t count = 0;
    while (count < 64)
    {
        if (a.getFileName().isEmpty() || b.getFileName().isEmpty() || !a.getFileName().equalsIgnoreCase(b.getFileName()))
            break;
        ++count;
        const auto pa = a.getParentDirectory(), pb = b.getParentDirectory();
        if (pa.getFullPathName().equalsIgnoreCase(a.getFullPathName()) || pb.getFullPathName().equalsIgnoreCase(b.getFullPathName()))
            break;   // a root
        a = pa;
        b = pb;
    }
    return count;
}

// The largest end frame the request's zones give the slot; 0 when none gives one.
int32_t expectedLength(const InstrumentModel& m, uint32_t slotId)
{
    // Ends below 1 or equal to INT_MAX say nothing about the file's length and are passed over:
    // zones ending at 48000 and INT_MAX give 48000.
    int32_t length = 0;
    for (auto& z : m.zones)
        if (z.sample == slotId && z.zone.end >= 1 && z.zone.end < INT_MAX)
            length = std::max(length, z.zone.end);
    return length;
}

// The file a slot was stored as: none for built-in samples and paths that are not absolute.
juce::File storedFile(const SampleSlot& slot)
{
    // The empty file returned here is what runLocate tests for to leave a slot out of the search.
    if (slot.path.startsWith("factory:"))
        return {};
    int preset = -1;
    return loader::splitSf2Path(slot.path, preset);
}
} // namespace

int Processor::getNumMissingSamples() const
{
    const auto model = getModel();
    if (model == nullptr)
        return 0;
    return (int) std::count_if(model->samples.begin(), model->samples.end(),
                               [](const SampleSlot& s) { return s.data == nullptr; });
}

void Processor::locateMissing(const juce::File& folder)
{
    if (folder.getFullPathName().isEmpty() || !folder.isDirectory())
    {
        setMessage("Folder not found.", true);
        return;
    }
    const int missing = getNumMissingSamples();
    if (missing == 0)
    {
        setMessage("No samples are missing.", false);
        return;
    }
    LoadRequest request;
    request.kind = (int32_t) JobKind::locate;
    // Raising the counter makes older load and locate jobs stale: from 4 it goes to 5, this
    // request carries 5, and a job holding 4 sees itself cancelled.
    request.ticket = jobTicket.fetch_add(1) + 1;
    request.folder = folder.getFullPathName();
    // The search reads this snapshot, and applyLocated later compares it with the model of that
    // moment.
    request.model = getModel();
    request.missingCount = missing;
    startJob(std::move(request));
}

// Fills the lists of the names already in wanted and adds no new names. False means only that the
// job was cancelled; reaching the file limit still returns true, with the candidates found so far.
bool Processor::JobBoard::walkForCandidates(const LoadRequest& request, std::map<juce::String, juce::StringArray>& wanted) const
{
    // Depth first in listing order. Links are followed, but a folder already walked (a link loop,
    // or two links to one place) is never walked again.
    std::set<std::pair<dev_t, ino_t>> walked;
    // Each entry on the stack owns an open DIR, closed when its listing ends or, after an early
    // break, by the loop at the end.
    struct Open
    {
        DIR* dir;
        std::string path;
    };
    std::vector<Open> stack;
    auto enter = [&](const std::string& path) {
        struct stat st {};
        // stat follows links, so device and inode identify the real folder whichever path led to
        // it. A failed insert means it was walked before.
        if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !walked.insert({ st.st_dev, st.st_ino }).second)
            return;
        if (DIR* d = ::opendir(path.c_str()))
            stack.push_back({ d, path });
    };
    enter(request.folder.toStdString());

    int files = 0;
    int64_t entries = 0;   // files and folders, for the cancel check
    bool current = true;
    while (!stack.empty())
    {
        // enter may grow the stack and move its elements, so top must not be used after that call.
        auto& top = stack.back();
        const dirent* entry = ::readdir(top.dir);
        if (entry == nullptr)
        {
            ::closedir(top.dir);
            stack.pop_back();
            continue;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // Checked at every 256th entry, which keeps the cost low yet also notices a cancel in
        // folders that hold no wanted file.
        if ((entries + 1) % 256 == 0 && jobCancelled(request))
        {
            current = false;
            break;
        }
        ++entries;
        // A search from "/" would otherwise build "//name".
        const std::string path = (top.path.size() > 1 ? top.path : std::string()) + "/" + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
        {
            enter(path);
            continue;
        }
        if (!S_ISREG(st.st_mode))
            continue;
        // Must be lowered the same way as the keys runLocate makes, or no name would match.
        const auto key = juce::String::fromUTF8(name.c_str()).toLowerCase();
        auto found = wanted.find(key);
        if (found != wanted.end() && found->second.size() < kMaxLocateCandidates)
            found->second.add(juce::String::fromUTF8(path.c_str()));
        // Counts regular files of any name, not just wanted ones.
        if (++files >= kMaxLocateFiles)
            break;
    }
    for (auto& open : stack)
        ::closedir(open.dir);
    return current;
}

void Processor::JobBoard::runLocate(const LoadRequest& request)
{
    if (request.model == nullptr)
        return;
    const auto& model = *request.model;
    jobProgressed(request, 0.05f, "Searching " + juce::File(request.folder).getFileName());

    // Slots stored under the same file name share one entry, and so one list of candidates.
    std::map<juce::String, juce::StringArray> wanted;
    for (auto& slot : model.samples)
    {
        const auto file = storedFile(slot);
        if (slot.data == nullptr && file != juce::File())
            wanted.emplace(file.getFileName().toLowerCase(), juce::StringArray());
    }
    if (!walkForCandidates(request, wanted))
        return;

    auto formats = loader::makeFormats();
    auto outcome = std::make_unique<LoadOutcome>();
    outcome->request = request;
    loader::Resolver resolver { juce::File() };
    // Paths already given to earlier slots. It lowers a candidate's score but does not bar it, so
    // two slots can still end up with one file.
    std::set<juce::String> claimed;
    int i = 0;
    for (auto& slot : model.samples)
    {
        if (slot.data != nullptr)
            continue;
        if (jobCancelled(request))
            return;
        // Runs from 0.1 towards 0.95: with four missing, the third slot (i = 2) shows 0.525 and
        // "Locating 3 of 4".
        jobProgressed(request, 0.1f + 0.85f * (float) i / (float) std::max(1, request.missingCount),
                      "Locating " + juce::String(i + 1) + " of " + juce::String(request.missingCount));
        // Raised before the skips below, because missingCount includes slots that have no file to
        // search for.
        ++i;

        const auto file = storedFile(slot);
        if (file == juce::File())
            continue;
        const auto found = wanted.find(file.getFileName().toLowerCase());
        if (found == wanted.end() || found->second.isEmpty())
            continue;
        const auto& candidates = found->second;
        const int32_t expected = expectedLength(model, slot.id);

        std::vector<Score> scores((size_t) candidates.size());
        for (int c = 0; c < candidates.size(); ++c)
        {
            scores[(size_t) c].folderMatch = folderMatch(file.getParentDirectory(), juce::File(candidates[c]).getParentDirectory());
            scores[(size_t) c].unclaimed = claimed.count(candidates[c]) == 0 ? 1 : 0;
        }
        // Needs at least one score, which the empty-list test above ensures. The strict comparison
        // keeps the earliest of equal candidates, in walk order; the result counts all that equal
        // the best, itself included.
        auto choose = [&scores](int& best) {
            best = 0;
            for (size_t c = 1; c < scores.size(); ++c)
                if (scores[c] > scores[(size_t) best])
                    best = (int) c;
            return (int) std::count(scores.begin(), scores.end(), scores[(size_t) best]);
        };
        int best = 0;
        int ties = choose(best);
        // Files are opened only when folder and claim leave a tie, as reading each candidate's
        // length costs disk access.
        if (ties >= 2 && expected > 0 && !library::isSf2Reference(slot.path))
        {
            const Score top = scores[(size_t) best];
            for (int c = 0; c < candidates.size(); ++c)
            {
                if (!(scores[(size_t) c] == top))
                    continue;
                // Stays -1 when no reader can be made, which then ranks with the files that are
                // too short.
                int64_t frames = -1;
                if (std::unique_ptr<juce::AudioFormatReader> reader { formats->createReaderFor(juce::File(candidates[c])) })
                    frames = reader->lengthInSamples;
                // With 48000 expected, 48000 frames score 2, 50000 score 1 and 40000 score 0: a
                // longer file still covers the zones, a shorter one cannot.
                scores[(size_t) c].lengthMatch = frames < expected ? 0 : (frames == expected ? 2 : 1);
            }
            ties = choose(best);
        }
        if (ties >= 2)
            outcome->duplicateNames.add(file.getFileName());
        const auto& chosen = candidates[best];
        claimed.insert(chosen);

        // The request's model is a shared snapshot, so the sample is resolved into a copy of the
        // slot.
        SampleSlot copy = slot;
        resolver.resolve({ slot.id, chosen + loader::sf2Suffix(slot.path), {} }, copy);
        if (copy.data != nullptr)
            outcome->located.push_back(std::move(copy));
    }
    for (auto& problem : resolver.problems)
        log::write(problem);
    // Handed over even when nothing was located, so that applyLocated can tell the user.
    handOver(std::move(outcome));
}

// takeFinished calls this with stateLock held, after checking that the ticket is still current.
void Processor::applyLocated(LoadOutcome& outcome)
{
    const auto& request = outcome.request;
    if (outcome.bundle.error.isNotEmpty())
    {
        setMessage(outcome.bundle.error, true);   // the search itself failed
        return;
    }
    const auto current = getModel();
    if (current == nullptr)
        return;
    // Edits go into a copy; the current model stays as it is unless at least one slot takes a
    // result.
    auto copy = std::make_shared<InstrumentModel>(*current);
    int taken = 0;
    for (auto& slot : copy->samples)
    {
        if (slot.data != nullptr || request.model == nullptr)
            continue;
        // only a slot unchanged since the search began takes what was found for it
        const auto& before = request.model->samples;
        // Both must match: a slot whose path changed during the search keeps its new path and
        // stays missing.
        const bool unchanged = std::any_of(before.begin(), before.end(), [&slot](const SampleSlot& s) {
            return s.id == slot.id && s.path == slot.path;
        });
        const auto found = std::find_if(outcome.located.begin(), outcome.located.end(),
                                        [&slot](const SampleSlot& s) { return s.id == slot.id; });
        if (!unchanged || found == outcome.located.end())
            continue;
        // Only these four fields come from the search; the rest of the slot keeps its present
        // values.
        slot.data = found->data;
        slot.overview = found->overview;
        slot.report = found->report;
        slot.path = found->path;
        ++taken;
    }
    if (taken > 0)
    {
        // Done before publishing, since publishModel is given the copy and nothing here may touch
        // it afterwards.
        model::sanitise(*copy);
        beginFull();
        publishModel(std::move(copy));
        endFull();
    }

    // The total is the count from when the search began, so slots changed or filled since then
    // show up as not located.
    juce::String text = "Located " + juce::String(taken) + " of "
                      + plural(request.missingCount, "missing sample", "missing samples");
    const auto& names = outcome.duplicateNames;
    if (!names.isEmpty())
        text << "; " << (names.size() == 1 ? "'" + names[0] + "' was" : juce::String(names.size()) + " were")
             << " found more than once, the closest match was used";
    // Finding nothing is shown as an error; a partial result is not.
    setMessage(text + ".", taken == 0);
    log::write("Locate in " + request.folder + ": " + juce::String(taken) + " of " + juce::String(request.missingCount));
}
} // namespace mvx
