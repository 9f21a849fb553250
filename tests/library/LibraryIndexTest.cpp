/*
 * Checks the sample index from its byte format up to whole files on disk. Records built from a
 * seed go through encodeIndex and decodeIndex in memory, or through an IndexStore that saves to
 * and reads from a scratch folder. A store turns dirty when a record goes in; its save merges with
 * what the file already holds and clears the flag only on success. Further tests damage encoded
 * bytes, kill a writing process, analyse real and sparse files, and follow the log of changed
 * paths.
 */
#include "library/LibraryFolder.h"
#include "library/LibraryIndex.h"
#include "library/LibraryTestSupport.h"
#include "import/AudioFixtures.h"
#include "import/AudioReader.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

using namespace mvx;
using library::IndexRecord;
using library::IndexRecords;
using library::IndexStore;
using mvx::test::ScratchFolder;

namespace
{
// Derives the fields from seed so that neighbouring records differ and stay within the ranges the
// decoder accepts. Seed 0 sets both flags, has root key -1 and carries preset names; seed 128
// reaches the highest root key, 127.
IndexRecord record(int64_t indexedAt, int seed = 0)
{
    IndexRecord r;
    r.size = 1000 + seed;
    r.modified = 1700000000123 + seed;
    r.indexedAt = indexedAt;
    r.unreadable = seed % 7 == 0;
    r.headerOnly = seed % 11 == 0;
    r.lengthSeconds = 0.5f + (float) seed * 0.25f;
    r.fingerprint.kind = seed % 4;
    // Thirds mostly have no exact float value, so a format that rounded them would fail the exact
    // comparison.
    r.fingerprint.seconds = (float) seed / 3.0f;
    r.fingerprint.rootKey = seed % 129 - 1;
    r.fingerprint.bpm = seed % 5 == 0 ? 120.5f : 0.0f;
    r.fingerprint.loudness = -(float) (seed % 60);
    r.fingerprint.attackMs = 1.5f;
    r.fingerprint.decayMs = (float) seed;
    for (int b = 0; b < 8; ++b)
        r.fingerprint.bands[(size_t) b] = -(float) b * 3.125f - (float) seed * 0.001f;
    // One name is not plain ASCII, so the UTF-8 bytes have to survive the round trip too.
    if (seed % 13 == 0)
        r.presetNames = { "000:000 Piano", juce::CharPointer_UTF8("Gr\xc3\xbc\xc3\x9f") };
    return r;
}

// Paths are unique, a hundred to a folder, and the stamps rise by one with i, so the age order of
// the records is known.
IndexRecords many(int count, int64_t firstStamp = 1)
{
    IndexRecords out;
    for (int i = 0; i < count; ++i)
        out["/samples/folder " + juce::String(i / 100) + "/file " + juce::String(i) + ".wav"] = record(firstStamp + i, i);
    return out;
}

// Floats are compared with == on purpose, as the format must keep them exactly. A record holding a
// NaN would not even equal itself.
bool sameRecord(const IndexRecord& a, const IndexRecord& b)
{
    const auto& f = a.fingerprint;
    const auto& g = b.fingerprint;
    return a.size == b.size && a.modified == b.modified && a.indexedAt == b.indexedAt && a.unreadable == b.unreadable
        && a.headerOnly == b.headerOnly && a.lengthSeconds == b.lengthSeconds && f.kind == g.kind && f.seconds == g.seconds
        && f.rootKey == g.rootKey && f.bpm == g.bpm && f.loudness == g.loudness && f.attackMs == g.attackMs
        && f.decayMs == g.decayMs && f.bands == g.bands && a.presetNames == b.presetNames;
}

// Equal sizes plus every path of a found in b mean that both hold the same paths. A failed ASSERT
// leaves only this helper, and the calling test goes on.
void expectSame(const IndexRecords& a, const IndexRecords& b)
{
    ASSERT_EQ(a.size(), b.size());
    for (const auto& [path, r] : a)
    {
        const auto it = b.find(path);
        ASSERT_NE(it, b.end()) << path;
        EXPECT_TRUE(sameRecord(r, it->second)) << path;
    }
}

// Byte surgery on an encoded file: little-endian fields after a record's path.
struct Bytes
{
    std::string data;
    // Returns the offset just behind the path's closing zero, where the fixed fields of that
    // record start. It walks the records from the front, so the data must still be intact up to
    // that record and contain it.
    size_t afterPath(int recordIndex) const
    {
        // The header takes 12 bytes: the magic, the version at 4 and the record count at 8.
        size_t pos = 12;
        for (int i = 0;; ++i)
        {
            const size_t zero = data.find('\0', pos);
            if (i == recordIndex)
                return zero + 1;
            // The 93 fixed bytes end with the number of preset names, and that many
            // zero-terminated names follow before the next path.
            pos = zero + 1 + 93;
            int32_t n;
            std::memcpy(&n, data.data() + pos - 4, 4);
            for (int k = 0; k < n; ++k)
                pos = data.find('\0', pos) + 1;
        }
    }
    // memcpy is used because a field's offset depends on the path lengths and need not be aligned
    // for an int. All four bytes must lie inside data.
    void put32(size_t at, int32_t v) { std::memcpy(&data[at], &v, 4); }
    void putFloat(size_t at, float v) { std::memcpy(&data[at], &v, 4); }
};

// Sets access and modification time alike, with nanoseconds, so that tests can choose the part
// below a second.
void setMtime(const juce::File& f, int64_t seconds, long nanos)
{
    struct timespec times[2] = { { (time_t) seconds, nanos }, { (time_t) seconds, nanos } };
    ASSERT_EQ(::utimensat(AT_FDCWD, f.getFullPathName().toRawUTF8(), times, 0), 0);
}
} // namespace

TEST(LibraryIndex, FiftyThousandRecordsRoundTripExactly)
{
    const auto records = many(50000);
    IndexRecords back;
    // Pointer and size come from two separate encodings, which fit together only because equal
    // records encode to the same length. Both temporaries live until decodeIndex has returned.
    ASSERT_TRUE(library::decodeIndex(library::encodeIndex(records).data(), library::encodeIndex(records).size(), back));
    expectSame(records, back);

    ScratchFolder dir;
    test::ScopedEnv env;
    env.set("MVX_LOG_FILE", "off");
    IndexStore store;
    for (const auto& [path, r] : records)
        store.store(path, r);
    // The test does not create the lib folder itself; save has to manage that.
    const auto file = dir.folder.getChildFile("lib/Index.bin");
    store.save(file);
    EXPECT_FALSE(store.isDirty());
    IndexRecords disk;
    // Starts out as the wrong answer, so a read that never sets the flag fails the test.
    bool damaged = true;
    IndexStore::read(file, disk, damaged);
    EXPECT_FALSE(damaged);
    expectSame(records, disk);
}

TEST(LibraryIndex, ValuesTheReaderWouldRefuseAreWrittenAsDefaults)
{
    IndexRecords records;
    auto r = record(5, 3);
    // Each field here breaks a different rule: a NaN loudness becomes -120, an infinite band 0,
    // kind 9 is lowered to 3 and root key 300 to 127. Of the 1500 names the first 1024 stay.
    r.fingerprint.loudness = std::nanf("");
    r.fingerprint.bands[2] = INFINITY;
    r.fingerprint.kind = 9;
    r.fingerprint.rootKey = 300;
    for (int i = 0; i < 1500; ++i)
        r.presetNames.add("Preset " + juce::String(i));
    records["/a.sf2"] = r;
    // A record whose path is not absolute is left out of the encoding, so only one comes back.
    records["relative.wav"] = record(6, 4);
    IndexRecords back;
    const auto bytes = library::encodeIndex(records);
    ASSERT_TRUE(library::decodeIndex(bytes.data(), bytes.size(), back));
    ASSERT_EQ(back.size(), 1u);
    const auto& got = back["/a.sf2"];
    EXPECT_EQ(got.fingerprint.loudness, -120.0f);
    EXPECT_EQ(got.fingerprint.bands[2], 0.0f);
    EXPECT_EQ(got.fingerprint.kind, 3);
    EXPECT_EQ(got.fingerprint.rootKey, 127);
    EXPECT_EQ(got.presetNames.size(), 1024);
    EXPECT_EQ(got.presetNames[1023], "Preset 1023");
}

TEST(LibraryIndex, CorruptionTableGivesAnEmptyIndexAndTheLogLine)
{
    IndexRecords two;
    two["/first.wav"] = record(1, 1);
    two["/second.wav"] = record(2, 2);
    const auto good = library::encodeIndex(two);
    // the second record in file order
    auto second = [&good] {
        // Measured on the undamaged bytes. The cases that use it change values in place, so the
        // offset holds for their copy as well.
        Bytes b { good };
        return b.afterPath(1);
    };
    struct Case
    {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    // Offsets count from the end of the path: kind at 29, root key at 37, eight bands from 57 to
    // 88 and the name count at 89. So 57 + 12 is the fourth band. The relative path case steps
    // back 12 bytes, the 11 characters of "/second.wav" and its zero, and so overwrites the
    // leading slash; renaming that record breaks the case.
    const Case cases[] = {
        { "magic", [](Bytes& b) { b.data[0] = 'X'; } },
        { "three bytes", [](Bytes& b) { b.data.resize(3); } },
        { "no count", [](Bytes& b) { b.data.resize(10); } },
        { "version", [](Bytes& b) { b.put32(4, 2); } },
        { "count above 200000", [](Bytes& b) { b.put32(8, 200001); } },
        { "negative count", [](Bytes& b) { b.put32(8, -1); } },
        { "record shorter than 93 bytes", [](Bytes& b) { b.data.resize(b.afterPath(1) + 92); } },
        { "kind 4", [&](Bytes& b) { b.put32(second() + 29, 4); } },
        { "root 128", [&](Bytes& b) { b.put32(second() + 37, 128); } },
        { "non-finite float", [&](Bytes& b) { b.putFloat(second() + 45, NAN); } },
        { "infinite band", [&](Bytes& b) { b.putFloat(second() + 57 + 12, INFINITY); } },
        { "n above 1024", [&](Bytes& b) { b.put32(second() + 89, 1025); } },
        { "relative path", [&](Bytes& b) { b.data[b.afterPath(1) - 12] = 'x'; } },
        { "missing IEND", [](Bytes& b) { b.data.resize(b.data.size() - 4); } },
        { "wrong end marker", [](Bytes& b) { b.data[b.data.size() - 1] = 'X'; } },
        { "more records than counted", [](Bytes& b) { b.put32(8, 3); } },
    };
    ScratchFolder dir;
    test::CapturedLog log(dir.folder);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bytes b { good };
        c.damage(b);
        IndexRecords out;
        // An entry from before must be gone after a failed decode, so a caller cannot mistake old
        // records for the file's content.
        out["/stale"] = record(1);
        EXPECT_FALSE(library::decodeIndex(b.data.data(), b.data.size(), out));
        EXPECT_TRUE(out.empty());

        const auto file = dir.folder.getChildFile("Index.bin");
        file.replaceWithData(b.data.data(), b.data.size());
        // Each case starts with a fresh log, since the check below expects exactly one line.
        log.file.deleteFile();
        IndexStore store;
        // Returns true for a damaged file; a later test expects false for a good one.
        EXPECT_TRUE(library::loadIndexFile(file, store));
        EXPECT_EQ(store.size(), 0u);
        EXPECT_EQ(log.lines(), juce::StringArray("Library: " + file.getFullPathName() + " is damaged; the sample index starts empty."));
    }

    // the layout's lower bounds: count 0 with its end marker is a good empty file, bytes after it are ignored
    std::string empty = library::encodeIndex({}) + "trailing";
    IndexRecords out;
    EXPECT_TRUE(library::decodeIndex(empty.data(), empty.size(), out));
    EXPECT_TRUE(out.empty());
    // a file over 512 MiB is damaged without being read
    const auto huge = dir.folder.getChildFile("Huge.bin");
    // The file begins with a valid index and trailing bytes are ignored, so its size alone makes
    // it damaged. truncate adds a hole and writes no data.
    huge.replaceWithData(good.data(), good.size());
    ASSERT_EQ(::truncate(huge.getFullPathName().toRawUTF8(), library::kMaxIndexFileBytes + 1), 0);
    bool damaged = false;
    IndexStore::read(huge, out, damaged);
    EXPECT_TRUE(damaged);
    EXPECT_TRUE(out.empty());
}

TEST(LibraryIndex, RepeatedPathTheLaterRecordWins)
{
    IndexRecords one;
    one["/a.wav"] = record(1, 1);
    Bytes b { library::encodeIndex(one) };
    // Cuts off the 12-byte header and the 4-byte end marker, 16 bytes together, and leaves the
    // bare record.
    const std::string body = b.data.substr(12, b.data.size() - 16);
    // Both records carry stamp 1, so it is the position in the file that decides and not the age.
    auto changed = record(1, 2);
    IndexRecords other;
    other["/a.wav"] = changed;
    const auto otherBytes = library::encodeIndex(other);
    // Joined by hand, because a map cannot hold the same path twice and encodeIndex would never
    // write such a file.
    b.data = b.data.substr(0, 12) + body + otherBytes.substr(12, otherBytes.size() - 16) + "IEND";
    b.put32(8, 2);
    IndexRecords out;
    ASSERT_TRUE(library::decodeIndex(b.data.data(), b.data.size(), out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(sameRecord(out["/a.wav"], changed));
}

TEST(LibraryIndex, SixtyThousandAreCappedToTheNewestFiftyThousandTiesByPath)
{
    auto records = many(60000, 1000);   // stamps 1000 .. 60999
    // 20 more at the stamp where the cut falls: 60020 records, 10020 go; 10010 have older stamps,
    // so 10 of the 21 records stamped 11010 go, the smallest paths in character order first
    for (int i = 9990; i < 10010; ++i)
        records["/tie/" + juce::String(i)] = record(11010);
    // "/samples" sorts before "/tie", and "/tie/1..." before "/tie/9...". The ten tied records
    // that go are therefore file 10010 and /tie/10000 to /tie/10008, while /tie/10009 stays.
    library::capEntries(records);
    ASSERT_EQ(records.size(), library::kMaxIndexRecords);
    int64_t oldest = INT64_MAX;
    for (const auto& [path, r] : records)
        oldest = std::min(oldest, r.indexedAt);
    EXPECT_EQ(oldest, 11010);
    EXPECT_EQ(records.count("/samples/folder 100/file 10010.wav"), 0u);
    for (int i = 9990; i < 10010; ++i)
        EXPECT_EQ(records.count("/tie/" + juce::String(i)), i >= 10000 && i < 10009 ? 0u : 1u) << i;
}

TEST(LibraryIndex, TwoInstancesMergeByTheNewerAnalysis)
{
    ScratchFolder dir;
    test::ScopedEnv env;
    env.set("MVX_LOG_FILE", "off");
    const auto file = dir.folder.getChildFile("Index.bin");
    IndexStore a, b;
    a.store("/shared.wav", record(100, 1));
    a.store("/only-a.wav", record(100, 2));
    a.save(file);
    b.store("/shared.wav", record(50, 3));   // older than what a wrote
    b.store("/only-b.wav", record(100, 4));
    // This save finds a's file, keeps the newer record for each path and takes the result into b
    // as well, which brings b to three records.
    b.save(file);

    IndexRecords disk;
    bool damaged = true;
    IndexStore::read(file, disk, damaged);
    ASSERT_EQ(disk.size(), 3u);
    EXPECT_EQ(disk["/shared.wav"].indexedAt, 100);
    EXPECT_EQ(b.size(), 3u);
    IndexRecord got;
    EXPECT_TRUE(b.lookup("/shared.wav", record(100, 1).size, record(100, 1).modified, got));
    EXPECT_EQ(got.indexedAt, 100);

    EXPECT_EQ(a.size(), 2u);   // a learns of b's record at its next save that has something to write
    // Nothing changed in a since its last save, so this one does not read b's record in.
    a.save(file);
    EXPECT_EQ(a.size(), 2u);
    a.store("/later.wav", record(200, 5));
    a.save(file);
    // /shared, /only-a and /later were its own; /only-b came from the file.
    EXPECT_EQ(a.size(), 4u);
}

TEST(LibraryIndex, FailedWriteKeepsTheStoreDirty)
{
    ScratchFolder dir;
    test::ScopedEnv env;
    env.set("MVX_LOG_FILE", "off");
    const auto file = dir.folder.getChildFile("Index.bin");
    file.getChildFile("keep").create();   // nothing can be renamed over a folder that holds a file
    IndexStore store;
    store.store("/a.wav", record(1, 1));
    store.save(file);
    EXPECT_TRUE(store.isDirty());
    EXPECT_TRUE(file.isDirectory());
    // Only plain files are counted, so the folder Index.bin does not match, but a temporary file
    // left by the failed save would.
    EXPECT_EQ(dir.folder.getNumberOfChildFiles(juce::File::findFiles, "*Index*"), 0);
    file.deleteRecursively();
    // No record is stored in between: the flag kept from the failure is what makes this second
    // save write.
    store.save(file);
    EXPECT_FALSE(store.isDirty());
    EXPECT_TRUE(file.existsAsFile());
}

// The child saves without pause until SIGKILL, which it cannot catch, stops it at some arbitrary
// point. Whatever file is there afterwards must be complete, with all 50000 records.
TEST(LibraryIndex, KilledWriterAlwaysLeavesAFileThatParses)
{
    ScratchFolder dir;
    test::ScopedEnv env;
    env.set("MVX_LOG_FILE", "off");
    const auto file = dir.folder.getChildFile("Index.bin");
    for (int round = 0; round < 5; ++round)
    {
        const pid_t child = test::forkChild([&] {
            IndexStore store;
            const auto records = many(50000);
            for (int64_t n = 1;; ++n)
            {
                for (const auto& [path, r] : records)
                {
                    auto copy = r;
                    // The stamps within a pass span less than 100000, so each pass is newer than
                    // the one before: 100001 to 150000, then 200001 to 250000. Its records
                    // therefore win the merge with the file.
                    copy.indexedAt = n * 100000 + r.indexedAt;
                    store.store(path, copy);
                }
                store.save(file);
            }
            return 0;
        });
        ::usleep((useconds_t) (150000 + round * 90000));
        ::kill(child, SIGKILL);
        // Waits until the child is gone, so nothing writes while the file is read.
        test::waitChild(child);
        // The child may die before its first save has finished, and then there is nothing to check
        // in this round.
        if (!file.existsAsFile())
            continue;
        IndexRecords disk;
        bool damaged = true;
        IndexStore::read(file, disk, damaged);
        EXPECT_FALSE(damaged) << "round " << round;
        EXPECT_EQ(disk.size(), 50000u);
    }
    IndexStore next;
    EXPECT_FALSE(library::loadIndexFile(file, next));
    next.store("/after.wav", record(1));
    // Whatever the killed writers left in the folder must not keep the next save from succeeding.
    next.save(file);
    EXPECT_FALSE(next.isDirty());
}

TEST(LibraryIndex, LookupKeepsTheRecordWithinTheSameSecondOnly)
{
    ScratchFolder dir;
    const auto f = dir.folder.getChildFile("a.wav");
    f.replaceWithText("1234");
    setMtime(f, 1700000000, 100000000);
    int64_t size = 0, modified = 0;
    ASSERT_TRUE(library::fileTimes(f, size, modified));
    // Times are in milliseconds, so the 100000000 ns show up as the final 100.
    EXPECT_EQ(modified, 1700000000100);
    IndexStore store;
    IndexRecord r;
    r.size = size;
    r.modified = modified;
    store.store(f.getFullPathName(), r);

    struct Case
    {
        const char* name;
        std::function<void()> touch;
        bool valid;
    };
    // The stored time ends in .100 s. A touch at .999 is 899 ms later and still valid, while the
    // next full second is only 900 ms later and not: the second counts, not the distance. The size
    // case puts the time back after appending, so only the size differs.
    const Case cases[] = {
        { "unchanged", [] {}, true },
        { "sub-second touch", [&] { setMtime(f, 1700000000, 999000000); }, true },
        { "next second", [&] { setMtime(f, 1700000001, 0); }, false },
        { "size change", [&] { setMtime(f, 1700000000, 100000000); f.appendText("5"); setMtime(f, 1700000000, 100000000); }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.touch();
        ASSERT_TRUE(library::fileTimes(f, size, modified));
        IndexRecord got;
        EXPECT_EQ(store.lookup(f.getFullPathName(), size, modified, got), c.valid);
    }
    EXPECT_FALSE(library::fileTimes(dir.folder, size, modified));
}

// analyseFile returns false when the file is gone or the callback asks to stop. A file that exists
// but cannot be decoded still returns true, with a record marked unreadable.
TEST(LibraryIndex, AnalysesAudioAndSoundFontsAndOnlyTheHeaderOfHugeFiles)
{
    ScratchFolder dir;
    auto formats = loader::makeFormats();
    auto never = [] { return false; };

    // a one-second 440 Hz tone
    const auto wav = dir.folder.getChildFile("tone.wav");
    ASSERT_TRUE(test::writeWav(wav, 44100.0, 1, 16, 44100, test::sine(440.0, 44100.0)));
    IndexRecord r;
    ASSERT_TRUE(library::analyseFile(wav, false, *formats, never, r));
    EXPECT_FALSE(r.unreadable);
    EXPECT_FALSE(r.headerOnly);
    EXPECT_NEAR(r.lengthSeconds, 1.0f, 1e-4f);
    // 440 Hz is the A above middle C, MIDI key 69.
    EXPECT_EQ(r.fingerprint.rootKey, 69);
    EXPECT_GT(r.indexedAt, 1700000000000);

    // 300 MiB: a WAV header promising that much, the rest a hole in the file
    const auto huge = dir.folder.getChildFile("huge.wav");
    {
        const uint32_t dataBytes = 300u * 1024u * 1024u;
        juce::MemoryOutputStream h;
        h.write("RIFF", 4);
        // The RIFF size leaves out its own first 8 bytes, so it is the data plus 36 of the 44
        // header bytes.
        h.writeInt((int) (dataBytes + 36));
        h.write("WAVEfmt ", 8);
        h.writeInt(16);
        h.writeShort(1);
        h.writeShort(2);
        h.writeInt(48000);
        h.writeInt(48000 * 4);
        h.writeShort(4);
        h.writeShort(16);
        h.write("data", 4);
        h.writeInt((int) dataBytes);
        huge.replaceWithData(h.getData(), h.getDataSize());
        ASSERT_EQ(::truncate(huge.getFullPathName().toRawUTF8(), (off_t) dataBytes + 44), 0);
    }
    ASSERT_TRUE(library::analyseFile(huge, false, *formats, never, r));
    EXPECT_TRUE(r.headerOnly);
    EXPECT_FALSE(r.unreadable);
    // Four bytes per stereo frame at 48000 Hz make 314572800 bytes 1638.4 seconds long, worked out
    // from the header alone.
    EXPECT_NEAR(r.lengthSeconds, 300.0 * 1024 * 1024 / 4 / 48000, 0.01);
    // r still held the tone's result, so these defaults show that the fingerprint is reset and not
    // carried over.
    EXPECT_EQ(r.fingerprint.kind, 0);
    EXPECT_EQ(r.fingerprint.bands[0], 0.0f);

    const auto hugeSf2 = dir.folder.getChildFile("huge.sf2");
    hugeSf2.replaceWithText("RIFF");
    // One byte over the limit is enough for the preset names to be left unread.
    ASSERT_EQ(::truncate(hugeSf2.getFullPathName().toRawUTF8(), library::kHeaderOnlyAbove + 1), 0);
    ASSERT_TRUE(library::analyseFile(hugeSf2, true, *formats, never, r));
    EXPECT_TRUE(r.headerOnly);
    EXPECT_TRUE(r.presetNames.isEmpty());

    const auto junk = dir.folder.getChildFile("junk.wav");
    junk.replaceWithText("not audio at all");
    ASSERT_TRUE(library::analyseFile(junk, false, *formats, never, r));
    EXPECT_TRUE(r.unreadable);

    EXPECT_FALSE(library::analyseFile(dir.folder.getChildFile("gone.wav"), false, *formats, never, r));
    EXPECT_FALSE(library::analyseFile(wav, false, *formats, [] { return true; }, r));

    const juce::File timgm("/usr/share/sounds/sf2/TimGM6mb.sf2");
    // Runs only where this SoundFont is installed; elsewhere the check is skipped.
    if (timgm.existsAsFile())
    {
        ASSERT_TRUE(library::analyseFile(timgm, true, *formats, never, r));
        EXPECT_GT(r.presetNames.size(), 100);
    }
}

// The list builder joins again only the rows whose records changed: the log names every path
// stored, merged in or capped away, and says so when it no longer reaches back far enough.
TEST(LibraryIndex, ChangeLogNamesEveryChangedPathUntilItOverflows)
{
    IndexStore store;
    std::vector<juce::String> paths;
    uint64_t now = 99;
    ASSERT_TRUE(store.changedSince(0, paths, now));
    EXPECT_TRUE(paths.empty());
    EXPECT_EQ(now, 0u);

    store.store("/a.wav", record(10, 1));
    store.store("/b.wav", record(10, 2));
    const uint64_t afterTwo = store.changeSerial();
    // only the newer of two records goes in, and only that one is named
    store.merge({ { "/a.wav", record(5, 3) }, { "/c.wav", record(20, 4) } });
    ASSERT_TRUE(store.changedSince(afterTwo, paths, now));
    EXPECT_EQ(paths, std::vector<juce::String> { "/c.wav" });
    ASSERT_TRUE(store.changedSince(0, paths, now));
    // The list is replaced on each call, not added to; otherwise /c.wav would be here twice.
    EXPECT_EQ(paths, (std::vector<juce::String> { "/a.wav", "/b.wav", "/c.wav" }));

    // capped away: the oldest analyses are named too
    IndexRecords many;
    for (int i = 0; i < (int) library::kMaxIndexRecords; ++i)
        many["/many/" + juce::String(i) + ".wav"] = record(100 + i, i);
    const uint64_t beforeCap = store.changeSerial();
    // The store briefly holds 50003 records. /a, /b and /c have the oldest stamps and go, so this
    // one merge logs 50003 changes.
    store.merge(many);
    EXPECT_EQ(store.size(), library::kMaxIndexRecords);
    // more than the log holds: asking about any time before says so
    EXPECT_FALSE(store.changedSince(beforeCap, paths, now));
    EXPECT_FALSE(store.changedSince(0, paths, now));
    const uint64_t afterCap = store.changeSerial();
    store.merge({ { "/late.wav", record(1, 5) } });   // older than all: in, and at once capped away again
    ASSERT_TRUE(store.changedSince(afterCap, paths, now));
    // Named once for going in and once for being removed, so a path can occur more than once in
    // the list.
    EXPECT_EQ(paths, (std::vector<juce::String> { "/late.wav", "/late.wav" }));
    EXPECT_EQ(now, store.changeSerial());
}
