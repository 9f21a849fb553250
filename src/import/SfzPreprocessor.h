#pragma once
// The SFZ preprocessor: removes comments, expands $macros from #define and puts the text
// of #include files in place, within fixed limits. Works on bytes; no encoding is read.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mvx::importer
{
// Reads an included file (name with '/' separators) into text; false when not found.
using IncludeReader = std::function<bool(const std::string& name, std::string& text)>;

// An import's warnings: one message per key, at most 200, in the order keys first occur.
struct Warnings
{
    static constexpr size_t kMaxMessages = 200;

    std::vector<std::string> messages;
    std::set<std::string> keys;

    void add(const std::string& key, const std::string& message);
};

// One preprocessing run. A limit broken is an error (the first one wins); malformed,
// missing or recursive directives are skipped with a warning.
struct Pre
{
    static constexpr uint64_t kMaxOutput = 16777216;   // 16 MiB of expanded text
    static constexpr uint64_t kMaxTotalBytes = 67108864;   // 64 MiB read, main text included
    static constexpr int kMaxIncludes = 256;
    static constexpr int kMaxDepth = 16;
    static constexpr size_t kMaxDefines = 1024;
    static constexpr size_t kMaxValue = 4096;

    Pre(const IncludeReader& reader, Warnings& w) : includeReader(reader), warnings(w) {}

    const IncludeReader& includeReader;
    Warnings& warnings;
    std::map<std::string, std::string> defines;   // names keep their '$'
    std::vector<std::string> includeStack;   // outermost first
    uint64_t totalBytes = 0;
    int includeCount = 0;
    std::string error;

    // Appends the expansion of text to out; stops at the first error.
    void run(const std::string& text, int depth, std::string& out);

    // Replaces the macros of in; false when the result would exceed limit characters.
    bool substitute(const std::string& in, std::string& out, size_t limit) const;

    void fail(const std::string& message);

private:
    void define(const std::string& line);
    void include(const std::string& line, int depth, std::string& out);
};

// Without leading and trailing white space (space, \t, \n, \v, \f, \r).
std::string trim(const std::string& text);

// Text of the file as a message quotes it: at most 40 characters, and '?' for control
// characters and bytes that are not UTF-8, so that a binary file cannot flood the messages.
std::string excerpt(const std::string& text);
} // namespace mvx::importer
