// Sample library: listing and searching a generated tree of 100,000 files nine folders deep (time to
// the first published batch and to the end), saving an index of 50,000 records, and rebuilding the
// browser list over 100,000 items joined with 50,000 index records for each sort order (as the
// builder thread does it, with the name ranks it keeps per listing, and without), and the rebuild
// that index results ask for, which joins only the rows whose records changed.
#include "LibraryRecords.h"
#include "library/Library.h"
#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

namespace
{
using namespace mvx;

struct Owner : Library::Owner
{
    ModelPtr model;
    uint32_t zone = 0;
    ModelPtr libraryModel() const override { return model; }
    uint32_t librarySelectedZone() const override { return zone; }
    int libraryModelVersion() const override { return 1; }
    void librarySwap(uint32_t, const juce::String&) override {}
    juce::String librarySwapTarget(uint32_t) const override { return {}; }
    juce::File libraryUserPresetFolder() const override { return juce::File("/no/presets"); }
};

// 100,000 empty ".wav" files: a flat folder for the listing and a tree for the search, 10 folders
// a level down to the ninth level, files spread over every folder; 20 "needle" files among them
// (the search enters seven levels, so it finds those above the two deepest levels).
struct Tree
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::File root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                          .getChildFile("mvx-library-bench-" + juce::String((int) ::getpid()));
    juce::File flat = root.getChildFile("flat");
    juce::File tree = root.getChildFile("tree");

    static void empty(const juce::File& f)
    {
        const int fd = ::open(f.getFullPathName().toRawUTF8(), O_CREAT | O_WRONLY, 0644);
        if (fd >= 0)
            ::close(fd);
    }

    Tree()
    {
        ::setenv("MVX_LOG_FILE", "off", 1);
        ::setenv("MVX_SETTINGS_DIR", root.getChildFile("settings").getFullPathName().toRawUTF8(), 1);
        flat.createDirectory();
        for (int i = 0; i < 100000; ++i)
            empty(flat.getChildFile("hit " + juce::String(i) + ".wav"));
        // a chain of nine levels, each with ten folders; the files spread round-robin over them
        std::vector<juce::File> folders;
        juce::File level = tree;
        for (int depth = 1; depth <= 9; ++depth)
        {
            for (int k = 0; k < 10; ++k)
            {
                auto f = level.getChildFile("Folder " + juce::String(k));
                f.createDirectory();
                folders.push_back(f);
            }
            level = level.getChildFile("Folder 0");
        }
        for (int i = 0; i < 100000; ++i)
            empty(folders[(size_t) i % folders.size()].getChildFile(
                (i % 5000 == 4999 ? "needle " : "hit ") + juce::String(i) + ".wav"));
    }
    ~Tree() { root.deleteRecursively(); }
};

Tree& tree()
{
    static Tree t;
    return t;
}

// Runs op, then pumps until the list shows what done() asks; reports the first non-empty list.
void timeList(benchmark::State& state, const std::function<void(Library&)>& op,
              const std::function<bool(const LibraryHost::List&)>& done)
{
    auto& t = tree();
    double firstMs = 0.0, endMs = 0.0;
    size_t rows = 0;
    for (auto _ : state)
    {
        Owner owner;
        library::PreviewPlayer player;
        Library lib(owner, player);
        lib.openFolder(t.tree);   // start the worker outside the timing
        while (lib.getList()->entries.empty())
        {
            lib.pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const double start = juce::Time::getMillisecondCounterHiRes();
        op(lib);
        firstMs = 0.0;
        for (;;)
        {
            lib.pump();
            const auto list = lib.getList();
            const double now = juce::Time::getMillisecondCounterHiRes() - start;
            if (firstMs == 0.0 && !list->entries.empty())
                firstMs = now;
            if (done(*list))
            {
                endMs = now;
                rows = list->entries.size();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        state.SetIterationTime(endMs / 1000.0);
        lib.shutdown();
    }
    state.counters["firstBatchMs"] = firstMs;
    state.counters["endMs"] = endMs;
    state.counters["rows"] = (double) rows;
}

void BM_ListFlatFolder100k(benchmark::State& state)
{
    timeList(state, [](Library& lib) { lib.openFolder(tree().flat); },
             [](const LibraryHost::List& l) { return l.folder == tree().flat.getFullPathName() && !l.entries.empty(); });
}
BENCHMARK(BM_ListFlatFolder100k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SearchTreeManyMatches(benchmark::State& state)
{
    timeList(state, [](Library& lib) { lib.setSearch("hit"); },
             [](const LibraryHost::List& l) { return l.source == LibraryHost::Source::search && l.truncated; });
}
BENCHMARK(BM_SearchTreeManyMatches)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SearchTreeWholeWalk(benchmark::State& state)
{
    timeList(state, [](Library& lib) { lib.setSearch("needle"); },
             [](const LibraryHost::List& l) { return l.source == LibraryHost::Source::search && !l.scanning && !l.entries.empty(); });
}
BENCHMARK(BM_SearchTreeWholeWalk)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

library::IndexRecord benchRecord(int i) { return bench::spreadRecord(i); }

juce::String benchPath(int i) { return "/library/pack " + juce::String(i / 500) + "/sample " + juce::String(i) + ".wav"; }

void BM_IndexSave50k(benchmark::State& state)
{
    auto& t = tree();
    const auto file = t.root.getChildFile("settings/Index.bin");
    library::IndexStore store;
    for (int i = 0; i < 50000; ++i)
        store.store(benchPath(i), benchRecord(i));
    store.save(file);   // the disk already holds them: each save reads, merges and writes 50,000
    int n = 0;
    for (auto _ : state)
    {
        store.store(benchPath(n % 50000), benchRecord(n % 50000));
        ++n;
        store.save(file);
    }
    state.counters["bytes"] = (double) file.getSize();
}
BENCHMARK(BM_IndexSave50k)->Unit(benchmark::kMillisecond);

struct RebuildFixture
{
    std::vector<Library::Item> items;
    library::IndexStore index;
    juce::StringArray favourites;
    ModelPtr model;
};

const RebuildFixture& rebuildFixture()
{
    static const auto fixture = [] {
        auto f = std::make_shared<RebuildFixture>();
        f->items.reserve(100000);
        for (int i = 0; i < 100000; ++i)
        {
            Library::Item item;
            item.name = "sample " + juce::String(i);
            item.path = benchPath(i);
            item.isAudio = true;
            item.size = 10000 + i;
            item.modified = 1700000000000 + i * 1000LL;
            f->items.push_back(item);
            if (i % 2 == 0)
                f->index.store(item.path, benchRecord(i));
            if (i % 100 == 0)
                f->favourites.add(item.path);
        }
        auto audio = std::make_shared<SampleBuffer>();
        audio->sampleRate = 48000.0;
        audio->numFrames = 48000;
        audio->left.assign(48000, 0.0f);
        for (int i = 0; i < 48000; ++i)
            audio->left[(size_t) i] = (float) std::sin(i * 0.05) * (i < 4800 ? 1.0f : 0.3f);
        auto m = std::make_shared<InstrumentModel>();
        SampleSlot slot;
        slot.id = 1;
        slot.path = "/elsewhere/reference.wav";
        slot.data = audio;
        m->samples.push_back(slot);
        ZoneModel z;
        z.sample = 1;
        z.zone.id = 1;
        m->zones.push_back(z);
        f->model = m;
        return f;
    }();
    return *fixture;
}

// ranked: with the name ranks the list builder keeps for the items it was given
void rebuild100k(benchmark::State& state, bool ranked)
{
    const auto& fixture = rebuildFixture();
    const auto ranks = ranked ? Library::rankNames(fixture.items) : std::vector<uint32_t>();
    Library::BuildInput in;
    in.sort = (LibraryHost::Sort) state.range(0);
    in.favourites = &fixture.favourites;
    in.items = &fixture.items;
    in.index = &fixture.index;
    in.model = fixture.model;
    in.selectedZone = 1;
    in.nameRanks = ranked ? &ranks : nullptr;
    Library::FingerprintCache cache;
    size_t rows = 0, jobs = 0;
    for (auto _ : state)
    {
        auto out = Library::buildList(in, cache);
        rows = out.list->entries.size();
        jobs = out.jobs.size();
        benchmark::DoNotOptimize(out.list->entries.data());
    }
    state.counters["rows"] = (double) rows;
    state.counters["jobs"] = (double) jobs;
}

void BM_Rebuild100k(benchmark::State& state) { rebuild100k(state, false); }
BENCHMARK(BM_Rebuild100k)->DenseRange(0, 4)->ArgName("sort")->Unit(benchmark::kMillisecond);

void BM_Rebuild100kRanked(benchmark::State& state) { rebuild100k(state, true); }
BENCHMARK(BM_Rebuild100kRanked)->DenseRange(0, 4)->ArgName("sort")->Unit(benchmark::kMillisecond);

// A change of filter or sort: the rows joined once, filtered, ordered and the analysis planned.
void BM_FinishList100k(benchmark::State& state)
{
    const auto& fixture = rebuildFixture();
    const auto ranks = Library::rankNames(fixture.items);
    Library::BuildInput in;
    in.favourites = &fixture.favourites;
    in.items = &fixture.items;
    in.index = &fixture.index;
    in.model = fixture.model;
    in.selectedZone = 1;
    in.nameRanks = &ranks;
    Library::FingerprintCache cache;
    const auto joined = Library::joinRows(in, cache);
    in.sort = (LibraryHost::Sort) state.range(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(Library::finishList(in, *joined).list->entries.data());
}
BENCHMARK(BM_FinishList100k)->DenseRange(0, 4)->ArgName("sort")->Unit(benchmark::kMillisecond);

// What the builder does when index results arrive while the worker analyses: the rows of the 100
// files analysed since joined again, and the list finished (a whole rebuild before).
void BM_IndexResultsRebuild100k(benchmark::State& state)
{
    const auto& fixture = rebuildFixture();
    library::IndexStore index;
    for (int i = 0; i < 100000; i += 2)
        index.store(fixture.items[(size_t) i].path, benchRecord(i));
    const auto ranks = Library::rankNames(fixture.items);
    const auto keys = Library::indexKeys(fixture.items);
    Library::BuildInput in;
    in.sort = (LibraryHost::Sort) state.range(0);
    in.favourites = &fixture.favourites;
    in.items = &fixture.items;
    in.index = &index;
    in.model = fixture.model;
    in.selectedZone = 1;
    in.nameRanks = &ranks;
    in.planJobs = false;
    Library::FingerprintCache cache;
    const auto joined = Library::joinRows(in, cache);
    int next = 1;
    size_t rows = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int k = 0; k < 100; ++k, next = (next + 2) % 100000)
            index.store(fixture.items[(size_t) next].path, benchRecord(next));
        state.ResumeTiming();
        if (!Library::updateRows(*joined, in, keys))
            state.SkipWithError("the rows could not be joined again one by one");
        const auto out = Library::finishList(in, *joined);
        rows = out.list->entries.size();
    }
    state.counters["rows"] = (double) rows;
}
BENCHMARK(BM_IndexResultsRebuild100k)->DenseRange(0, 4)->ArgName("sort")->Unit(benchmark::kMillisecond);

// What a new listing costs the builder once: ranking 100,000 names.
void BM_RankNames100k(benchmark::State& state)
{
    const auto& fixture = rebuildFixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(Library::rankNames(fixture.items).data());
}
BENCHMARK(BM_RankNames100k)->Unit(benchmark::kMillisecond);
} // namespace
