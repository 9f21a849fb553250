/*
 * Converts merged region opcodes into zones, samples and choke groups. Two passes over the whole
 * list come first, one linking group numbers and one choosing the key switch to keep, because
 * converting a single region depends on both. Each region is then turned into a zone, or skipped
 * with a warning or a count for the closing message. The opcode readers look in the region that
 * current points to, so each pass sets it before reading. SfzInstrument is handed each kept region
 * and finishes the result after the last one.
 */
#include "import/SfzRegions.h"

#include "import/SfzInstrument.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace mvx::importer
{
namespace
{
constexpr int kMaxGroupSteps = 9999;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A key as a message names it, in the format's octaves (60 is C4): "C#3 (49)".
std::string keyName(int key)
{
    static const char* const names[12] = { "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B" };
    // Division truncates toward zero, so negative keys are shifted by 11 to round down: key -1
    // gives -12 / 12 - 1 = -2 and is named "B-2 (-1)".
    const int octave = (key >= 0 ? key / 12 : (key - 11) / 12) - 1;
    return names[((key % 12) + 12) % 12] + std::to_string(octave) + " (" + std::to_string(key) + ")";
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items)
{
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return out;
}

class Conversion
{
public:
    Conversion(const std::vector<SfzControl>& c, Warnings& w, ImportResult& r) : controls(c), warnings(w), result(r) {}

    void run(const std::vector<SfzRegion>& regions)
    {
        linkChokeGroups(regions);
        chooseArticulation(regions);
        for (const auto& region : regions)
        {
            // Counts zones rather than regions, so skipped regions use up none of the limit, and
            // the warning appears only when a further region is waiting.
            if (result.zones.size() >= (size_t) kMaxZones)
            {
                warnings.add("too-many", "Only the first " + std::to_string(kMaxZones) + " regions were kept.");
                break;
            }
            // An index outside the list falls back to the defaults. The pointer stays valid
            // because the list is not changed during the run.
            control = region.control < controls.size() ? &controls[region.control] : &noControl;
            convert(region.opcodes);
        }
        reportLeftOutArticulations();
        instrument.finish(warnings, result);
    }

    // The key value of an opcode plus the key offset; limits are the caller's.
    bool readKey(const char* name, int& key)
    {
        if (!readKeyValue(name, key))
            return false;
        // The sum may lie outside 0..127; convert relies on seeing negative values before it
        // clamps.
        key += control->keyOffset;
        return true;
    }

    // The key value of an opcode as the file writes it, without the key offset.
    bool readKeyValue(const char* name, int& key)
    {
        const auto* text = find(name);
        if (text == nullptr)
            return false;
        std::string v = lower(trim(*text));
        if (v == "sample")
        {
            warnings.add("keycenter-sample", "pitch_keycenter=sample is not read from the file; C4 (60) is used.");
            return false;
        }
        // Inner blanks are dropped too, so "c 4" reads like "c4".
        v.erase(std::remove_if(v.begin(), v.end(), isSpace), v.end());
        auto digits = [](const std::string& s, size_t from) {
            if (from >= s.size())
                return false;
            for (size_t i = from; i < s.size(); ++i)
                if (s[i] < '0' || s[i] > '9')
                    return false;
            return true;
        };
        int value = 0;
        bool ok = false;
        // The length limit of four characters keeps std::stoi within int, so it cannot throw here.
        if (v.size() >= 1 && v.size() <= 4 && digits(v, 0))
        {
            value = std::stoi(v);
            ok = true;
        }
        else if (v.size() >= 2 && v.size() <= 4 && v[0] == '-' && digits(v, 1))
        {
            value = std::stoi(v);
            ok = true;
        }
        else if (!v.empty() && v[0] >= 'a' && v[0] <= 'g')
        {
            // Semitones above C, indexed by letter starting at a, so c is 0 and b is 11.
            static const int pitchClass[7] = { 9, 11, 0, 2, 4, 5, 7 };   // a..g
            const int base = pitchClass[v[0] - 'a'];
            // Takes octaves 0..99 and -1..-9, and nothing may follow the digits.
            auto octave = [&](const std::string& s, int& out) {
                if (s.size() == 1 && s[0] >= '0' && s[0] <= '9')
                    out = s[0] - '0';
                else if (s.size() == 2 && s[0] >= '0' && s[0] <= '9' && s[1] >= '0' && s[1] <= '9')
                    out = (s[0] - '0') * 10 + (s[1] - '0');
                else if (s.size() == 2 && s[0] == '-' && s[1] >= '0' && s[1] <= '9')
                    out = -(s[1] - '0');
                else
                    return false;
                return true;
            };
            int oct = 0;
            // The accidental is tried first because 'b' is both a note and the flat sign: "bb3" is
            // 12 * 4 + 11 - 1 = 58, while "b3" fails this test and becomes 59 below. "c#4" gives
            // 61.
            if (v.size() >= 2 && (v[1] == '#' || v[1] == 'b') && octave(v.substr(2), oct))
            {
                value = 12 * (oct + 1) + base + (v[1] == '#' ? 1 : -1);
                ok = true;
            }
            else if (octave(v.substr(1), oct))
            {
                value = 12 * (oct + 1) + base;
                ok = true;
            }
        }
        if (!ok)
        {
            warnings.add("badkey", "Some key values could not be read.");
            // key keeps its old value on failure, so callers go on with what they had.
            return false;
        }
        key = value;
        return true;
    }

    // The root of a group's choke class: follows parent links, at most 9,999 steps.
    long long groupRoot(long long group) const
    {
        // Every link to another group leads to a smaller number, as linkChokeGroups sets them, so
        // the walk cannot circle. A group without an entry is its own root.
        for (int step = 0; step < kMaxGroupSteps; ++step)
        {
            const auto it = parents.find(group);
            if (it == parents.end() || it->second == group)
                break;
            group = it->second;
        }
        return group;
    }

private:
    const std::string* find(const char* name) const
    {
        const auto it = current->find(name);
        return it == current->end() ? nullptr : &it->second;
    }

    bool real(const char* name, double& v) const { return realOpcode(*current, name, v); }

    bool whole(const char* name, long long& v) const
    {
        const auto* text = find(name);
        return text != nullptr && toWhole(*text, v);
    }

    void linkChokeGroups(const std::vector<SfzRegion>& regions)
    {
        for (const auto& region : regions)
        {
            current = &region.opcodes;
            long long g = 0, o = 0;
            // Collected whether or not off_by is present; convert uses the set to tell whether an
            // ungrouped region's off_by names a group that some region is in.
            if (whole("group", g) && g != 0)
                groupsInUse.insert(g);
            if (!whole("group", g) || !whole("off_by", o) || g == 0 || o == 0)
                continue;
            // Both groups get an entry even when g equals o, since an entry in parents is what
            // makes convert give a region a choke group. group=1 with off_by=1 thus cuts its own
            // notes.
            parents.try_emplace(g, g);
            parents.try_emplace(o, o);
            const auto rg = groupRoot(g), ro = groupRoot(o);
            // Joins the two classes under the smaller root. After group=1 off_by=2 the link is 2
            // to 1; group=3 off_by=2 then finds roots 3 and 1 and links 3 to 1, so all three share
            // one class.
            if (rg != ro)
                parents[std::max(rg, ro)] = std::min(rg, ro);
        }
    }

    // The instrument plays no key switches: it takes the articulation a player starts with,
    // sw_default's, else the first one the file names.
    void chooseArticulation(const std::vector<SfzRegion>& regions)
    {
        std::optional<int> first, initial;
        std::set<int> used;
        for (const auto& region : regions)
        {
            current = &region.opcodes;
            if (const auto s = keySwitch())
            {
                used.insert(*s);
                if (!first)
                    first = s;
            }
            int key = 0;
            // Read without the key offset, as keySwitch does, so that the two can be compared. The
            // first readable sw_default counts.
            if (!initial && readKeyValue("sw_default", key))
                initial = key;
        }
        // A default that no region plays under would leave out every switched region, so it is
        // passed over. With sw_last values 24 and 25, sw_default=25 picks 25 but sw_default=30
        // picks 24.
        articulation = initial && used.count(*initial) != 0 ? initial : first;
    }

    // The key switch a region plays under (sw_last, else sw_down); none when it plays under all.
    std::optional<int> keySwitch()
    {
        int key = 0;
        // sw_down is looked at only when sw_last is absent or unreadable.
        if (readKeyValue("sw_last", key) || readKeyValue("sw_down", key))
            return key;
        return std::nullopt;
    }

    void reportLeftOutArticulations()
    {
        // An entry in leftOut means some region had a key switch, so articulation holds a value
        // below.
        if (leftOut.empty())
            return;
        int regions = 0;
        std::vector<std::string> keys;
        for (const auto& [key, count] : leftOut)
        {
            regions += count;
            keys.push_back(keyName(key));
        }
        const bool oneKept = keptInArticulation == 1;
        // Two kept regions and three left out read: "the regions of key switch C1 (24) were kept,
        // and the 3 regions of key switches C#1 (25) and D1 (26) were left out."
        std::string text = "Key switches are not played: the region" + std::string(oneKept ? "" : "s") + " of key switch "
                           + keyName(*articulation) + (oneKept ? " was" : " were") + " kept, and ";
        text += regions == 1 ? "the region" : "the " + std::to_string(regions) + " regions";
        text += std::string(keys.size() == 1 ? " of key switch " : " of key switches ") + listed(keys)
                + (regions == 1 ? " was" : " were") + " left out.";
        warnings.add("keyswitch", text);
    }

    void convert(const OpcodeMap& region)
    {
        current = &region;

        const auto articulationOf = keySwitch();
        // A region without a key switch plays under all of them and passes. Where there is one,
        // chooseArticulation has seen it too, so articulation is set.
        if (articulationOf && *articulationOf != *articulation)
        {
            ++leftOut[*articulationOf];
            return;
        }

        if (const auto* trigger = find("trigger"))
        {
            const auto t = lower(*trigger);
            if (t == "release" || t == "release_key")
            {
                warnings.add("trigger-release", "Release-triggered regions were skipped.");
                return;
            }
            if (t != "attack")
                warnings.add("trigger:" + t, "trigger=" + excerpt(t) + " is played as trigger=attack.");
        }

        const auto* sampleText = find("sample");
        const std::string sample = sampleText != nullptr ? trim(*sampleText) : std::string();
        if (sample.empty())
        {
            warnings.add("no-sample", "Regions without a sample were skipped.");
            return;
        }
        if (sample[0] == '*')
        {
            warnings.add("generator:" + sample, "Built-in generator '" + excerpt(sample) + "' is not supported; its regions were skipped.");
            return;
        }
        std::string path = sample;
        // One spelling of the separators lets the same file share a sample slot however the
        // regions write it.
        std::replace(path.begin(), path.end(), '\\', '/');
        // A leading slash or a drive such as "C:/" makes the path absolute, and default_path is
        // then not put in front.
        const bool absolute = path[0] == '/' || (path.size() >= 3 && path[1] == ':');
        if (!absolute)
            path = control->defaultPath + path;
        // Leading "./" parts go for the same reason: "./a.wav" and "a.wav" must be one entry in
        // sampleIndex.
        while (path.compare(0, 2, "./") == 0)
            path.erase(0, 2);

        Zone z;
        int key = 0;
        // key comes first because it sets all three values, which the specific opcodes then
        // override: key=60 with lokey=58 gives the range 58..60 and root 60.
        if (readKey("key", key))
            z.loKey = z.hiKey = z.rootKey = std::clamp(key, 0, 127);
        if (readKey("lokey", key))
            z.loKey = key;
        if (readKey("hikey", key))
            z.hiKey = key;
        if (readKey("pitch_keycenter", key))
            z.rootKey = key;
        // Tested before the clamp, which would turn a range wholly below zero into key 0. If only
        // lokey is negative, the range starts at 0.
        if (z.loKey < 0 && z.hiKey < 0)
        {
            warnings.add("nokeys", "Regions without a key range were skipped.");
            return;
        }
        z.loKey = std::clamp(z.loKey, 0, 127);
        z.hiKey = std::clamp(z.hiKey, 0, 127);
        z.rootKey = std::clamp(z.rootKey, 0, 127);
        if (z.hiKey < z.loKey)
        {
            warnings.add("emptykeys", "Regions with an empty key range were skipped.");
            return;
        }

        long long w = 0;
        if (whole("lovel", w))
            z.loVel = (int) std::clamp<long long>(w, 1, 127);
        if (whole("hivel", w))
            z.hiVel = (int) std::clamp<long long>(w, 1, 127);
        if (z.hiVel < z.loVel)
        {
            warnings.add("emptyvel", "Regions with an empty velocity range were skipped.");
            return;
        }

        double r = 0.0;
        // Moving the root down raises the pitch: transpose=12 turns root 60 into 48, so each key
        // sounds an octave higher.
        if (whole("transpose", w))
            z.rootKey = (int) std::clamp<long long>((long long) z.rootKey - w, 0, 127);
        if (real("volume", r))
            z.gain = (float) std::clamp(r, -60.0, 24.0);
        if (real("pan", r))
            z.pan = (float) std::clamp(r / 100.0, -1.0, 1.0);
        // The limit is one below the largest int32, which leaves room for the + 1 on end below.
        if (whole("offset", w))
            z.start = (int32_t) std::clamp<long long>(w, 0, 2147483646);
        if (whole("end", w))
        {
            if (w < 0)
            {
                warnings.add("end-1", "Regions with end=-1 (silent) were skipped.");
                return;
            }
            const auto last = std::min<long long>(w, 2147483646);
            // The format's end is the last frame played, the zone's is one past it: end=999
            // becomes 1000. A start beyond the end gives 0, the value applyLoop treats as no end
            // set.
            z.end = z.start > last ? 0 : (int32_t) (last + 1);
        }

        // Needs start and end already in place, because a loop may widen both.
        applyLoop(z);

        if (whole("seq_length", w))
            z.seqLength = (int) std::clamp<long long>(w, 1, 100);
        // Turns the 1-based position into a 0-based one below seqLength, which is why the length
        // is read first: position 6 of length 4 becomes 3.
        if (whole("seq_position", w))
            z.seqPosition = w < 1 ? 0 : (int) std::min<long long>(w - 1, z.seqLength - 1);

        if (real("pitch_keytrack", r))
        {
            if (std::abs(r) < 1e-9)
                z.keyTrack = false;
            else if (std::abs(r - 100.0) > 1e-6)
                warnings.add("keytrack", "pitch_keytrack other than 0 or 100 is played as 100.");
        }
        // after the root key and key tracking, which a tune beyond its range moves into
        if (real("tune", r) && !foldTune(z, r))
            warnings.add("tune", "Tunings beyond 1200 cents that the root key could not take were limited.");

        if (whole("group", w) && w != 0)
        {
            // A group number that no off_by links takes no choke group. Linked ones are numbered
            // from 1 in order of first use, one number per root.
            if (parents.count(w) != 0)
            {
                const auto root = groupRoot(w);
                auto it = chokeNumbers.find(root);
                if (it == chokeNumbers.end())
                    it = chokeNumbers.emplace(root, (int) chokeNumbers.size() + 1).first;
                z.chokeGroup = it->second;
            }
        }
        else if (whole("off_by", w) && w != 0 && groupsInUse.count(w) != 0)
        {
            // in the format such a region is in group 0, which cuts nothing, and is cut by group w;
            // a choke group cuts both ways, and its own notes each other, which the file does not
            warnings.add("off_by-nogroup", "off_by on regions without a group was ignored: as a choke group their "
                                           "own notes would cut each other.");
        }

        // The size is the index the new sample will get, so the push_back must follow directly.
        // The skips above all return before this, so a dropped region leaves no unused sample
        // behind.
        auto [slot, isNew] = sampleIndex.try_emplace(path, (int) result.samples.size());
        if (isNew)
        {
            ImportedSample s;
            s.name = fromBytes(baseName(path));
            s.path = fromBytes(path);
            result.samples.push_back(std::move(s));
        }
        result.zones.push_back({ slot->second, z, fileLoop, instrument.add(region) });
        // Only regions with a key switch count here, since the closing message speaks of that
        // switch's regions alone.
        if (articulationOf)
            ++keptInArticulation;
    }

    // Sets fileLoop where the zone is to loop as its sample file says: without a loop mode
    // (SFZ's rule: a sample with loop points loops, one without plays to its end) and for a
    // loop mode whose points are missing, which also sets the zone's loop mode: where the file
    // has no loop that fits, the zone loops from its start to its end (the format's defaults).
    void applyLoop(Zone& z)
    {
        // The field still holds the previous region's answer, so it is reset before any return.
        fileLoop = false;
        const auto* modeText = find("loop_mode");
        if (modeText == nullptr)
            modeText = find("loopmode");
        if (modeText == nullptr)
        {
            fileLoop = true;
            return;
        }
        const auto mode = lower(*modeText);
        if (mode == "one_shot")
        {
            z.trigger = (int32_t) TriggerMode::oneShot;
            return;
        }
        // fileLoop stays false, so loop points in the sample file are not asked for either.
        if (mode == "no_loop" || mode.empty())
            return;
        if (mode != "loop_continuous" && mode != "loop_sustain")
        {
            warnings.add("loopmode:" + mode, "Unknown loop_mode '" + excerpt(mode) + "' was ignored.");
            return;
        }
        if (mode == "loop_sustain")
            warnings.add("loop_sustain", "loop_mode=loop_sustain is played as loop_continuous.");
        long long ls = 0, le = 0;
        const bool haveStart = whole("loop_start", ls) || whole("loopstart", ls);
        const bool haveEnd = whole("loop_end", le) || whole("loopend", le);
        // One missing or impossible point discards both: loop_start alone, a negative start, or an
        // end before the start.
        if (!haveStart || !haveEnd || ls < 0 || le < ls)
        {
            z.loopMode = (int32_t) LoopMode::forward;
            fileLoop = true;
            return;
        }
        z.loopMode = (int32_t) LoopMode::forward;
        z.loopStart = (int32_t) std::min<long long>(ls, 2147483645);
        // loop_end names the last frame inside the loop, while the zone's value is one past it:
        // 999 becomes 1000. The limit keeps the + 1 within int32.
        z.loopEnd = (int32_t) std::min<long long>(le, 2147483645) + 1;
        // The played range is widened to hold the loop: with a loop of 200..999, offset=500 moves
        // back to 200 and end=799, stored as 800, moves out to 1000.
        z.start = std::min(z.start, z.loopStart);
        if (z.end != 0)
            z.end = std::max(z.end, z.loopEnd);
    }

    const std::vector<SfzControl>& controls;
    const SfzControl noControl {};
    const SfzControl* control = &noControl;
    bool fileLoop = false;
    Warnings& warnings;
    ImportResult& result;
    // Null until the first pass sets it; find dereferences it without a check.
    const OpcodeMap* current = nullptr;
    // Maps a group number to its parent in the choke class; a root maps to itself.
    std::map<long long, long long> parents;
    std::map<long long, int> chokeNumbers;
    // Normalised path to index in result.samples. Indices stay valid while that vector grows.
    std::map<std::string, int> sampleIndex;
    std::set<long long> groupsInUse;
    std::optional<int> articulation;
    std::map<int, int> leftOut;   // key switch: regions left out
    int keptInArticulation = 0;
    SfzInstrument instrument;
};
} // namespace

void convertRegions(const std::vector<SfzRegion>& regions, const std::vector<SfzControl>& controls, Warnings& warnings,
                    ImportResult& result)
{
    Conversion(controls, warnings, result).run(regions);
}
} // namespace mvx::importer
