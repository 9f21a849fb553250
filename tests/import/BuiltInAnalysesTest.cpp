// The analyses the build stored for the built-in samples: each must be exactly what the live
// analysis makes of the factory's render, and must never stand in for other audio.
#include "import/BuiltInAnalyses.h"
#include "factory/Factory.h"
#include "factory/FactoryTestSupport.h"
#include "import/Analysis.h"
#include "import/AttachData.h"
#include "import/Resolver.h"
#include "import/ReportText.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using mvx::testing::exactText;

TEST(BuiltInAnalyses, EveryBuiltInSampleHasExactlyItsLiveAnalysis)
{
    const juce::StringArray ids = factorytest::allIds();
    std::vector<std::string> failures((size_t) ids.size());
    std::atomic<int> next { 0 };
    auto work = [&] {
        for (int i; (i = next++) < ids.size();)
        {
            const auto buffer = mvx::factory::makeSample(ids[i]);
            if (buffer == nullptr || buffer->numFrames < 1)
                continue;
            mvx::analysis::Report stored;
            if (!mvx::loader::storedAnalysis(ids[i], *buffer, stored))
                failures[(size_t) i] = "no stored analysis for this render";
            else if (const auto live = exactText(mvx::analysis::analyse(*buffer)); exactText(stored) != live)
                failures[(size_t) i] = "stored " + exactText(stored) + "\n  live " + live;
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t)
        pool.emplace_back(work);
    for (auto& t : pool)
        t.join();
    for (int i = 0; i < ids.size(); ++i)
        EXPECT_TRUE(failures[(size_t) i].empty()) << ids[i] << ": " << failures[(size_t) i];
    EXPECT_GE(mvx::loader::detail::kNumStoredAnalyses, ids.size() - 1);
}

TEST(BuiltInAnalyses, OnlyTheVeryAudioItWasMadeForFindsIt)
{
    const auto original = mvx::factory::makeSample("saw-48");
    ASSERT_NE(original, nullptr);
    mvx::analysis::Report report;
    ASSERT_TRUE(mvx::loader::storedAnalysis("saw-48", *original, report));

    struct Case
    {
        const char* name;
        const char* id;
        void (*change)(mvx::SampleBuffer&);
    };
    const Case cases[] = {
        { "one sample a step away", "saw-48",
          [](mvx::SampleBuffer& b) { b.left[1000] = std::nextafter(b.left[1000], 2.0f); } },
        { "two neighbouring samples swapped", "saw-48",
          [](mvx::SampleBuffer& b) { std::swap(b.left[1000], b.left[1001]); } },
        { "two samples four apart swapped", "saw-48",
          [](mvx::SampleBuffer& b) { std::swap(b.left[1000], b.left[1004]); } },
        { "the last sample a step away", "saw-48",
          [](mvx::SampleBuffer& b) { b.left.back() = std::nextafter(b.left.back(), 2.0f); } },
        { "another rate", "saw-48", [](mvx::SampleBuffer& b) { b.sampleRate = 44100.0; } },
        { "one frame shorter", "saw-48",
          [](mvx::SampleBuffer& b) {
              b.left.pop_back();
              b.numFrames -= 1;
          } },
        { "the audio of another ID", "saw-60", [](mvx::SampleBuffer&) {} },
        { "an ID the factory does not know", "saw-25", [](mvx::SampleBuffer&) {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        mvx::SampleBuffer copy = *original;
        c.change(copy);
        EXPECT_FALSE(mvx::loader::storedAnalysis(c.id, copy, report));
    }
}

TEST(BuiltInAnalyses, TheTableIsInLookupOrder)
{
    using mvx::loader::detail::kStoredAnalyses;
    for (int i = 1; i < mvx::loader::detail::kNumStoredAnalyses; ++i)
        EXPECT_LT(std::strcmp(kStoredAnalyses[i - 1].id, kStoredAnalyses[i].id), 0) << kStoredAnalyses[i].id;
}

TEST(BuiltInAnalyses, AResolvedBuiltInSampleIsWhatAnalysingItGives)
{
    mvx::loader::Resolver resolver({});
    mvx::SampleSlot slot;
    resolver.resolve({ 1, "factory:epiano2-60-mf", {} }, slot);
    ASSERT_NE(slot.data, nullptr);
    mvx::SampleSlot live;
    mvx::loader::attachData(live, slot.data, {});
    EXPECT_EQ(exactText(slot.report), exactText(live.report));
    ASSERT_NE(slot.overview, nullptr);
    EXPECT_EQ(slot.overview->min0, live.overview->min0);
    EXPECT_EQ(slot.overview->max0, live.overview->max0);
    EXPECT_EQ(slot.overview->min1, live.overview->min1);
    EXPECT_EQ(slot.overview->max1, live.overview->max1);
}
