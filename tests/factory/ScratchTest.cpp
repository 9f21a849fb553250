#include "FactoryTestSupport.h"
#include "factory/Dispatch.h"
#include "factory/Scratch.h"
#include <gtest/gtest.h>
#include <cstring>

using namespace mvx::factory;

namespace
{
bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}
} // namespace

// Renders on one thread that hand their buffers on (larger and smaller periods, stereo and mono,
// the same sample again) are the renders made with fresh memory, to the bit.
TEST(Scratch, ReusedBuffersRenderTheSameBits)
{
    // drums whose falls share a curve, one kept shorter than the next asks for
    const char* const ids[] = { "strings2-60", "saw2-60", "sub2-30", "choir2-39", "square2-48", "strings2-60",
                                "pluck2-60-soft", "zap2-e", "kick2-a-1", "kick2-a-3", "tom2-a-1", "tom2-a-2" };
    std::vector<Out> fresh;
    for (const char* id : ids)
        fresh.push_back(renderId(id));

    const ScratchScope scope;
    for (size_t i = 0; i < std::size(ids); ++i)
    {
        SCOPED_TRACE(ids[i]);
        Out out = renderId(ids[i]);
        ASSERT_FALSE(out.left.empty());
        EXPECT_EQ(out.stereo, fresh[i].stereo);
        EXPECT_TRUE(sameBits(out.left, fresh[i].left));
        if (out.stereo)
        {
            EXPECT_TRUE(sameBits(out.right, fresh[i].right));
        }
        detail::giveBack(std::move(out.left));
        detail::giveBack(std::move(out.right));
    }
}

TEST(Scratch, NothingIsKeptOutsideAScope)
{
    int made = 0;
    auto make = [&made](size_t n) {
        ++made;
        return std::vector<double>(n, 1.0);
    };
    {
        const ScratchScope scope;
        detail::giveBack(std::vector<double>(1000, 1.0));
        EXPECT_EQ(detail::takeFrames().size(), 1000u);   // kept while the scope lives
        detail::giveBack(std::vector<double>(1000, 1.0));
    }
    EXPECT_TRUE(detail::takeFrames().empty());   // released as the scope ended
    detail::giveBack(std::vector<double>(1000, 1.0));
    EXPECT_TRUE(detail::takeFrames().empty());
    EXPECT_EQ(detail::takeSpectrum(8).size(), 8u);

    detail::sharedTable(7, 10, make);
    detail::sharedTable(7, 10, make);
    EXPECT_EQ(made, 2);
    {
        const ScratchScope scope;
        detail::sharedTable(7, 10, make);
        EXPECT_EQ(detail::sharedTable(7, 5, make)->size(), 10u);   // a longer one serves
        EXPECT_EQ(detail::sharedTable(7, 20, make)->size(), 20u);  // a shorter one is made again
        EXPECT_EQ(made, 4);
    }
    detail::sharedTable(7, 10, make);
    EXPECT_EQ(made, 5);
}
