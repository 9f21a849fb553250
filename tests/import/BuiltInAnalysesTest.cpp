// The analyses the build stored for the built-in samples: each must be exactly what the live
// analysis makes of the factory's render, and must never stand in for other audio.
#include "import/BuiltInAnalyses.h"
#include "factory/Factory.h"
#include "factory/FactoryTestSupport.h"
#include "import/Analysis.h"
#include "import/AttachData.h"
#include "import/Resolver.h"
#include "import/ReportText.h"
#include "support/ScopedEnv.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

using mvx::testing::exactText;

namespace
{
// Every built-in sample whose render has no stored analysis or whose live analysis differs from
// it, with what differs; rendered and analysed on four threads.
std::vector<std::string> storedAnalysisFailures()
{
    const juce::StringArray ids = factorytest::allIds();
    std::vector<std::string> failures;
    std::vector<std::string> found((size_t) ids.size());
    std::atomic<int> next { 0 };
    auto work = [&] {
        for (int i; (i = next++) < ids.size();)
        {
            const auto buffer = mvx::factory::makeSample(ids[i]);
            if (buffer == nullptr || buffer->numFrames < 1)
                continue;
            mvx::analysis::Report stored;
            if (!mvx::loader::storedAnalysis(ids[i], *buffer, stored))
                found[(size_t) i] = "no stored analysis for this render";
            else if (const auto live = exactText(mvx::analysis::analyse(*buffer)); exactText(stored) != live)
                found[(size_t) i] = "stored " + exactText(stored) + "\n  live " + live;
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t)
        pool.emplace_back(work);
    for (auto& t : pool)
        t.join();
    for (int i = 0; i < ids.size(); ++i)
        if (!found[(size_t) i].empty())
            failures.push_back(ids[i].toStdString() + ": " + found[(size_t) i]);
    return failures;
}

// A hash of the C library's sines and exponentials where its variants round otherwise now and then.
std::string libraryMathsProbe()
{
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-20.0, 20.0);
    uint64_t h = 1469598103934665603ull;
    for (int i = 0; i < 20000; ++i)
    {
        const double x = u(rng);
        for (double v : { std::sin(x), std::exp(x) })
        {
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
    }
    return std::to_string(h);
}
} // namespace

TEST(BuiltInAnalyses, EveryBuiltInSampleHasExactlyItsLiveAnalysis)
{
    for (const auto& f : storedAnalysisFailures())
        ADD_FAILURE() << f;
    EXPECT_GE(mvx::loader::detail::kNumStoredAnalyses, factorytest::allIds().size() - 1);
}

// The same where the C library's maths round otherwise: its FMA and AVX2 variants switched off in a
// child process before it starts, as on a processor from before 2013. The child says whether its
// sines and exponentials changed, so that a switch that stopped working cannot pass unseen.
TEST(BuiltInAnalyses, TheSameWhereTheCLibraryPicksItsPlainMaths)
{
    const char* probeName = "MVX_TEST_PARENT_MATHS";
    mvx::test::ScopedEnv env;
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const bool parentPlain = tunables != nullptr && std::string(tunables).find("-FMA") != std::string::npos;
    bool expectChange = false;
#if defined(__GLIBC__) && defined(__x86_64__)
    expectChange = !parentPlain && __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2");
#endif
    if (std::getenv(probeName) == nullptr)   // the parent; the child inherits both
    {
        env.set(probeName, libraryMathsProbe());
        env.set("GLIBC_TUNABLES", "glibc.cpu.hwcaps=-FMA,-AVX2");
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");   // the child executes the binary anew
    EXPECT_EXIT(
        {
            if (libraryMathsProbe() != std::getenv(probeName))
                std::fprintf(stderr, "the C library's maths differ from the parent's\n");
            const auto failures = storedAnalysisFailures();
            for (const auto& f : failures)
                std::fprintf(stderr, "%s\n", f.c_str());
            std::exit(failures.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), expectChange ? "maths differ" : "");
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
