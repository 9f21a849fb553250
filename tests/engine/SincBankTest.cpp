// The sinc tables: the fast build (vector lanes, mirrored rows, shared among threads) must give
// exactly the coefficients of the formula taken one at a time.
#include "engine/SincBank.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace mvx::dsp;

namespace
{
// One level's rows straight from the formula, each step in the order it is written.
std::vector<float> formulaRows(const SincTable& t, double beta)
{
    const double pi = 3.14159265358979323846;
    const double i0Beta = besselI0(beta);
    std::vector<float> rows;
    std::vector<double> h((size_t) t.taps);
    for (int l = 0; l <= t.phases; ++l)
    {
        const double f = (double) l / (double) t.phases;
        double sum = 0.0;
        for (int j = 0; j < t.taps; ++j)
        {
            const double x = j - t.centre - f;
            const double a = pi * t.cutoff * x;
            const double sinc = std::abs(a) < 1e-12 ? 1.0 : std::sin(a) / a;
            const double u = x / (t.taps / 2.0);
            const double w = std::abs(u) < 1.0 ? besselI0(beta * std::sqrt(1.0 - u * u)) / i0Beta : 0.0;
            h[(size_t) j] = sinc * t.cutoff * w;
            sum += h[(size_t) j];
        }
        for (double v : h)
            rows.push_back((float) (v / sum));
    }
    return rows;
}

void expectFormulaRows(const SincBank& bank, const char* name)
{
    size_t offset = 0;
    for (size_t k = 0; k < bank.levels.size(); ++k)
    {
        const SincTable& t = bank.levels[k];
        ASSERT_EQ(t.table, bank.coefficients.data() + offset) << name << " level " << k;
        const std::vector<float> expected = formulaRows(t, bank.beta);
        offset += expected.size();
        ASSERT_EQ(std::memcmp(expected.data(), t.table, expected.size() * sizeof(float)), 0)
            << name << " level " << k << " (" << t.taps << " taps, " << t.phases << " phases)";
    }
    EXPECT_EQ(offset, bank.coefficients.size()) << name;
}

// Runs its body once for each instruction set this processor can build the tables in.
struct EachTableSet
{
    ~EachTableSet() { detail::forceTableSet(-1); }
    template <typename Body>
    void operator()(Body body)
    {
        for (int set = 0; set <= detail::widestTableSet(); ++set)
        {
            SCOPED_TRACE("instruction set " + std::to_string(set));
            detail::forceTableSet(set);
            body();
        }
    }
};
} // namespace

TEST(SincBankWindow, BesselSumsInLanesAreTheSingleOnes)
{
    // the window's arguments run from 0 (the edges) to beta (the centre, up to 12.2 for Ultra);
    // lanes that stop after different numbers of terms share a block, and a tail is left over
    std::vector<double> x;
    for (int i = 0; i < 203; ++i)
        x.push_back(13.0 * i / 202.0);
    x.insert(x.begin() + 5, { 0.0, 12.2, 1e-9, 6.0, 1e-300, 40.0, 1e150 });
    EachTableSet()([&] {
        std::vector<double> out(x.size());
        besselI0Of(x.data(), out.data(), (int) x.size());
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double single = besselI0(x[i]);
            EXPECT_EQ(std::memcmp(&single, &out[i], sizeof single), 0) << x[i];
        }
    });
    EXPECT_EQ(besselI0(0.0), 1.0);
    EXPECT_NEAR(besselI0(1.0), 1.2660658777520082, 1e-15);
}

TEST(SincBankTables, EveryCoefficientIsTheFormulas)
{
    expectFormulaRows(SincBank::get(SincBank::Kind::high), "high");
    expectFormulaRows(SincBank::get(SincBank::Kind::ultra), "ultra");
}

TEST(SincBankTables, EveryInstructionSetBuildsTheSameBanks)
{
    const SincBank& high = SincBank::get(SincBank::Kind::high);
    const SincBank& ultra = SincBank::get(SincBank::Kind::ultra);
    EachTableSet()([&] {
        const SincBank ownHigh(32, 512, 10.0, 0.88, 1.0442737824274138, 16.0);
        const SincBank ownUltra(64, 1024, 12.2, 0.965, 1.029302236643492, 8.0);
        ASSERT_EQ(ownHigh.coefficients.size(), high.coefficients.size());
        ASSERT_EQ(ownUltra.coefficients.size(), ultra.coefficients.size());
        EXPECT_EQ(std::memcmp(ownHigh.coefficients.data(), high.coefficients.data(), high.coefficients.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(ownUltra.coefficients.data(), ultra.coefficients.data(), ultra.coefficients.size() * sizeof(float)), 0);
        // small levels: rows shorter than a vector block, pieces of one row pair
        const SincBank small(8, 24, 7.0, 0.9, 1.5, 4.0);
        ASSERT_EQ(small.levels.size(), 5u);
        EXPECT_EQ(small.maxTaps, 32);
        expectFormulaRows(small, "small");
    });
}
