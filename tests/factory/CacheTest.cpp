/*
 * Checks that rendered factory samples are shared by ID and kept within a memory limit. Tests with
 * a local Cache publish header-only buffers to probe the recent list, which owns its buffers, and
 * the lookup by ID, which still finds a buffer that has left the list while someone holds it. The
 * others go through makeSample and the cache shared by the whole process, so they must not rely on
 * what earlier tests left there.
 */
#include "factory/Cache.h"
#include "factory/Factory.h"
#include <gtest/gtest.h>
#include <atomic>
#include <thread>

using namespace mvx;
using namespace mvx::factory;

namespace
{
SampleBufferPtr bufferOf(int64_t bytes)
{
    auto b = std::make_shared<SampleBuffer>();
    // Four bytes per mono frame: 20 MiB becomes 5242880 frames. The sample vectors stay empty, so
    // such a buffer must not be played or read.
    b->numFrames = (int32_t) (bytes / 4);
    b->numChannels = 1;  // only the header counts: the data stays unallocated
    return b;
}
} // namespace

TEST(FactoryCache, SameIdGivesTheSameBufferObject)
{
    const auto a = makeSample("wave-saw");
    const auto b = makeSample("wave-saw");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a.get(), b.get());
    // saw-024 is the same sound cached under its own ID
    const auto c = makeSample("saw-024"), d = makeSample("saw-24");
    ASSERT_NE(c, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(c.get(), d.get());
    EXPECT_EQ(c->left, d->left);
}

TEST(FactoryCache, RecentListHoldsAtMost48MiBExceptTheNewest)
{
    Cache local;
    const int64_t mib = 1 << 20;
    // Observes the buffer without owning it; once the block below ends, only the cache can keep it
    // alive.
    std::weak_ptr<const SampleBuffer> first;
    {
        auto b = bufferOf(20 * mib);
        first = b;
        local.publish("a", b);
    }
    local.publish("b", bufferOf(20 * mib));
    EXPECT_EQ(local.recentCount(), 2);
    EXPECT_FALSE(first.expired());  // the cache alone keeps it alive

    // "a" touched again moves to the front, so "b" is the one evicted next
    EXPECT_NE(local.find("a"), nullptr);
    // Three times 20 MiB is 60, over the limit of 48, so one buffer has to go and 40 MiB remain.
    local.publish("c", bufferOf(20 * mib));
    EXPECT_EQ(local.recentCount(), 2);
    EXPECT_EQ(local.recentBytes(), 40 * mib);
    EXPECT_EQ(local.find("b"), nullptr);
    EXPECT_FALSE(first.expired());

    // a single buffer above the limit stays cached alone
    local.publish("huge", bufferOf(60 * mib));
    EXPECT_EQ(local.recentCount(), 1);
    EXPECT_EQ(local.recentBytes(), 60 * mib);
    EXPECT_TRUE(first.expired());
    EXPECT_NE(local.find("huge"), nullptr);
    // Evicted IDs keep their map entry: a, b, c and huge.
    EXPECT_EQ(local.mapEntries(), 4);
}

TEST(FactoryCache, EvictedBufferStillHeldIsFoundWithoutRendering)
{
    Cache local;
    auto held = bufferOf(40 * 1024 * 1024);
    local.publish("held", held);
    // Two buffers of 40 MiB exceed the limit, so the first leaves the list and lives on only
    // through the pointer held here.
    local.publish("other", bufferOf(40 * 1024 * 1024));
    EXPECT_EQ(local.recentCount(), 1);
    EXPECT_EQ(local.find("held").get(), held.get());
}

TEST(FactoryCache, SecondPublisherGetsTheFirstBuffer)
{
    Cache local;
    auto first = bufferOf(1024), second = bufferOf(1024);
    EXPECT_EQ(local.publish("x", first).get(), first.get());
    // A caller must go on with the returned buffer, not the one it passed in, or two copies of one
    // sound would be in use.
    EXPECT_EQ(local.publish("x", second).get(), first.get());
    EXPECT_EQ(local.recentCount(), 1);
}

TEST(FactoryCache, FourThreadsAskingAtOnceShareOneBuffer)
{
    // Several IDs so that at least one is uncached whatever ran before.
    for (const char* id : { "strings-40", "choir-52", "organ-104" })
    {
        SCOPED_TRACE(id);
        std::atomic<int> ready { 0 };
        SampleBufferPtr got[4];
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Each thread reports in and waits for the other three, so that the requests start
                // as close together as possible. The threads write separate array elements, which
                // are read only after the joins.
                ++ready;
                while (ready.load() < 4)
                    std::this_thread::yield();
                got[t] = makeSample(id);
            });
        for (auto& t : threads)
            t.join();
        ASSERT_NE(got[0], nullptr);
        for (int t = 1; t < 4; ++t)
            EXPECT_EQ(got[t].get(), got[0].get());
        EXPECT_EQ(makeSample(id).get(), got[0].get());
    }
}

TEST(FactoryCache, ReRenderAfterEvictionIsBitIdentical)
{
    const juce::String target = "bell2-60-hard";
    std::vector<float> first;
    std::weak_ptr<const SampleBuffer> watch;
    {
        const auto b = makeSample(target);
        ASSERT_NE(b, nullptr);
        // Copies the samples instead of holding the buffer, since a held buffer could be found
        // again without a new render.
        first = b->left;
        watch = b;
    }
    // More than 48 MiB of other samples, the largest first.
    juce::StringArray others;
    for (const char* name : { "strings2", "choir2", "epiano2", "bell2", "pluck2" })
        for (const auto& fam : families())
            if (juce::String(fam.name) == name)
                for (int root : fam.roots)
                {
                    const juce::String base = juce::String(name) + "-" + juce::String(root);
                    if (fam.layers.empty())
                        others.add(base);
                    else
                        for (const char* layer : fam.layers)
                            others.add(base + "-" + layer);
                }
    // Asking for the target here would move it back to the front of the list and keep it from
    // being evicted.
    others.removeString(target);
    int64_t requested = 0;
    // Stops as soon as the target is gone. Each buffer is released at the end of its pass, so only
    // the cache holds on to it.
    for (int i = 0; i < others.size() && ! watch.expired(); ++i)
        if (const auto b = makeSample(others[i]))
            requested += bufferBytes(*b);
    ASSERT_TRUE(watch.expired()) << requested << " bytes requested";
    EXPECT_LE(cache().recentBytes(), Cache::kByteLimit + 4 * 1024 * 1024);
    const auto again = makeSample(target);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->left, first);
}
