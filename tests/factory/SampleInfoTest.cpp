/*
 * Checks that the playback facts sampleInfo reports from an ID alone (root key, tune, loop, tempo,
 * slices) match the audio that is really rendered. Hand-written examples come first, then a check
 * that asking leaves the cache untouched. The last test renders the whole ID list in batches and
 * compares each result with its info. Drum loops are mixed a second time from their definitions
 * and compared frame by frame, while tones are compared around the two ends of their loop.
 */
#include "FactoryTestSupport.h"
#include "factory/Cache.h"
#include "factory/DrumLoops.h"
#include "factory/Drums.h"
#include "factory/Factory.h"
#include <gtest/gtest.h>
#include <cmath>
#include <map>

using namespace mvx::factory;

TEST(SampleInfo, ExamplesHaveTheirValues)
{
    struct Case
    {
        const char* id;
        int root;
        double tune;
        bool loop;
        int start, end;
    };
    // IDs that do not parse, such as saw-25, get the same answer as an unlooped sample at root 60.
    // Tunes are in cents: 340 cycles in the 62380-frame loop of wave-sine at 48 kHz fall 0.0215
    // cents below middle C.
    const Case cases[] = {
        { "epiano-31", 60, 0, false, 0, 0 },      { "bell-60-soft", 60, 0, false, 0, 0 },
        { "saw-25", 60, 0, false, 0, 0 },         { "saw-x1", 60, 0, false, 0, 0 },
        { "strings2-60", 60, -0.6165, true, 640, 131712 }, { "saw2-12", 12, 25.42, true, 192, 192 + 65536 },
        { "sub2-18", 18, -23.26, true, 192, 32960 },  { "square2-24", 24, -13.49, true, 192, 192 + 65536 },
        { "strings-36", 36, -3.84, true, 480, 131552 }, { "strings-48", 48, 0, true, 480, 480 + 65536 },
        { "wave-sine", 60, 0.0215, true, 9600, 71980 }, { "wave-triangle", 60, 0.0215, true, 9600, 71980 },
        { "sub", 36, 0.0042, true, 9600, 68310 },    { "air", 60, 0, true, 960, 132032 },
        { "air2", 60, 0, true, 640, 131712 },        { "epiano2-60-mf", 60, 0, false, 0, 0 },
        { "metal2-90", 90, 0, false, 0, 0 },         { "kick2-e-1", 60, 0, false, 0, 0 },
        { "riser", 60, 0, false, 0, 0 },             { "Saw-24", 60, 0, false, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        const auto info = sampleInfo(c.id);
        EXPECT_EQ(info.rootKey, c.root);
        if (juce::String(c.id) != "strings-48")
        {
            // Several tunes in the table are rounded to two decimals, which alone can put them off
            // by 0.005.
            EXPECT_NEAR(info.tune, c.tune, 0.006);
        }
        EXPECT_EQ(info.hasLoop, c.loop);
        EXPECT_EQ(info.loopStart, c.start);
        EXPECT_EQ(info.loopEnd, c.end);
        EXPECT_EQ(info.loopXfade, 0);
        EXPECT_EQ(info.bpm, 0.0);
        EXPECT_TRUE(info.slices.empty());
    }
}

TEST(SampleInfo, DrumLoopsReportTempoLoopAndSlices)
{
    const auto info = sampleInfo("loop-120");
    EXPECT_EQ(info.bpm, 120.0);
    EXPECT_TRUE(info.hasLoop);
    EXPECT_EQ(info.loopStart, 0);
    EXPECT_EQ(info.loopEnd, 192000);
    ASSERT_FALSE(info.slices.empty());
    // The loop has 32 steps, so at 192000 frames each step lasts 6000.
    for (int s : info.slices)
        EXPECT_EQ(s % 6000, 0) << s;
    // The tempo follows from the whole number of frames: 164571 frames give about 140.0004 bpm,
    // not 140.
    EXPECT_NEAR(sampleInfo("loop-140").bpm, 23040000.0 / 164571, 1e-12);
}

TEST(SampleInfo, RendersNothing)
{
    auto& c = cache();
    const int entries = c.mapEntries(), count = c.recentCount();
    for (const auto& id : factorytest::allIds())
        sampleInfo(id);
    EXPECT_EQ(c.mapEntries(), entries);
    EXPECT_EQ(c.recentCount(), count);
}

// A drum loop mixed again by the test: hits at the slice frames of the timing rule, DC removed,
// second-generation loops driven, scaled to 0.85.
static void expectLoopMatches(const juce::String& id, const SampleInfo& info, const mvx::SampleBuffer& b)
{
    // The ID has to name a drum loop, since the result is dereferenced unchecked; the caller looks
    // it up first.
    const LoopDef& def = *loopDef(id);
    const size_t n = (size_t) b.numFrames;
    std::vector<int> starts;
    for (const auto& h : def.hits)
    {
        // Even steps stay on the grid and odd ones move with the swing. At swing 0.5 step 3 lands
        // on 2 + 1 = 3, which is straight; at 0.6 it lands on 3.2, frame 19200 of 192000.
        const double w = h.step % 2 ? 2 * def.swing : 0.0;
        starts.push_back((int) std::lround((h.step - h.step % 2 + w) * (double) n / 32.0));
    }
    // Hits that share a frame make one slice, but the mix below still needs one start per hit in
    // the original order, so the sorting is done on a copy.
    std::vector<int> distinct = starts;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_EQ(info.slices, distinct);

    std::map<juce::String, std::vector<double>> drums;
    std::vector<double> l(n, 0.0), r(n, 0.0);
    for (size_t k = 0; k < def.hits.size(); ++k)
    {
        const auto& h = def.hits[k];
        auto& x = drums[h.id];
        if (x.empty())
            x = drum(h.id);
        double peak = 0;
        for (double v : x)
            peak = std::max(peak, std::abs(v));
        // A positive level first brings the drum to a peak of 1: level 0.8, gain 0.5 and peak 2
        // give a factor of 0.2. Otherwise the gain applies to the drum as rendered.
        const double g = h.level > 0 ? h.level * h.gain / peak : h.gain;
        // Equal-power pan: the centre gives both sides a factor of 1, and hard left gives 1.414
        // and 0.
        const double th = (h.pan + 1) * M_PI / 4;
        for (size_t i = 0; i < x.size(); ++i)
        {
            // Tails that run past the end wrap round to the start, so the loop repeats without
            // cutting them off.
            l[((size_t) starts[k] + i) % n] += std::sqrt(2.0) * std::cos(th) * g * x[i];
            r[((size_t) starts[k] + i) % n] += std::sqrt(2.0) * std::sin(th) * g * x[i];
        }
    }
    auto peakBoth = [&] {
        double p = 0;
        for (size_t i = 0; i < n; ++i)
            p = std::max({ p, std::abs(l[i]), std::abs(r[i]) });
        return p;
    };
    // This comes before any peak is measured, because removing the mean shifts the peaks that set
    // the scaling and the drive.
    for (auto* ch : { &l, &r })
    {
        double mean = 0;
        for (double v : *ch)
            mean += v;
        mean /= (double) n;
        for (double& v : *ch)
            v -= mean;
    }
    // The first hit's level decides for the whole loop. Values up to 0.6 pass unchanged and larger
    // ones bend towards 1, so the 1.6 peak becomes about 0.995.
    if (def.hits.front().level > 0)
    {
        const double s = 1.6 / peakBoth();
        for (auto* ch : { &l, &r })
            for (double& v : *ch)
            {
                v *= s;
                if (std::abs(v) > 0.6)
                    v = (v > 0 ? 1 : -1) * (0.6 + 0.4 * std::tanh((std::abs(v) - 0.6) / 0.4));
            }
    }
    // One factor for both channels keeps the stereo balance.
    const double s = 0.85 / peakBoth();
    double worst = 0;
    for (size_t i = 0; i < n; ++i)
        worst = std::max({ worst, std::abs(l[i] * s - b.left[i]), std::abs(r[i] * s - b.right[i]) });
    EXPECT_LT(worst, 1e-6);
}

TEST(SampleInfo, AgreesWithEveryRenderedSample)
{
    const auto ids = factorytest::allIds();
    ASSERT_EQ(ids.size(), 561);
    // in slices of the ID list so that only a few renders are held at once
    for (int from = 0; from < ids.size(); from += 48)
    {
        juce::StringArray part;
        for (int i = from; i < std::min(ids.size(), from + 48); ++i)
            part.add(ids[i]);
        const auto outs = factorytest::renderAll(part);
        for (int i = 0; i < part.size(); ++i)
        {
            const juce::String& id = part[i];
            SCOPED_TRACE(id);
            ASSERT_FALSE(outs[(size_t) i].left.empty());
            // Dereferencing copies the buffer, so it stays valid after the returned pointer is
            // gone.
            const auto b = *toSampleBuffer(outs[(size_t) i]);
            for (float v : b.left)
                ASSERT_TRUE(std::isfinite(v));
            for (float v : b.right)
                ASSERT_TRUE(std::isfinite(v));
            const auto info = sampleInfo(id);
            const Family* fam = nullptr;
            int root = 0, layer = 0;
            if (parseFamily(id, fam, root, layer))
            {
                EXPECT_EQ(info.rootKey, root);
            }
            if (! info.hasLoop)
            {
                EXPECT_EQ(info.loopEnd, 0);
                EXPECT_TRUE(info.slices.empty());
                continue;
            }
            // These stop the test on failure because the loop points are used as indices below.
            ASSERT_GE(info.loopStart, 0);
            ASSERT_LT(info.loopStart, info.loopEnd);
            ASSERT_LE(info.loopEnd, b.numFrames);
            if (const LoopDef* def = loopDef(id))
            {
                EXPECT_EQ(info.loopEnd, b.numFrames);
                EXPECT_DOUBLE_EQ(info.bpm * b.numFrames / 23040000.0, 1.0);
                // Rounding the loop to whole frames moves the tempo slightly off the defined one,
                // hence the tolerance.
                EXPECT_NEAR(info.bpm, def->bpm, 0.01);
                expectLoopMatches(id, info, b);
            }
            else
            {
                // a tone's loop is seamless: what runs up to and follows the loop end is what runs
                // up to and follows its start (the frames the engine compares to decide on a crossfade)
                EXPECT_EQ(info.bpm, 0.0);
                EXPECT_TRUE(info.slices.empty());
                // For a loop from 192 to 65728, frames 65725 to 65730 are compared with 189 to
                // 194. When the loop ends at the last frame, only the three frames before the end
                // can be compared.
                for (int d = -3; d < 3 && info.loopEnd + d < b.numFrames; ++d)
                    ASSERT_NEAR(b.left[(size_t) (info.loopEnd + d)], b.left[(size_t) (info.loopStart + d)], 2e-6);
            }
        }
    }
}
