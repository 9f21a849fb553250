/*
 * Makes compressed audio with the ffmpeg command-line tool and checks what the import side decodes
 * from it. Sources are mostly sine WAVs of known pitch and length, encoded into a temporary
 * directory, so rate, length, pitch and level can be compared with known values. Most tests go
 * through readAudioLimited, as a caller would; those on seeking and failing streams open
 * FfmpegFormat readers directly. Each test skips itself when the tool is missing, and encodes its
 * files before it reads them.
 */
#include "import/AudioReader.h"
#include "import/FfmpegFormat.h"
#include "import/AudioFixtures.h"

#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::loader;
using mvx::test::TempDir;

namespace
{
constexpr double kRate = 44100.0;
constexpr int64_t kFrames = 88200;   // two seconds

// A 440 Hz sine as a 16-bit WAV, the source of every compressed copy.
juce::File makeSource(const TempDir& tmp, int channels = 1, int64_t frames = kFrames)
{
    // The name is fixed, so a second call with the same directory replaces the first source. The
    // write is checked with EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    const auto wav = tmp.file("source.wav");
    EXPECT_TRUE(mvx::test::writeWav(wav, kRate, channels, 16, frames, mvx::test::sine(440.0, kRate)));
    return wav;
}

// The codec arguments stand between input and output, which makes ffmpeg apply them to the output.
// The container follows from the extension of `to` unless they contain "-f", and "-y" overwrites
// an existing file instead of asking.
bool encode(const juce::File& from, const juce::File& to, const juce::StringArray& codec)
{
    juce::StringArray args { "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", from.getFullPathName() };
    args.addArray(codec);
    args.add(to.getFullPathName());
    return mvx::test::run(args);
}

// Serves a file from memory and can be told to fail every later read.
class FlakyStream final : public juce::InputStream
{
public:
    explicit FlakyStream(juce::MemoryBlock bytes) : data(std::move(bytes)) {}
    juce::int64 getTotalLength() override { return (juce::int64) data.getSize(); }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }
    bool setPosition(juce::int64 p) override
    {
        position = juce::jlimit<juce::int64>(0, getTotalLength(), p);
        return true;
    }
    int read(void* dest, int n) override
    {
        // A failed read returns -1, not the 0 of a normal end of stream, and leaves the position
        // where it was.
        if (*failing)
            return -1;
        const int count = (int) juce::jmin<juce::int64>(n, getTotalLength() - position);
        std::memcpy(dest, static_cast<const char*>(data.getData()) + position, (size_t) juce::jmax(0, count));
        position += juce::jmax(0, count);
        return juce::jmax(0, count);
    }
    // Shared so that a test can keep its own handle: the stream itself belongs to the reader once
    // one is created.
    std::shared_ptr<bool> failing = std::make_shared<bool>(false);

private:
    juce::MemoryBlock data;
    juce::int64 position = 0;
};
} // namespace

TEST(FfmpegFormat, CompressedCopiesDecodeWithRateChannelsLengthAndPitch)
{
    if (!mvx::test::haveFfmpeg())
        GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
    TempDir tmp;
    const auto mono = makeSource(tmp, 1);
    struct Case
    {
        const char* name;
        juce::StringArray codec;
        int64_t tolerance;   // frames of encoder delay and padding that may remain
    };
    const Case cases[] = {
        { "tone.mp3", { "-c:a", "libmp3lame", "-b:a", "128k" }, 0 },
        { "tone.m4a", { "-c:a", "aac", "-b:a", "128k" }, 0 },
        { "lossless.m4a", { "-c:a", "alac" }, 0 },
        { "tone.aac", { "-c:a", "aac", "-b:a", "128k", "-f", "adts" }, 2048 + 1024 },
        { "tone.caf", { "-c:a", "alac" }, 0 },
        { "tone.alac", { "-c:a", "alac", "-f", "ipod" }, 0 },
        { "tone.mp4", { "-c:a", "aac", "-b:a", "128k" }, 0 },
        { "stereo.m4a", { "-ac", "2", "-c:a", "aac", "-b:a", "160k" }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = tmp.file(c.name);
        ASSERT_TRUE(encode(mono, file, c.codec)) << "ffmpeg could not write " << c.name;
        auto formats = makeFormats();
        FileMeta meta;
        juce::String error;
        double seconds = 0.0;
        const auto buffer = readAudioLimited(file, *formats, meta, error, 0.0, &seconds);
        ASSERT_NE(buffer, nullptr) << error;
        EXPECT_DOUBLE_EQ(buffer->sampleRate, kRate);
        // The source is mono; the one stereo case gets its second channel from "-ac 2", and its
        // name is what tells the check to expect two.
        EXPECT_EQ(buffer->numChannels, juce::String(c.name).startsWith("stereo") ? 2 : 1);
        // lossy encoders may leave a frame's worth when the container does not say
        const int64_t slack = c.tolerance > 0 ? c.tolerance : 1152;
        // A tolerance of 0 in the table is not an exact match here: it becomes 1152 frames, the
        // length of one MP3 frame. Only the ADTS case brings its own, 2048 + 1024 = 3072 frames.
        EXPECT_NEAR((double) buffer->numFrames, (double) kFrames, (double) slack);
        EXPECT_NEAR(seconds, (double) buffer->numFrames / kRate, 1e-9);
        // 4410 frames are 0.1 s at this rate, enough to keep an encoder's start-up out of the
        // pitch. The 3 cents allowed below are about 0.76 Hz at 440 Hz.
        const double hz = mvx::test::measureHz(buffer->left, kRate, 4410, (size_t) buffer->numFrames - 4410);
        EXPECT_NEAR(mvx::test::centsBetween(hz, 440.0), 0.0, 3.0) << hz << " Hz";
        float peak = 0.0f;
        for (float v : buffer->left)
            peak = std::max(peak, std::abs(v));
        EXPECT_LE(peak, 1.0f);
        // The lower bound catches a buffer of the right length that holds silence or a badly
        // scaled signal.
        EXPECT_GT(peak, 0.3f);
        EXPECT_FALSE(meta.hasRoot || meta.hasLoop || meta.bpm > 0.0) << "compressed formats carry no sampler metadata";
    }
}

TEST(FfmpegFormat, LengthIsExactForContainersThatRecordDelayAndPadding)
{
    if (!mvx::test::haveFfmpeg())
        GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
    TempDir tmp;
    // 100000 is a multiple of neither 1152 nor 1024, so the last MP3 or AAC frame is partly
    // padding and the length comes out right only if that is trimmed.
    const auto mono = makeSource(tmp, 1, 100000);
    struct Case
    {
        const char* name;
        juce::StringArray codec;
        int64_t tolerance;
    };
    // With a movie timescale of 44100 one tick is one frame, so the edit list can state the length
    // exactly. A tick of one millisecond is 44.1 frames, hence the 45.
    const Case cases[] = {
        { "lame.mp3", { "-c:a", "libmp3lame" }, 0 },
        { "alac.caf", { "-c:a", "alac" }, 0 },
        { "sampletime.m4a", { "-c:a", "aac", "-movie_timescale", "44100" }, 0 },
        // the muxer's default edit list counts in milliseconds
        { "millisecond.m4a", { "-c:a", "aac" }, 45 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto file = tmp.file(c.name);
        ASSERT_TRUE(encode(mono, file, c.codec));
        auto formats = makeFormats();
        FileMeta meta;
        juce::String error;
        const auto buffer = readAudioLimited(file, *formats, meta, error);
        ASSERT_NE(buffer, nullptr) << error;
        EXPECT_NEAR((double) buffer->numFrames, 100000.0, (double) c.tolerance);
        // Makes the tolerance one-sided: with 45, a length of 99955 passes but 100001 fails, as
        // padding must not be left in.
        EXPECT_LE(buffer->numFrames, 100000);
    }
}

TEST(FfmpegFormat, ReadersShareNothingAndSeekBackwards)
{
    if (!mvx::test::haveFfmpeg())
        GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
    TempDir tmp;
    const auto mono = makeSource(tmp, 1);
    ASSERT_TRUE(encode(mono, tmp.file("a.mp3"), { "-c:a", "libmp3lame" }));
    // Another pitch than a.mp3, so that state leaking from one reader into the other would show in
    // the samples.
    ASSERT_TRUE(mvx::test::writeWav(tmp.file("b.wav"), kRate, 1, 16, kFrames, mvx::test::sine(660.0, kRate)));
    ASSERT_TRUE(encode(tmp.file("b.wav"), tmp.file("b.m4a"), { "-c:a", "aac" }));

    FfmpegFormat format;
    auto open = [&](const char* name) {
        // The reader takes over the released stream; `true` has the format delete it if opening
        // fails.
        return std::unique_ptr<juce::AudioFormatReader>(format.createReaderFor(tmp.file(name).createInputStream().release(), true));
    };
    auto whole = [](juce::AudioFormatReader& r) {
        std::vector<float> v((size_t) r.lengthInSamples);
        float* d[1] = { v.data() };
        EXPECT_TRUE(r.read(d, 1, 0, (int) v.size()));
        return v;
    };
    // Each file is first read in one call by a reader of its own, as the reference for the reads
    // in blocks.
    const auto a = whole(*open("a.mp3"));
    const auto b = whole(*open("b.m4a"));

    auto ra = open("a.mp3");
    auto rb = open("b.m4a");
    ASSERT_TRUE(ra && rb);
    std::vector<float> ia(a.size()), ib(b.size());
    // The two readers take turns, 1000 frames each. The last block of a file is shorter, and the
    // longer file goes on alone.
    for (size_t pos = 0; pos < std::max(a.size(), b.size()); pos += 1000)
        for (auto [reader, out] : { std::pair { ra.get(), &ia }, std::pair { rb.get(), &ib } })
            if (pos < out->size())
            {
                float* d[1] = { out->data() + pos };
                ASSERT_TRUE(reader->read(d, 1, (juce::int64) pos, (int) std::min<size_t>(1000, out->size() - pos)));
            }
    // Exact equality is meant: the size of the blocks and the other reader's work must not change
    // a single sample.
    EXPECT_EQ(ia, a);
    EXPECT_EQ(ib, b);

    std::vector<float> again(500);
    float* d[1] = { again.data() };
    // The reader stands at its end now, so this goes back. MP3 frames depend on the ones before
    // them, so decoding must restart early enough to give the same samples.
    ASSERT_TRUE(ra->read(d, 1, 20000, 500));
    EXPECT_TRUE(std::equal(again.begin(), again.end(), a.begin() + 20000));
}

TEST(FfmpegFormat, ReadErrorsMakeReadFailAndOtherFormatsAreRefused)
{
    if (!mvx::test::haveFfmpeg())
        GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
    TempDir tmp;
    // Ten seconds, so that plenty of encoded data is still to be fetched after the first 4096
    // frames.
    const auto mono = makeSource(tmp, 1, 441000);
    ASSERT_TRUE(encode(mono, tmp.file("long.mp3"), { "-c:a", "libmp3lame" }));
    juce::MemoryBlock bytes;
    ASSERT_TRUE(tmp.file("long.mp3").loadFileAsData(bytes));

    FfmpegFormat format;
    auto* stream = new FlakyStream(bytes);
    // Copied before the reader takes the stream, so the test never has to touch the stream through
    // its raw pointer again.
    auto failing = stream->failing;
    std::unique_ptr<juce::AudioFormatReader> reader(format.createReaderFor(stream, true));
    ASSERT_NE(reader, nullptr);
    std::vector<float> v(4096);
    float* d[1] = { v.data() };
    ASSERT_TRUE(reader->read(d, 1, 0, 4096));
    *failing = true;
    bool failed = false;
    // The failure need not come at once, since data already buffered may still decode. One failed
    // read before the end is enough.
    for (juce::int64 pos = 4096; pos < reader->lengthInSamples && !failed; pos += 4096)
        failed = !reader->read(d, 1, pos, 4096);
    EXPECT_TRUE(failed);

    // a WAV or a playlist is not decoded here, whatever its name says
    juce::MemoryBlock wav;
    ASSERT_TRUE(mono.loadFileAsData(wav));
    EXPECT_EQ(format.createReaderFor(new juce::MemoryInputStream(wav, true), true), nullptr);
    // The playlist names a file that exists and decodes, so a null reader shows that the entry was
    // not followed.
    const juce::String playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\n" + tmp.file("long.mp3").getFullPathName() + "\n#EXT-X-ENDLIST\n";
    EXPECT_EQ(format.createReaderFor(new juce::MemoryInputStream(playlist.toRawUTF8(), playlist.getNumBytesAsUTF8(), true), true), nullptr);
}

TEST(FfmpegFormat, DamagedFilesGiveAudioWithinRangeOrAMessage)
{
    if (!mvx::test::haveFfmpeg())
        GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
    TempDir tmp;
    const auto mono = makeSource(tmp, 2);
    const std::pair<const char*, juce::StringArray> sources[] = {
        { "d.mp3", { "-c:a", "libmp3lame" } }, { "d.m4a", { "-c:a", "aac" } }, { "d.caf", { "-c:a", "alac" } }, { "d.aac", { "-c:a", "aac", "-f", "adts" } },
    };
    // A fixed seed repeats the same sequence of damage on each run.
    juce::Random random(1234);
    for (const auto& [name, codec] : sources)
    {
        ASSERT_TRUE(encode(mono, tmp.file(name), codec));
        juce::MemoryBlock original;
        ASSERT_TRUE(tmp.file(name).loadFileAsData(original));
        // Variants 0 to 3 keep one to four fifths of the file; 4 to 7 alter 160, 200, 240 and 280
        // randomly picked bytes. XOR with 1 to 255 is never a no-op.
        for (int variant = 0; variant < 8; ++variant)
        {
            SCOPED_TRACE(std::string(name) + " variant " + std::to_string(variant));
            juce::MemoryBlock bytes(original);
            // Used only where the block keeps its size, as setSize may move the data and leave
            // this pointer dangling.
            auto* p = static_cast<uint8_t*>(bytes.getData());
            if (variant < 4)
                bytes.setSize(bytes.getSize() * (size_t) (variant + 1) / 5);   // cut short
            else
                for (int i = 0; i < 40 * variant; ++i)   // scribbled over
                    p[(size_t) random.nextInt((int) bytes.getSize())] ^= (uint8_t) (1 + random.nextInt(255));
            const auto file = tmp.file(juce::String("damaged-") + name);
            ASSERT_TRUE(file.replaceWithData(bytes.getData(), bytes.getSize()));
            auto formats = makeFormats();
            FileMeta meta;
            juce::String error;
            const auto buffer = readAudioLimited(file, *formats, meta, error);
            if (buffer == nullptr)
            {
                // Refusing a damaged file is a valid outcome, but only with one of these two
                // messages.
                EXPECT_TRUE(error.startsWith("Could not read") || error.endsWith(" contains no audio.")) << error;
                continue;
            }
            ASSERT_TRUE(buffer->usable());
            for (const auto* channel : { &buffer->left, &buffer->right })
                for (float v : *channel)
                    ASSERT_TRUE(std::isfinite(v) && std::abs(v) <= 1.0f) << v;
        }
    }
}

TEST(FfmpegFormat, StreamsLongerThanTheLimitAreNotDecodedTwice)
{
    if (!mvx::test::haveFfmpeg())
        GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
    TempDir tmp;
    const auto file = tmp.file("long.mp3");
    // 1330 s is over the 20 minutes (1200 s) named in the error below. The low rates keep the file
    // near 1.3 MB.
    ASSERT_TRUE(mvx::test::run({ "ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=8000:duration=1330", "-c:a", "libmp3lame", "-b:a", "8k",
                                 file.getFullPathName() }));
    auto formats = makeFormats();
    FileMeta meta;
    juce::String error;
    double seconds = 0.0;
    const auto part = readAudioLimited(file, *formats, meta, error, 30.0, &seconds);
    ASSERT_NE(part, nullptr) << error;
    // 30 s at 8000 Hz: the audio stops at the limit, while `seconds` still tells the length of the
    // whole stream.
    EXPECT_EQ(part->numFrames, 240000);
    EXPECT_NEAR(seconds, 1330.0, 1.0) << "the container's estimate";
    const double hz = mvx::test::measureHz(part->left, 8000.0, 8000, 200000);
    EXPECT_NEAR(mvx::test::centsBetween(hz, 440.0), 0.0, 3.0);

    // Without the limit of 30 s the file is refused outright, not cut to 20 minutes.
    const auto whole = readAudioLimited(file, *formats, meta, error);
    EXPECT_EQ(whole, nullptr);
    EXPECT_EQ(error, "'long.mp3' is longer than 20 minutes.");
}
