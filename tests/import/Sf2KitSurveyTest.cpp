// Every note of TimGM6mb's eight drum kits against FluidSynth, short (0.1 s, as drummers play)
// and held (1 s): how many release within 35 % of FluidSynth's time and how many keep FluidSynth's
// level over the held second within 3 dB, kit by kit, with the notes furthest off. One envelope
// for a kit cannot give every drum its own decay; these figures keep what it does give.
#include "import/Sf2ReferenceRender.h"
#include <atomic>
#include <map>
#include <thread>

using namespace mvx;
using namespace mvx::test::sf2ref;

namespace
{
// The longest tail (a ride whose release is 10 s) falls 40 dB in 4 s after its note-off.
constexpr double kShortSlot = 4.5, kHeldSlot = 5.5;

bool within35(double ratio) { return ratio >= 0.65 && ratio <= 1.35; }

struct KitNote
{
    int key = 0;
    double shortRatio = 0.0, heldRatio = 0.0;   // releases against FluidSynth's (releaseAgainst)
    double heldDb = 0.0;                        // heldSecondApart
    double oursEndDb = 0.0, fluidEndDb = 0.0;   // the held second's last 0.1 s against the onset, down to kGoneDb

    double heldEndApart() const { return oursEndDb - fluidEndDb; }
    bool shortTail = false;                     // FluidSynth's short note still sounds at its note-off
};

bool shortGood(const KitNote& n) { return within35(n.shortRatio); }
bool hasTail(const KitNote& n) { return n.shortTail; }
bool tailGood(const KitNote& n) { return n.shortTail && within35(n.shortRatio); }
bool heldReleaseGood(const KitNote& n) { return within35(n.heldRatio); }
bool heldLevelGood(const KitNote& n) { return n.heldDb <= 3.0; }

struct Kit
{
    juce::String name, envelope;
    std::vector<KitNote> notes;

    int count(bool (*good)(const KitNote&)) const { return (int) std::count_if(notes.begin(), notes.end(), good); }

    KitNote at(int key) const
    {
        for (const auto& n : notes)
            if (n.key == key)
                return n;
        ADD_FAILURE() << name << " has no key " << key;
        return {};
    }
};

// Every key that a zone of the kit plays, short and held, by both.
Kit survey(const juce::StringArray& presets, int index)
{
    const test::TempDir dir;
    Kit kit;
    kit.name = presets[index];
    const Ours ours(kSoundFont, index);
    const auto& e = ours.bundle.envelope;
    const auto toEnd = std::count_if(ours.zones.begin(), ours.zones.end(), [](const Zone& z) { return z.trigger == (int) TriggerMode::oneShot; });
    kit.envelope = "attack " + juce::String(e.attackMs, 1) + " ms, hold " + juce::String(e.holdMs, 1) + " ms, decay " + juce::String(e.decayMs, 1)
                   + " ms, sustain " + juce::String(e.sustain, 3) + ", release " + juce::String(e.releaseMs, 1) + " ms; " + juce::String((int) toEnd)
                   + " of " + juce::String((int) ours.zones.size()) + " zones play to their end";
    std::vector<Note> shortNotes, heldNotes;
    for (int key = 0; key < 128; ++key)
        if (std::any_of(ours.zones.begin(), ours.zones.end(), [key](const Zone& z) { return z.loKey <= key && z.hiKey >= key; }))
        {
            shortNotes.push_back({ key, 127, 0.1 });
            heldNotes.push_back({ key, 127, 1.0 });
        }
    const int program = kit.name.substring(4, 7).getIntValue();
    const auto fluidShort = renderFluid(kSoundFont, 128, program, shortNotes, dir, kShortSlot);
    const auto fluidHeld = renderFluid(kSoundFont, 128, program, heldNotes, dir, kHeldSlot);
    if (fluidShort.size() != shortNotes.size() || fluidHeld.size() != heldNotes.size())
        return kit;
    for (size_t i = 0; i < shortNotes.size(); ++i)
    {
        KitNote n;
        n.key = shortNotes[i].key;
        const auto fs = mid(fluidShort[i]);
        n.shortRatio = releaseAgainst(mid(ours.render(shortNotes[i], kShortSlot)), fs, shortNotes[i]);
        n.shortTail = levelBefore(fs, shortNotes[i].hold) >= kGoneDb;
        const auto o = mid(ours.render(heldNotes[i], kHeldSlot)), f = mid(fluidHeld[i]);
        n.heldRatio = releaseAgainst(o, f, heldNotes[i]);
        n.heldDb = heldSecondApart(o, f);
        n.oursEndDb = std::max(levelAt(o, 0.9, 0.1) - onsetDb(o), kGoneDb);
        n.fluidEndDb = std::max(levelAt(f, 0.9, 0.1) - onsetDb(f), kGoneDb);
        kit.notes.push_back(n);
    }
    return kit;
}

juce::String percent(int n, size_t of) { return juce::String(n) + " (" + juce::String(std::lround(100.0 * n / (double) std::max<size_t>(of, 1))) + " %)"; }

double logOff(double ratio) { return ratio <= 0.0 || std::isinf(ratio) ? 1e9 : std::abs(std::log(ratio)); }

// The notes furthest off by `howFar`, worst first.
juce::String worst(const Kit& kit, double (*howFar)(const KitNote&), juce::String (*shown)(const KitNote&))
{
    auto sorted = kit.notes;
    std::stable_sort(sorted.begin(), sorted.end(), [&](const KitNote& a, const KitNote& b) { return howFar(a) > howFar(b); });
    juce::StringArray out;
    for (size_t i = 0; i < 4 && i < sorted.size(); ++i)
        out.add("key " + juce::String(sorted[i].key) + " " + shown(sorted[i]));
    return out.joinIntoString(", ");
}
} // namespace

TEST(Sf2KitSurvey, TimGM6mbKitsReleaseAndHoldAsFluidSynth)
{
    if (const auto why = missingForTimGM(); why.isNotEmpty())
        GTEST_SKIP() << why;
    const auto presets = loader::sf2PresetNames(kSoundFont);
    std::vector<int> indices;
    for (int i = 0; i < presets.size(); ++i)
        if (presets[i].startsWith("128:"))
            indices.push_back(i);
    ASSERT_EQ(indices.size(), 8u);
    // a few kits at a time: each holds two FluidSynth renders of some five minutes of audio
    std::vector<Kit> kits(indices.size());
    std::atomic<size_t> next { 0 };
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (size_t k; (k = next++) < indices.size();)
                kits[k] = survey(presets, indices[k]);
        });
    for (auto& w : workers)
        w.join();

    std::map<juce::String, const Kit*> byProgram;
    size_t total = 0;
    int shortWithin = 0, tails = 0, tailsWithin = 0, heldWithin = 0, levelWithin = 0;
    for (const auto& kit : kits)
    {
        ASSERT_FALSE(kit.notes.empty()) << "fluidsynth rendered nothing for " << kit.name;
        const auto n = kit.notes.size();
        total += n;
        shortWithin += kit.count(shortGood);
        tails += kit.count(hasTail);
        tailsWithin += kit.count(tailGood);
        heldWithin += kit.count(heldReleaseGood);
        levelWithin += kit.count(heldLevelGood);
        std::cout << kit.name << ": " << n << " keys; within 35 % of FluidSynth's release: " << percent(kit.count(shortGood), n) << " of 0.1 s notes ("
                  << percent(kit.count(tailGood), (size_t) kit.count(hasTail)) << " of the " << kit.count(hasTail)
                  << " that still sound at the note-off), " << percent(kit.count(heldReleaseGood), n)
                  << " of 1 s notes; level over the held second within 3 dB: " << percent(kit.count(heldLevelGood), n) << "\n  envelope: " << kit.envelope
                  << "\n  furthest off, 0.1 s releases: "
                  << worst(kit, [](const KitNote& x) { return logOff(x.shortRatio); }, [](const KitNote& x) { return juce::String(x.shortRatio, 2) + "x"; })
                  << "\n  furthest off, held second: "
                  << worst(kit, [](const KitNote& x) { return x.heldDb; },
                           [](const KitNote& x) { return juce::String(x.heldDb, 1) + " dB (" + juce::String(x.heldEndApart(), 1) + " dB at 1 s)"; })
                  << "\n";
        SCOPED_TRACE(kit.name);
        EXPECT_GE(kit.count(shortGood), (int) n / 2) << "0.1 s releases within 35 %";
        byProgram[kit.name.substring(0, 7)] = &kit;
    }
    std::cout << "all kits: " << total << " keys; within 35 %: " << percent(shortWithin, total) << " of 0.1 s notes (" << percent(tailsWithin, (size_t) tails)
              << " of the " << tails << " that still sound at the note-off), " << percent(heldWithin, total)
              << " of 1 s notes; held level within 3 dB: " << percent(levelWithin, total) << "\n";
    // before the envelope was weighed by what is heard: 59 %, 56 % and 50 %
    EXPECT_GE(shortWithin, (int) (0.66 * (double) total));
    EXPECT_GE(heldWithin, (int) (0.72 * (double) total));
    EXPECT_GE(levelWithin, (int) (0.60 * (double) total));

    struct Case
    {
        const char* kit;
        int key;
        const char* what;
        bool tailAsFluidSynth;   // the 0.1 s release within 35 %
    };
    const Case cases[] = {
        { "128:025", 36, "808 kick", false }, { "128:025", 45, "808 tom", false },         { "128:025", 42, "808 closed hat", true },
        { "128:025", 49, "808 crash", false }, { "128:000", 42, "Standard closed hat", true }, { "128:000", 36, "Standard kick", true },
        { "128:000", 38, "Standard snare", true }, { "128:000", 49, "Standard crash", false }, { "128:000", 72, "Standard whistle", false },
    };
    for (const auto& c : cases)
    {
        const auto n = byProgram[c.kit]->at(c.key);
        std::cout << c.what << " (" << c.kit << " key " << c.key << "): 0.1 s release " << n.shortRatio << "x, 1 s release " << n.heldRatio
                  << "x, held second " << n.heldDb << " dB off; at 1 s " << n.oursEndDb << " dB against the onset, FluidSynth " << n.fluidEndDb << " dB\n";
        SCOPED_TRACE(c.what);
        if (c.tailAsFluidSynth)
        {
            EXPECT_TRUE(within35(n.shortRatio)) << n.shortRatio;
        }
        // drums with a decay of their own die while held where FluidSynth's do, looped or not
        if (n.fluidEndDb <= kGoneDb)
        {
            EXPECT_LE(n.oursEndDb, -30.0);
        }
    }
}
