/*
 * Turns SFZ text into an import result in stages: the preprocessor expands the text, scan finds
 * header and opcode marks line by line, and the parser keeps one opcode map per header level. A
 * region is merged with the levels above it and stored once the next header arrives or the text
 * ends, and convertRegions then builds zones from the stored list. One Warnings object is shared
 * by the stages and copied into the result near the end. Limits on text size, region count and
 * region data hold memory down; passing the count limit only cuts the list short, while the other
 * two fail the import.
 */
#include "import/SfzReader.h"

#include "import/RegularFile.h"
#include "import/SfzRegions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace mvx::importer
{
namespace
{
constexpr size_t kMaxText = 67108864;   // 64 MiB
constexpr size_t kMaxRegions = 100000;
// Merged opcodes are what is counted, so an inherited value counts again in each region. Ten
// inherited opcodes of 16 bytes each cost 10 * (16 + 64) = 800 bytes per region, which lets 41943
// regions through.
constexpr uint64_t kMaxRegionBytes = 33554432;   // 32 MiB, counted with 64 bytes per entry

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

enum class Header { none, control, global, master, group, region };

// The values of one <control> header that its regions use.
SfzControl controlValues(const OpcodeMap& control)
{
    SfzControl c;
    if (auto it = control.find("default_path"); it != control.end())
    {
        c.defaultPath = it->second;
        std::replace(c.defaultPath.begin(), c.defaultPath.end(), '\\', '/');
        // The closing slash lets a sample name be appended directly: "Samples\Piano" becomes
        // "Samples/Piano/".
        if (!c.defaultPath.empty() && c.defaultPath.back() != '/')
            c.defaultPath += '/';
    }
    // An absent or unreadable opcode counts as 0, so either offset may be given alone.
    auto whole = [&](const char* name) {
        long long v = 0;
        const auto it = control.find(name);
        return it != control.end() && toWhole(it->second, v) ? v : 0LL;
    };
    // note_offset=2 with octave_offset=-1 gives 2 - 12 = -10 keys. toWhole's limit of 4e12 keeps
    // the sum far inside long long, and the clamp comes before the cast to int.
    const long long offset = whole("note_offset") + 12 * whole("octave_offset");
    c.keyOffset = (int) std::clamp<long long>(offset, -127, 127);
    return c;
}

// Parse state of one call.
class Parser
{
public:
    explicit Parser(Warnings& w) : warnings(w) {}

    // False once scanning has to stop.
    bool header(const std::string& name)
    {
        // Must run before any map is cleared, because the open region still needs the global,
        // master and group values that stood above it.
        flushRegion();
        if (tooMuch)
            return false;
        // The pending region was flushed above, so regionOpen is false here and the final
        // flushRegion call adds nothing beyond the limit.
        if (regions.size() >= kMaxRegions)
        {
            stoppedAtLimit = true;
            return false;
        }
        if (name == "control")
        {
            control.clear();
            // Set even when no opcode follows, so an empty <control> header puts the defaults back
            // in force.
            controlChanged = true;
            current = Header::control;
        }
        else if (name == "global")
        {
            // A header drops its own old values and those of the levels below it; <control> values
            // are apart from this chain and stay.
            global.clear();
            master.clear();
            group.clear();
            current = Header::global;
        }
        else if (name == "master")
        {
            master.clear();
            group.clear();
            current = Header::master;
        }
        else if (name == "group")
        {
            group.clear();
            current = Header::group;
        }
        else if (name == "region")
        {
            region.clear();
            regionOpen = true;
            current = Header::region;
        }
        else
        {
            warnings.add("header:" + name, "Unsupported header <" + excerpt(name) + "> was ignored.");
            // Opcodes under an unsupported header are then dropped without a warning each, until a
            // supported header comes.
            current = Header::none;
        }
        return true;
    }

    void opcode(const std::string& name, const std::string& value)
    {
        if (current == Header::none)
            return;
        if (knownOpcodes().count(name) == 0)
        {
            // rfind with position 0 can match only at the start, so these are prefix tests; such
            // names are dropped silently.
            if (current == Header::control && (name.rfind("set_cc", 0) == 0 || name.rfind("label_cc", 0) == 0))
                return;
            warnings.add("opcode:" + name, "Unsupported opcode '" + excerpt(name) + "' was ignored.");
            return;
        }
        // A name repeated under the same header overwrites the earlier value, so the last one
        // wins.
        mapOf(current)[name] = value;
        if (current == Header::control)
        {
            controlChanged = true;
            if (name == "global_label")
                label = value;
        }
    }

    void flushRegion()
    {
        if (!regionOpen)
            return;
        // Later layers overwrite earlier ones: with volume=-6 in <global> and volume=-3 in
        // <group>, a region without its own volume gets -3.
        OpcodeMap merged = global;
        for (const auto* layer : { &master, &group, &region })
            for (const auto& [k, v] : *layer)
                merged[k] = v;
        for (const auto& [k, v] : merged)
            regionBytes += k.size() + v.size() + 64;
        // The region that passes the limit is not stored, and tooMuch makes the next header call
        // stop the scan.
        if (regionBytes <= kMaxRegionBytes)
        {
            // each <control> header speaks for the regions up to the next one
            if (controlChanged)
            {
                // Added only when a region needs it, so several <control> headers in a row without
                // regions between them give one entry, built from the last.
                controls.push_back(controlValues(control));
                controlChanged = false;
            }
            regions.push_back({ std::move(merged), controls.size() - 1 });
        }
        else
            tooMuch = true;
        region.clear();
        regionOpen = false;
    }

    Warnings& warnings;
    OpcodeMap control, global, master, group, region;
    Header current = Header::none;
    bool regionOpen = false;
    std::vector<SfzRegion> regions;
    // Entry 0 holds the defaults for regions ahead of any <control> header, which also keeps
    // controls.size() - 1 a valid index.
    std::vector<SfzControl> controls { SfzControl {} };
    bool controlChanged = false;
    std::string label;   // the last global_label of a <control> header
    uint64_t regionBytes = 0;
    bool tooMuch = false;
    bool stoppedAtLimit = false;

private:
    OpcodeMap& mapOf(Header h)
    {
        switch (h)
        {
            case Header::control: return control;
            case Header::global: return global;
            case Header::master: return master;
            case Header::group: return group;
            // Header::none never gets here, because opcode returns before asking for a map.
            default: return region;
        }
    }
};

// The value an opcode keeps: names and paths may hold blanks, numbers end at the first one.
std::string opcodeValue(const std::string& name, const std::string& trimmed)
{
    // The label test matches any name containing "label", such as group_label. For other names "60
    // xyz" is cut to "60".
    if (name == "sample" || name == "default_path" || name.find("label") != std::string::npos)
        return trimmed;
    const auto cut = trimmed.find_first_of(" \t");
    return cut == std::string::npos ? trimmed : trimmed.substr(0, cut);
}

// Scans the expanded text; false when scanning stopped early.
void scan(const std::string& text, Parser& parser)
{
    size_t lineStart = 0;
    std::string line;
    // Marks are sought within one line, so a value never runs on to the next line and a header
    // must close on the line it opens.
    while (lineStart <= text.size())
    {
        const auto lf = text.find('\n', lineStart);
        const size_t lineEnd = lf == std::string::npos ? text.size() : lf;
        line.assign(text, lineStart, lineEnd - lineStart);
        size_t pos = 0;
        Mark mark, next;
        bool have = nextMark(line, pos, mark);
        while (have)
        {
            // Looking one mark ahead shows where the current value ends: in "sample=a b.wav
            // key=60" the sample runs up to "key", which allows blanks in file names.
            const bool haveNext = nextMark(line, pos, next);
            const size_t valueEnd = haveNext ? next.start : line.size();
            if (mark.isHeader)
            {
                if (!parser.header(lower(trim(line.substr(mark.nameStart, mark.nameLength)))))
                    return;
            }
            else
            {
                const auto name = lower(line.substr(mark.nameStart, mark.nameLength));
                parser.opcode(name, opcodeValue(name, trim(line.substr(mark.end, valueEnd - mark.end))));
            }
            mark = next;
            have = haveNext;
        }
        if (lf == std::string::npos)
            break;
        lineStart = lf + 1;
    }
}

juce::StringArray toStrings(const std::vector<std::string>& list)
{
    juce::StringArray out;
    for (const auto& s : list)
        out.add(fromBytes(s));
    return out;
}
} // namespace

const std::set<std::string>& knownOpcodes()
{
    // Names are in lower case because scan lowers each name before the lookup. A name missing here
    // is reported and never reaches a region.
    static const std::set<std::string> set {
        "default_path", "note_offset", "octave_offset", "global_label",
        "sample", "key", "lokey", "hikey", "pitch_keycenter", "lovel", "hivel", "tune", "transpose", "volume", "pan",
        "offset", "end", "loop_mode", "loopmode", "loop_start", "loopstart", "loop_end", "loopend", "seq_length",
        "seq_position", "group", "off_by", "pitch_keytrack", "trigger", "ampeg_attack", "ampeg_hold", "ampeg_decay",
        "ampeg_sustain", "ampeg_release",
        "amp_veltrack", "bend_up", "bend_down", "fil_type", "cutoff", "resonance",
        "sw_lokey", "sw_hikey", "sw_last", "sw_down", "sw_default",
        "master_label", "group_label", "region_label", "loop_crossfade",
    };
    return set;
}

bool nextMark(const std::string& line, size_t& position, Mark& mark)
{
    const size_t n = line.size();
    size_t i = position;
    while (i < n)
    {
        const char c = line[i];
        if (c == '<')
        {
            const auto close = line.find('>', i + 1);
            // An unclosed '<' ends the search on this line, so the rest of the line belongs to the
            // value before it.
            if (close == std::string::npos)
                break;
            // For "<group>" at the start of a line this gives start 0, end 7, nameStart 1 and
            // nameLength 5.
            mark = { i, close + 1, true, i + 1, close - i - 1 };
            position = close + 1;
            return true;
        }
        // A name has to start the line or follow a blank or '>', so "<region>key=60" yields both
        // marks while "a-b=1" yields none.
        if (isNameChar(c) && (i == 0 || isSpace(line[i - 1]) || line[i - 1] == '>'))
        {
            size_t j = i;
            while (j < n && isNameChar(line[j]))
                ++j;
            // The '=' must touch the name; "key = 60" is not an opcode.
            if (j < n && line[j] == '=')
            {
                mark = { i, j + 1, false, i, j - i };
                position = j + 1;
                return true;
            }
            i = j;
            continue;
        }
        ++i;
    }
    position = n;
    return false;
}

std::string lower(const std::string& text)
{
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return out;
}

bool toDouble(const std::string& text, double& value)
{
    if (text.empty())
        return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod stops at the first character that does not fit, so "12dB" reads as 12. Nothing read
    // leaves end at begin.
    const double v = std::strtod(begin, &end);
    if (end == begin || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

bool toWhole(const std::string& text, long long& value)
{
    double v = 0.0;
    // The magnitude is checked before rounding, so llround only gets values that fit a long long.
    if (!toDouble(text, v) || std::abs(v) > 4.0e12)
        return false;
    value = std::llround(v);
    return true;
}

bool realOpcode(const OpcodeMap& opcodes, const char* name, double& value)
{
    const auto it = opcodes.find(name);
    return it != opcodes.end() && toDouble(it->second, value);
}

std::string baseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // A dot in first place is part of the name: ".wav" stays whole, while "Piano/C4.soft.wav"
    // gives "C4.soft".
    if (dot != std::string::npos && dot != 0)
        name.resize(dot);
    return name;
}

juce::String fromBytes(const std::string& bytes) { return loader::nameFromBytes(bytes.data(), bytes.size()); }

ImportResult parseSfzImpl(const std::string& text, const IncludeReader& includeReader)
{
    ImportResult result;
    if (text.size() > kMaxText)
    {
        result.error = "The SFZ file is too large.";
        return result;
    }

    Warnings warnings;
    Parser parser(warnings);
    {
        Pre pre(includeReader, warnings);
        pre.totalBytes = text.size();
        std::string expanded;
        pre.run(text, 0, expanded);
        if (!pre.error.empty())
        {
            result.error = fromBytes(pre.error);
            return result;
        }
        scan(expanded, parser);
        // No header follows the last region, so it is stored here. This call can set tooMuch as
        // well, so it has to come before the check below.
        parser.flushRegion();
        // the expanded text is freed here, before the zones are built
    }
    if (parser.tooMuch)
    {
        result.error = "The SFZ file defines too much region data.";
        return result;
    }
    if (parser.stoppedAtLimit)
        warnings.add("too-many-read", "The SFZ file has more than " + std::to_string(kMaxRegions)
                                          + " regions; the rest was ignored.");

    if (!parser.label.empty())
        result.name = fromBytes(parser.label);

    convertRegions(parser.regions, parser.controls, warnings, result);

    // Copied after the conversion so that its warnings are included; the early returns above give
    // an error without warnings.
    result.warnings = toStrings(warnings.messages);
    if (result.zones.empty())
    {
        result.ok = false;
        result.error = "No playable regions found.";
        return result;
    }
    result.ok = true;
    return result;
}
} // namespace mvx::importer
