/*
 * Runs short texts through the SFZ preprocessor and compares the expanded text, the error and the
 * warnings. The helper expand does one complete run with its own warnings and an include reader
 * backed by a map, and it copies out what the run left behind. The tests cover comments, macros,
 * includes and the limits on size and count, where a value at the limit is often paired with one
 * just past it. The last test uses the warning list and trim directly, without a run.
 */
#include "import/SfzPreprocessor.h"

#include <gtest/gtest.h>

using namespace mvx::importer;

namespace
{
// requested holds the include names in the order the reader was asked for them, found or not. This
// shows when an include was refused before the reader was called.
struct Expansion
{
    std::string out;
    std::string error;
    std::vector<std::string> warnings;
    std::vector<std::string> requested;
};

// Includes come from a table of names to texts.
Expansion expand(const std::string& text, std::map<std::string, std::string> files = {})
{
    Expansion e;
    Warnings w;
    // The name is noted before the lookup, so missing files are recorded as well. Returning false
    // tells the preprocessor that the file was not found. The captures are references, which is
    // fine as long as the reader is used inside this function.
    IncludeReader reader = [&](const std::string& name, std::string& t) {
        e.requested.push_back(name);
        auto it = files.find(name);
        if (it == files.end())
            return false;
        t = it->second;
        return true;
    };
    Pre pre(reader, w);
    // The main text does not come through the reader, so its size has to be put into the total by
    // hand before the run starts.
    pre.totalBytes = text.size();
    pre.run(text, 0, e.out);
    e.error = pre.error;
    e.warnings = w.messages;
    return e;
}
} // namespace

TEST(SfzPreprocessor, CommentsAndMacros)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::string out;
    };
    // A line gets a line feed on output even when the last one had none, so "a\n" counts as two
    // lines and gives "a\n\n". A block comment turns into one space but keeps its line feeds, and
    // a #define leaves no line behind. In "$ABC $A-1" the name $AB is preferred to $A, which gives
    // "2C 1-1". $B is expanded when it is defined, to "10", so setting $A to 5 afterwards does not
    // change it.
    const Case cases[] = {
        { "line comment keeps its line feed", "a=1 // note\nb=2", "a=1 \nb=2\n" },
        { "path value cut at //", "sample=x//y.wav\n", "sample=x\n\n" },
        { "block comment over three lines", "<region> a=1 /* x\ny\nz */ b=2\nc=3", "<region> a=1  \n\n b=2\nc=3\n" },
        { "block comment separates two opcodes", "a=1/*x*/b=2", "a=1 b=2\n" },
        { "slash star slash is not closed", "a=1 /*/ b=2\nc=3", "a=1  \n\n" },
        { "unterminated block runs to the end", "a=1 /* open\nb=2", "a=1  \n\n" },
        { "longest macro wins", "#define $A 1\n#define $AB 2\n$ABC $A-1 $Z $ x$", "2C 1-1 $Z $ x$\n" },
        { "values keep the expansion of their time", "#define $A 1\n#define $B $A" "0\n#define $A 5\n$B $A", "10 5\n" },
        { "macro before its definition stays", "$X\n#define $X 7\n$X", "$X\n7\n" },
        { "capital directive is an ordinary line", "#DEFINE $A 1\n$A", "#DEFINE $A 1\n$A\n" },
        { "trailing line feed gives an empty last line", "a\n", "a\n\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto e = expand(c.text);
        EXPECT_EQ(e.out, c.out);
        EXPECT_EQ(e.error, "");
    }
}

TEST(SfzPreprocessor, MalformedDefinesWarnOnce)
{
    // Four ways to go wrong: no '$', a name of 66 characters with its '$', a '-' inside the name,
    // and nothing after the directive. They share one warning, and $a-b stays in the text because
    // it was never defined.
    const auto e = expand("#define A 1\n#define $" + std::string(65, 'n') + " 2\n#define $a-b 3\n#define\n$a-b");
    EXPECT_EQ(e.error, "");
    EXPECT_EQ(e.warnings, std::vector<std::string> { "Ignored a malformed #define." });
    EXPECT_EQ(e.out, "$a-b\n");
    // 65 characters with the '$' is the longest name allowed
    const auto longest = expand("#define $" + std::string(64, 'n') + " ok\n$" + std::string(64, 'n'));
    EXPECT_TRUE(longest.warnings.empty());
    EXPECT_EQ(longest.out, "ok\n");
}

TEST(SfzPreprocessor, IncludesExpandInPlace)
{
    // Macros pass both ways: $K from outside is known in the included file, and $V from inside is
    // known after it. The text holds two backslashes after the C++ escapes, and each becomes a
    // slash. An include that succeeds leaves an empty line after its text; one that fails leaves
    // nothing.
    const auto e = expand("#define $K 60\n#include \"inc\\\\common.sfz\" trailing\nkey=$K $V\n#include \"gone.sfz\"\n#include \"gone.sfz\"\n#include gone\nend",
                          { { "inc//common.sfz", "#define $V 7\nlokey=$K" } });
    EXPECT_EQ(e.error, "");
    // The missing file is asked for twice but reported once. The malformed include has no name to
    // ask for.
    EXPECT_EQ(e.requested, (std::vector<std::string> { "inc//common.sfz", "gone.sfz", "gone.sfz" }));
    EXPECT_EQ(e.out, "lokey=60\n\nkey=60 7\nend\n");
    EXPECT_EQ(e.warnings, (std::vector<std::string> { "Included file not found: 'gone.sfz'.", "Ignored a malformed #include." }));

    // b.sfz includes both its parent and itself. Both are refused, and the single warning names
    // the first one met.
    const auto self = expand("#include \"a.sfz\"\nafter", { { "a.sfz", "in a\n#include \"b.sfz\"" }, { "b.sfz", "in b\n#include \"a.sfz\"\n#include \"b.sfz\"" } });
    EXPECT_EQ(self.error, "");
    EXPECT_EQ(self.out, "in a\nin b\n\n\nafter\n");
    EXPECT_EQ(self.warnings, (std::vector<std::string> { "Ignored a recursive #include of 'a.sfz'." }));
}

TEST(SfzPreprocessor, LimitsGiveTheirErrors)
{
    // A chain without any cycle: f1 includes f2 and so on up to f17, which would ask for f18.
    std::map<std::string, std::string> chain;
    for (int i = 1; i <= 17; ++i)
        chain["f" + std::to_string(i)] = "level" + std::to_string(i) + "\n#include \"f" + std::to_string(i + 1) + "\"";
    const auto deep = expand("#include \"f1\"", chain);
    EXPECT_EQ(deep.error, "");
    // The reader is asked for f1 to f16. f17 is refused by depth alone, before the reader is
    // called, and is reported with the same words as a real recursion.
    EXPECT_EQ(deep.requested.size(), 16u);
    EXPECT_EQ(deep.warnings, (std::vector<std::string> { "Ignored a recursive #include of 'f17'." }));
    EXPECT_NE(deep.out.find("level16"), std::string::npos);
    EXPECT_EQ(deep.out.find("level17"), std::string::npos);

    // None of these files exists, so includes that are not found count towards the limit too.
    std::string many;
    for (int i = 0; i < 257; ++i)
        many += "#include \"x" + std::to_string(i) + "\"\n";
    EXPECT_EQ(expand(many).error, "The SFZ file includes more than 256 files.");
    // Cutting off the last line leaves exactly 256 includes, which is still allowed.
    many.resize(many.rfind("#include"));
    EXPECT_EQ(expand(many).error, "");

    std::string defines;
    for (int i = 0; i < 1025; ++i)
        defines += "#define $D" + std::to_string(i) + " v\n";
    EXPECT_EQ(expand(defines).error, "The SFZ file has more than 1024 #define lines.");
    EXPECT_EQ(expand(defines + "#define $D0 again").error, "The SFZ file has more than 1024 #define lines.");
    // With 1024 names left the table is full, yet a name it already holds may be set again.
    defines.resize(defines.rfind("#define"));
    EXPECT_EQ(expand(defines + "#define $D0 again\n").error, "") << "redefining an existing name is not a new line";

    EXPECT_EQ(expand("#define $L " + std::string(4097, 'v')).error,
              "A #define value in the SFZ file is longer than 4096 characters.");
    EXPECT_EQ(expand("#define $L " + std::string(4096, 'v')).error, "");

    // 4 KiB values, 64 to a line, 65 lines: 17 MiB from a small file
    std::string fan = "#define $V " + std::string(4096, 'v') + "\n";
    // One line is 128 bytes of text but expands to 64 * 4096 = 262144 bytes. 65 such lines come to
    // 17039360 bytes, past the limit on the expanded text.
    std::string line;
    for (int i = 0; i < 64; ++i)
        line += "$V";
    for (int i = 0; i < 65; ++i)
        fan += line + "\n";
    EXPECT_EQ(expand(fan).error, "The SFZ file is larger than 16 MB after expanding #define and #include.");

    // Two of these make 80 MiB read with almost no output, so the limit that is met must be the
    // one on bytes read and not the one on the expanded text.
    const std::string big = "//" + std::string(40 * 1024 * 1024, 'x');   // read, but expands to nothing
    EXPECT_EQ(expand("#include \"big\"\n#include \"big2\"", { { "big", big }, { "big2", big } }).error,
              "The included SFZ files are too large.");
}

TEST(SfzPreprocessor, WarningsKeepOnePerKeyAndAtMost200)
{
    // 300 different keys are offered, with k0 repeated after each of them.
    Warnings w;
    for (int i = 0; i < 300; ++i)
    {
        w.add("k" + std::to_string(i), "m" + std::to_string(i));
        w.add("k0", "again");
    }
    ASSERT_EQ(w.messages.size(), 200u);
    // The first message of a key stays: "again" did not replace "m0". Once 200 messages are held,
    // later keys are dropped and older ones are kept, so the last one is m199.
    EXPECT_EQ(w.messages.front(), "m0");
    EXPECT_EQ(w.messages.back(), "m199");
    EXPECT_EQ(trim(" \t\v\f\r\nx y\r\n"), "x y");
}
