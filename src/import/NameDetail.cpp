/*
 * Splits a sample's file name into lower-case words and reads a key, a velocity or dynamic, a
 * round-robin index and a plain number from them. parseNameDetail cuts the words, then offers each
 * to the rules in a fixed order: round robin, note, velocity, dynamic, number; the first that
 * accepts it wins. A later word accepted by the same rule overwrites the earlier result. Words
 * marked as claimed are left out when the remaining text is joined at the end. No state is kept
 * between calls.
 */
#include "import/NameDetail.h"
#include <string>
#include <vector>

namespace mvx::importer::detail
{
namespace
{
// An empty remainder counts as not digits, so a bare prefix such as "rr" or "vel" isn't taken for
// a numbered one.
bool allDigits(const std::string& s, size_t from = 0)
{
    if (from >= s.size())
        return false;
    for (size_t i = from; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Gives the key of each natural note in octave 0, where keys start at octave -2: c-2 is 24 - 24 =
// 0 and c3 is 24 + 36 = 60. keyName uses the same numbering.
int noteBase(char c)
{
    switch (c)
    {
        case 'c': return 24;
        case 'd': return 26;
        case 'e': return 28;
        case 'f': return 29;
        case 'g': return 31;
        case 'a': return 33;
        case 'b': return 35;
        default: return -1;
    }
}

bool isNoteLetter(char c) { return c >= 'a' && c <= 'g'; }

// An octave remainder: one digit, or "-1"/"-2".
bool octaveOf(const std::string& r, int& octave)
{
    if (r.size() == 1 && r[0] >= '0' && r[0] <= '9')
    {
        octave = r[0] - '0';
        return true;
    }
    if (r == "-1" || r == "-2")
    {
        octave = -(r[1] - '0');
        return true;
    }
    return false;
}

// Rule 4. Returns true with a key set when the word is a note name in range.
bool noteRule(const std::string& w, int& key)
{
    if (w.empty() || !isNoteLetter(w[0]))
        return false;
    const int base = noteBase(w[0]);
    bool sawOctave = false;
    // The first pass accepts only '#' and 'b' as accidentals; the second also reads 's' as a
    // sharp. "cs3" fails the first pass because "s3" is no octave, then gives 24 + 1 + 36 = 61.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        size_t pos = 1;
        int accidental = 0;
        if (pos < w.size() && (w[pos] == '#' || (attempt == 1 && w[pos] == 's')))
        {
            accidental = 1;
            ++pos;
        }
        else if (pos < w.size() && w[pos] == 'b')
        {
            accidental = -1;
            ++pos;
        }
        int octave = 0;
        if (octaveOf(w.substr(pos), octave))
        {
            sawOctave = true;
            // "g8" gives 31 + 96 = 127, the highest key, and "g9" is refused.
            const int k = base + accidental + 12 * octave;
            if (k >= 0 && k <= 127)
            {
                key = k;
                return true;
            }
            return false;   // out of range: on to the velocity rule
        }
    }
    // A letter with an accidental but no octave is placed in octave 3, so "c#" becomes 24 + 36 + 1
    // = 61. A bare letter is no note, which leaves "f" and "p" to the dynamics.
    if (!sawOctave && w.size() == 2 && (w[1] == '#' || w[1] == 'b') && w != "cb" && w != "fb")
    {
        key = base + 36 + (w[1] == '#' ? 1 : -1);
        return true;
    }
    return false;
}

// Expects digits only, which callers check first. They also limit the length to three digits, so
// the int can't overflow.
int digitsValue(const std::string& s, size_t from)
{
    int v = 0;
    for (size_t i = from; i < s.size(); ++i)
        v = v * 10 + (s[i] - '0');
    return v;
}

// Rule 3: "a" "of" "b" with 1-2 digit parts, 1 <= a <= b.
bool ofRule(const std::string& w, int& index)
{
    // The bounds leave at least one character on each side of "of". "3of4" gives index 2, while
    // "5of4" is refused because the take exceeds the total.
    for (size_t at = 1; at + 2 < w.size(); ++at)
    {
        if (w.compare(at, 2, "of") != 0)
            continue;
        const std::string a = w.substr(0, at), b = w.substr(at + 2);
        if (a.size() > 2 || b.size() > 2 || !allDigits(a) || !allDigits(b))
            continue;
        const int av = digitsValue(a, 0), bv = digitsValue(b, 0);
        if (av >= 1 && bv >= 1 && av <= bv)
        {
            index = av - 1;
            return true;
        }
    }
    return false;
}
} // namespace

bool isSep(char c)
{
    switch (c)
    {
        case '\t': case ' ': case '(': case ')': case '+': case ',': case '-': case '.':
        case '=': case '[': case ']': case '_': case '{': case '}':
            return true;
        default:
            return false;
    }
}

bool parseVelocity(const std::string& w, float& value, bool& isMidi)
{
    struct Prefix
    {
        const char* text;
        int lo, hi;
        int midiFrom;   // values from here up are MIDI velocities
    };
    // "v16" is still a layer number and "v17" a MIDI velocity. For "vl" the MIDI limit lies above
    // its highest value, so it gives layers only.
    static const Prefix prefixes[] = { { "velocity", 1, 127, 1 }, { "vel", 1, 127, 1 }, { "vl", 1, 16, 1000 }, { "v", 1, 127, 17 } };
    for (const auto& p : prefixes)
    {
        const size_t n = std::strlen(p.text);
        if (w.compare(0, n, p.text) != 0)
            continue;
        const size_t digits = w.size() - n;
        if (digits < 1 || digits > 3 || !allDigits(w, n))
            continue;
        const int v = digitsValue(w, n);
        if (v < p.lo || v > p.hi)
            continue;
        value = (float) v;
        isMidi = v >= p.midiFrom;
        return true;
    }
    return false;
}

// Matches whole words only. The values rise with loudness, and softer marks than "pp" use
// fractions below 1.
bool parseDynamic(const std::string& w, float& value)
{
    struct Row
    {
        const char* word;
        float value;
    };
    static const Row table[] = { { "pppp", 0.25f }, { "ppp", 0.5f }, { "pp", 1 }, { "p", 2 },   { "mp", 3 },     { "mf", 4 },
                                 { "f", 5 },        { "ff", 6 },     { "fff", 8 }, { "ffff", 9 }, { "soft", 2 },   { "med", 4 },
                                 { "medium", 4 },   { "mid", 4 },    { "hard", 6 }, { "loud", 6 } };
    for (const auto& r : table)
        if (w == r.word)
        {
            value = r.value;
            return true;
        }
    return false;
}

juce::String keyName(int key)
{
    static const char* names[] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // Out-of-range keys are clamped, which also keeps the table index from going negative. Key 60
    // gives 60 / 12 - 2 = 3, hence "C3".
    key = juce::jlimit(0, 127, key);
    return juce::String(names[key % 12]) + juce::String(key / 12 - 2);
}

NameDetail parseNameDetail(const juce::String& name)
{
    NameDetail d;
    std::string s = name.toStdString();
    // Only ASCII capitals are changed, so the bytes of other UTF-8 characters pass through intact.
    // The rules below compare against lower-case text.
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');

    std::vector<std::string> words;
    std::string cur;
    for (size_t i = 0; i < s.size(); ++i)
    {
        const char c = s[i];
        // A minus normally separates words, but after a note it can be the octave's sign. "c#-1"
        // stays one word, while "c-12" splits into "c" and "12" because a further digit follows
        // the 1.
        if (c == '-' && i + 1 < s.size() && (s[i + 1] == '1' || s[i + 1] == '2') && (i + 2 == s.size() || isSep(s[i + 2])))
        {
            const bool noteSoFar = (cur.size() == 1 && isNoteLetter(cur[0]))
                                   || (cur.size() == 2 && isNoteLetter(cur[0]) && (cur[1] == '#' || cur[1] == 'b'));
            if (noteSoFar)
            {
                cur += c;
                cur += s[i + 1];
                ++i;
                continue;
            }
        }
        if (isSep(c))
        {
            if (!cur.empty())
                words.push_back(cur);
            cur.clear();
        }
        else
            cur += c;
    }
    if (!cur.empty())
        words.push_back(cur);

    std::vector<bool> claimed(words.size(), false);
    int numberWord = -1;
    for (size_t i = 0; i < words.size(); ++i)
    {
        const std::string& w = words[i];
        int v = 0;
        if (w == "rr" && i + 1 < words.size() && words[i + 1].size() <= 2 && allDigits(words[i + 1]))
        {
            d.hasRoundRobin = true;
            // Takes are stored from 0, and the max makes "rr 0" and "rr 1" both the first take.
            d.roundRobin = std::max(digitsValue(words[i + 1], 0), 1) - 1;
            claimed[i] = claimed[i + 1] = true;
            ++i;
            continue;
        }
        if (w.size() >= 3 && w.size() <= 5 && w.compare(0, 2, "rr") == 0 && allDigits(w, 2))
        {
            d.hasRoundRobin = true;
            d.roundRobin = std::max(digitsValue(w, 2), 1) - 1;
            claimed[i] = true;
            continue;
        }
        if (ofRule(w, v))
        {
            d.hasRoundRobin = true;
            d.roundRobin = v;
            claimed[i] = true;
            continue;
        }
        // A note name outranks a number as the key. In "060_c4" the number first sets key 60, then
        // "c4" replaces it with 72 and clears keyFromNumber.
        if (noteRule(w, v))
        {
            d.hasKey = true;
            d.key = v;
            d.keyFromNote = true;
            d.keyFromNumber = false;
            claimed[i] = true;
            continue;
        }
        float value = 0.0f;
        bool isMidi = false;
        if (parseVelocity(w, value, isMidi))
        {
            d.hasVelocity = true;
            d.velocity = value;
            d.velocityIsMidi = isMidi;
            claimed[i] = true;
            continue;
        }
        if (parseDynamic(w, value))
        {
            d.hasVelocity = true;
            d.velocity = value;
            d.velocityIsMidi = false;
            claimed[i] = true;
            continue;
        }
        if (w.size() <= 3 && allDigits(w) && digitsValue(w, 0) <= 127)
        {
            d.hasNumber = true;
            d.number = digitsValue(w, 0);
            numberWord = (int) i;
            // Only a number written with three digits is taken as a key, and only if no note has
            // been seen: "060" sets key 60, "60" is just a number.
            if (w.size() == 3 && !d.keyFromNote)
            {
                d.hasKey = true;
                d.key = d.number;
                d.keyFromNumber = true;
            }
        }
    }
    if (d.keyFromNumber && numberWord >= 0)
        claimed[(size_t) numberWord] = true;

    juce::StringArray rest, pattern;
    for (size_t i = 0; i < words.size(); ++i)
    {
        // The number's place is kept as "#", so names that differ only there share a pattern.
        // "kick 12" gives the pattern "kick #", while its rest stays "kick 12".
        if ((int) i == numberWord)
            pattern.add("#");
        else if (!claimed[i])
            pattern.add(words[i]);
        if (!claimed[i])
            rest.add(words[i]);
    }
    d.rest = rest.joinIntoString(" ");
    d.pattern = pattern.joinIntoString(" ");
    return d;
}
} // namespace mvx::importer::detail
