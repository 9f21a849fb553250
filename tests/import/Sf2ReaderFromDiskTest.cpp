// The SF2 reader over positioned reads of a file (its headers, then only the values a preset plays)
// gives what it gives over the whole file in memory, and reads no more than it needs.
#include "import/Sf2Loader.h"
#include "import/Sf2Reader.h"
#include "support/Sf2Builder.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstring>

using mvx::importer::ImportResult;
using mvx::test::Sf2Builder;
namespace sf2 = mvx::importer::sf2;

namespace
{
using Bytes = std::vector<uint8_t>;

// Bytes in memory served as the file; counts what is read and can fail reads past a point.
class MemorySource final : public sf2::SampleSource
{
public:
    // Keeps a reference, so the bytes must outlive the source.
    explicit MemorySource(const Bytes& b) : bytes(b) {}

    bool readAt(uint64_t offset, void* dest, uint64_t n) override
    {
        // The order keeps the arithmetic from wrapping: with offset inside the file the
        // subtraction cannot go below 0, and once n fits in the rest, offset + n is at most the
        // file's size. A read may end exactly at failFrom; one byte more fails.
        if (offset > bytes.size() || n > bytes.size() - offset || offset + n > failFrom)
            return false;
        std::memcpy(dest, bytes.data() + offset, (size_t) n);
        // Only reads that succeed count towards the total.
        read += n;
        return true;
    }

    const Bytes& bytes;
    // Atomic because the reader may call readAt from several threads at once.
    std::atomic<uint64_t> read { 0 };
    uint64_t failFrom = UINT64_MAX;
};

ImportResult fromDisk(MemorySource& source, int preset, bool& readFailed)
{
    return mvx::importer::parseSf2(source, source.bytes.size(), preset, readFailed);
}

// Everything a result holds, samples bit for bit.
void expectSame(const ImportResult& a, const ImportResult& b)
{
    EXPECT_EQ(a.ok, b.ok);
    EXPECT_EQ(a.error, b.error);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.warnings, b.warnings);
    const auto &e = a.envelope, &f = b.envelope;
    EXPECT_TRUE(e.valid == f.valid && e.attackMs == f.attackMs && e.holdMs == f.holdMs && e.decayMs == f.decayMs
                && e.sustain == f.sustain && e.releaseMs == f.releaseMs);
    // ASSERT leaves only this helper, before the loop could index past the shorter list; the
    // calling test goes on.
    ASSERT_EQ(a.params.size(), b.params.size());
    for (size_t i = 0; i < a.params.size(); ++i)
        EXPECT_TRUE(std::string(a.params[i].first) == b.params[i].first && a.params[i].second == b.params[i].second);
    EXPECT_TRUE(a.filter.valid == b.filter.valid && a.filter.cutoffHz == b.filter.cutoffHz && a.filter.envOctaves == b.filter.envOctaves
                && a.filter.envelope.decayMs == b.filter.envelope.decayMs);
    ASSERT_EQ(a.samples.size(), b.samples.size());
    for (size_t i = 0; i < a.samples.size(); ++i)
    {
        const auto &x = *a.samples[i].data, &y = *b.samples[i].data;
        EXPECT_EQ(a.samples[i].name, b.samples[i].name);
        EXPECT_EQ(x.sampleRate, y.sampleRate);
        EXPECT_EQ(x.numFrames, y.numFrames);
        EXPECT_EQ(x.numChannels, y.numChannels);
        EXPECT_TRUE(x.left == y.left) << "sample " << i;
        EXPECT_TRUE(x.right == y.right) << "sample " << i;
    }
    ASSERT_EQ(a.zones.size(), b.zones.size());
    for (size_t i = 0; i < a.zones.size(); ++i)
    {
        const auto &x = a.zones[i].zone, &y = b.zones[i].zone;
        EXPECT_EQ(a.zones[i].sample, b.zones[i].sample);
        EXPECT_TRUE(x.loKey == y.loKey && x.hiKey == y.hiKey && x.loVel == y.loVel && x.hiVel == y.hiVel && x.rootKey == y.rootKey
                    && x.tune == y.tune && x.gain == y.gain && x.pan == y.pan && x.start == y.start && x.end == y.end
                    && x.loopMode == y.loopMode && x.loopStart == y.loopStart && x.loopEnd == y.loopEnd && x.keyTrack == y.keyTrack
                    && x.chokeGroup == y.chokeGroup && x.trigger == y.trigger)
            << "zone " << i;
    }
}

Sf2Builder::Zone sampleZone(std::vector<Sf2Builder::Gen> gens, int sample)
{
    // The sample generator goes last, as the format requires of a zone.
    gens.push_back(Sf2Builder::gen(53, sample));
    return gens;
}

// Two presets: a stereo pair, and a mono sample; with24 adds the low bytes of 24-bit values.
Bytes fixture(bool with24)
{
    Sf2Builder b;
    Sf2Builder::Sample left, right, mono;
    left.name = "L";
    left.type = 4;
    left.link = 1;
    right.name = "R";
    right.type = 2;
    right.link = 0;
    // Ten frames shorter than the left half's 100, so the pair is of uneven length.
    right.data = std::vector<int16_t>(90, -2000);
    mono.name = "M";
    for (int i = 0; i < 100; ++i)
        mono.data[(size_t) i] = (int16_t) (i * 300 - 15000);
    // The lowest 16-bit value, which scales to exactly -1.
    mono.data[3] = -32768;
    b.samples = { left, right, mono };
    b.instruments = { { "Pair", { sampleZone({ Sf2Builder::gen(54, 1) }, 0), sampleZone({}, 1) } },
                      { "Mono", { sampleZone({ Sf2Builder::range(43, 40, 80), Sf2Builder::gen(48, 120) }, 2) } } };
    b.presets = { { "Pair", 0, 0, { { Sf2Builder::gen(41, 0) } } }, { "Mono", 1, 0, { { Sf2Builder::gen(41, 1) } } } };
    if (with24)
    {
        b.withSm24 = true;
        // One low byte for each 16-bit value: three samples counted at 100 values and the 46 of
        // padding that follow each. The cast wraps at 256, which keeps the bytes varied: 0, 37, 74
        // and so on to 222, then 259 becomes 3.
        for (size_t i = 0; i < 3 * 146; ++i)
            b.sm24.push_back((uint8_t) (i * 37));
    }
    return b.build();
}
} // namespace

// Both ways of reading must agree on broken files as well, down to the error text, since
// expectSame compares failures too.
TEST(Sf2ReaderFromDisk, GivesWhatTheWholeFileInMemoryGives)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        // The upper end of the preset loop, which starts at -1. The fixture holds two presets, so
        // 3 takes in index 2, just past the last.
        int presets;
    };
    // Eleven bytes, one less than a RIFF header with its form type.
    Bytes tooShort = { 'R', 'I', 'F', 'F', 4, 0, 0, 0, 's', 'f', 'b' };
    Bytes notRiff = fixture(false);
    // Bytes 8 to 11 hold "sfbk"; this spoils the form type and leaves "RIFF" alone.
    notRiff[9] = 'x';
    Bytes cutShort = fixture(false);
    cutShort.resize(cutShort.size() - 30);   // pdta claims more than the file holds
    const Case cases[] = {
        { "16-bit, stereo pair and mono", fixture(false), 3 },
        { "24-bit", fixture(true), 3 },
        { "too short", tooShort, 1 },
        { "not RIFF sfbk", notRiff, 1 },
        { "cut short", cutShort, 1 },
    };
    for (const auto& c : cases)
        for (int p = -1; p < c.presets; ++p)
        {
            SCOPED_TRACE(juce::String(c.name) + ", preset " + juce::String(p));
            MemorySource source(c.bytes);
            // Starts true so that the reader has to clear it. A malformed file is a format error
            // and not a failed read, so the flag must end up false for the broken cases too.
            bool readFailed = true;
            const auto streamed = fromDisk(source, p, readFailed);
            EXPECT_FALSE(readFailed);
            expectSame(streamed, mvx::importer::parseSf2(c.bytes.data(), c.bytes.size(), p));
        }
}

// Past the sizes the reader fills on several threads and widens a block at a time: two stereo
// pairs whose halves differ in length and a mono sample, of lengths that end mid-block, every
// value different (a value from the wrong place or a stale block would show).
TEST(Sf2ReaderFromDisk, LargePresetsGiveWhatTheWholeFileInMemoryGives)
{
    Sf2Builder b;
    uint32_t x = 12345;
    // x is captured by reference, so each sample carries on where the last one stopped. The fixed
    // seed gives the same values in each run.
    auto values = [&x](size_t n) {
        std::vector<int16_t> v(n);
        for (auto& e : v)
            e = (int16_t) ((x = x * 1664525u + 1013904223u) >> 16);
        return v;
    };
    const size_t lengths[] = { 1100003, 1000001, 1200007, 1199999, 70001 };
    for (size_t i = 0; i < 5; ++i)
    {
        Sf2Builder::Sample s;
        s.name = "S" + std::to_string(i);
        s.data = values(lengths[i]);
        // Even indexes are left halves and odd ones right, and i ^ 1 pairs 0 with 1 and 2 with 3.
        // The fifth sample is mono.
        s.type = i == 4 ? 1 : (i % 2 == 0 ? 4 : 2);
        s.link = i == 4 ? 0 : (uint16_t) (i ^ 1);
        b.samples.push_back(s);
    }
    b.instruments = { { "Big",
                        { sampleZone({ Sf2Builder::range(43, 0, 40), Sf2Builder::gen(17, -500) }, 0),
                          sampleZone({ Sf2Builder::range(43, 0, 40), Sf2Builder::gen(17, 500) }, 1),
                          sampleZone({ Sf2Builder::range(43, 41, 80), Sf2Builder::gen(17, -500) }, 2),
                          sampleZone({ Sf2Builder::range(43, 41, 80), Sf2Builder::gen(17, 500) }, 3),
                          sampleZone({ Sf2Builder::range(43, 81, 127) }, 4) } } };
    b.presets = { { "Big", 0, 0, { { Sf2Builder::gen(41, 0) } } } };
    for (const bool with24 : { false, true })
    {
        SCOPED_TRACE(with24 ? "24-bit" : "16-bit");
        b.withSm24 = with24;
        b.sm24.clear();
        if (with24)
        {
            size_t total = 0;
            // One low byte for each value, counting the 46 of padding after each sample. Sample 0
            // comes first, so sm24[i] belongs to its frame i, which the check of single values
            // below relies on.
            for (const auto& s : b.samples)
                total += s.data.size() + 46;
            for (size_t i = 0; i < total; ++i)
                b.sm24.push_back((uint8_t) ((x = x * 1664525u + 1013904223u) >> 24));
        }
        const Bytes bytes = b.build();
        MemorySource source(bytes);
        bool readFailed = true;
        const auto streamed = fromDisk(source, 0, readFailed);
        EXPECT_FALSE(readFailed);
        ASSERT_TRUE(streamed.ok) << streamed.error;
        // Each linked pair becomes one stereo sample, so five samples in the file give three.
        ASSERT_EQ(streamed.samples.size(), 3u);
        // A pair takes the length of its longer half, 1200007 against 1199999 here.
        EXPECT_EQ(streamed.samples[1].data->numFrames, 1200007);
        // the shorter half of a pair ends in zeros; the values are the file's own
        const auto& pair = *streamed.samples[0].data;
        ASSERT_EQ(pair.numFrames, 1100003);
        // The right half has 1000001 frames, so the last 100002 values are filled in.
        EXPECT_TRUE(std::all_of(pair.right.begin() + 1000001, pair.right.end(), [](float v) { return v == 0.0f; }));
        const auto& left = b.samples[0].data;
        // A 24-bit value is the 16-bit one times 256 plus its low byte, over 2^23: 1 with low byte
        // 128 gives 384 / 8388608. Values of 24 bits fit a float exactly, so they can be compared
        // for equality.
        for (size_t i : { (size_t) 0, (size_t) 32768, left.size() - 1 })
            EXPECT_EQ(pair.left[i], with24 ? (float) ((left[i] * 256.0 + b.sm24[i]) / 8388608.0) : (float) left[i] / 32768.0f) << i;
        expectSame(streamed, mvx::importer::parseSf2(bytes.data(), bytes.size(), 0));
    }
}

TEST(Sf2ReaderFromDisk, TimGM6mbPresetsMatchAndReadOnlyTheirSamples)
{
    const juce::File file("/usr/share/sounds/sf2/TimGM6mb.sf2");
    if (!file.existsAsFile())
        GTEST_SKIP() << "TimGM6mb.sf2 is not installed (package timgm6mb-soundfont)";
    juce::MemoryBlock data;
    ASSERT_TRUE(file.loadFileAsData(data));
    const Bytes bytes(static_cast<const uint8_t*>(data.getData()), static_cast<const uint8_t*>(data.getData()) + data.getSize());
    const auto presets = mvx::importer::listSf2Presets(bytes.data(), bytes.size());
    ASSERT_FALSE(presets.empty());
    for (int p = 0; p < (int) presets.size(); ++p)
    {
        SCOPED_TRACE(presets[(size_t) p]);
        // A new source for each preset, so the count covers that preset alone.
        MemorySource source(bytes);
        bool readFailed = true;
        const auto streamed = fromDisk(source, p, readFailed);
        EXPECT_FALSE(readFailed);
        const auto whole = mvx::importer::parseSf2(bytes.data(), bytes.size(), p);
        expectSame(streamed, whole);
        // The limit below allows two bytes for each value: a mono preset of 10000 frames may read
        // 20000 + 250000 bytes.
        uint64_t values = 0;
        for (const auto& s : whole.samples)
            values += (uint64_t) s.data->numFrames * (uint64_t) s.data->numChannels;
        // the header chunks (about 205 KB in this font) and the preset's own values, no more
        EXPECT_LE(source.read, 2 * values + 250000u);
    }
}

TEST(Sf2ReaderFromDisk, AFailedReadIsReportedAndKeepsNoSamples)
{
    const Bytes bytes = fixture(false);
    MemorySource headers(bytes);
    bool readFailed = false;
    // Without a limit preset 1 reads well, so the failure further down comes from failFrom alone.
    ASSERT_TRUE(fromDisk(headers, 1, readFailed).ok);
    // fail every read from the middle of the sample data on: the headers read, the values do not
    MemorySource source(bytes);
    // A read that ends past byte 212 fails, wherever it starts.
    source.failFrom = 12 + 200;
    const auto r = fromDisk(source, 1, readFailed);
    EXPECT_TRUE(readFailed);
    EXPECT_FALSE(r.ok);
    // No partly read preset is handed out: the list is empty, not short.
    EXPECT_TRUE(r.samples.empty());
}

TEST(Sf2ReaderFromDisk, LoaderReportsAFileItCannotRead)
{
    const auto dir = juce::File::createTempFile("sf2disk");
    ASSERT_TRUE(dir.createDirectory());
    const auto sf2 = dir.getChildFile("a.sf2");
    const Bytes bytes = fixture(true);
    ASSERT_TRUE(sf2.replaceWithData(bytes.data(), bytes.size()));
    // Starts true, so a good read has to clear it.
    bool unreadable = true;
    const auto r = mvx::loader::readSf2Preset(sf2, 1, unreadable);
    EXPECT_FALSE(unreadable);
    expectSame(r, mvx::importer::parseSf2(bytes.data(), bytes.size(), 1));
    // The flag is false after the good read, so the missing file has to set it.
    mvx::loader::readSf2Preset(dir.getChildFile("missing.sf2"), 0, unreadable);
    EXPECT_TRUE(unreadable);
    // A directory exists but cannot be read as a file, and counts as unreadable too.
    mvx::loader::readSf2Preset(dir, 0, unreadable);
    EXPECT_TRUE(unreadable);
    dir.deleteRecursively();
}
