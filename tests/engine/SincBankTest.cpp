// The sinc tables: the fast build (vector lanes, mirrored rows, shared among threads) must give
// exactly the coefficients of the formula taken one at a time; each bank is built when a quality
// first needs it, never by a real-time engine's block.
#include "engine/SincBank.h"
#include "EngineFixtures.h"
#include "support/FreshProcess.h"
#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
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

namespace
{
// In a process that has built no tables: a real-time engine asked for Ultra plays at once with
// what is built (the cubic kernel), builds nothing itself, and takes the Ultra tables at a control
// tick once a background build has finished, without a jump in the sound. Returns what failed.
const char* switchInAFreshProcess()
{
    using namespace mvx;
    if (SincBank::built(SincBank::Kind::high) != nullptr || SincBank::built(SincBank::Kind::ultra) != nullptr)
        return "tables were built before the engine was made";
    test::EngineRig rig;
    rig.engine.setRealtime(true);
    rig.params[pid::quality] = 2.0f;
    rig.publish({ test::zoneFor(test::makeSine(200.0, 480000), 1, 60) });
    const double step = std::exp2(7.0 / 12.0);   // a fifth up: a sinc level of its own
    const float maxSlope = 0.5f * (float) (6.283185307179586 * 200.0 * step / 48000.0);
    float last = 0.0f;
    bool first = true;
    auto renderChecked = [&](int blocks, const std::vector<MidiEvent>& events) -> const char* {
        for (int b = 0; b < blocks; ++b)
        {
            rig.render(512, b == 0 ? events : std::vector<MidiEvent> {});
            float peak = 0.0f;
            for (size_t i = 0; i < rig.left.size(); ++i)
            {
                const float x = rig.left[i];
                peak = std::max(peak, std::abs(x));
                if (!first && std::abs(x - last) > 1.5f * maxSlope)
                    return "the sound jumps";
                first = false;
                last = x;
            }
            if (peak < 0.2f)
                return "a block is silent";
        }
        return nullptr;
    };
    auto& voice = rig.impl().voiceSlots[0];
    if (const char* failed = renderChecked(8, { test::noteOn(67) }))
        return failed;
    if (!voice.active || voice.interp.level != nullptr)
        return "the voice does not read with the cubic kernel while nothing is built";
    if (SincBank::built(SincBank::Kind::ultra) != nullptr)
        return "the real-time engine built the tables itself";

    Engine::prepareQualityInBackground(2);
    for (int wait = 0; wait < 3000 && !Engine::qualityReady(2); ++wait)
    {
        if (const char* failed = renderChecked(1, {}))
            return failed;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (!Engine::qualityReady(2))
        return "the background build did not finish";
    if (const char* failed = renderChecked(4, {}))
        return failed;
    const SincBank* ultra = SincBank::built(SincBank::Kind::ultra);
    if (voice.interp.level != &ultra->levelFor(step))
        return "the voice did not take the Ultra level for its step";
    return nullptr;
}
} // namespace

TEST(SincBankLifecycle, AQualityPlaysAtOnceAndTakesItsTablesWhenBuilt)
{
    mvx::test::expectInFreshProcess(switchInAFreshProcess);
}

TEST(SincBankLifecycle, ScratchCoversTheLargestKernel)
{
    EXPECT_EQ(SincBank::get(SincBank::Kind::high).maxTaps, SincBank::kMaxTaps);
    EXPECT_EQ(SincBank::get(SincBank::Kind::ultra).maxTaps, SincBank::kMaxTaps);
}

namespace
{
// A background build that runs out of memory is started again by a later request, as the
// processor's timer makes them, and live playback then gets its tables. Returns what failed.
const char* retryInAFreshProcess()
{
    using namespace mvx;
    if (SincBank::built(SincBank::Kind::high) != nullptr)
        return "tables were built before";
    dsp::detail::failBackgroundBuilds(1);
    Engine::prepareQualityInBackground(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (Engine::qualityReady(1))
        return "the failing build built the tables";
    for (int wait = 0; wait < 2000 && !Engine::qualityReady(1); ++wait)
    {
        Engine::prepareQualityInBackground(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Engine::qualityReady(1) ? nullptr : "a failed background build is never tried again";
}
} // namespace

TEST(SincBankLifecycle, AFailedBackgroundBuildIsTriedAgain)
{
    mvx::test::expectInFreshProcess(retryInAFreshProcess);
}
