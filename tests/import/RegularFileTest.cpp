/*
 * These tests check how files are opened, listed and read when they misbehave: one shrinks after
 * it was opened, one is cut before its reader is made, and some have names that are not valid
 * UTF-8. Each test works in its own temporary folder. Fixtures with odd names are made with POSIX
 * calls on raw bytes, then looked up through the readable name that nameFromBytes gives. Work that
 * could hang runs in a forked child, so that a hang becomes a failed check and the run goes on.
 */
#include "import/AudioReader.h"
#include "import/AudioFixtures.h"
#include "import/PathExpansion.h"
#include "import/RegularFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace mvx;
using namespace mvx::loader;
using mvx::test::TempDir;

namespace
{
// Creates a file whose name is given as raw bytes.
juce::File createRaw(const TempDir& tmp, const std::string& name, const juce::MemoryBlock& data)
{
    const auto path = tmp.dir.getFullPathName().toStdString() + "/" + name;
    // The path goes to open byte for byte. A juce::File built from the same text could store the
    // name in another encoding, and the case under test would be lost.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, data.getData(), data.getSize()), (ssize_t) data.getSize());
    ::close(fd);
    // The returned file carries the readable name, which differs from the bytes on disk when these
    // are not UTF-8.
    return tmp.file(nameFromBytes(name.data(), name.size()));
}

// Runs body in a child process; false when it does not end with status 0 within the time.
bool inChild(const std::function<bool()>& body, int seconds)
{
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    // _exit skips the exit handlers and stream buffers copied from the parent, so the child
    // reports through its status alone.
    if (child == 0)
        ::_exit(body() ? 0 : 1);
    // Each round sleeps 10 ms, so 100 rounds make about a second and a limit of 20 gives 2000
    // polls.
    for (int waited = 0; waited < seconds * 100; ++waited)
    {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        ::usleep(10000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return false;
}
} // namespace

TEST(RegularFile, AFileThatShrinksAfterOpeningEndsTheStream)
{
    TempDir tmp;
    const auto file = tmp.file("a.bin");
    ASSERT_TRUE(file.replaceWithText(juce::String::repeatedString("x", 1000)));
    auto stream = openRegularFile(file);
    ASSERT_NE(stream, nullptr);
    char buffer[2000];
    EXPECT_EQ(stream->read(buffer, 100), 100);
    ASSERT_EQ(::truncate(file.getFullPathName().toRawUTF8(), 300), 0);
    // The cut is not noticed by itself: the flag stays false until a read runs into the new end.
    EXPECT_FALSE(*stream->endedEarly());
    // 100 bytes were taken before the cut to 300, so 200 are left of the 2000 asked for.
    EXPECT_EQ(stream->read(buffer, 2000), 200);
    EXPECT_TRUE(*stream->endedEarly());
    EXPECT_TRUE(stream->isExhausted()) << "a reader told 'no bytes, not exhausted' asks again for ever";
    EXPECT_EQ(stream->getTotalLength(), 300);
    EXPECT_EQ(stream->read(buffer, 10), 0);
}

TEST(RegularFile, FlacCutBeforeItsReaderIsMadeDoesNotHang)
{
    TempDir tmp;
    const auto file = tmp.file("long.flac");
    juce::FlacAudioFormat flac;
    ASSERT_TRUE(mvx::test::writeAudio(flac, file, 48000, 1, 16, 96000, mvx::test::sine(440, 48000)));
    // libFLAC asks for more bytes until the stream says it is exhausted
    EXPECT_TRUE(inChild(
        [&] {
            auto stream = openRegularFile(file);
            // 30 bytes end inside the stream information block, which with the marker and block
            // header before it fills the first 42 bytes of a FLAC file.
            if (stream == nullptr || ::truncate(file.getFullPathName().toRawUTF8(), 30) != 0)
                return false;
            // The reader may well be null here. Only the return of this call matters, and passing
            // true lets the format delete the released stream on failure.
            std::unique_ptr<juce::AudioFormatReader> reader(flac.createReaderFor(stream.release(), true));
            return true;
        },
        20))
        << "creating the FLAC reader hung";
}

TEST(RegularFile, NamesThatAreNotUtf8AreListedReadablyAndOpened)
{
    TempDir tmp;
    juce::MemoryBlock wav;
    {
        juce::WavAudioFormat format;
        // The writer owns the memory stream and completes the WAV header when destroyed, so the
        // scope must close before wav is used.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(new juce::MemoryOutputStream(wav, false), 48000.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> buffer(1, 4800);
        buffer.clear();
        writer->writeFromAudioSampleBuffer(buffer, 0, 4800);
    }
    tmp.file("sub").createDirectory();
    createRaw(tmp, "caf\xe9.wav", wav);
    createRaw(tmp, "sub/na\xefve.wav", wav);
    ASSERT_TRUE(::mkdir((tmp.dir.getFullPathName().toStdString() + "/d\xe9j\xe0").c_str(), 0755) == 0);
    createRaw(tmp, "d\xe9j\xe0/vu.wav", wav);
    createRaw(tmp, "ok-\xc3\xa9.wav", wav);

    const auto paths = expandPaths({ tmp.dir.getFullPathName() });
    juce::StringArray names;
    for (const auto& p : paths)
        names.add(juce::File(p).getParentDirectory().getFileName() + "/" + juce::File(p).getFileName());
    const auto top = tmp.dir.getFileName();
    auto u8 = [](const char* text) { return juce::String::fromUTF8(text); };
    juce::StringArray want;
    for (const auto& name : { top + u8("/caf\xc3\xa9.wav"), u8("d\xc3\xa9j\xc3\xa0/vu.wav"), top + u8("/ok-\xc3\xa9.wav"),
                              u8("sub/na\xc3\xafve.wav") })
        want.add(name);
    // The order is compared too: files inside folders are sorted in among those at the top.
    EXPECT_EQ(names, want);
    auto formats = makeFormats();
    for (const auto& p : paths)
    {
        SCOPED_TRACE(p);
        FileMeta meta;
        juce::String error;
        const auto buffer = readAudioLimited(juce::File(p), *formats, meta, error);
        ASSERT_NE(buffer, nullptr) << error;
        EXPECT_EQ(buffer->numFrames, 4800);
    }
    FileMeta meta;
    juce::String error;
    EXPECT_EQ(readAudioLimited(tmp.file(u8("caf\xc3\xa9-gone.wav")), *formats, meta, error), nullptr);
    EXPECT_EQ(error, u8("File not found: 'caf\xc3\xa9-gone.wav'."));
}

TEST(RegularFile, OnlyWellFormedUtf8CountsAsUtf8)
{
    const std::pair<std::string, bool> cases[] = {
        { "plain", true },
        { "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9", true },
        { "caf\xe9", false },            // Latin-1
        { "\xc0\x8f", false },            // overlong: JUCE's own test lets it through
        { "\xe0\x80\xaf", false },        // overlong in three bytes
        { "\xed\xa0\x80", false },        // a surrogate
        { "\xf4\x90\x80\x80", false },    // beyond U+10FFFF
        { "\xe2\x82", false },            // cut short
    };
    for (const auto& [bytes, valid] : cases)
        EXPECT_EQ(isStrictUtf8(bytes.data(), bytes.size()), valid) << bytes;
    // such a name is shown one character per byte, so that its text keeps every byte
    EXPECT_EQ(nameFromBytes("\xc0\x8f", 2), juce::String::fromUTF8("\xc3\x80\xc2\x8f"));
}
