/*
 * Holds the vocabulary of built-in sample IDs and splits a pitched ID into its family, root and
 * layer. families() and singleIds() each build a table on their first call, which the language
 * makes safe when threads race for it, and hand out references to it. range() fills in the root
 * lists, and parseFamily() searches the family table. The Family pointer it returns points into
 * that table, so nobody owns it and it stays valid while the program runs.
 */
#include "factory/SampleIds.h"
#include <algorithm>
#include <climits>

namespace mvx::factory
{
std::vector<int> range(int lo, int hi, int step)
{
    std::vector<int> v { lo };
    // A step of zero or less would never carry x past hi, so the loop below would not end.
    if (step <= 0)
        return v;
    // Counting in long long lets x step past a hi near INT_MAX without overflow; the loop test
    // then keeps the cast within int. range(18, 66, 12) gives 18, 30, 42, 54, 66.
    for (long long x = (long long) lo + step; x <= hi; x += step)
        v.push_back((int) x);
    return v;
}

const std::vector<Family>& families()
{
    static const std::vector<Family> table = [] {
        const std::vector<const char*> none;
        // The position of a name is the layer number that parseFamily() returns and the tone
        // renderers choose by: "p" is 0, "mf" is 1, "f" is 2. Reordering a list would swap the
        // sounds behind the IDs.
        const std::vector<const char*> dyn3 { "p", "mf", "f" };
        const std::vector<const char*> dyn2 { "soft", "hard" };
        // A family yields its roots times its layers, or its roots alone when it has none: epiano
        // has 17 roots and 3 layers, so 51 IDs. sampleInfo() compares several of these names as
        // text, so a rename must be made there too.
        return std::vector<Family> {
            { "saw", range(24, 96, 4), none },
            { "square", range(24, 96, 4), none },
            { "organ", range(24, 108, 4), none },
            { "strings", range(36, 84, 4), none },
            { "choir", range(48, 84, 4), none },
            { "epiano", range(31, 95, 4), dyn3 },
            { "pluck", range(40, 88, 4), dyn2 },
            { "mallet", range(48, 96, 4), dyn2 },
            { "bell", range(48, 96, 4), none },
            { "bass", range(24, 60, 4), dyn2 },
            { "epiano2", range(24, 102, 6), dyn3 },
            { "pluck2", range(30, 102, 6), dyn2 },
            { "mallet2", range(36, 108, 6), dyn2 },
            { "bell2", range(36, 108, 6), dyn2 },
            { "bass2", range(16, 70, 6), dyn2 },
            { "saw2", range(12, 108, 6), none },
            { "saw2b", range(12, 108, 6), none },
            { "square2", range(24, 108, 6), none },
            { "strings2", range(24, 96, 4), none },
            { "choir2", range(36, 96, 3), none },
            { "sub2", range(18, 66, 12), none },
            { "metal2", range(42, 90, 12), none },
        };
    }();
    return table;
}

const juce::StringArray& singleIds()
{
    static const char* const kIds[] = {
        "wave-sine", "wave-saw", "wave-square", "wave-triangle", "sub",
        "kick-e", "snare-e", "clap-e", "hatc-e", "hato-e", "tom-e", "rim-e", "cym-e", "cowbell-e", "zap-e",
        "kick-a-soft", "kick-a-hard", "snare-a-soft-1", "snare-a-soft-2", "snare-a-hard-1", "snare-a-hard-2",
        "clap-a", "hatc-a-1", "hatc-a-2", "hatp-a", "hato-a", "tom-a", "rim-a", "crash-a", "ride-a",
        "shaker-a", "conga-a", "tamb-a",
        "loop-90", "loop-120", "loop-140", "loop-174",
        "air", "riser", "downer", "impact", "metal",
        "kick2-e-1", "kick2-e-2", "kick2-e-3", "kick2-e-4", "snare2-e-1", "snare2-e-2", "snare2-e-3",
        "hatc2-e-1", "hatc2-e-2", "hatc2-e-3", "hato2-e-1", "hato2-e-2", "tom2-e-1", "tom2-e-2", "tom2-e-3",
        "clap2-e", "rim2-e", "cym2-e", "cowbell2-e", "zap2-e",
        "kick2-a-1", "kick2-a-2", "kick2-a-3", "kick2-a-4", "snare2-a-1-1", "snare2-a-1-2", "snare2-a-2-1",
        "snare2-a-2-2", "snare2-a-3-1", "snare2-a-3-2", "snare2-a-4-1", "snare2-a-4-2", "hatc2-a-1-1",
        "hatc2-a-1-2", "hatc2-a-2-1", "hatc2-a-2-2", "hatc2-a-3-1", "hatc2-a-3-2", "hatp2-a", "hato2-a-1",
        "hato2-a-2", "tom2-a-1", "tom2-a-2", "tom2-a-3", "clap2-a", "rim2-a", "crash2-a", "ride2-a",
        "shaker2-a", "conga2-a-1", "conga2-a-2", "conga2-a-3", "bongo2-a-1", "bongo2-a-2", "tamb2-a",
        "loop2-90", "loop2-120", "loop2-140", "loop2-174",
        "air2", "impact2",
    };
    // The count is also passed to the StringArray constructor below as a plain number. Without
    // this check a longer list would lose its last IDs, and a shorter one would be read past its
    // end.
    static_assert(sizeof(kIds) / sizeof(kIds[0]) == 103, "the single-ID list holds 103 IDs");
    static const juce::StringArray ids(kIds, 103);
    return ids;
}

// For "epiano2-60-mf" the rest after the prefix is "60-mf", which gives root 60 and layer 1.
// family is assigned on success alone, so a caller must test the result before using it.
bool parseFamily(const juce::String& id, const Family*& family, int& root, int& layer)
{
    for (const auto& fam : families())
    {
        // The dash belongs to the prefix so that "saw2-24" does not match the family "saw".
        const juce::String prefix = juce::String(fam.name) + "-";
        if (! id.startsWith(prefix))
            continue;

        // The first matching prefix decides: a malformed ID is not retried against another family.
        const juce::String rest = id.substring(prefix.length());
        const int dash = rest.indexOfChar('-');
        const juce::String rootText = dash < 0 ? rest : rest.substring(0, dash);
        // This turns away "saw-" and signed numbers, and it guarantees that the subtraction of '0'
        // below gives a digit from 0 to 9.
        if (rootText.isEmpty() || ! rootText.containsOnly("0123456789"))
            return false;

        // Saturate: a long digit run must neither overflow nor alias a listed root.
        long long value = 0;
        // With a wrapping 32-bit value "saw-4294967320" would come out as 24, a listed root. Here
        // it stops at INT_MAX, which no family lists.
        for (auto p = rootText.getCharPointer(); ! p.isEmpty(); ++p)
            value = std::min<long long>(value * 10 + (*p - '0'), (long long) INT_MAX);
        root = (int) value;
        if (std::find(fam.roots.begin(), fam.roots.end(), root) == fam.roots.end())
            return false;

        layer = -1;
        if (fam.layers.empty())
        {
            // Even a bare trailing dash, as in "saw-24-", makes the ID invalid for a family
            // without layers.
            if (dash >= 0)
                return false;
            family = &fam;
            return true;
        }
        // A missing layer becomes empty text, which equals no layer name, so "epiano-31" fails.
        // Everything after the first dash is compared, so "epiano-31-p-x" fails too.
        const juce::String layerText = dash < 0 ? juce::String() : rest.substring(dash + 1);
        for (size_t i = 0; i < fam.layers.size(); ++i)
        {
            if (layerText == fam.layers[i])
            {
                layer = (int) i;
                family = &fam;
                return true;
            }
        }
        return false;
    }
    return false;
}
} // namespace mvx::factory
