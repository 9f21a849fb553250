/*
 * Writes small audio files into a temporary folder, reads them back through readAudioLimited and
 * compares samples, metadata, error texts, cut notes and the sample budget with exact
 * expectations. Ordinary reads go through readFile, which gathers the reader's separate outputs
 * into one Read. Damaged inputs are made by writing a valid file and then changing its bytes:
 * findChunk locates a chunk, patchUint32 overwrites its size and insertChunk adds a foreign chunk.
 * Cases that need a lowered memory limit or fewer rights run in a forked child, because those
 * changes would otherwise stay with the test process. Error messages are compared as whole
 * strings, so rewording one in the reader means changing it here too.
 */
#include "import/AudioReader.h"
#include "import/AudioFixtures.h"
#include "processor/model/InstrumentModel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mvx;
using namespace mvx::loader;
using mvx::test::TempDir;

namespace
{
// Holds everything one call to the reader hands back, so that a test can check the buffer and the
// side outputs together. A null buffer means the read was refused, and error then says why.
struct Read
{
    SampleBufferPtr buffer;
    FileMeta meta;
    juce::String error;
    // Starts below zero, which no real length can be, so a value the reader never wrote cannot
    // pass for a length.
    double seconds = -1.0;
    juce::String cutNote;
};

// The defaults mean no caller limit, no budget accounting and no cancel check. A maxSeconds of 0
// still leaves the reader's own limit of 20 minutes in force, as LengthAndRateLimits shows.
Read readFile(const juce::File& file, double maxSeconds = 0.0, uint64_t* budget = nullptr,
              std::function<bool()> cancel = {})
{
    // Built on a thread's first call and reused by later ones, so the many reads of these tests
    // share one set of formats and threads never share a set.
    static thread_local auto formats = makeFormats();
    Read r;
    r.buffer = readAudioLimited(file, *formats, r.meta, r.error, maxSeconds, &r.seconds, cancel, budget, &r.cutNote);
    return r;
}

// Builds metadata in the string form that JUCE readers and writers exchange. StringPairArray
// compares keys without regard to case by default, and setting a key twice keeps the later value.
juce::StringPairArray pairs(std::initializer_list<std::pair<const char*, const char*>> list)
{
    juce::StringPairArray a;
    for (auto& [k, v] : list)
        a.set(k, v);
    return a;
}

// Big-endian AIFF written byte by byte: COMM, MARK, INST, basc and SSND chunks.
struct AiffSpec
{
    // The defaults fit together: 4000 frames at 1000 Hz last 4 seconds, and 8 beats in 4 seconds
    // are 120 BPM. The tempo test relies on that, so change rate, frames and beats together.
    int rate = 1000;
    int frames = 4000;
    int detune = -20;
    int baseNote = 60;
    // Play mode of the sustain loop: 2 runs forward and backward, which the reader is expected to
    // report as pingPong.
    int loopType = 2;
    // Frame positions. They are written to the MARK chunk and reach the loop through marker
    // numbers, not directly.
    int loopStartPos = 500, loopEndPos = 1500;
    int beats = 8;
};

// Collects the chunks in body first, because the outer FORM size must be known before they can be
// written behind it. The assertion at the end leaves this helper alone, so a caller carries on
// after a failed write and meets the failure again when reading.
void writeAiff(const juce::File& file, const AiffSpec& s)
{
    juce::MemoryOutputStream body;
    // Writes a chunk as id, big-endian size and data. The size leaves out the pad byte: 3 bytes of
    // data are stored with size 3 but take up 4, and a size of 4 would make a reader take the
    // padding for data.
    auto chunk = [&](const char* id, const juce::MemoryBlock& data) {
        body.write(id, 4);
        body.writeIntBigEndian((int) data.getSize());
        body.write(data.getData(), data.getSize());
        if (data.getSize() & 1)
            body.writeByte(0);
    };
    {
        juce::MemoryOutputStream c;
        c.writeShortBigEndian(1);
        c.writeIntBigEndian(s.frames);
        c.writeShortBigEndian(16);
        // AIFF stores the rate as an 80-bit float: an exponent biased by 16383, then a 64-bit
        // mantissa whose top bit is set. For 1000 Hz the highest set bit is bit 9, so the exponent
        // is 16392 and the mantissa is 1000 shifted left by 54. The rate must be above zero, since
        // the search needs a set bit to stop at.
        int msb = 31;
        while (((uint32_t) s.rate >> msb) == 0)
            --msb;
        c.writeShortBigEndian((short) (16383 + msb));
        c.writeInt64BigEndian((juce::int64) ((uint64_t) (uint32_t) s.rate << (63 - msb)));
        chunk("COMM", c.getMemoryBlock());
    }
    {
        juce::MemoryOutputStream c;
        // The number of markers that follow. Their ids 1 and 2 are what the INST chunk names as
        // loop start and loop end.
        c.writeShortBigEndian(2);
        for (auto [id, pos] : { std::pair { 1, s.loopStartPos }, std::pair { 2, s.loopEndPos } })
        {
            c.writeShortBigEndian((short) id);
            c.writeIntBigEndian(pos);
            c.writeByte(1);   // name length 1 + 1 character: even, no pad
            c.writeByte('m');
        }
        chunk("MARK", c.getMemoryBlock());
    }
    {
        juce::MemoryOutputStream c;
        // Root note and detune, followed by the widest key range, 0 to 127, and velocity range, 1
        // to 127.
        for (int v : { s.baseNote, s.detune, 0, 127, 1, 127 })
            c.writeByte((char) v);
        c.writeShortBigEndian(0);   // gain
        c.writeShortBigEndian((short) s.loopType);
        // The loop's ends are given as marker ids, here 1 and 2, not as frames. Renumbering the
        // markers above without changing these would leave the loop pointing at nothing.
        c.writeShortBigEndian(1);
        c.writeShortBigEndian(2);
        // Three zeros fill the release loop, so the sustain loop is the one left to find.
        c.writeShortBigEndian(0);
        c.writeShortBigEndian(0);
        c.writeShortBigEndian(0);
        chunk("INST", c.getMemoryBlock());
    }
    {
        juce::MemoryOutputStream c;
        c.writeIntBigEndian(0);
        // The beat count is the one value of this chunk taken from the spec. With the zero tail
        // the chunk is 84 bytes long, an even number, so no pad byte follows.
        c.writeIntBigEndian(s.beats);
        for (int v : { 0, 0, 4, 4, 1 })
            c.writeShortBigEndian((short) v);
        for (int i = 0; i < 66; ++i)
            c.writeByte(0);
        chunk("basc", c.getMemoryBlock());
    }
    {
        juce::MemoryOutputStream c;
        // A zero offset and a zero block size make the samples start directly after these 8 bytes.
        c.writeIntBigEndian(0);
        c.writeIntBigEndian(0);
        for (int i = 0; i < s.frames; ++i)
            c.writeShortBigEndian((short) (8000.0 * std::sin(i * 0.05)));
        chunk("SSND", c.getMemoryBlock());
    }
    juce::MemoryOutputStream all;
    all.write("FORM", 4);
    // The outer size counts the four letters of the form type and the chunks, but not the FORM id
    // or the size field itself.
    all.writeIntBigEndian((int) body.getDataSize() + 4);
    all.write("AIFF", 4);
    all << body.getMemoryBlock();
    ASSERT_TRUE(file.replaceWithData(all.getData(), all.getDataSize()));
}

// Compares at every byte offset instead of walking from chunk to chunk, and returns where the id
// begins; the chunk's size field is 4 bytes further on. The search starts at 12, behind the outer
// id, size and form type, so 0 can never be a hit and stands for failure.
size_t findChunk(const juce::File& file, const char* id)
{
    juce::MemoryBlock data;
    if (!file.loadFileAsData(data))
        return 0;
    const auto* bytes = static_cast<const char*>(data.getData());
    for (size_t i = 12; i + 8 <= data.getSize(); ++i)
        if (std::memcmp(bytes + i, id, 4) == 0)
            return i;
    return 0;
}

// Writes the value lowest byte first, the order of RIFF files: 4000000, or 0x003D0900, becomes 00
// 09 3D 00. An AIFF size would need the opposite order. The file keeps its length, so a changed
// size field can disagree with the data behind it.
void patchUint32(const juce::File& file, size_t offset, uint32_t value)
{
    juce::MemoryBlock data;
    ASSERT_TRUE(file.loadFileAsData(data));
    // Asks for at least one byte behind the patched field, so a field that ends the file is
    // refused.
    ASSERT_LT(offset + 4, data.getSize());
    auto* p = static_cast<uint8_t*>(data.getData()) + offset;
    for (int i = 0; i < 4; ++i)
        p[i] = (uint8_t) (value >> (8 * i));
    ASSERT_TRUE(file.replaceWithData(data.getData(), data.getSize()));
}
} // namespace

TEST(AudioReader, AcceptsTheFourteenExtensionsInAnyCase)
{
    for (auto* ext : { "wav", "wave", "bwf", "aif", "aiff", "aifc", "flac", "ogg", "mp3", "m4a", "aac", "caf", "alac", "mp4" })
    {
        SCOPED_TRACE(ext);
        const juce::String e(ext);
        // These paths are never created, so the answer has to come from the name alone.
        EXPECT_TRUE(isAudioFile(juce::File("/x/a." + e)));
        EXPECT_TRUE(isAudioFile(juce::File("/x/a." + e.toUpperCase())));
        EXPECT_TRUE(isAudioFile(juce::File("/x/a." + e.substring(0, 1).toUpperCase() + e.substring(1))));
    }
    // The last extension decides, which rules out ".wav.bak", and a bare name such as "wav" has
    // none.
    for (auto* name : { "/x/a.sfz", "/x/a.SF2", "/x/a", "/x/a.wav.bak", "/x/wav", "/x/a.mvxpreset" })
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(isAudioFile(juce::File(name)));
    }
    // The folder is left out. Error messages in the tests below show file names in this same
    // quoted form.
    EXPECT_EQ(quoted(juce::File("/some/folder/kick.wav")), "'kick.wav'");
}

// Feeds key and value strings straight to readFileMeta without a file, so that ranges and
// precedence can be tested with values a writer might never produce.
TEST(AudioReader, FileMetaFollowsTheSamplerKeys)
{
    struct Case
    {
        const char* name;
        juce::StringPairArray values;
        // Needed to bound loops and to turn beats into a tempo: 192000 frames at 48000 Hz last 4
        // seconds, so 8 beats give 8 * 60 / 4 = 120 BPM.
        int64_t frames;
        double rate;
        FileMeta want;
    };
    // Starts from a default FileMeta, so a case names just the fields it expects to change and the
    // others are checked against their defaults.
    auto meta = [](auto&& edit) {
        FileMeta m;
        edit(m);
        return m;
    };
    // The end of a WAV loop is inclusive, so 1000..1000 is one frame and is dropped, whereas AIFF
    // markers 10 and 100 are used as they stand. A loop from 47999 that is shortened to 48000 also
    // leaves one frame: hasLoop stays false although both positions are kept, so callers must look
    // at hasLoop first. The pitch fraction 5368709120 is 2^32 + 2^30; its low 32 bits are a
    // quarter of the range, a quarter of a semitone, giving a tune of -25 cents.
    const Case cases[] = {
        { "empty", {}, 48000, 48000.0, FileMeta {} },
        { "unity 200 ignored, acid root used",
          pairs({ { "MidiUnityNote", "200" }, { "acid root set", "1" }, { "acid root note", "50" } }), 48000, 48000.0,
          meta([](FileMeta& m) { m.hasRoot = true; m.rootKey = 50; }) },
        { "unity note wins over acid", pairs({ { "MidiUnityNote", "64" }, { "acid root set", "1" }, { "acid root note", "50" } }),
          48000, 48000.0, meta([](FileMeta& m) { m.hasRoot = true; m.rootKey = 64; }) },
        { "leading digits count", pairs({ { "MidiUnityNote", "12abc" } }), 48000, 48000.0,
          meta([](FileMeta& m) { m.hasRoot = true; m.rootKey = 12; }) },
        { "detune -20", pairs({ { "Detune", "-20" } }), 48000, 48000.0, meta([](FileMeta& m) { m.tune = -20.0f; }) },
        { "detune 70 ignored", pairs({ { "Detune", "70" } }), 48000, 48000.0, FileMeta {} },
        { "pitch fraction low 32 bits", pairs({ { "MidiPitchFraction", "5368709120" } }), 48000, 48000.0,
          meta([](FileMeta& m) { m.tune = -25.0f; }) },
        { "WAV loop 1000..1000 dropped",
          pairs({ { "NumSampleLoops", "1" }, { "Loop0Start", "1000" }, { "Loop0End", "1000" } }), 48000, 48000.0, FileMeta {} },
        { "WAV loop past the end shortened",
          pairs({ { "NumSampleLoops", "1" }, { "Loop0Start", "1000" }, { "Loop0End", "90000" } }), 48000, 48000.0,
          meta([](FileMeta& m) { m.hasLoop = true; m.loopStart = 1000; m.loopEnd = 48000; }) },
        { "WAV loop past the end leaving one frame dropped",
          pairs({ { "NumSampleLoops", "1" }, { "Loop0Start", "47999" }, { "Loop0End", "90000" } }), 48000, 48000.0,
          meta([](FileMeta& m) { m.loopStart = 47999; m.loopEnd = 48000; }) },
        { "AIFF loop type 0 ignored",
          pairs({ { "MetaDataSource", "AIFF" }, { "NumSampleLoops", "2" }, { "Loop0Type", "0" }, { "Loop0StartIdentifier", "1" },
                  { "Loop0EndIdentifier", "2" }, { "NumCuePoints", "2" }, { "Cue0Identifier", "1" }, { "Cue0Offset", "10" },
                  { "Cue1Identifier", "2" }, { "Cue1Offset", "100" } }),
          48000, 48000.0, FileMeta {} },
        { "AIFF forward loop, end exclusive",
          pairs({ { "MetaDataSource", "AIFF" }, { "NumSampleLoops", "2" }, { "Loop0Type", "1" }, { "Loop0StartIdentifier", "1" },
                  { "Loop0EndIdentifier", "2" }, { "NumCuePoints", "2" }, { "Cue0Identifier", "1" }, { "Cue0Offset", "10" },
                  { "Cue1Identifier", "2" }, { "Cue1Offset", "100" } }),
          48000, 48000.0, meta([](FileMeta& m) { m.hasLoop = true; m.loopStart = 10; m.loopEnd = 100; }) },
        { "acid tempo 10 ignored", pairs({ { "acid tempo", "10" } }), 48000, 48000.0, FileMeta {} },
        { "acid tempo 128.5", pairs({ { "acid tempo", "128.5" } }), 48000, 48000.0, meta([](FileMeta& m) { m.bpm = 128.5; }) },
        { "apple beats only for AIFF", pairs({ { "apple beats", "8" } }), 192000, 48000.0, FileMeta {} },
        { "apple beats 8 over 4 s", pairs({ { "MetaDataSource", "AIFF" }, { "apple beats", "8" } }), 192000, 48000.0,
          meta([](FileMeta& m) { m.bpm = 120.0; }) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto m = readFileMeta(c.values, c.frames, c.rate);
        EXPECT_EQ(m.hasRoot, c.want.hasRoot);
        // Compared even when no root is expected, so an ignored value such as 200 must not leave
        // traces in the result.
        EXPECT_EQ(m.rootKey, c.want.rootKey);
        EXPECT_FLOAT_EQ(m.tune, c.want.tune);
        EXPECT_EQ(m.hasLoop, c.want.hasLoop);
        EXPECT_EQ(m.loopMode, c.want.loopMode);
        EXPECT_EQ(m.loopStart, c.want.loopStart);
        EXPECT_EQ(m.loopEnd, c.want.loopEnd);
        EXPECT_DOUBLE_EQ(m.bpm, c.want.bpm);
    }
}

// Covers the way from a real file to FileMeta, where the test above starts from ready strings.
TEST(AudioReader, WavSamplerChunkGivesRootTuneAndPingPongLoop)
{
    TempDir tmp;
    // The fraction 1073741824 is 2^30, a quarter of 2^32, so the sample sounds 25 cents sharp and
    // is tuned by -25. The inclusive loop end 1999 becomes the exclusive end 2000.
    const auto meta = pairs({ { "MidiUnityNote", "69" }, { "MidiPitchFraction", "1073741824" }, { "NumSampleLoops", "1" },
                              { "Loop0Type", "1" }, { "Loop0Start", "1000" }, { "Loop0End", "1999" } });
    const auto wav = tmp.file("tone.wav");
    ASSERT_TRUE(mvx::test::writeWav(wav, 48000, 1, 16, 48000, mvx::test::sine(440, 48000), meta));
    // The same bytes under three names, which shows that the extension does not change what is
    // read from them.
    for (auto* name : { "tone.wav", "tone.WAVE", "tone.bwf" })
    {
        SCOPED_TRACE(name);
        const auto file = tmp.file(name);
        // The first name is the source itself, which is already in place; the other two are copies
        // of it.
        if (file != wav)
        {
            ASSERT_TRUE(wav.copyFileTo(file));
        }
        const auto r = readFile(file);
        ASSERT_NE(r.buffer, nullptr) << r.error;
        EXPECT_EQ(r.buffer->numFrames, 48000);
        EXPECT_TRUE(r.meta.hasRoot);
        EXPECT_EQ(r.meta.rootKey, 69);
        EXPECT_FLOAT_EQ(r.meta.tune, -25.0f);
        EXPECT_TRUE(r.meta.hasLoop);
        EXPECT_EQ(r.meta.loopMode, (int) LoopMode::pingPong);
        EXPECT_EQ(r.meta.loopStart, 1000);
        EXPECT_EQ(r.meta.loopEnd, 2000);
    }
}

// Root, tune, loop and tempo come from different chunks here: INST gives the note, the detune and
// the marker ids, MARK the positions and basc the beats.
TEST(AudioReader, AiffInstrumentMarkersAndBeatsGiveTuneLoopAndTempo)
{
    TempDir tmp;
    writeAiff(tmp.file("loop.aif"), AiffSpec {});
    // Copies the bytes unchanged, so the file called .aifc still carries the form type AIFF.
    ASSERT_TRUE(tmp.file("loop.aif").copyFileTo(tmp.file("loop.aifc")));
    for (auto* name : { "loop.aif", "loop.aifc" })
    {
        SCOPED_TRACE(name);
        const auto r = readFile(tmp.file(name));
        ASSERT_NE(r.buffer, nullptr) << r.error;
        EXPECT_EQ(r.buffer->numFrames, 4000);
        EXPECT_DOUBLE_EQ(r.buffer->sampleRate, 1000.0);
        EXPECT_FLOAT_EQ(r.meta.tune, -20.0f);
        EXPECT_TRUE(r.meta.hasRoot);
        EXPECT_EQ(r.meta.rootKey, 60);
        EXPECT_TRUE(r.meta.hasLoop);
        EXPECT_EQ(r.meta.loopMode, (int) LoopMode::pingPong);
        EXPECT_EQ(r.meta.loopStart, 500);
        // The marker position is already exclusive and stays 1500, unlike the WAV loop end, which
        // grows by one.
        EXPECT_EQ(r.meta.loopEnd, 1500);
        // The result of 8 beats in 4 seconds. The tolerance allows for rounding in the division.
        EXPECT_NEAR(r.meta.bpm, 120.0, 1e-9);
    }
}

// Separates two kinds of limit: a file longer than the caller's maxSeconds is cut, while one
// longer than 20 minutes without such a limit is refused.
TEST(AudioReader, LengthAndRateLimits)
{
    TempDir tmp;
    // Gives a steady 0.1 on each frame; these cases look at lengths and rates, not at the samples.
    auto silence = [](int, int64_t) { return 0.1f; };
    struct Case
    {
        const char* name;
        double rate;
        int64_t frames;
        double maxSeconds;
        int64_t wantFrames;   // 0: fails
        const char* error;
    };
    // The edges are tested from both sides. At 1000 Hz, 1200000 frames are exactly 20 minutes and
    // pass, and one frame more is refused. A limit of 0.0015 s is 1.5 frames and rounds up to 2.
    // Rates from 1000 to 768000 Hz are accepted, and a rate outside them gives the same message as
    // a file without frames.
    const Case cases[] = {
        { "25 minutes cut to 30 s", 1000, 1500000, 30.0, 30000, "" },
        { "25 minutes without a limit", 1000, 1500000, 0.0, 0, "'f.wav' is longer than 20 minutes." },
        { "exactly 1200 s", 1000, 1200000, 0.0, 1200000, "" },
        { "1200 s and one frame", 1000, 1200001, 0.0, 0, "'f.wav' is longer than 20 minutes." },
        { "limit rounds up to a whole frame", 1000, 5000, 0.0015, 2, "" },
        { "1000 Hz", 1000, 100, 0.0, 100, "" },
        { "768000 Hz", 768000, 100, 0.0, 100, "" },
        { "999 Hz", 999, 100, 0.0, 0, "'f.wav' contains no audio." },
        { "768001 Hz", 768001, 100, 0.0, 0, "'f.wav' contains no audio." },
        { "no frames", 48000, 0, 0.0, 0, "'f.wav' contains no audio." },
    };
    // One path serves all the cases, since the expected messages contain this name.
    const auto file = tmp.file("f.wav");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(mvx::test::writeWav(file, c.rate, 1, 16, c.frames, silence));
        const auto r = readFile(file, c.maxSeconds);
        if (c.wantFrames == 0)
        {
            EXPECT_EQ(r.buffer, nullptr);
            EXPECT_EQ(r.error, c.error);
            continue;
        }
        ASSERT_NE(r.buffer, nullptr) << r.error;
        EXPECT_EQ(r.buffer->numFrames, c.wantFrames);
        // The sample vector must be exactly as long as the frame count, without spare room at its
        // end.
        EXPECT_EQ((int64_t) r.buffer->left.size(), c.wantFrames);
        // This is the length of the whole file, not of the part that was read: the first case
        // reports 1500 seconds although 30 were kept.
        EXPECT_DOUBLE_EQ(r.seconds, (double) c.frames / c.rate);
        EXPECT_TRUE(r.error.isEmpty());
    }
}

// A data chunk that claims more than the file holds is a cut recording: what is there is read,
// however large the claim (up to the largest a 32-bit size can say).
TEST(AudioReader, HeaderClaimingMoreThanTheFileHoldsIsCutToTheData)
{
    struct Case
    {
        const char* name;
        uint32_t claimed;
        bool withLimit;
    };
    // Frames are 4 bytes here, so 4000000 bytes claim a million frames. 0xFFFFFFFF is the largest
    // claim and no multiple of 4, so it also covers a size that ends inside a frame.
    const Case cases[] = {
        { "a million frames", 4000000u, false },
        { "0xFFFFFFF0 bytes", 0xFFFFFFF0u, false },
        { "0xFFFFFFF0 bytes, read with a limit", 0xFFFFFFF0u, true },
        { "0xFFFFFFFF bytes", 0xFFFFFFFFu, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        const auto file = tmp.file("liar.wav");
        ASSERT_TRUE(mvx::test::writeWav(file, 48000, 2, 16, 10000, mvx::test::sine(440, 48000)));
        const auto size = file.getSize();
        const auto dataAt = findChunk(file, "data");
        ASSERT_GT(dataAt, 0u);
        // The size field sits directly behind the four letters of the id.
        patchUint32(file, dataAt + 4, c.claimed);
        // A limit of 60 seconds is 2,880,000 frames, far beyond the 10000 present, so the cut has
        // to come from the file's size and not from the limit.
        const auto r = readFile(file, c.withLimit ? 60.0 : 0.0);
        ASSERT_NE(r.buffer, nullptr) << r.error;
        // The bound is the size of the whole file divided by 4 bytes per frame, header included. A
        // header of 44 bytes, for example, would give 40044 / 4 = 10011 frames.
        EXPECT_EQ(r.buffer->numFrames, size / 4);
        EXPECT_LE(r.buffer->numFrames, 10000 + 64);   // the header's bytes add a few frames of silence
        // The cut note stays empty here; the FLAC test below shows the case in which it is filled.
        EXPECT_TRUE(r.cutNote.isEmpty());
    }
}

TEST(AudioReader, NonFiniteValuesBecomeZeroAndHugeValuesAreDamage)
{
    TempDir tmp;
    const auto nan = tmp.file("nan.wav");
    // In each group of ten frames the first is NaN, the second infinite and the rest 0.25. At 32
    // bits the WAV holds floats, so these values reach the file.
    ASSERT_TRUE(mvx::test::writeWav(nan, 48000, 1, 32, 1000, [](int, int64_t i) {
        return i % 10 == 0 ? std::numeric_limits<float>::quiet_NaN() : (i % 10 == 1 ? INFINITY : 0.25f);
    }));
    const auto r = readFile(nan);
    ASSERT_NE(r.buffer, nullptr) << r.error;
    // Two groups of ten are enough to see the pattern. An infinite value counts as non-finite and
    // becomes 0; it does not trigger the damage error that a huge finite value does.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(r.buffer->left[(size_t) i], i % 10 < 2 ? 0.0f : 0.25f) << i;

    const auto loud = tmp.file("loud.wav");
    // A single sample of 20.0 is about +26 dBFS, above the limit of +24, and is enough to refuse
    // the whole file.
    ASSERT_TRUE(mvx::test::writeWav(loud, 48000, 1, 32, 1000, [](int, int64_t i) { return i == 500 ? 20.0f : 0.0f; }));
    // Well above the 1000 samples needed, so the refusal cannot come from the budget.
    uint64_t budget = 5000;
    const auto bad = readFile(loud, 0.0, &budget);
    EXPECT_EQ(bad.buffer, nullptr);
    EXPECT_EQ(bad.error, "'loud.wav' is damaged (values above +24 dBFS).");
    EXPECT_EQ(budget, 5000u) << "a refused file gives its charge back";
}

// The budget counts samples, that is frames times the channels kept, and the reader lowers it
// through the pointer it is given.
TEST(AudioReader, ChannelsAndBudget)
{
    TempDir tmp;
    const auto six = tmp.file("six.wav");
    // Channel c carries 0.1 * (c + 1), so a value tells which channel it came from.
    ASSERT_TRUE(mvx::test::writeWav(six, 48000, 6, 16, 1000, [](int c, int64_t) { return 0.1f * (float) (c + 1); }));
    uint64_t budget = 10000;
    const auto r = readFile(six, 0.0, &budget);
    ASSERT_NE(r.buffer, nullptr) << r.error;
    EXPECT_EQ(r.buffer->numChannels, 2);
    // The tolerance covers the rounding to 16 bits.
    EXPECT_NEAR(r.buffer->left[10], 0.1f, 1e-3);
    EXPECT_NEAR(r.buffer->right[10], 0.2f, 1e-3);
    // Two kept channels of 1000 frames cost 2000, so 10000 falls to 8000. Charging all six would
    // leave 4000.
    EXPECT_EQ(budget, 8000u);

    const auto mono = tmp.file("mono.wav");
    ASSERT_TRUE(mvx::test::writeWav(mono, 48000, 1, 16, 1000, [](int, int64_t) { return 0.1f; }));
    budget = 1500;
    const auto m = readFile(mono, 0.0, &budget);
    ASSERT_NE(m.buffer, nullptr);
    EXPECT_EQ(m.buffer->numChannels, 1);
    // A mono file leaves the right side empty instead of copying the left, which is why it costs
    // 1000 and not 2000.
    EXPECT_TRUE(m.buffer->right.empty());
    EXPECT_EQ(budget, 500u);

    // One sample short of the 1000 needed. The file is skipped and nothing is taken, so a smaller
    // file could still use the rest.
    budget = 999;
    const auto skipped = readFile(mono, 0.0, &budget);
    EXPECT_EQ(skipped.buffer, nullptr);
    EXPECT_EQ(skipped.error, "'mono.wav' was skipped: the samples of this load would use more than 1.6 GB.");
    EXPECT_EQ(budget, 999u);
}

// The charge is taken for the whole file in advance, so a cancelled read must give back the full
// amount, whether or not blocks were already decoded.
TEST(AudioReader, CancelStopsBeforeDecodingAndReturnsTheCharge)
{
    TempDir tmp;
    const auto file = tmp.file("long.wav");
    ASSERT_TRUE(mvx::test::writeWav(file, 48000, 2, 16, 200000, mvx::test::sine(440, 48000)));
    uint64_t budget = kSampleBudget;
    int polls = 0;
    const auto r = readFile(file, 0.0, &budget, [&] { return ++polls >= 1; });
    EXPECT_EQ(r.buffer, nullptr);
    EXPECT_EQ(r.error, "Cancelled.");
    // After the first yes the callback is not asked again.
    EXPECT_EQ(polls, 1);
    EXPECT_EQ(budget, kSampleBudget);

    polls = 0;
    // Says yes at the third poll, when two blocks have already been let through, and so covers
    // cancelling in the middle of a read.
    const auto later = readFile(file, 0.0, &budget, [&] { return ++polls >= 3; });
    EXPECT_EQ(later.error, "Cancelled.");
    EXPECT_EQ(budget, kSampleBudget);

    int blocks = 0;
    const auto whole = readFile(file, 0.0, &budget, [&] { ++blocks; return false; });
    ASSERT_NE(whole.buffer, nullptr);
    // The callback runs once before each block: 200,000 / 65,536 is a little over 3, so there are
    // 4 blocks, the last one short.
    EXPECT_EQ(blocks, 4);   // 200,000 frames in blocks of 65,536
    // A finished read keeps its charge: 200,000 frames times 2 channels.
    EXPECT_EQ(budget, kSampleBudget - 400000u);
}

// Missing files and folders are not found; a pipe or a device is said to be one, and never opened
// for reading (the open would wait for a writer, the reading never end).
TEST(AudioReader, MissingFilesFoldersPipesAndDevices)
{
    TempDir tmp;
    const auto fifo = tmp.file("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto zero = tmp.file("zero.wav");
    // Reached through a link with an audio name, so the check has to look at the link's target.
    ASSERT_TRUE(juce::File("/dev/zero").createSymbolicLink(zero, true));
    // A folder whose name passes the extension check must still count as not found.
    tmp.file("folder.wav").createDirectory();
    struct Case
    {
        juce::File file;
        const char* error;
    };
    // The empty juce::File has no name at all, which leaves empty quotes in the message.
    const Case cases[] = {
        { tmp.file("absent.wav"), "File not found: 'absent.wav'." },
        { tmp.file("folder.wav"), "File not found: 'folder.wav'." },
        { fifo, "Could not read 'pipe.wav': it is a pipe, not an audio file." },
        { zero, "Could not read 'zero.wav': it is a device, not an audio file." },
        { juce::File(), "File not found: ''." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.error);
        const auto r = readFile(c.file);
        EXPECT_EQ(r.buffer, nullptr);
        EXPECT_EQ(r.error, c.error);
    }
    // /proc files claim to be regular and empty: nothing is read past that size
    const auto proc = tmp.file("status.wav");
    ASSERT_TRUE(juce::File("/proc/self/status").createSymbolicLink(proc, true));
    const auto r = readFile(proc);
    EXPECT_EQ(r.buffer, nullptr);
    EXPECT_EQ(r.error, "Could not read 'status.wav' (unsupported or damaged).");
}

// The text files have no audio header, and the FLAC has no bytes at all. They share one message,
// which does not depend on the format the extension suggests.
TEST(AudioReader, UnsupportedAndDamagedFiles)
{
    TempDir tmp;
    tmp.file("text.wav").replaceWithText("not audio at all");
    tmp.file("text.mp3").replaceWithText("not audio at all either");
    tmp.file("empty.flac").create();
    for (auto* name : { "text.wav", "text.mp3", "empty.flac" })
    {
        SCOPED_TRACE(name);
        const auto r = readFile(tmp.file(name));
        EXPECT_EQ(r.buffer, nullptr);
        EXPECT_EQ(r.error, "Could not read '" + juce::String(name) + "' (unsupported or damaged).");
    }
}

TEST(AudioReader, CompressedFileLongerThanItsSizeAllowsIsReportedAsCut)
{
    // two minutes of digital silence pack into a few bytes per block of FLAC
    TempDir tmp;
    // The reader allows 256 frames per byte of file. These 5,760,000 frames would need 22,500
    // bytes, and silence packs into fewer.
    const auto file = tmp.file("quiet.flac");
    juce::FlacAudioFormat flac;
    const int64_t frames = 48000 * 120;
    ASSERT_TRUE(mvx::test::writeAudio(flac, file, 48000, 1, 16, frames, [](int, int64_t) { return 0.0f; }));
    const auto size = file.getSize();
    // Guards the fixture: if an encoder wrote a larger file, the cap would not be reached and the
    // checks below would prove nothing.
    ASSERT_LT(size * 256, frames) << "fixture does not exceed the size cap";
    const auto r = readFile(file);
    ASSERT_NE(r.buffer, nullptr) << r.error;
    EXPECT_EQ(r.buffer->numFrames, size * 256);
    // The length in the middle of the note depends on how large the encoder made the file, so just
    // the two ends are compared.
    EXPECT_TRUE(r.cutNote.startsWith("'quiet.flac' was cut to ")) << r.cutNote;
    EXPECT_TRUE(r.cutNote.endsWith(".")) << r.cutNote;

    // One second is 48000 frames. The note tells of audio lost to the size cap, not of a limit the
    // caller asked for.
    const auto whole = readFile(file, 1.0);
    ASSERT_NE(whole.buffer, nullptr);
    EXPECT_TRUE(whole.cutNote.isEmpty()) << "a read within the cap is not cut";
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Left out under the address and thread sanitizers, which reserve huge ranges of address space and
// cannot work under the limit set here.
TEST(AudioReader, AllocationFailureBecomesAMessageAndReturnsTheCharge)
{
    // A sparse 1.2 GB float WAV at 768 kHz: the buffer wants 1.2 GB, the child process
    // may have only a little more address space than it already uses.
    TempDir tmp;
    const auto file = tmp.file("huge.wav");
    // A real header with 16 frames behind it; the size field and the file length are raised
    // afterwards.
    ASSERT_TRUE(mvx::test::writeWav(file, 768000, 2, 32, 16, [](int, int64_t) { return 0.0f; }));
    // At 8 bytes per frame this is 150 million frames, about 195 seconds at 768 kHz, so the length
    // limit does not step in first. At 48 kHz it would be 3125 seconds and refused as too long.
    // The 300 million samples also stay below the 1.6 GB budget, which leaves the allocation as
    // the step that fails.
    const uint32_t dataBytes = 1200u * 1000u * 1000u;
    // the data chunk claims dataBytes and the file grows sparsely to match
    const auto dataAt = findChunk(file, "data");
    ASSERT_GT(dataAt, 0u);
    patchUint32(file, dataAt + 4, dataBytes);
    // The 8 bytes are the data chunk's id and size field. The added range is a hole that reads as
    // zeros and needs almost no disk space.
    ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), (off_t) (dataAt + 8 + dataBytes)), 0);

    // The limit applies to a whole process, so a child takes it on and the tests that follow keep
    // their memory.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        rlimit limit {};
        ::getrlimit(RLIMIT_AS, &limit);
        long pages = 0, resident = 0;
        // The first number in statm is the address space in use, counted in pages.
        if (std::FILE* f = std::fopen("/proc/self/statm", "r"))
        {
            if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
                pages = 0;
            std::fclose(f);
        }
        // Leaves 300 MB of room, enough for the formats and messages but not for a buffer of 1.2
        // GB. A limit below current use would make small allocations fail too.
        limit.rlim_cur = (rlim_t) pages * (rlim_t) ::sysconf(_SC_PAGESIZE) + (rlim_t) 300 * 1024 * 1024;
        ::setrlimit(RLIMIT_AS, &limit);
        uint64_t budget = kSampleBudget;
        auto formats = makeFormats();
        FileMeta meta;
        juce::String error;
        // Calls the reader directly, with a null pointer for the length and no cut note, which
        // shows that both outputs are optional.
        const auto buffer = readAudioLimited(file, *formats, meta, error, 0.0, nullptr, {}, &budget);
        // An assertion failing in the child would not reach the parent, so the result travels as
        // the exit code. Leaving through _exit skips destructors, so the child's copy of tmp does
        // not clean up while the parent still uses the folder.
        const bool ok = buffer == nullptr && budget == kSampleBudget
                        && error == "'huge.wav' could not be loaded: there is not enough memory for its audio.";
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code, so this check must come before the code is
    // read.
    ASSERT_TRUE(WIFEXITED(status)) << "the reader crashed instead of reporting";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

namespace
{
// The file with one more chunk right after its form type, the outer size grown to match.
void insertChunk(const juce::File& file, const char* id, const std::string& data)
{
    // The file must hold at least the 12 bytes of outer id, size and form type, since these are
    // copied unchecked.
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    // FORM marks an AIFF, whose sizes are big-endian; anything else is treated as RIFF and
    // little-endian.
    const bool bigEndian = std::memcmp(bytes.getData(), "FORM", 4) == 0;
    juce::MemoryOutputStream out;
    out.write(bytes.getData(), 12);
    out.write(id, 4);
    if (bigEndian)
        out.writeIntBigEndian((int) data.size());
    else
        out.writeInt((int) data.size());
    // The string may contain zero bytes, so its length is passed instead of stopping at the first
    // one.
    out.write(data.data(), data.size());
    if (data.size() & 1)
        out.writeByte(0);
    out.write(static_cast<const char*>(bytes.getData()) + 12, bytes.getSize() - 12);
    auto block = out.getMemoryBlock();
    // The outer size leaves out its own id and size field, 8 bytes in all. It is computed after
    // the insertion and so includes the new chunk and its padding.
    const auto outer = (uint32_t) (block.getSize() - 8);
    auto* p = static_cast<uint8_t*>(block.getData());
    for (int i = 0; i < 4; ++i)
        p[4 + i] = (uint8_t) (bigEndian ? outer >> (24 - 8 * i) : outer >> (8 * i));
    ASSERT_TRUE(file.replaceWithData(block.getData(), block.getSize()));
}
} // namespace

// The added chunk stands in front of the others, so skipping it by a wrong distance would lose the
// format or the audio that follows.
TEST(AudioReader, MetadataChunksThatJuceWouldMisreadAreSkipped)
{
    TempDir tmp;
    struct Case
    {
        const char* name;
        const char* id;
        std::string data;
    };
    // The second case ends after two bytes of a four-byte UTF-8 character. The valid document is
    // 49 characters long and is followed by two zero bytes; its length of 51 is spelled out
    // because a plain C string would end at the first zero. As 51 is odd, this case also covers
    // the pad byte.
    const Case cases[] = {
        { "axml.wav", "axml", "<a>\xea<" },   // UTF-8 cut inside a character: JUCE's parser reads past it
        { "ixml.wav", "iXML", "<BWFXML>\xf0\x9f" },
        { "ixml-valid.wav", "iXML", std::string("<BWFXML><IXML_VERSION>2.1</IXML_VERSION></BWFXML>\0\0", 51) },
        { "cate.aiff", "cate", "Ab" },   // JUCE reads three bytes of a tag, whatever the chunk holds
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = tmp.file(c.name);
        if (juce::String(c.name).endsWith(".aiff"))
            writeAiff(file, AiffSpec {});
        else
            ASSERT_TRUE(mvx::test::writeWav(file, 48000, 1, 16, 4800, mvx::test::sine(440, 48000)));
        insertChunk(file, c.id, c.data);
        const auto r = readFile(file);
        ASSERT_NE(r.buffer, nullptr) << r.error;
        // An unharmed frame count shows that the rest of the file was still found in its place.
        EXPECT_EQ(r.buffer->numFrames, juce::String(c.name).endsWith(".aiff") ? AiffSpec {}.frames : 4800);
    }
    // the sampler data of an AIFF after a hidden chunk is still read
    EXPECT_TRUE(readFile(tmp.file("cate.aiff")).meta.hasRoot);
}

// Audio that vanishes during a read must give an error, not a buffer filled up with silence.
TEST(AudioReader, AFileCutWhileBeingReadIsAnErrorInEveryFormat)
{
    TempDir tmp;
    // noise, so that no decoder holds the whole file in its buffers after opening it
    const auto noise = [](int, int64_t frame) { return 0.5f * (float) std::sin((double) frame * frame * 0.001); };
    const auto source = tmp.file("source.wav");
    ASSERT_TRUE(mvx::test::writeWav(source, 48000, 1, 16, 480000, noise));
    std::vector<juce::File> files;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    juce::AiffAudioFormat aiff;
    for (auto* format : std::initializer_list<juce::AudioFormat*> { &flac, &ogg, &aiff })
    {
        // JUCE lists extensions with their dot, so the names become "cut.flac" and the like.
        files.push_back(tmp.file("cut" + format->getFileExtensions()[0]));
        ASSERT_TRUE(mvx::test::writeAudio(*format, files.back(), 48000, 1, 16, 480000, noise));
    }
    files.push_back(tmp.file("cut.wav"));
    ASSERT_TRUE(source.copyFileTo(files.back()));
    // MP3 and M4A files are made with ffmpeg, so without it these two formats are left out and the
    // test still runs.
    if (mvx::test::haveFfmpeg())
        for (const char* ext : { ".mp3", ".m4a" })
        {
            files.push_back(tmp.file(juce::String("cut") + ext));
            ASSERT_TRUE(mvx::test::run({ "ffmpeg", "-v", "quiet", "-y", "-i", source.getFullPathName(), files.back().getFullPathName() }));
        }
    for (const auto& file : files)
    {
        SCOPED_TRACE(file.getFileName());
        // Proves the fixture first: without this, a file that never worked would pass the error
        // check below.
        ASSERT_NE(readFile(file).buffer, nullptr) << "the whole file reads";
        // cut to nothing after the reader was made, before the first block
        const auto r = readFile(file, 0.0, nullptr, [&] {
            EXPECT_EQ(::truncate(file.getFullPathName().toRawUTF8(), 0), 0);
            return false;
        });
        EXPECT_EQ(r.buffer, nullptr);
        EXPECT_EQ(r.error, "Could not read the audio data of '" + file.getFileName() + "'.");
    }
}

TEST(AudioReader, FilesThatExistButCannotBeReadSaySo)
{
    // a kernel file claims 4096 bytes and holds a few
    const juce::File kernel("/sys/kernel/mm/transparent_hugepage/enabled");
    TempDir tmp;
    // Kernels without this setting have no such file, and this part is then passed over.
    if (kernel.existsAsFile())
    {
        const auto link = tmp.file("kernel.flac");
        // The link supplies an audio extension, which the kernel file itself lacks.
        ASSERT_TRUE(kernel.createSymbolicLink(link, true));
        EXPECT_EQ(readFile(link).error, "Could not read the audio data of 'kernel.flac'.");
    }

    const auto locked = tmp.file("locked.wav");
    ASSERT_TRUE(mvx::test::writeWav(locked, 48000, 1, 16, 480, mvx::test::sine(440, 48000)));
    // Takes away every permission, the owner's too, after the file has been written.
    ASSERT_EQ(::chmod(locked.getFullPathName().toRawUTF8(), 0), 0);
    // Lets other users enter the folder. Otherwise the child could fail at the folder and not at
    // the file this test is about.
    ASSERT_EQ(::chmod(tmp.dir.getFullPathName().toRawUTF8(), 0755), 0);
    // Giving up root cannot be undone within a process, so a child does it. Exit code 2 means the
    // rights could not be dropped, 1 that the reader answered wrongly.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // root reads every file: the child gives up its rights first
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            ::_exit(2);
        const auto r = readFile(locked);
        ::_exit(r.buffer == nullptr && r.error == "Could not read 'locked.wav': permission denied." ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A crashed child must not count as an answer, so the way it ended is checked before its code.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
