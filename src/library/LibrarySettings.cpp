/*
 * Keeps the settings view by journaling each change as a small operation, and merges those
 * operations into an XML file that other instances write too. One apply() serves the live view,
 * the replay after a load and the merge, so the three treat an operation alike. A save runs
 * takeJournal(), write(), finishWrite() in that order, one batch at a time. write() is static and
 * works on its arguments alone, so it can run on another thread, while the other two change the
 * journal and belong with the caller of push(). Success makes the written settings the new base;
 * failure puts the batch back.
 */
#include "library/LibrarySettings.h"
#include "import/FileWrite.h"
#include "import/RegularFile.h"
#include "library/LibraryFolder.h"
#include "processor/Log.h"
#include "processor/model/ModelXml.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

namespace mvx::library
{
namespace
{
// 12 becomes 6 and -60 becomes -40. Callers rule out NaN first, which a clamp would not catch.
float clampGain(float db) { return juce::jlimit(-40.0f, 6.0f, db); }

void addUnique(juce::StringArray& list, const juce::String& path, int limit)
{
    // A full list drops the new path silently, and a path already present keeps its place.
    if (path.isNotEmpty() && list.size() < limit && !list.contains(path))
        list.add(path);
}

void readList(const juce::XmlElement& root, const char* listTag, const char* entryTag, int limit,
              juce::StringArray& out)
{
    std::unordered_set<juce::String> seen;   // a contains() per entry is quadratic over 100000 favourites
    const juce::XmlElement* list = nullptr;
    for (auto* child : root.getChildIterator())
        if (child->getTagName().equalsIgnoreCase(listTag))
        {
            // The first list with this tag counts; a second one is ignored.
            list = child;
            break;
        }
    if (list == nullptr)
        return;
    for (auto* entry : list->getChildIterator())
    {
        // Tests what was kept, so empty and repeated entries do not use up the limit.
        if (out.size() >= limit)
            break;
        if (!entry->getTagName().equalsIgnoreCase(entryTag))
            continue;
        const auto path = entry->getStringAttribute("path");
        if (path.isNotEmpty() && seen.insert(path).second)
            out.add(path);
    }
}

bool flagAttribute(const juce::XmlElement& e, const char* name)
{
    // A missing attribute means on, like the defaults in Settings. A present one is read as a
    // number, so "0" is off, and so is text without leading digits.
    if (!e.hasAttribute(name))
        return true;
    return std::atoi(e.getStringAttribute(name).toRawUTF8()) != 0;
}
} // namespace

SettingsFile::SettingsFile(const juce::File& libraryFolder) : folder(libraryFolder) {}

// Operations depend on their order: adding and then removing a path leaves it out, the reverse
// leaves it in. Replays must therefore keep the order of the pushes.
void SettingsFile::apply(Settings& s, const Op& op)
{
    switch (op.kind)
    {
        case addLocation: addUnique(s.locations, op.path, kMaxLocations); break;
        case removeLocation: s.locations.removeString(op.path); break;
        case addFavourite: addUnique(s.favourites, op.path, kMaxFavourites); break;
        case removeFavourite: s.favourites.removeString(op.path); break;
        case addRecent:
            if (op.path.isEmpty())
                break;
            // Removed first so that a known path moves up instead of appearing twice: adding C to
            // A, B, C gives C, A, B.
            s.recent.removeString(op.path);
            s.recent.insert(0, op.path);
            // With 50 entries the insert makes 51 and the last, the oldest, goes. A shorter list
            // loses nothing.
            s.recent.removeRange(kMaxRecent, s.recent.size());
            break;
        case previewGain:
            if (std::isfinite(op.value))
                s.previewGainDb = clampGain(op.value);
            break;
        case autoPreview: s.autoPreview = op.value > 0.5f; break;
        case previewSync: s.previewSync = op.value > 0.5f; break;
        case lastFolder: s.lastFolder = op.path; break;
        default: break;
    }
}

void SettingsFile::push(const Op& op)
{
    // For these kinds the last value wins, so many gain changes in a row leave one operation. List
    // operations must all stay. The range test relies on the enum keeping the single-value kinds
    // together from previewGain to lastFolder.
    if (op.kind >= previewGain && op.kind <= lastFolder)
        journal.erase(std::remove_if(journal.begin(), journal.end(), [&op](const Op& o) { return o.kind == op.kind; }),
                      journal.end());
    apply(settings, op);
    journal.push_back(op);
}

void SettingsFile::setLastFolder(const juce::String& path) { push({ lastFolder, path, 0.0f }); }

void SettingsFile::load(bool& damaged)
{
    parse(getFile(), lastGood, damaged);
    // lastGood stays free of journaled changes; they exist in the view and the journal until a
    // write succeeds.
    settings = lastGood;
    for (const auto& op : journal)
        apply(settings, op);
}

void SettingsFile::parse(const juce::File& file, Settings& settings, bool& damaged)
{
    settings = {};
    damaged = false;
    // No file, or a folder in its place, is not damage: the defaults stand and nothing will be
    // copied aside.
    if (file.getFullPathName().isEmpty() || !file.exists() || file.isDirectory())
        return;
    std::string bytes;
    if (!loader::readRegularFile(file, (uint64_t) kMaxSettingsBytes, bytes))
    {
        damaged = true;   // too large, or not a file that can be read
        return;
    }
    parse(bytes.data(), bytes.size(), settings, damaged);
}

void SettingsFile::parse(const void* data, size_t size, Settings& settings, bool& damaged)
{
    settings = {};
    damaged = false;
    if (size > (size_t) kMaxSettingsBytes)
    {
        damaged = true;
        return;
    }
    const auto root = model::parseXml(data, size);
    // XML that cannot be parsed and XML with a foreign root both count as damage.
    if (root == nullptr || !root->getTagName().equalsIgnoreCase("MorvessaProLibrary"))
    {
        damaged = true;
        return;
    }
    readList(*root, "Locations", "L", kMaxLocations, settings.locations);
    readList(*root, "Favourites", "F", kMaxFavourites, settings.favourites);
    readList(*root, "Recent", "R", kMaxRecent, settings.recent);

    for (auto* child : root->getChildIterator())
        if (child->getTagName().equalsIgnoreCase("Settings"))
        {
            const double gain = model::decimalValue(child->getStringAttribute("previewGainDb", "-6"));
            // Limited while still a double, since converting a value beyond float's range is
            // undefined: 1e300 becomes 1e6 and then 6. A non-finite value gives the default.
            settings.previewGainDb = std::isfinite(gain) ? clampGain((float) juce::jlimit(-1.0e6, 1.0e6, gain)) : -6.0f;
            settings.autoPreview = flagAttribute(*child, "autoPreview");
            settings.previewSync = flagAttribute(*child, "previewSync");
            settings.lastFolder = child->getStringAttribute("lastFolder");
            break;
        }
}

std::string SettingsFile::toText(const Settings& s, Settings* written)
{
    auto build = [](const Settings& v) {
        juce::XmlElement root("MorvessaProLibrary");
        root.setAttribute("version", "1");
        auto* scalars = root.createNewChildElement("Settings");
        // Two decimals are kept: -7.456 is written as -7.46.
        scalars->setAttribute("previewGainDb", juce::String(v.previewGainDb, 2));
        scalars->setAttribute("autoPreview", v.autoPreview ? "1" : "0");
        scalars->setAttribute("previewSync", v.previewSync ? "1" : "0");
        scalars->setAttribute("lastFolder", v.lastFolder);
        auto list = [&root](const char* tag, const char* entry, const juce::StringArray& paths) {
            auto* e = root.createNewChildElement(tag);
            // appending walks JUCE's child list each time; prepending from the back is linear
            for (int i = paths.size(); --i >= 0;)
            {
                // Inserting B and then A in front of it leaves A, B in the file. The tree owns the
                // new element.
                auto* child = new juce::XmlElement(entry);
                child->setAttribute("path", paths[i]);
                e->prependChildElement(child);
            }
        };
        list("Locations", "L", v.locations);
        list("Favourites", "F", v.favourites);
        list("Recent", "R", v.recent);
        return root.toString().toStdString();   // declaration, 60-column wrap, CR LF
    };

    auto text = build(s);
    if (written != nullptr)
        *written = s;
    if ((int64_t) text.size() <= kMaxSettingsBytes)
        return text;
    // Over the reader's limit the whole file would read as damaged: keep the older entries, which
    // the reader would also keep, and leave out the newest until it fits.
    Settings trimmed = s;
    // Favourites are cut first, and a later list is touched only when emptying the earlier ones
    // was not enough. The cut is at the tail, which in the recent list holds the oldest entries.
    for (auto* list : { &trimmed.favourites, &trimmed.locations, &trimmed.recent })
        while ((int64_t) text.size() > kMaxSettingsBytes && !list->isEmpty())
        {
            // The excess share of the text estimates how many entries to drop: 10000000 bytes are
            // about 16.1% over, so 50000 favourites lose 8058. If those were shorter than average,
            // the loop cuts again.
            const double share = (double) (text.size() - (size_t) kMaxSettingsBytes) / (double) text.size();
            // At least one entry goes each time, so the loop ends.
            const int drop = juce::jlimit(1, list->size(), (int) std::ceil(list->size() * share) + 1);
            list->removeRange(list->size() - drop, drop);
            text = build(trimmed);
        }
    // Reports the trimmed lists, so that the view adopted after the write matches the file.
    if (written != nullptr)
        *written = trimmed;
    return text;
}

juce::File SettingsFile::damagedCopyFor(const juce::File& libraryFolder)
{
    // one copy per incident: the first keeps the plain name, later ones are numbered " 2", " 3" ...
    auto copy = libraryFolder.getChildFile("Library.damaged.xml");
    // write() calls this with the folder lock held, so two instances do not settle on the same
    // free name.
    for (int n = 2; copy.exists(); ++n)
        copy = libraryFolder.getChildFile("Library.damaged " + juce::String(n) + ".xml");
    return copy;
}

WriteResult SettingsFile::flush(const LockWait& wait)
{
    const auto written = write(folder, takeJournal(), wait);
    finishWrite(written);
    return written.result;
}

SettingsFile::Batch SettingsFile::takeJournal()
{
    // A second batch taken before finishWrite() would replace the first one's copy, and its
    // changes would be lost if that write failed.
    jassert(!inFlight);
    Batch batch { lastGood, std::move(journal) };
    journal.clear();
    // A copy stays here because the batch itself goes to the writer; finishWrite() needs it after
    // a failure.
    inFlight = batch.ops;
    return batch;
}

void SettingsFile::finishWrite(const Written& written)
{
    if (!inFlight)
        return;
    auto batch = std::move(*inFlight);
    inFlight.reset();
    if (written.result.ok)
    {
        lastGood = written.settings;
        // The written settings may hold other instances' changes. Replacing the view loses
        // nothing, since whatever was pushed during the write is replayed next.
        settings = written.settings;
        for (const auto& op : journal)
            apply(settings, op);
        return;
    }
    // nothing reached the file: the batch is still to be written, before what came since
    auto newer = [this](int kind) {
        return std::any_of(journal.begin(), journal.end(), [kind](const Op& o) { return o.kind == kind; });
    };
    // A batch gain of -6 is dropped if the journal already holds -3, keeping one operation per
    // single-value kind. The view needs no change, as it already shows both sets.
    batch.erase(std::remove_if(batch.begin(), batch.end(),
                               [&](const Op& o) { return o.kind >= previewGain && o.kind <= lastFolder && newer(o.kind); }),
                batch.end());
    batch.insert(batch.end(), journal.begin(), journal.end());
    journal = std::move(batch);
}

SettingsFile::Written SettingsFile::write(const juce::File& libraryFolder, const Batch& batch, const LockWait& wait)
{
    Written written;
    auto& result = written.result;
    const auto target = libraryFolder.getChildFile("Library.xml");
    auto couldNotWrite = [&target, &written](const juce::String& why) {
        written.result.why = why;
        log::write("Library: could not write " + target.getFullPathName());
        return written;
    };
    if (!libraryFolder.createDirectory())
        return couldNotWrite("the folder could not be created");

    // Held until the return, across read, merge and replace. Released earlier, another instance
    // could write in between and its changes would be overwritten.
    const FolderLock lock(libraryFolder, wait);
    if (!lock.held())
    {
        // Being busy is an ordinary outcome and is not logged; the batch returns to the journal
        // through finishWrite().
        result.busy = true;
        result.why = "the library folder is locked by another instance";
        return written;
    }
    Settings merged;
    bool damaged = false;
    // A missing file reads as the defaults, so a first write holds those plus the batch.
    parse(target, merged, damaged);
    if (damaged)
    {
        // copied through the regular-file reader only: a FIFO would block here and a link to
        // /dev/zero would fill the disk
        const auto copy = damagedCopyFor(libraryFolder);
        if (!copy.getFullPathName().equalsIgnoreCase(target.getFullPathName())
            && copyDamagedFile(target, copy, kMaxDamagedCopyBytes))
            log::write("Library: damaged " + target.getFileName() + " kept as " + copy.getFileName() + ", rewritten.");
        else
            log::write("Library: damaged " + target.getFileName()
                       + " is not a regular file of at most 64 MiB; not copied aside.");
        // the file is lost, this instance's view is not: it is the best base for the rewrite
        merged = batch.lastGood;
    }
    for (const auto& op : batch.ops)
        apply(merged, op);

    const auto text = toText(merged, &written.settings);
    juce::String why;
    if (!loader::replaceFile(target, text.data(), text.size(), &why))
        return couldNotWrite(why);
    // Set only once the file has been replaced. finishWrite() adopts written.settings on this flag
    // alone, although they were filled in before the attempt.
    result.ok = true;
    return written;
}
} // namespace mvx::library
