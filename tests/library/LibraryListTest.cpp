/*
 * Builds library lists from items and index records and checks which rows appear, in what order,
 * and which files are queued for analysis. Builder gathers these inputs, input() hands the list
 * code pointers into them, and select() supplies the model whose zone sets the current row and the
 * reference for similarity. The one-step build is the yardstick: later tests require reused name
 * ranks, joined rows and updated rows to give the same result. One test runs the whole library on
 * files written to a folder instead.
 */
#include "import/AudioFixtures.h"
#include "library/Library.h"
#include "library/LibraryTestSupport.h"
#include <gtest/gtest.h>
#include <cmath>

using namespace mvx;
using Filter = LibraryHost::Filter;
using Sort = LibraryHost::Sort;
using Source = LibraryHost::Source;

namespace
{
// Items and index records made in memory: the builder reads nothing from disk.
struct Builder
{
    std::vector<Library::Item> items;
    library::IndexStore index;
    juce::StringArray favourites;
    ModelPtr model;
    uint32_t selected = 0;
    Library::FingerprintCache cache;

    // Appends an item of 100 bytes, modified at 5000, whatever the disk holds. The returned
    // reference points into the vector, so change the item before the next add, which may move it.
    Library::Item& add(const juce::String& path, bool folder = false)
    {
        Library::Item item;
        Library::itemFromFile(juce::File(path), 100, 5000, folder, item);
        items.push_back(item);
        return items.back();
    }

    // an audio or SoundFont file the index knows
    Library::Item& measured(const juce::String& path, std::function<void(library::IndexRecord&)> fill)
    {
        // The record repeats the item's size and modified time, so it describes this very state of
        // the file. fill runs before this call returns, so a lambda may capture the caller's
        // locals by reference.
        auto& item = add(path);
        library::IndexRecord r;
        r.size = item.size;
        r.modified = item.modified;
        fill(r);
        index.store(path, r);
        return item;
    }

    // The result points at this Builder's favourites, items and index instead of copying them, so
    // it must not outlive the Builder, and later index changes show through it. nameRanks stays
    // unset: a caller that has ranks adds them itself.
    Library::BuildInput input(Filter filter = Filter::all, Sort sort = Sort::name, Source source = Source::folder) const
    {
        Library::BuildInput in;
        in.source = source;
        in.currentFolder = "/s";
        in.filter = filter;
        in.sort = sort;
        in.favourites = &favourites;
        in.items = &items;
        in.index = &index;
        in.model = model;
        in.selectedZone = selected;
        return in;
    }

    Library::BuildOutput build(Filter filter = Filter::all, Sort sort = Sort::name, Source source = Source::folder)
    {
        return Library::buildList(input(filter, sort, source), cache);
    }

    // the selected zone plays a slot with this path and audio
    void select(const juce::String& path, SampleBufferPtr audio = nullptr, int mode = 0)
    {
        // The link runs from selected 3 to the zone with id 3, then through its sample 7 to the
        // slot with id 7, which holds the path. These numbers have to change together.
        auto m = std::make_shared<InstrumentModel>();
        SampleSlot slot;
        slot.id = 7;
        slot.path = path;
        slot.data = audio;
        if (audio != nullptr)
            slot.report = analysis::analyse(*audio);
        m->samples.push_back(slot);
        ZoneModel first;
        first.sample = 7;
        first.zone.id = 3;
        m->zones.push_back(first);
        m->mode = mode;
        model = m;
        selected = 3;
    }
};

juce::StringArray paths(const LibraryHost::List& l)
{
    juce::StringArray out;
    for (const auto& e : l.entries)
        out.add(e.path);
    return out;
}

analysis::Fingerprint print(int kind, float loudness = -12.0f)
{
    analysis::Fingerprint f;
    f.kind = kind;
    f.seconds = 1.0f;
    f.rootKey = 60;
    f.loudness = loudness;
    f.attackMs = 5.0f;
    f.decayMs = 200.0f;
    f.bands.fill(-20.0f);
    return f;
}

SampleBufferPtr tone(int frames = 4800)
{
    auto b = std::make_shared<SampleBuffer>();
    b->numFrames = frames;
    b->left.resize((size_t) frames);
    for (int i = 0; i < frames; ++i)
        b->left[(size_t) i] = 0.5f * (float) std::sin(i * 0.06);
    return b;
}

// Two builds agree field for field, in the measured fraction and in the analysis they plan.
void expectSameBuild(const Library::BuildOutput& x, const Library::BuildOutput& y)
{
    ASSERT_NE(x.list, nullptr);
    ASSERT_NE(y.list, nullptr);
    ASSERT_EQ(x.list->entries.size(), y.list->entries.size());
    for (size_t i = 0; i < x.list->entries.size(); ++i)
    {
        const auto& a = x.list->entries[i];
        const auto& e = y.list->entries[i];
        EXPECT_TRUE(a.name == e.name && a.path == e.path && a.isFolder == e.isFolder && a.isInstrument == e.isInstrument
                    && a.isFavourite == e.isFavourite && a.isCurrent == e.isCurrent && a.measured == e.measured
                    && a.lengthSeconds == e.lengthSeconds && a.rootKey == e.rootKey && a.tempo == e.tempo
                    && a.kind == e.kind && a.similarity == e.similarity)
            << i << " " << a.path << " / " << e.path;
    }
    EXPECT_EQ(x.list->measuredFraction, y.list->measuredFraction);
    ASSERT_EQ(x.jobs.size(), y.jobs.size());
    for (size_t i = 0; i < x.jobs.size(); ++i)
        EXPECT_EQ(x.jobs[i].file, y.jobs[i].file);
}
} // namespace

TEST(LibraryList, FiltersKeepUnmeasuredRowsAndDropUnreadableOnes)
{
    Builder b;
    b.add("/s/Sub", true);
    b.add("/s/fresh.wav");
    // Kinds 0, 2 and 3 are what the one-shot, loop and texture filters keep. bad.wav has a record
    // but is unreadable, and huge.wav has a length but no fingerprint.
    b.measured("/s/hit.wav", [](auto& r) { r.fingerprint = print(0); r.lengthSeconds = 0.3f; });
    b.measured("/s/pad.wav", [](auto& r) { r.fingerprint = print(3); });
    b.measured("/s/groove.wav", [](auto& r) { r.fingerprint = print(2); });
    b.measured("/s/bad.wav", [](auto& r) { r.unreadable = true; });
    b.measured("/s/huge.wav", [](auto& r) { r.headerOnly = true; r.lengthSeconds = 900.0f; });
    b.add("/s/kit.sfz");
    struct Case
    {
        Filter filter;
        Source source;
        juce::StringArray names;
    };
    // fresh.wav passes each audio filter because its kind is not yet known. bad.wav has been
    // looked at and has no kind to match, so it stays only under Filter::all. huge.wav, known by
    // its header alone, counts as a texture. The folder needs a folder listing and Filter::all.
    const Case cases[] = {
        { Filter::all, Source::folder, { "Sub", "bad", "fresh", "groove", "hit", "huge", "kit", "pad" } },
        { Filter::all, Source::search, { "bad", "fresh", "groove", "hit", "huge", "kit", "pad" } },
        { Filter::oneShot, Source::folder, { "fresh", "hit" } },
        { Filter::loop, Source::folder, { "fresh", "groove" } },
        { Filter::texture, Source::folder, { "fresh", "huge", "pad" } },
        { Filter::note, Source::folder, { "fresh" } },
        { Filter::instruments, Source::folder, { "kit" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE((int) c.filter);
        // The six are fresh, hit, pad, groove, bad and huge: Sub and kit.sfz stay out of the
        // count, and bad.wav is known although unreadable.
        const auto out = b.build(c.filter, Sort::name, c.source);
        EXPECT_EQ(test::names(*out.list), c.names);
        // six audio files, five known, counted before any filter
        EXPECT_FLOAT_EQ(out.list->measuredFraction, 5.0f / 6.0f);
    }
    const auto all = b.build();
    EXPECT_TRUE(all.list->entries[0].isFolder);
    EXPECT_TRUE(all.list->entries[0].measured);
    const auto& huge = all.list->entries[5];
    EXPECT_EQ(huge.kind, 3);
    EXPECT_EQ(huge.lengthSeconds, 900.0f);
    EXPECT_EQ(huge.rootKey, -1);

    // With no audio files the fraction is 1 and not 0/0, so an empty folder reads as fully
    // measured.
    Builder empty;
    const auto none = empty.build();
    EXPECT_TRUE(none.list->entries.empty());
    EXPECT_EQ(none.list->measuredFraction, 1.0f);
}

TEST(LibraryList, SoundFontsBecomeOneRowPerPreset)
{
    Builder b;
    b.measured("/s/Set.sf2", [](auto& r) { r.presetNames = { "000:000 Piano", "000:001 Strings", "12:345 Odd" }; });
    b.measured("/s/Solo.sf2", [](auto& r) { r.presetNames = { "000:000 Flute" }; });
    b.add("/s/Unknown.sf2");
    // An item that already names one preset, next to the whole SoundFont. It stays a single row
    // and takes its name from the record stored for /s/Set.sf2, so #1 shows twice.
    auto& one = b.add("/s/Set.sf2");
    one.path = "/s/Set.sf2#1";
    one.presetIndex = 1;
    b.favourites.add("/s/Set.sf2#2");
    // The row match ignores the part after the colon, so preset 0 of Set.sf2 is current.
    b.select("/s/Set.sf2#0:4");

    const auto out = b.build();
    // Set.sf2 gives three rows and the preset item a fourth. Solo.sf2 has one preset, so its path
    // gets no # and its name no preset. Unknown.sf2 has no record and stands as one unmeasured
    // row.
    const juce::StringArray expected { "/s/Set.sf2#2", "/s/Set.sf2#0", "/s/Set.sf2#1", "/s/Set.sf2#1", "/s/Solo.sf2",
                                       "/s/Unknown.sf2" };
    EXPECT_EQ(paths(*out.list), expected);
    const auto& e = out.list->entries;
    EXPECT_EQ(e[0].name, "Set - 12:345 Odd");   // not three digits, a colon and three digits
    EXPECT_TRUE(e[0].isFavourite);
    EXPECT_EQ(e[1].name, "Set - Piano");
    EXPECT_TRUE(e[1].isCurrent);
    EXPECT_EQ(e[2].name, "Set - Strings");
    EXPECT_EQ(e[3].name, "Set - Strings");
    EXPECT_EQ(e[4].name, "Solo");
    EXPECT_TRUE(e[4].measured);
    EXPECT_FALSE(e[5].measured);
    EXPECT_TRUE(e[5].isInstrument);
    // only the unknown SoundFont waits for analysis
    ASSERT_EQ(out.jobs.size(), 1u);
    EXPECT_EQ(out.jobs[0].file.getFullPathName(), "/s/Unknown.sf2");
    EXPECT_TRUE(out.jobs[0].isSf2);
}

TEST(LibraryList, CurrentRowFollowsTheSelectedZonesSample)
{
    struct Case
    {
        const char* sample;
        const char* row;
        bool current;
    };
    // A sample path is a file, then # and the preset, then a colon and a part that the match
    // drops. Preset 0 matches a bare SoundFont path, as /s/Set.sf2#0:3 does with /s/Set.sf2, but
    // preset 2 needs its own row. An empty sample path makes nothing current.
    const Case cases[] = {
        { "/s/a.wav", "/s/a.wav", true },
        { "/s/a.wav", "/s/b.wav", false },
        { "/s/Set.sf2#0:3", "/s/Set.sf2", true },
        { "/s/Set.sf2#2:3", "/s/Set.sf2#2", true },
        { "/s/Set.sf2#2:3", "/s/Set.sf2", false },
        { "", "/s/a.wav", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.sample) + " / " + c.row);
        Builder b;
        auto& item = b.add(juce::String(c.row).upToFirstOccurrenceOf("#", false, false));
        item.path = c.row;
        b.select(c.sample);
        EXPECT_EQ(b.build().list->entries.at(0).isCurrent, c.current);
    }
}

TEST(LibraryList, SimilarityWeights)
{
    const auto ref = print(1);
    struct Case
    {
        const char* name;
        std::function<void(analysis::Fingerprint&)> change;
        float similarity;
    };
    // Each term costs its share of 1. Another kind costs 0.3. Loudness weighs 0.05 and 12 dB costs
    // half of it, giving 0.975. Bands weigh 0.35 and fade as exp(-d / 10): 10 dB apart gives 0.65
    // + 0.129 = 0.779. Length weighs 0.15 and compares logs of seconds + 0.01, so 4 s against 1 s
    // keeps about 0.503 of it and gives 0.925. Bands of -500 count as -60, 40 dB from -20, so
    // exp(-4) remains. Prints that differ at all stop at 0.9999.
    const Case cases[] = {
        { "identical", [](auto&) {}, 1.0f },
        { "another kind", [](auto& f) { f.kind = 2; }, 0.7f },
        { "12 dB louder", [](auto& f) { f.loudness += 12.0f; }, 0.975f },
        { "every band 10 dB apart", [](auto& f) { f.bands.fill(-30.0f); }, (float) (0.65 + 0.35 * std::exp(-1.0)) },
        { "four times as long", [](auto& f) { f.seconds = 4.0f; },
          (float) (0.85 + 0.15 * (1.0 - std::abs(std::log(1.01) - std::log(4.01)) / std::log(16.0))) },
        { "bands below -60 count as -60", [](auto& f) { f.bands.fill(-500.0f); f.loudness = NAN; },
          (float) (0.6 + 0.35 * std::exp(-4.0)) },   // loudness -120 against -12: that term is 0
        { "almost identical stays below 1", [](auto& f) { f.decayMs += 0.001f; }, 0.9999f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Builder b;
        auto f = ref;
        c.change(f);
        // x-cand sorts after ref by name, so the first row is ref.wav even in the identical case,
        // where both score 1 and the name breaks the tie.
        b.measured("/s/x-cand.wav", [&f](auto& r) { r.fingerprint = f; });
        b.measured("/s/ref.wav", [&ref](auto& r) { r.fingerprint = ref; });
        // The reference is the record stored for ref.wav and not the tone: the expected values
        // hold only against print(1).
        b.select("/s/ref.wav", tone());
        const auto out = b.build(Filter::all, Sort::similar);
        ASSERT_EQ(out.list->entries.size(), 2u);
        EXPECT_EQ(out.list->entries[0].path, "/s/ref.wav");   // its own file is identical and first
        EXPECT_EQ(out.list->entries[0].similarity, 1.0f);
        EXPECT_NEAR(out.list->entries[1].similarity, c.similarity, 2e-5f);
    }
}

TEST(LibraryList, SortsPutValuedRowsFirstAndTieByNaturalNameThenPath)
{
    Builder b;
    auto rec = [](float len, int key, float bpm) {
        return [=](library::IndexRecord& r) {
            r.lengthSeconds = len;
            r.fingerprint = print(0);
            r.fingerprint.rootKey = key;
            r.fingerprint.bpm = bpm;
        };
    };
    b.measured("/s/a/Kick 10.wav", rec(2.0f, 36, 0.0f));
    b.measured("/s/b/kick 2.wav", rec(0.0f, -1, 120.0f));
    b.measured("/s/a/kick 2.wav", rec(1.0f, 48, 90.0f));
    b.add("/s/Kick 1.wav");
    const auto recent = b.items;   // newest first in the recent view
    struct Case
    {
        Sort sort;
        Source source;
        juce::StringArray order;
    };
    // Rows with a value come first in rising order, the others follow by name. Length 0, key -1
    // and tempo 0 count as no value, as does a missing record: by length, 1 s and 2 s lead, then
    // Kick 1 and b/kick 2. Names compare without case and by number, so 2 comes before 10, and
    // equal names fall back to the path. With nothing selected no row has a similarity, so names
    // decide. The recent view keeps item order for the name sort but still sorts by length.
    const Case cases[] = {
        { Sort::name, Source::folder, { "/s/Kick 1.wav", "/s/a/kick 2.wav", "/s/b/kick 2.wav", "/s/a/Kick 10.wav" } },
        { Sort::length, Source::folder, { "/s/a/kick 2.wav", "/s/a/Kick 10.wav", "/s/Kick 1.wav", "/s/b/kick 2.wav" } },
        { Sort::key, Source::folder, { "/s/a/Kick 10.wav", "/s/a/kick 2.wav", "/s/Kick 1.wav", "/s/b/kick 2.wav" } },
        { Sort::tempo, Source::folder, { "/s/a/kick 2.wav", "/s/b/kick 2.wav", "/s/Kick 1.wav", "/s/a/Kick 10.wav" } },
        { Sort::similar, Source::folder, { "/s/Kick 1.wav", "/s/a/kick 2.wav", "/s/b/kick 2.wav", "/s/a/Kick 10.wav" } },
        { Sort::name, Source::recent, { "/s/a/Kick 10.wav", "/s/b/kick 2.wav", "/s/a/kick 2.wav", "/s/Kick 1.wav" } },
        { Sort::length, Source::recent, { "/s/a/kick 2.wav", "/s/a/Kick 10.wav", "/s/Kick 1.wav", "/s/b/kick 2.wav" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE((int) c.sort * 10 + (int) c.source);
        EXPECT_EQ(paths(*b.build(Filter::all, c.sort, c.source).list), c.order);
    }
}

TEST(LibraryList, AnalysisQueueHoldsUnmeasuredRowsInDisplayOrderOnce)
{
    Builder b;
    b.add("/s/zz.wav");
    b.add("/s/aa.wav");
    b.measured("/s/mm.wav", [](auto& r) { r.fingerprint = print(0); });
    b.add("/s/aa.wav");   // the same file twice (a favourites listing can hold it twice)
    b.add("/s/kit.sfz");
    // Five items give two jobs: mm.wav is measured, kit.sfz is not queued, and aa.wav is queued
    // once although listed twice. aa comes before zz, though it was added later.
    const auto out = b.build();
    ASSERT_EQ(out.jobs.size(), 2u);
    EXPECT_EQ(out.jobs[0].file.getFullPathName(), "/s/aa.wav");
    EXPECT_EQ(out.jobs[1].file.getFullPathName(), "/s/zz.wav");
}

TEST(LibraryList, FingerprintCacheIsKeyedByTheBufferNotItsAddress)
{
    Builder b;
    auto loud = std::make_shared<SampleBuffer>(*tone());
    b.select("/elsewhere/ref.wav", loud);
    b.build(Filter::all, Sort::similar);
    ASSERT_EQ(b.cache.size(), 1u);
    const auto loudPrint = b.cache.begin()->second;

    // free it and make a quieter buffer, which may well reuse the address
    loud.reset();
    // The slot inside the model holds the other reference to loud, so both have to go before the
    // memory can be reused.
    b.model.reset();
    auto quiet = std::make_shared<SampleBuffer>(*tone());
    for (auto& v : const_cast<std::vector<float>&>(quiet->left))
        v *= 0.01f;
    // Worked out after scaling by 0.01, which is 40 dB down. The path has no index record, so the
    // build has to fingerprint the selected buffer itself. It reaches a similarity of exactly 1
    // only with the quiet buffer's print, as the loud one differs in loudness.
    const auto expected = analysis::fingerprint(*quiet, analysis::analyse(*quiet));
    b.measured("/s/same.wav", [&](auto& r) { r.fingerprint = expected; });
    b.select("/elsewhere/ref.wav", quiet);
    const auto out = b.build(Filter::all, Sort::similar);
    EXPECT_NE(loudPrint.loudness, expected.loudness);
    EXPECT_EQ(out.list->entries[0].similarity, 1.0f);

    // more than 64 entries empty the cache before the next one
    for (int i = 0; i < 70; ++i)
    {
        // Seventy buffers of 100 to 169 frames, each new to the cache. It may grow to 65, since
        // the check runs before the insert: 64 entries let one more in, and 65 are dropped first.
        b.select("/elsewhere/ref.wav", std::make_shared<SampleBuffer>(*tone(100 + i)));
        b.build(Filter::all, Sort::similar);
        EXPECT_LE(b.cache.size(), 65u);
    }
}

TEST(LibraryList, UnmeasuredRowsAreAnalysedUntilAllAreMeasured)
{
    test::LibraryFixture fx;
    ASSERT_TRUE(test::writeWav(fx.samples.getChildFile("tone.wav"), 48000.0, 1, 16, 48000, test::sine(440.0, 48000.0)));
    ASSERT_TRUE(test::writeWav(fx.samples.getChildFile("short.wav"), 44100.0, 2, 16, 4410, test::sine(110.0, 44100.0)));
    test::LibraryFixture::touch(fx.samples.getChildFile("broken.wav"), "RIFF but no more");
    auto& lib = fx.make();
    lib.openFolder(fx.samples);
    // Both conditions are needed: a list without audio rows has a fraction of 1, so the fraction
    // alone could be met before the scan has listed the files. The broken file has to count as
    // measured too, or the wait would time out.
    ASSERT_TRUE(fx.pumpUntil([&] { return lib.getList()->measuredFraction == 1.0f && !lib.getList()->scanning; }));
    const auto list = lib.getList();
    ASSERT_EQ(list->entries.size(), 3u);
    EXPECT_EQ(test::names(*list), juce::StringArray({ "broken", "short", "tone" }));
    for (const auto& e : list->entries)
        EXPECT_TRUE(e.measured) << e.name;
    EXPECT_NEAR(list->entries[1].lengthSeconds, 0.1f, 1e-4f);
    EXPECT_NEAR(list->entries[2].lengthSeconds, 1.0f, 1e-4f);
    EXPECT_EQ(list->entries[2].rootKey, 69);

    // the filter that keeps one-shots drops the unreadable file
    lib.setFilter(Filter::loop);
    for (const auto& e : fx.settled()->entries)
        EXPECT_NE(e.name, "broken");
}

// The builder keeps name ranks per listing and orders a new filter or sort from the rows joined
// before: both must give exactly the list a build from scratch gives.
TEST(LibraryList, RanksAndJoinedRowsGiveTheListOfAFreshBuild)
{
    Builder b;
    auto rec = [](int kind, float len, int key, float bpm, bool unreadable = false) {
        return [=](library::IndexRecord& r) {
            r.lengthSeconds = len;
            r.unreadable = unreadable;
            r.fingerprint = print(kind, -10.0f - len);
            r.fingerprint.rootKey = key;
            r.fingerprint.bpm = bpm;
        };
    };
    b.add("/s/Sub 10", true);
    b.add("/s/sub 2", true);
    b.measured("/s/a/Kick 10.wav", rec(0, 2.0f, 36, 0.0f));
    b.measured("/s/b/kick 2.wav", rec(2, 0.0f, -1, 120.0f));
    b.measured("/s/a/kick 2.wav", rec(1, 1.0f, 48, 90.0f));
    b.measured("/s/a/KICK  2.wav", rec(1, 1.0f, 48, 90.0f));
    b.measured("/s/x/kick-2.wav", rec(3, 4.0f, 50, 0.0f));
    b.measured("/s/x/broken.wav", rec(0, 0.0f, -1, 0.0f, true));
    b.add("/s/Kick 1.wav");
    b.add("/s/kick 01.wav");
    b.add("/s/kick 1.wav");
    b.add("/s/kick 1.wav");   // twice, as a favourites listing may hold it
    b.add("/s/kit.sfz");
    b.measured("/s/GM.sf2", [](library::IndexRecord& r) { r.presetNames = { "000:000 Piano", "000:001 Bright" }; });
    b.add("/s/GM.sf2#1").presetIndex = 1;
    b.favourites = { "/s/a/kick 2.wav", "/s/GM.sf2#0" };
    b.select("/s/a/kick 2.wav", tone());
    // Taken after the last add, since ranks belong to the items as they stand. They have to stay
    // alive while an input points at them.
    const auto ranks = Library::rankNames(b.items);

    auto input = [&b](Filter filter, Sort sort, Source source) { return b.input(filter, sort, source); };
    for (const auto source : { Source::folder, Source::recent })
    {
        // Joined once per source under Filter::all and the name sort, then reused for all 30 pairs
        // of filter and sort, so the joined rows must not depend on either choice.
        const auto joined = Library::joinRows(input(Filter::all, Sort::name, source), b.cache);
        ASSERT_NE(joined, nullptr);
        for (int f = 0; f <= 5; ++f)
            for (int s = 0; s <= 4; ++s)
            {
                SCOPED_TRACE(juce::String((int) source) + " filter " + juce::String(f) + " sort " + juce::String(s));
                auto in = input((Filter) f, (Sort) s, source);
                // Built before nameRanks is set, so this list owes nothing to the ranks it is then
                // compared with.
                const auto fresh = Library::buildList(in, b.cache);
                in.nameRanks = &ranks;
                expectSameBuild(Library::buildList(in, b.cache), fresh);
                expectSameBuild(Library::finishList(in, *joined), fresh);
            }
    }
}

// The builder keeps the rows it joined and joins again only those whose index records changed.
// After each kind of change the kept rows give exactly the list of a fresh build, or the update
// declines and the builder joins afresh.
TEST(LibraryList, RowsJoinedAgainAfterIndexChangesGiveTheListOfAFreshBuild)
{
    Builder b;
    auto rec = [](int kind, float len, bool unreadable = false) {
        return [=](library::IndexRecord& r) {
            r.lengthSeconds = len;
            r.unreadable = unreadable;
            r.fingerprint = print(kind, -10.0f - len);
            r.fingerprint.bpm = 100.0f + len;
        };
    };
    b.measured("/s/a.wav", rec(0, 1.0f));
    b.measured("/s/b.wav", rec(2, 3.0f));
    b.add("/s/c.wav");
    b.add("/s/c.wav");   // twice, as a favourites listing may hold it
    b.add("/s/d.wav");
    b.measured("/s/ref.wav", rec(1, 2.0f));
    b.measured("/s/GM.sf2", [](library::IndexRecord& r) { r.presetNames = { "000:000 Piano", "000:001 Bright" }; });
    b.add("/s/kit.sfz");
    b.select("/s/ref.wav", tone());
    const auto ranks = Library::rankNames(b.items);
    const auto keys = Library::indexKeys(b.items);
    auto input = [&](Filter filter, Sort sort) {
        auto in = b.input(filter, sort);
        in.nameRanks = &ranks;
        return in;
    };
    // Size 100 and modified time 5000 match what Builder::add gives, so the record fits the listed
    // file unless a case passes another size.
    auto newRecord = [&](const juce::String& path, std::function<void(library::IndexRecord&)> fill, int64_t size = 100) {
        library::IndexRecord r;
        r.size = size;
        r.modified = 5000;
        r.indexedAt = juce::Time::currentTimeMillis();
        fill(r);
        return std::make_pair(path, r);
    };
    struct Case
    {
        const char* name;
        std::function<void()> change;
        bool rowByRow;
    };
    // The cases build on one another: the index and the joined rows carry over. updateRows
    // declines in three. New presets change the number of rows, here from two to three; a new
    // record for the selected sample changes the reference for the similarities; and 9000 stores
    // overrun the log, so it no longer names each changed record, even though these files are not
    // listed.
    const Case cases[] = {
        { "a file analysed", [&] { auto r = newRecord("/s/c.wav", rec(3, 4.0f)); b.index.store(r.first, r.second); }, true },
        { "a record for another size", [&] { auto r = newRecord("/s/a.wav", rec(0, 1.0f), 999); b.index.store(r.first, r.second); }, true },
        { "an unreadable file", [&] { auto r = newRecord("/s/b.wav", rec(0, 0.0f, true)); b.index.store(r.first, r.second); }, true },
        { "a newer record merged in", [&] {
              auto r = newRecord("/s/d.wav", rec(2, 0.5f));
              b.index.merge({ { r.first, r.second } });
          }, true },
        { "a record of a file not listed", [&] { auto r = newRecord("/elsewhere/x.wav", rec(0, 1.0f)); b.index.store(r.first, r.second); }, true },
        { "a SoundFont's presets", [&] {
              auto r = newRecord("/s/GM.sf2", [](library::IndexRecord& x) { x.presetNames = { "A", "B", "C" }; });
              b.index.store(r.first, r.second);
          }, false },
        { "the selected sample's record", [&] { auto r = newRecord("/s/ref.wav", rec(1, 2.5f)); b.index.store(r.first, r.second); }, false },
        { "more changes than the log holds", [&] {
              for (int i = 0; i < 9000; ++i)
              {
                  auto r = newRecord("/elsewhere/" + juce::String(i) + ".wav", rec(0, 1.0f));
                  b.index.store(r.first, r.second);
              }
          }, false },
    };
    auto joined = Library::joinRows(input(Filter::all, Sort::name), b.cache);
    ASSERT_NE(joined, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.change();
        // Updates the joined rows in place when it returns true. After false they no longer fit
        // the index and are joined afresh before use.
        const bool rowByRow = Library::updateRows(*joined, input(Filter::all, Sort::name), keys);
        EXPECT_EQ(rowByRow, c.rowByRow);
        if (!rowByRow)
            joined = Library::joinRows(input(Filter::all, Sort::name), b.cache);
        for (int f = 0; f <= 5; ++f)
            for (int s = 0; s <= 4; ++s)
            {
                SCOPED_TRACE("filter " + juce::String(f) + " sort " + juce::String(s));
                const auto in = input((Filter) f, (Sort) s);
                expectSameBuild(Library::finishList(in, *joined), Library::buildList(in, b.cache));
            }
    }
}
