/*
 * Expands SFZ text line by line into one output string. Pre::run strips the comments of a text,
 * hands #define and #include lines to their methods and passes each other line through substitute;
 * include calls run again for the included text, with the same output. All levels share one Pre,
 * so a macro defined in an included file also holds for the lines after the #include. Lines are
 * handled in order, so a macro affects only what follows it. A broken limit sets error, which ends
 * the loops at every depth, while warnings let the run go on.
 */
#include "import/SfzPreprocessor.h"
#include "import/RegularFile.h"

#include <algorithm>

namespace mvx::importer
{
namespace
{
// Unlike std::isspace, this does not depend on the locale and is defined for negative char values,
// which bytes above 127 can be.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// ASCII only, so any byte of a multi-byte character ends a macro name.
bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr size_t kMaxMacroName = 64;   // characters after the '$'

std::string withoutComments(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n;)
    {
        if (text[i] == '/' && i + 1 < n && text[i + 1] == '/')
        {
            const auto lf = text.find('\n', i + 2);
            if (lf == std::string::npos)
                break;
            i = lf;   // the line feed stays
            continue;
        }
        if (text[i] == '/' && i + 1 < n && text[i + 1] == '*')
        {
            auto close = text.find("*/", i + 2);
            const size_t end = close == std::string::npos ? n : close + 2;
            out += ' ';
            out.append((size_t) std::count(text.begin() + (std::ptrdiff_t) i, text.begin() + (std::ptrdiff_t) std::min(end, n), '\n'), '\n');
            i = end;
            continue;
        }
        out += text[i++];
    }
    return out;
}
} // namespace

void Warnings::add(const std::string& key, const std::string& message)
{
    // The key is recorded before the size test, so it counts as seen even when the list is full
    // and its message is dropped.
    if (!keys.insert(key).second)
        return;
    if (messages.size() < kMaxMessages)
        messages.push_back(message);
}

std::string trim(const std::string& text)
{
    size_t a = 0, b = text.size();
    while (a < b && isSpace(text[a]))
        ++a;
    while (b > a && isSpace(text[b - 1]))
        --b;
    return text.substr(a, b - a);
}

std::string excerpt(const std::string& text)
{
    constexpr size_t kMaxCharacters = 40;
    std::string out;
    size_t shown = 0, i = 0;
    while (i < text.size())
    {
        // Tested only while text remains, so exactly 40 characters come back without an ellipsis.
        if (shown == kMaxCharacters)
            return out + "\xe2\x80\xa6";   // an ellipsis
        const auto c = (unsigned char) text[i];
        // The lead byte gives the sequence length, and 0 marks a byte that cannot start one: 0xC3
        // >> 5 is 6, so two bytes. The checks below also set 0 for a cut-off or invalid sequence.
        // Then only one byte is replaced and decoding resumes at the next.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        for (size_t k = 1; k < length; ++k)
            if (i + k >= text.size() || ((unsigned char) text[i + k] & 0xc0) != 0x80)
                length = 0;
        if (length == 1 && (c < 32 || c == 127))
            length = 0;
        if (length > 1 && !loader::isStrictUtf8(text.data() + i, length))
            length = 0;   // overlong forms and surrogates
        if (length == 0)
        {
            out += '?';
            ++i;
        }
        else
        {
            out.append(text, i, length);
            i += length;
        }
        ++shown;
    }
    return out;
}

void Pre::fail(const std::string& message)
{
    // Does not unwind anything: callers return after it, and run stops when it next tests error.
    if (error.empty())
        error = message;
}

bool Pre::substitute(const std::string& in, std::string& out, size_t limit) const
{
    // Cleared first, so in and out must be different strings. When the limit is hit, out is left
    // partly filled.
    out.clear();
    if (defines.empty() || in.find('$') == std::string::npos)
    {
        if (in.size() > limit)
            return false;
        out = in;
        return true;
    }
    const size_t n = in.size();
    for (size_t i = 0; i < n;)
    {
        if (in[i] == '$' && i + 1 < n && isNameChar(in[i + 1]))
        {
            // len counts the '$', so it stops at kMaxMacroName + 1, the longest name that define
            // accepts.
            size_t len = 1;
            while (i + len < n && len <= kMaxMacroName && isNameChar(in[i + len]))
                ++len;
            bool matched = false;
            // The longest defined name wins. With $KEY and $KEY1 defined, "$KEY12" is tried whole,
            // then as $KEY1, which matches, and the "2" follows as plain text. If nothing matches,
            // the '$' is copied as it is.
            for (; len >= 2; --len)
            {
                const auto it = defines.find(in.substr(i, len));
                if (it == defines.end())
                    continue;
                if (out.size() + it->second.size() > limit)
                    return false;
                // The value is not scanned again, so a macro cannot expand itself endlessly.
                out += it->second;
                i += len;
                matched = true;
                break;
            }
            if (matched)
                continue;
        }
        if (out.size() >= limit)
            return false;
        out += in[i++];
    }
    return true;
}

void Pre::define(const std::string& line)
{
    // Skips the 7 characters of "#define"; run passes only trimmed lines that begin with it.
    size_t p = 7;
    while (p < line.size() && isSpace(line[p]))
        ++p;
    size_t q = p;
    while (q < line.size() && !isSpace(line[q]))
        ++q;
    const std::string name = line.substr(p, q - p);
    bool valid = name.size() >= 2 && name.size() <= kMaxMacroName + 1 && name[0] == '$';
    for (size_t i = 1; valid && i < name.size(); ++i)
        valid = isNameChar(name[i]);
    if (!valid)
    {
        warnings.add("define", "Ignored a malformed #define.");
        return;
    }
    std::string value;
    // Macros in the value are expanded now, with the definitions so far. Redefining one of them
    // later does not change this value.
    if (!substitute(trim(line.substr(q)), value, kMaxValue))
    {
        fail("A #define value in the SFZ file is longer than " + std::to_string(kMaxValue) + " characters.");
        return;
    }
    // Redefining a known name adds no entry, so it still works when the table is full.
    if (defines.find(name) == defines.end() && defines.size() >= kMaxDefines)
    {
        fail("The SFZ file has more than " + std::to_string(kMaxDefines) + " #define lines.");
        return;
    }
    defines[name] = std::move(value);
}

void Pre::include(const std::string& line, int depth, std::string& out)
{
    const auto first = line.find('"');
    const auto second = first == std::string::npos ? std::string::npos : line.find('"', first + 1);
    std::string name;
    if (second == std::string::npos || !substitute(line.substr(first + 1, second - first - 1), name, kMaxValue))
    {
        warnings.add("include-syntax", "Ignored a malformed #include.");
        return;
    }
    std::replace(name.begin(), name.end(), '\\', '/');
    // Only files still open are on the stack, so including the same file twice in a row is
    // allowed. Names are compared as text, so the depth limit is what ends a cycle that spells a
    // file differently each time.
    if (depth >= kMaxDepth || std::find(includeStack.begin(), includeStack.end(), name) != includeStack.end())
    {
        warnings.add("include-loop", "Ignored a recursive #include of '" + excerpt(name) + "'.");
        return;
    }
    if (includeCount >= kMaxIncludes)
    {
        fail("The SFZ file includes more than " + std::to_string(kMaxIncludes) + " files.");
        return;
    }
    // Counted before the read, so files that are not found use up the limit too.
    ++includeCount;
    std::string text;
    if (!includeReader || !includeReader(name, text))
    {
        warnings.add("include-missing:" + name, "Included file not found: '" + excerpt(name) + "'.");
        return;
    }
    totalBytes += text.size();
    if (totalBytes > kMaxTotalBytes)
    {
        fail("The included SFZ files are too large.");
        return;
    }
    includeStack.push_back(name);
    run(text, depth + 1, out);
    includeStack.pop_back();
    if (error.empty())
        out += '\n';
}

void Pre::run(const std::string& text, int depth, std::string& out)
{
    std::string copy = withoutComments(text);
    std::string line, expanded;
    size_t start = 0;
    while (error.empty())
    {
        const auto lf = copy.find('\n', start);
        const bool last = lf == std::string::npos;
        line.assign(copy, start, last ? std::string::npos : lf - start);
        const std::string t = trim(line);
        if (t.compare(0, 7, "#define") == 0)
            define(t);
        else if (t.compare(0, 8, "#include") == 0)
            include(t, depth, out);
        else
        {
            // The size test comes first because the subtraction is unsigned and would wrap. out
            // can pass the limit, since the line feed added below is not part of what substitute
            // checks.
            if (out.size() > kMaxOutput || !substitute(line, expanded, (size_t) (kMaxOutput - out.size())))
            {
                fail("The SFZ file is larger than 16 MB after expanding #define and #include.");
                break;
            }
            out += expanded;
            out += '\n';
        }
        // The text after the final line feed is handled as a line too, even when it is empty, so a
        // last line without a line feed is not lost.
        if (last)
            break;
        start = lf + 1;
    }
}
} // namespace mvx::importer
