#include "processor/model/XmlParse.h"
#include <algorithm>
#include <cstring>
#include <limits>

namespace mvx::model
{
namespace
{
constexpr int kMaxXmlDepth = 64;

// Null when text holds only what the stored files hold, else what else it holds. Stored files
// hold an optional declaration first, then elements (nested at most kMaxXmlDepth deep), text,
// comments and CDATA. JUCE's parser loops forever on a processing instruction inside an element, recurses without end on a self-referring
// DTD entity, reads past the end of a broken "&#x" reference, parses an unknown entity's name as
// XML, and recurses once per nesting level. All but the last are refused wherever they occur, even
// inside quotes or comments, so that no reading of broken text can reach them.
const char* unsafeXml(const char* text, size_t size)
{
    const char* p = text;
    const char* const end = text + size;
    auto startsWith = [&](const char* q, const char* token) {
        const size_t n = std::strlen(token);
        return (size_t) (end - q) >= n && std::memcmp(q, token, n) == 0;
    };
    auto skipPast = [&](const char* token) {
        const size_t n = std::strlen(token);
        for (; p < end && *p != 0; ++p)
            if (startsWith(p, token))
            {
                p += n;
                return true;
            }
        return false;
    };

    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
        ++p;
    if (startsWith(p, "<?") && !skipPast("?>"))
        return nullptr;   // an unterminated declaration: JUCE reports it
    const char* const body = p;
    for (const char* q = body; q < end && *q != 0; ++q)
    {
        if (q[0] == '<' && q + 1 < end
            && (q[1] == '?' || (q[1] == '!' && !startsWith(q, "<!--") && !startsWith(q, "<![CDATA["))))
            return q[1] == '?' ? "a processing instruction after the start" : "a document type declaration";
        // JUCE steps past the end of the text on a broken hexadecimal reference, and parses the
        // name of an unknown entity as XML: every '&' starts a well-formed reference
        if (q[0] == '&')
        {
            const char* r = q + 1;
            const bool numeric = r < end && *r == '#';
            const bool hex = numeric && r + 1 < end && (r[1] == 'x' || r[1] == 'X');
            r += hex ? 2 : numeric ? 1 : 0;
            int n = 0;
            auto allowed = [&](char c) {
                if (hex)
                    return juce::CharacterFunctions::getHexDigitValue((juce::juce_wchar) (unsigned char) c) >= 0;
                if (numeric)
                    return c >= '0' && c <= '9';
                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
                       || c == '.' || c == ':';
            };
            while (r < end && n <= 32 && allowed(*r))
            {
                ++r;
                ++n;
            }
            if (n == 0 || n > (hex ? 8 : numeric ? 12 : 32) || r >= end || *r != ';')
                return "a malformed reference";
        }
    }

    int depth = 0;
    while (p < end && *p != 0)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        if (startsWith(p, "<!--"))
        {
            p += 4;
            if (!skipPast("-->"))
                return nullptr;
            continue;
        }
        if (startsWith(p, "<![CDATA["))
        {
            p += 9;
            if (!skipPast("]]>"))
                return nullptr;
            continue;
        }
        if (startsWith(p, "</"))
        {
            --depth;
            if (!skipPast(">"))
                return nullptr;
            continue;
        }
        // a start tag: to its '>', past quoted attribute values
        char quote = 0;
        char last = 0;
        for (++p; p < end && *p != 0; ++p)
        {
            if (quote != 0)
            {
                if (*p == quote)
                    quote = 0;
            }
            else if (*p == '"' || *p == '\'')
                quote = *p;
            else if (*p == '>' || *p == '<')
                break;   // '<': a broken tag, which JUCE rejects
            if (!(*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
                last = *p;
        }
        if (p < end && *p == '>')
        {
            if (last != '/' && ++depth > kMaxXmlDepth)
                return "elements nested more than 64 deep";
            ++p;
        }
    }
    return nullptr;
}
} // namespace

std::unique_ptr<juce::XmlElement> parseXml(const void* data, size_t size, juce::String* error)
{
    auto fail = [error](const juce::String& why) {
        if (error != nullptr)
            *error = why;
        return std::unique_ptr<juce::XmlElement>();
    };
    auto* text = static_cast<const char*>(data);
    if (text == nullptr || size == 0)
        return fail("no text");
    if (size > (size_t) std::numeric_limits<int>::max())
        return fail("more than 2 GB of text");
    if (size >= 3 && juce::CharPointer_UTF8::isByteOrderMark(text))
    {
        text += 3;
        size -= 3;
    }
    if (!juce::CharPointer_UTF8::isValidString(text, (int) size))
        return fail("not UTF-8 text");
    if (const char* unsafe = unsafeXml(text, size))
        return fail(unsafe);
    juce::XmlDocument document(juce::String::fromUTF8(text, (int) size));
    auto root = document.getDocumentElement();
    if (root == nullptr)
        return fail(document.getLastParseError());
    return root;
}

std::unique_ptr<juce::XmlElement> parseWrappedXml(const void* data, size_t size, juce::String* error)
{
    auto fail = [error](const juce::String& why) {
        if (error != nullptr)
            *error = why;
        return std::unique_ptr<juce::XmlElement>();
    };
    const auto* bytes = static_cast<const char*>(data);
    if (bytes == nullptr || size <= 8 || std::memcmp(bytes, "VC2!", 4) != 0)
        return fail("it does not start with the XML state mark");
    const auto length = (int) juce::ByteOrder::littleEndianInt(bytes + 4);
    if (length <= 0)
        return fail("its length field is " + juce::String(length));
    juce::String why;
    auto root = parseXml(bytes + 8, std::min((size_t) length, size - 8), &why);
    if (root == nullptr)
        return fail("its XML does not parse" + (why.isNotEmpty() ? " (" + why + ")" : juce::String()));
    return root;
}
} // namespace mvx::model
