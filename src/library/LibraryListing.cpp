// Finding what the browser can show, on the worker thread: folder and paths listings, the search
// walk and the step-folder scan.
#include "import/AudioReader.h"
#include "import/Sf2Loader.h"
#include "library/Library.h"
#include "library/LibraryFolder.h"
#include "library/LibraryThreads.h"
#include "library/Sf2Reference.h"
#include <set>

namespace mvx
{
namespace
{
constexpr size_t kMaxListedItems = 100000;   // a listing keeps at most one more
constexpr int kStaleCheckEvery = 64;
// The root has depth 1, and a folder of depth 7 still adds its subfolders, so the walk reaches
// seven levels below the root.
constexpr int kMaxSearchDepth = 7;

// Entries are lower case and include the dot, because isPackage looks them up with a lower-cased
// extension.
const std::set<juce::String>& packageExtensions()
{
    static const std::set<juce::String> extensions { ".app", ".bundle", ".component", ".vst", ".vst3", ".aaxplugin",
                                                     ".plugin", ".framework", ".logicx", ".band", ".pkg", ".kext",
                                                     ".photoslibrary", ".musiclibrary" };
    return extensions;
}

int64_t modifiedMs(const juce::DirectoryEntry& e) { return e.getModificationTime().toMilliseconds(); }

int naturalIgnoringCase(const juce::String& a, const juce::String& b) { return a.compareNatural(b, false); }
} // namespace

namespace library::detail
{
// Looks at the folder itself, not at its subfolders, and gives an empty array when it is no
// folder. The sort matters because directory iteration promises no order; natural comparison puts
// "2.wav" before "10.wav".
juce::Array<juce::File> audioFilesIn(const juce::File& folder)
{
    juce::Array<juce::File> files;
    if (!folder.isDirectory())
        return files;
    for (const auto& e : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
        if (loader::isAudioFile(e.getFile()))
            files.add(e.getFile());
    std::sort(files.begin(), files.end(), [](const juce::File& a, const juce::File& b) {
        return naturalIgnoringCase(a.getFileName(), b.getFileName()) < 0;
    });
    return files;
}
} // namespace library::detail

// Overwrites `item` completely. False means the file is of no kind the browser shows, and the
// partly filled item should be dropped.
bool Library::itemFromFile(const juce::File& file, int64_t size, int64_t modified, bool isFolder, Item& item)
{
    item = {};
    item.path = file.getFullPathName();
    item.size = size;
    item.modified = modified;
    if (isFolder)
    {
        // Folders keep their full name, since a dot in it need not start an extension; files lose
        // theirs.
        item.isFolder = true;
        item.name = file.getFileName();
        return true;
    }
    item.name = file.getFileNameWithoutExtension();
    const auto ext = file.getFileExtension().toLowerCase();
    if (loader::isAudioFile(file))
        item.isAudio = true;
    else if (ext == ".sf2")
        item.isSf2 = item.isInstrument = true;
    else if (ext == ".sfz" || ext == ".mvxpreset")
        item.isInstrument = true;
    else
        return false;
    return true;
}

bool Library::isPackage(const juce::File& f)
{
    const auto ext = f.getFileExtension().toLowerCase();
    if (packageExtensions().count(ext) != 0)
        return true;
    // Catches bundles with an extension not in the set by their Contents/Info.plist. Testing the
    // extension first spares the disk access for ordinary folders, and a folder without an
    // extension is not taken for a package.
    return ext.isNotEmpty() && f.getChildFile("Contents").getChildFile("Info.plist").existsAsFile();
}

// Lists either the given paths or the first candidate folder that exists, then hands the result
// over in one piece. A job overtaken by a newer view publishes nothing.
void Library::Shared::runList(const ListJob& job)
{
    ListResult result;
    result.generation = job.generation;
    result.usePaths = job.usePaths;
    result.clearFolderIfMissing = job.clearFolderIfMissing;

    if (job.usePaths)
    {
        for (const auto& text : job.paths)
        {
            juce::File file;
            int preset = -1;
            const bool reference = library::isSf2Reference(text);
            // Text that is neither a preset reference nor starts with "/" or "~" is skipped, as
            // juce::File expects an absolute path.
            if (reference)
                file = loader::splitSf2Path(text, preset);
            else if (text.startsWithChar('/') || text.startsWithChar('~'))
                file = juce::File(text);
            else
                continue;
            int64_t size = 0, modified = 0;
            Item item;
            if (!library::fileTimes(file, size, modified) || !itemFromFile(file, size, modified, false, item))
                continue;
            if (reference)
            {
                // Puts the "#" reference back, since itemFromFile set the bare file path; size and
                // time stay those of the SoundFont. A missing preset number becomes 0, because a
                // negative index would stand for the whole file.
                item.path = text;
                item.presetIndex = std::max(preset, 0);
            }
            result.items.push_back(std::move(item));
        }
        // A paths listing counts as found even when none of its files is left.
        result.found = true;
    }
    else
    {
        for (const auto& candidate : job.folders)
        {
            if (stale(job.generation))
                return;
            if (!candidate.isDirectory())
                continue;
            std::vector<Item> found;
            bool cancelled = false;
            int count = 0;
            for (const auto& e : juce::RangedDirectoryIterator(candidate, false, "*",
                                                               juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
            {
                if (++count % kStaleCheckEvery == 0 && stale(job.generation))
                {
                    cancelled = true;
                    break;
                }
                // Packages are folders on disk but are neither listed nor offered for browsing.
                if (e.isDirectory() && isPackage(e.getFile()))
                    continue;
                Item item;
                if (itemFromFile(e.getFile(), e.getFileSize(), modifiedMs(e), e.isDirectory(), item))
                    found.push_back(std::move(item));
                if (found.size() > kMaxListedItems)
                    break;
            }
            // A partial listing is thrown away; the generation checks that follow then end the
            // job.
            if (cancelled)
                continue;
            result.found = true;
            result.folder = candidate.getFullPathName();
            result.items = std::move(found);
            break;
        }
    }

    {
        // The view may have changed since the last check, so the generation is compared once more
        // right before the result is stored.
        const std::lock_guard<std::mutex> lock(workerMutex);
        if (viewGeneration.load() != job.generation)
            return;
        listResult = std::move(result);
    }
    // Called after the lock is released, so the woken thread need not wait for it.
    wakeMessageThread();
}

// Walks the tree depth first with its own stack and hands matches over in batches, so results show
// up while the search is still running.
void Library::Shared::runSearch(const SearchJob& job)
{
    double lastPublish = juce::Time::getMillisecondCounterHiRes();
    std::vector<std::pair<juce::File, int>> stack { { juce::File(job.root), 1 } };
    std::set<juce::String> visited;
    std::vector<Item> fresh;
    int matches = 0, entries = 0;
    bool truncatedHere = false;

    // Appends the collected matches to the shared list under the mutex and empties the batch. For
    // an outdated generation it changes nothing and wakes nobody.
    auto publish = [&](bool final) {
        {
            const std::lock_guard<std::mutex> lock(workerMutex);
            if (viewGeneration.load() != job.generation)
                return;
            searchFound.insert(searchFound.end(), std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
            fresh.clear();
            searchGeneration = job.generation;
            if (final)
            {
                // Set under the same lock as the last matches, so a reader holding the mutex sees
                // the end flag, the truncation and the full list together.
                searchDone = true;
                searchTruncated = truncatedHere;
            }
            lastPublish = juce::Time::getMillisecondCounterHiRes();
        }
        wakeMessageThread();
    };

    while (!stack.empty() && !truncatedHere)
    {
        if (stale(job.generation))
            return;
        // Has to be a copy: a reference into the stack would dangle after pop_back.
        const auto [dir, depth] = stack.back();
        stack.pop_back();
        if (!visited.insert(dir.getFullPathName()).second)
            continue;

        std::vector<juce::File> subfolders;
        for (const auto& e : juce::RangedDirectoryIterator(dir, false, "*",
                                                           juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles))
        {
            if (++entries % kStaleCheckEvery == 0 && stale(job.generation))
                return;
            const auto f = e.getFile();
            if (e.isDirectory())
            {
                // Symbolic links are not followed, since one pointing to a parent folder would
                // lead the walk in circles.
                if (depth <= kMaxSearchDepth && !f.isSymbolicLink() && !isPackage(f))
                    subfolders.push_back(f);
                continue;
            }
            // The name is lower-cased but the words are not, so they must arrive in lower case.
            // All of them have to occur, in any order; an empty word list matches every name.
            const auto name = f.getFileNameWithoutExtension().toLowerCase();
            bool all = true;
            for (const auto& w : job.words)
                if (!name.contains(w))
                {
                    all = false;
                    break;
                }
            Item item;
            if (!all || !itemFromFile(f, e.getFileSize(), modifiedMs(e), false, item))
                continue;
            // Tested only when a further match turns up, so exactly `limit` matches are not
            // reported as truncated. With a limit of 3, the fourth match sets the flag and is
            // dropped.
            if (matches >= job.limit)
            {
                truncatedHere = true;
                break;
            }
            fresh.push_back(std::move(item));
            ++matches;
            // Limits hand-overs to about ten a second. The time is checked only on a match, so a
            // last small batch waits for the final publish.
            if (juce::Time::getMillisecondCounterHiRes() - lastPublish > 100.0)
                publish(false);
        }
        // Sorted in descending order because the stack reverses it: pushing C, B, A makes A the
        // next folder visited.
        std::sort(subfolders.begin(), subfolders.end(), [](const juce::File& a, const juce::File& b) {
            return naturalIgnoringCase(a.getFileName(), b.getFileName()) > 0;
        });
        for (const auto& s : subfolders)
            stack.emplace_back(s, depth + 1);
    }
    // Also reached after truncation, so the rest of the batch and the end flag are delivered in
    // that case too.
    if (!stale(job.generation))
        publish(true);
}
} // namespace mvx
