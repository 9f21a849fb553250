// The sample library at the size of a real collection, as the message thread sees it: a folder of
// 100,000 files, 50,000 of them in the index, while the worker analyses the rest. The bench thread
// is the message thread: it runs JUCE's message loop, which delivers the library's own 100 ms timer
// (the pump) and the wake-ups of its threads, and times every message as one library callback. It
// plays the editor too: every 33 ms, as the editor's refresh does, it fetches the list when its
// version moved, and every 2 s it changes the sort, the filter or the search, timing each call and
// how long each change takes to show. A second case holds the library folder's lock from another
// process for 10 s while favourites and recent files are set. Run each case in a fresh process, e.g.
//   taskset -c 3 mvx_bench --benchmark_filter=LibraryIndexing
// MVX_BENCH_SECONDS sets the indexing time (60 by default); MVX_BENCH_TREE where the files live.
#include "LibraryRecords.h"
#include "library/Library.h"
#include "library/LibraryIndex.h"
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <algorithm>
#include <map>
#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <ctime>
#include <unistd.h>

namespace juce
{
// JUCE's own step of the Linux message loop (what runDispatchLoop repeats).
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using namespace mvx;
using Sort = LibraryHost::Sort;
using Filter = LibraryHost::Filter;

struct Owner : Library::Owner
{
    ModelPtr libraryModel() const override { return {}; }
    uint32_t librarySelectedZone() const override { return 0; }
    int libraryModelVersion() const override { return 1; }
    void librarySwap(uint32_t, const juce::String&) override {}
    juce::String librarySwapTarget(uint32_t) const override { return {}; }
    juce::File libraryUserPresetFolder() const override { return juce::File("/no/presets"); }
};

double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// A 25 ms 16-bit mono WAV: something for the analysis to measure.
std::string tinyWav(int i)
{
    const int frames = 1200;
    std::string out;
    auto put32 = [&out](uint32_t v) { for (int k = 0; k < 4; ++k) out.push_back((char) ((v >> (8 * k)) & 0xff)); };
    auto put16 = [&out](uint16_t v) { out.push_back((char) (v & 0xff)); out.push_back((char) (v >> 8)); };
    out += "RIFF";
    put32(36 + frames * 2);
    out += "WAVEfmt ";
    put32(16);
    put16(1);
    put16(1);
    put32(48000);
    put32(96000);
    put16(2);
    put16(16);
    out += "data";
    put32(frames * 2);
    const double hz = 110.0 * std::pow(2.0, (i % 36) / 12.0);
    for (int n = 0; n < frames; ++n)
        put16((uint16_t) (int16_t) (12000.0 * std::sin(2.0 * M_PI * hz * n / 48000.0)));
    return out;
}

// The folder, made once and kept for later processes: files "hit N.wav", the even ones empty (they
// go into the index), the odd ones tiny WAVs (the worker analyses them).
struct Collection
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::File root, folder, settings;

    Collection()
    {
        ::setenv("MVX_LOG_FILE", "off", 1);
        const char* where = std::getenv("MVX_BENCH_TREE");
        root = where != nullptr && *where == '/' ? juce::File(where)
                                                 : juce::File::getSpecialLocation(juce::File::tempDirectory)
                                                       .getChildFile("mvx-library-indexing-bench");
        folder = root.getChildFile("collection");
        const auto done = root.getChildFile("made");
        if (!done.existsAsFile())
        {
            folder.deleteRecursively();
            folder.createDirectory();
            for (int i = 0; i < 100000; ++i)
            {
                const auto path = folder.getChildFile("hit " + juce::String(i) + ".wav").getFullPathName();
                const int fd = ::open(path.toRawUTF8(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
                if (fd < 0)
                    continue;
                if (i % 2 == 1)
                {
                    const auto bytes = tinyWav(i);
                    (void) !::write(fd, bytes.data(), bytes.size());
                }
                ::close(fd);
            }
            done.replaceWithText("1");
        }
        settings = root.getChildFile("settings-" + juce::String((int) ::getpid()));
        settings.deleteRecursively();
        ::setenv("MVX_SETTINGS_DIR", settings.getFullPathName().toRawUTF8(), 1);
    }
    ~Collection() { settings.deleteRecursively(); }

    // Index.bin with a record for every empty file, as an earlier session left it.
    void seedIndex() const
    {
        library::IndexStore store;
        for (int i = 0; i < 100000; i += 2)
        {
            const auto f = folder.getChildFile("hit " + juce::String(i) + ".wav");
            auto r = bench::spreadRecord(i);
            r.size = 0;
            r.modified = f.getLastModificationTime().toMilliseconds();
            store.store(f.getFullPathName(), r);
        }
        store.save(settings.getChildFile("Index.bin"));
    }
};

double threadCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return 1.0e3 * (double) t.tv_sec + 1.0e-6 * (double) t.tv_nsec;
}

// Times every library call made from the bench thread: wall time (what the user waits, lock waits
// included) and the thread's CPU time (the work itself, without time the machine gave elsewhere).
struct CallTimes
{
    double totalMs = 0.0, maxMs = 0.0, maxCpuMs = 0.0;
    std::map<std::string, double> maxByKind;
    int over16 = 0;

    template <typename Fn>
    void time(const char* kind, Fn&& fn)
    {
        timeIf(kind, [&fn] {
            fn();
            return true;
        });
    }

    // counts the call only when fn says it did something
    template <typename Fn>
    void timeIf(const char* kind, Fn&& fn)
    {
        const double t0 = nowMs(), c0 = threadCpuMs();
        if (!fn())
            return;
        const double ms = nowMs() - t0;
        maxCpuMs = std::max(maxCpuMs, threadCpuMs() - c0);
        totalMs += ms;
        maxMs = std::max(maxMs, ms);
        auto& m = maxByKind[kind];
        m = std::max(m, ms);
        over16 += ms > 16.0 ? 1 : 0;
    }
};

void BM_LibraryIndexingMessageThread(benchmark::State& state)
{
    Collection c;
    const char* secondsEnv = std::getenv("MVX_BENCH_SECONDS");
    const double seconds = secondsEnv != nullptr ? std::max(5.0, std::atof(secondsEnv)) : 60.0;
    for (auto _ : state)
    {
        c.settings.deleteRecursively();
        c.settings.createDirectory();
        c.seedIndex();
        Owner owner;
        library::PreviewPlayer player;
        Library lib(owner, player);
        CallTimes calls;
        std::vector<double> showMs, backToFolderMs;   // sort, filter and search; the folder listed again
        int changeKind = 0;
        size_t rows = 0;
        float measuredAtEnd = 0.0f;

        calls.time("open", [&] { lib.openFolder(c.folder); });
        int seenVersion = 0;
        std::shared_ptr<const LibraryHost::List> shown;
        double nextRefresh = nowMs();
        // One turn of the message thread: the next message (the pump or a wake-up), timed, or a
        // millisecond's sleep when none waits; then, every 33 ms, the editor's look at the list.
        auto turn = [&] {
            const double t0 = nowMs();
            bool dispatched = false;
            calls.timeIf("message", [&] { return dispatched = juce::dispatchNextMessageOnSystemQueue(true); });
            if (!dispatched)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (t0 < nextRefresh)
                return false;
            nextRefresh = std::max(nextRefresh + 33.0, t0);
            if (lib.getListVersion() != seenVersion)
                calls.time("getList", [&] {
                    seenVersion = lib.getListVersion();
                    shown = lib.getList();
                });
            return true;
        };
        // until the listing is in (not part of the indexing minute)
        const double listDeadline = nowMs() + 120000.0;
        while ((shown == nullptr || shown->entries.size() < 100000) && nowMs() < listDeadline)
            turn();
        calls = {};
        const double start = nowMs();
        double nextChange = start + 2000.0;
        int change = 0;
        std::function<bool(const LibraryHost::List&)> wanted;
        double changedAt = 0.0;
        const Sort sorts[] = { Sort::length, Sort::key, Sort::tempo, Sort::name };
        const Filter filters[] = { Filter::oneShot, Filter::loop, Filter::note, Filter::all };
        while (nowMs() - start < seconds * 1000.0)
        {
            if (!turn())
                continue;
            if (wanted && shown != nullptr && wanted(*shown))
            {
                const double ms = nowMs() - changedAt;
                (changeKind == 3 ? backToFolderMs : showMs).push_back(ms);
                if (std::getenv("MVX_BENCH_VERBOSE") != nullptr)
                    std::fprintf(stderr, "change %d (kind %d) shown after %.0f ms at %.0f\n", change - 1, changeKind, ms, nowMs());
                wanted = {};
            }
            if (!wanted && nowMs() >= nextChange)
            {
                changedAt = nowMs();
                // sort, filter, a search, back to the folder; the sort and filter values cycle
                const int k = change++ % 4;
                const int round = change / 4;
                if (k == 0)
                {
                    const Sort s = sorts[round % 4];
                    calls.time("sort", [&] { lib.setSort(s); });
                    wanted = [s](const LibraryHost::List& l) { return l.sort == s; };
                }
                else if (k == 1)
                {
                    const Filter f = filters[round % 4];
                    calls.time("filter", [&] { lib.setFilter(f); });
                    wanted = [f](const LibraryHost::List& l) { return l.filter == f; };
                }
                else if (k == 2)
                {
                    calls.time("search", [&] { lib.setSearch("hit 7"); });
                    wanted = [](const LibraryHost::List& l) { return l.source == LibraryHost::Source::search && !l.entries.empty(); };
                }
                else
                {
                    // a new listing of the whole folder: reported apart, it is not a search result
                    calls.time("search", [&] { lib.setSearch(""); });
                    wanted = [](const LibraryHost::List& l) { return l.source == LibraryHost::Source::folder && l.entries.size() > 1000; };
                }
                changeKind = k;
                if (std::getenv("MVX_BENCH_VERBOSE") != nullptr)
                    std::fprintf(stderr, "change %d asked at %.0f\n", change - 1, changedAt);
                nextChange = changedAt + 2000.0;
            }
        }
        const double elapsed = nowMs() - start;
        rows = shown != nullptr ? shown->entries.size() : 0;
        measuredAtEnd = shown != nullptr ? shown->measuredFraction : 0.0f;
        lib.shutdown();

        state.SetIterationTime(elapsed / 1000.0);
        state.counters["maxCallMs"] = calls.maxMs;
        state.counters["maxCallCpuMs"] = calls.maxCpuMs;
        state.counters["callsOver16ms"] = calls.over16;
        state.counters["sharePct"] = 100.0 * calls.totalMs / elapsed;
        for (const auto& [kind, ms] : calls.maxByKind)
            state.counters["max_" + kind + "Ms"] = ms;
        std::sort(showMs.begin(), showMs.end());
        state.counters["changes"] = (double) showMs.size();
        state.counters["showMedianMs"] = showMs.empty() ? 0.0 : showMs[showMs.size() / 2];
        state.counters["showMaxMs"] = showMs.empty() ? 0.0 : showMs.back();
        state.counters["folderAgainMaxMs"] = backToFolderMs.empty() ? 0.0 : *std::max_element(backToFolderMs.begin(), backToFolderMs.end());
        state.counters["rows"] = (double) rows;
        state.counters["measuredPct"] = 100.0 * measuredAtEnd;
    }
}
BENCHMARK(BM_LibraryIndexingMessageThread)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

// Another process holds ".lock" for 10 s; meanwhile a favourite and a recent file are set every
// 500 ms. Every call is timed; once the lock is free, how long until all of them are in the file.
void BM_LibraryIndexingLockedFolder(benchmark::State& state)
{
    Collection c;
    for (auto _ : state)
    {
        c.settings.deleteRecursively();
        c.settings.createDirectory();
        const auto small = c.root.getChildFile("small");
        small.createDirectory();
        small.getChildFile("one.wav").replaceWithText("x");
        Owner owner;
        library::PreviewPlayer player;
        Library lib(owner, player);
        CallTimes calls;
        calls.time("open", [&] { lib.openFolder(small); });
        for (int i = 0; i < 5; ++i)
        {
            calls.time("pump", [&] { lib.pump(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }

        int ready[2];
        if (::pipe(ready) != 0)
            continue;
        const auto lockPath = c.settings.getChildFile(".lock").getFullPathName().toStdString();
        const pid_t holder = ::fork();
        if (holder == 0)
        {
            const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT, 0644);
            ::flock(fd, LOCK_EX);
            (void) !::write(ready[1], "x", 1);
            ::sleep(10);
            ::_exit(0);
        }
        char byte;
        (void) !::read(ready[0], &byte, 1);
        ::close(ready[0]);
        ::close(ready[1]);
        const double lockedAt = nowMs();
        juce::StringArray favourites, recent;
        int n = 0;
        while (nowMs() - lockedAt < 10000.0)
        {
            if (n % 5 == 0)
            {
                const auto fav = small.getChildFile("fav " + juce::String(n) + ".wav").getFullPathName();
                const auto rec = small.getChildFile("recent " + juce::String(n) + ".wav").getFullPathName();
                favourites.add(fav);
                recent.add(rec);
                calls.time("favourite", [&] { lib.setFavourite(fav, true); });
                calls.time("recent", [&] { lib.noteLoaded(rec); });
            }
            calls.time("pump", [&] { lib.pump(); });
            ++n;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        int status = 0;
        ::waitpid(holder, &status, 0);
        const double freedAt = nowMs();
        auto inFile = [&] {
            library::Settings disk;
            bool damaged = false;
            library::SettingsFile::parse(c.settings.getChildFile("Library.xml"), disk, damaged);
            for (const auto& f : favourites)
                if (!disk.favourites.contains(f))
                    return false;
            for (const auto& r : recent)
                if (!disk.recent.contains(r))
                    return false;
            return true;
        };
        double writtenMs = -1.0;
        while (nowMs() - freedAt < 5000.0)
        {
            if (inFile())
            {
                writtenMs = nowMs() - freedAt;
                break;
            }
            calls.time("pump", [&] { lib.pump(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        lib.shutdown();
        state.SetIterationTime((nowMs() - lockedAt) / 1000.0);
        state.counters["maxCallMs"] = calls.maxMs;
        state.counters["maxCallCpuMs"] = calls.maxCpuMs;
        state.counters["callsOver16ms"] = calls.over16;
        for (const auto& [kind, ms] : calls.maxByKind)
            state.counters["max_" + kind + "Ms"] = ms;
        state.counters["inFileAfterFreeMs"] = writtenMs;
        state.counters["allInFile"] = inFile() ? 1.0 : 0.0;
    }
}
BENCHMARK(BM_LibraryIndexingLockedFolder)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
} // namespace
