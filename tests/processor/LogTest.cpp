/*
 * Pins down how mvx::log::write picks its file, formats a line, cuts a file that has grown too
 * large and copes with several threads at once. Most tests point the environment at scratch
 * folders, write through the real logger and read the result back from disk. The variables must be
 * set before the write, since the path follows them as they stand at that moment. The size tests
 * first plant a file of known bytes, so the part that is kept can be compared exactly.
 */
#include "processor/Log.h"
#include "support/ScopedEnv.h"
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using mvx::test::ScopedEnv;
using mvx::test::ScratchFolder;

namespace
{
// A home folder of our own, with no XDG override, so the default log lands inside it.
struct LogHome
{
    // Clears both overrides as well as setting HOME, because a value inherited from the shell that
    // runs the tests would send the log away from defaultLog().
    LogHome()
    {
        env.set("HOME", scratch.folder.getFullPathName());
        env.unset("XDG_STATE_HOME");
        env.unset("MVX_LOG_FILE");
    }
    juce::File defaultLog() const { return scratch.folder.getChildFile(".local/state/Quellin/MorvessaPro.log"); }
    std::string read(const juce::File& f) const { return f.loadFileAsString().toStdString(); }

    // Declared before env, so it is built first and destroyed last: the variables never outlive
    // their scope pointing at a folder object that is gone.
    ScratchFolder scratch;
    ScopedEnv env;
};

// Group 1 is the 19-character stamp. The whole match adds the two blanks, so m[0].length() is 21
// and the message starts there.
const std::regex kStamp("^(\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2})  ");

// Splits at line feeds and drops them: "a\nb\n" gives "a" and "b", with start ending at 4, the
// size of the text. Text after the last line feed is not returned but fails the check below. Empty
// text gives no lines and passes.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i; (i = text.find('\n', start)) != std::string::npos; start = i + 1)
        out.push_back(text.substr(start, i - start));
    EXPECT_EQ(start, text.size()) << "the file ends in the middle of a line";
    return out;
}
} // namespace

TEST(Log, LineIsTimeStampTwoBlanksAndTrimmedMessage)
{
    LogHome home;
    // Taken on both sides of the writes so the stamp can be bracketed. The format runs from year
    // to second in fixed widths, so comparing the strings also compares the times.
    const auto before = juce::Time::getCurrentTime().formatted("%Y-%m-%d %H:%M:%S").toStdString();
    mvx::log::write("Loaded \"Init\"  \n\n \t");
    // The CR LF inside the message must reach the file as one line feed, which makes three lines
    // out of two calls.
    mvx::log::write("Error: first\r\nsecond");
    const auto after = juce::Time::getCurrentTime().formatted("%Y-%m-%d %H:%M:%S").toStdString();

    const auto text = home.read(home.defaultLog());
    const auto l = lines(text);
    ASSERT_EQ(l.size(), 3u) << text;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(l[0], m, kStamp)) << l[0];
    EXPECT_GE(m[1].str(), before);
    EXPECT_LE(m[1].str(), after);
    EXPECT_EQ(l[0].substr(m[0].length()), "Loaded \"Init\"");
    ASSERT_TRUE(std::regex_search(l[1], m, kStamp)) << l[1];
    EXPECT_EQ(l[1].substr(m[0].length()), "Error: first");
    EXPECT_EQ(l[2], "second"); // only the first line of a message carries a stamp
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(Log, LogFileVariableChoosesTheFile)
{
    LogHome home;
    const auto h = home.scratch.folder;
    struct Case
    {
        const char* value; // nullptr: unset
        juce::File file;   // none: nothing written anywhere
    };
    // Only the exact lower-case "off" stops the log. "Off", "OFF" and a relative path count as no
    // usable value and fall back to the default file, while "~/" is expanded to the home folder.
    const Case cases[] = {
        { nullptr, home.defaultLog() },
        { "", home.defaultLog() },
        { "Off", home.defaultLog() },
        { "OFF", home.defaultLog() },
        { "logs/relative.log", home.defaultLog() },
        { "~/logs/mine.log", h.getChildFile("logs/mine.log") },
        { "off", juce::File() },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        // Starts each round with an empty home, or a file left by an earlier case could satisfy
        // this one.
        h.deleteRecursively();
        h.createDirectory();
        if (c.value)
            home.env.set("MVX_LOG_FILE", c.value);
        else
            home.env.unset("MVX_LOG_FILE");
        mvx::log::write("hello");
        if (c.file == juce::File())
        {
            // The search skips hidden entries, and the default log sits below the hidden .local,
            // so that folder gets a check of its own.
            EXPECT_EQ(h.getNumberOfChildFiles(juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 0);
            EXPECT_FALSE(h.getChildFile(".local").exists());
            EXPECT_EQ(mvx::log::currentFile(), juce::File());
        }
        else
        {
            EXPECT_TRUE(c.file.existsAsFile());
            EXPECT_TRUE(juce::String(c.file.loadFileAsString()).endsWith("  hello\n"));
            EXPECT_EQ(mvx::log::currentFile(), c.file);
        }
    }

    // An absolute path, with folders that do not exist yet; and the XDG state folder for the default.
    ScratchFolder elsewhere;
    const auto absolute = elsewhere.folder.getChildFile("a/b/c.log");
    home.env.set("MVX_LOG_FILE", absolute.getFullPathName());
    mvx::log::write("absolute");
    EXPECT_TRUE(absolute.existsAsFile());
    home.env.unset("MVX_LOG_FILE");
    home.env.set("XDG_STATE_HOME", elsewhere.folder.getChildFile("state").getFullPathName());
    mvx::log::write("state");
    EXPECT_TRUE(elsewhere.folder.getChildFile("state/Quellin/MorvessaPro.log").existsAsFile());
}

// The limit is 2097152 bytes. A larger file keeps its second half and then takes the new line; a
// file of just that size is only appended to.
TEST(Log, FileAboveTwoMebibytesKeepsItsNewerHalf)
{
    LogHome home;
    const auto file = home.defaultLog();
    file.getParentDirectory().createDirectory();

    struct Case
    {
        const char* name;
        std::string content;
        std::string kept; // what stays before the new line
    };
    std::vector<Case> cases;
    {
        // 3145728 single-byte characters with a line feed every 100: the cut falls inside a line.
        std::string s(3145728, 'x');
        // Every hundredth character is a line feed. The cut at 1572864 lands on column 64, so the
        // kept text opens with 35 characters of a broken line.
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = (i % 100 == 99) ? '\n' : (char) ('a' + i % 26);
        std::string kept;
        // Rewriting the kept half turns bare line feeds into CR LF, so the expected text is longer
        // than half the file. The line appended afterwards still ends in a bare line feed.
        for (const char ch : s.substr(1572864))
            kept += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        cases.push_back({ "single-byte characters", s, kept });
    }
    {
        // Characters, not bytes: 1.2 million two-byte characters, then existing CR LF ends stay as they are.
        std::string s;
        // Each group of 50 steps is 49 accented letters and one CR LF: 100 bytes but 51
        // characters. The file has 2400000 bytes and 1224000 characters, so it is over the limit
        // by bytes alone, and the half starts at character 612000.
        for (int i = 0; i < 1200000; ++i)
            s += (i % 50 == 49) ? "\r\n" : "\xc3\xa9";
        const auto text = juce::String::fromUTF8(s.data(), (int) s.size());
        cases.push_back({ "multi-byte characters", s, text.substring(text.length() / 2).toStdString() });
    }
    {
        std::string s(2097152, 'y');
        cases.push_back({ "exactly the limit is kept whole", s, s });
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Replaces what the previous case left in the log, so the cases do not build on each
        // other.
        ASSERT_TRUE(file.replaceWithData(c.content.data(), c.content.size()));
        ASSERT_EQ(file.getSize(), (juce::int64) c.content.size());
        mvx::log::write("after the cut");
        const auto text = home.read(file);
        // Stops here if the text is too short, because the substr below throws when its start lies
        // past the end.
        ASSERT_GT(text.size(), c.kept.size());
        EXPECT_TRUE(text.compare(0, c.kept.size(), c.kept) == 0);
        const auto last = text.substr(c.kept.size());
        EXPECT_TRUE(std::regex_search(last, kStamp)) << last;
        EXPECT_EQ(last.substr(last.size() - 14), "after the cut\n");
    }
}

TEST(Log, DamagedOversizedFileIsHalvedByBytes)
{
    LogHome home;
    const auto file = home.defaultLog();
    file.getParentDirectory().createDirectory();
    // The byte 0xff never occurs in UTF-8, so there are no characters to count and the cut has to
    // go by bytes: 1572864 of 3145728 stay.
    const std::string damaged(3145728, '\xff');   // no UTF-8 at all
    ASSERT_TRUE(file.replaceWithData(damaged.data(), damaged.size()));
    mvx::log::write("after the cut");
    // Read as raw bytes, since decoding invalid UTF-8 into a string could change what is compared.
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    const std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
    ASSERT_GT(text.size(), 1572864u);
    EXPECT_EQ(text.compare(0, 1572864, damaged, 0, 1572864), 0);
    EXPECT_EQ(text.substr(text.size() - 14), "after the cut\n");
}

// Cut through the one replace of files: a log file that is a link stays one, and the file it
// names keeps the newer half.
TEST(Log, ALogFileThatIsALinkStaysOneWhenCut)
{
    ScratchFolder scratch, elsewhere;
    ScopedEnv env;
    const auto link = scratch.folder.getChildFile("MorvessaPro.log");
    const auto real = elsewhere.folder.getChildFile("real.log");
    const std::string old(3145728, 'z');
    ASSERT_TRUE(real.replaceWithData(old.data(), old.size()));
    ASSERT_TRUE(real.createSymbolicLink(link, true));
    env.set("MVX_LOG_FILE", link.getFullPathName());
    mvx::log::write("after the cut");
    EXPECT_TRUE(link.isSymbolicLink());
    EXPECT_EQ(link.getLinkedTarget(), real);
    const auto text = real.loadFileAsString().toStdString();
    // 35 is 19 for the stamp, 2 blanks, 13 for the message and 1 line feed. The old text has no
    // line feeds, so the kept half does not grow.
    EXPECT_EQ(text.size(), 1572864u + 35u);   // the newer half, a stamp, two blanks, the line
    EXPECT_EQ(text.substr(text.size() - 14), "after the cut\n");
}

TEST(Log, UnreadableOversizedFileLosesNothing)
{
    // Root reads the file whatever its mode, so the failure this test needs would not occur.
    if (::geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root from reading";
    LogHome home;
    const auto file = home.defaultLog();
    file.getParentDirectory().createDirectory();
    const std::string old(2200000, 'z');
    ASSERT_TRUE(file.replaceWithText(old, false, false, nullptr));
    // Write-only: the logger can append but cannot read the newer half. It must then leave all
    // 2200000 bytes in place, although they exceed the limit, instead of cutting to nothing.
    ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0200), 0);
    mvx::log::write("appended");
    // Readable again, or the check itself could not load the file.
    ASSERT_EQ(::chmod(file.getFullPathName().toRawUTF8(), 0600), 0);
    const auto text = home.read(file);
    EXPECT_EQ(text.compare(0, old.size(), old), 0);
    EXPECT_EQ(text.substr(text.size() - 9), "appended\n");
}

TEST(Log, ConcurrentWritersLeaveOnlyWholeLines)
{
    LogHome home;
    constexpr int kWriters = 4, kLines = 300;
    // Long lines make a torn or mixed write more likely to show. All 1200 lines come to about
    // 528000 bytes, well below the size at which the file would be cut and lines lost.
    const juce::String padding = juce::String::repeatedString("0123456789", 40);
    std::vector<std::thread> writers;
    // The writer number is captured by value because w changes while the threads run; padding can
    // be a reference because all threads are joined before it goes away.
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([w, &padding] {
            for (int n = 0; n < kLines; ++n)
                mvx::log::write("writer " + juce::String(w) + " line " + juce::String(n) + " " + padding);
        });
    for (auto& t : writers)
        t.join();

    const auto l = lines(home.read(home.defaultLog()));
    ASSERT_EQ(l.size(), (size_t) (kWriters * kLines));
    const std::regex whole("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  writer (\\d) line (\\d+) " + padding.toStdString() + "$");
    std::set<std::pair<int, int>> seen;
    std::vector<int> next(kWriters, 0);
    for (const auto& line : l)
    {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, whole)) << line.substr(0, 80);
        const int w = std::stoi(m[1].str()), n = std::stoi(m[2].str());
        // Writers may interleave freely, but for each of them the line numbers must run 0, 1, 2
        // and so on without a gap.
        EXPECT_EQ(n, next[(size_t) w]++) << "each writer's lines stay in order";
        seen.insert({ w, n });
    }
    EXPECT_EQ(seen.size(), (size_t) (kWriters * kLines));
}
