// The sinc tables' Kaiser window: the Bessel sums four at a time must be the single ones.
#include "engine/SincBank.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

using namespace mvx::dsp;

TEST(SincBankWindow, BesselSumsFourAtATimeAreTheSingleOnes)
{
    // the window's arguments run from 0 (the edges) to beta (the centre, up to 12.2 for Ultra);
    // lanes that stop after different numbers of terms share a group, and a tail of three is left
    std::vector<double> x;
    for (int i = 0; i < 203; ++i)
        x.push_back(13.0 * i / 202.0);
    x.insert(x.begin() + 5, { 0.0, 12.2, 1e-9, 6.0 });
    std::vector<double> out(x.size());
    besselI0Of(x.data(), out.data(), (int) x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double single = besselI0(x[i]);
        EXPECT_EQ(std::memcmp(&single, &out[i], sizeof single), 0) << x[i];
    }
    EXPECT_EQ(besselI0(0.0), 1.0);
    EXPECT_NEAR(besselI0(1.0), 1.2660658777520082, 1e-15);
}
