// The factory presets as a listener hears them: loaded as the plug-in loads them and played
// through the real engine and effects rack.
#include "PitchProbe.h"
#include "PresetTestSupport.h"
#include <gtest/gtest.h>

using namespace mvx;
using namespace mvx::factory;

namespace
{
std::vector<double> monoOf(const presettest::Stereo& s, size_t from, size_t length)
{
    std::vector<double> x(length);
    for (size_t i = 0; i < length; ++i)
        x[i] = 0.5 * ((double) s.left[from + i] + (double) s.right[from + i]);
    return x;
}

double dbOf(double v) { return 20.0 * std::log10(std::max(v, 1e-12)); }

// The strongest peak within a semitone of the key's frequency, refined on log magnitudes,
// and how far it stands below the strongest peak of the whole spectrum (dB).
struct Partial
{
    double hz = 0.0;
    double belowStrongestDb = 0.0;
};

Partial partialNear(const std::vector<double>& x, double expectedHz)
{
    size_t padded = 1;
    while (padded < 4 * x.size())
        padded <<= 1;
    const auto m = probe::spectrum(x, padded);
    const double binHz = 48000.0 / (double) padded;
    const double semitone = std::pow(2.0, 1.0 / 12.0);
    const size_t lo = (size_t) (expectedHz / semitone / binHz), hi = (size_t) (expectedHz * semitone / binHz) + 1;
    size_t best = lo;
    for (size_t i = lo; i <= hi && i + 1 < m.size(); ++i)
        if (m[i] > m[best])
            best = i;
    double strongest = 0.0;
    for (size_t i = (size_t) (20.0 / binHz); i < m.size(); ++i)
        strongest = std::max(strongest, m[i]);
    const double a = std::log(m[best - 1] + 1e-300), b = std::log(m[best] + 1e-300), c = std::log(m[best + 1] + 1e-300);
    const double denom = a - 2 * b + c;
    Partial p;
    p.hz = ((double) best + (denom != 0 ? 0.5 * (a - c) / denom : 0.0)) * binHz;
    p.belowStrongestDb = dbOf(strongest) - dbOf(m[best]);
    return p;
}
} // namespace

TEST(PresetSound, EveryPresetRendersAudibleStereoUnderTheClipLevel)
{
    for (int i = 0; i < kNumPresets; ++i)
    {
        const auto loaded = presettest::load(i);
        SCOPED_TRACE(loaded.data.name);
        ASSERT_EQ(loaded.unresolved, 0);
        ASSERT_FALSE(loaded.instrument->zones.empty());
        presettest::Play how;
        how.key = presettest::typicalKey(loaded);
        SCOPED_TRACE("key " + juce::String(how.key));
        const auto out = presettest::play(loaded, how);
        EXPECT_TRUE(presettest::allFinite(out.left));
        EXPECT_TRUE(presettest::allFinite(out.right));
        for (const auto* ch : { &out.left, &out.right })
        {
            EXPECT_GT(presettest::rmsOf(*ch), 1e-3);   // -60 dB
            EXPECT_LT(presettest::peakOf(*ch), presettest::kClipLevel);
        }
    }
}

TEST(PresetSound, DrawbarHazeSoundsMiddleCStrongest)
{
    const auto loaded = presettest::load(2);
    ASSERT_EQ(loaded.data.name, "Drawbar Haze");
    presettest::Play how;
    how.key = 60;
    const auto out = presettest::play(loaded, how);
    const auto x = monoOf(out, 12000, 32768);
    const double hz = probe::peakHz(x, 48000.0, 30.0, 8000.0);
    EXPECT_NEAR(probe::cents(hz, 261.6256), 0.0, 10.0) << hz << " Hz";
}

// Measured on the engine's output: the rack's modulated echoes and chorus move the spectral
// peak of a decaying note by design, while the voice itself must sit on the key.
// "Frozen Spectrum" is a bell through the 2048-point phase vocoder: below about key 55 its
// lowest partials lie within two bins of each other, share one spectral peak and move together,
// so its keys start at 60.
TEST(PresetSound, PitchedPresetsPlayEveryKeyInTune)
{
    struct Case
    {
        int index;
        int keys[3];
    };
    const Case cases[] = {
        { 0, { 36, 60, 84 } },  { 1, { 36, 60, 84 } },  { 2, { 43, 60, 79 } },  { 3, { 48, 67, 84 } },
        { 4, { 33, 45, 57 } },  { 5, { 36, 48, 60 } },  { 6, { 36, 48, 69 } },  { 7, { 36, 48, 64 } },
        { 8, { 43, 60, 79 } },  { 9, { 48, 62, 79 } },  { 10, { 60, 65, 84 } }, { 11, { 48, 65, 84 } },
        { 12, { 40, 55, 76 } }, { 13, { 48, 64, 88 } }, { 14, { 40, 57, 72 } }, { 15, { 55, 72, 91 } },
        { 16, { 40, 60, 84 } }, { 17, { 40, 60, 84 } }, { 18, { 40, 60, 84 } }, { 19, { 48, 64, 79 } },
    };
    for (const auto& c : cases)
    {
        const auto loaded = presettest::load(c.index);
        for (int key : c.keys)
        {
            SCOPED_TRACE(loaded.data.name + " key " + juce::String(key));
            presettest::Play how;
            how.key = key;
            how.throughRack = false;
            const auto out = presettest::play(loaded, how);
            const auto x = monoOf(out, 12000, 32768);
            const double expected = probe::keyHz(key);
            const auto partial = partialNear(x, expected);
            EXPECT_LT(partial.belowStrongestDb, 40.0);   // a partial that counts (band-pass leads damp it), not leakage
            EXPECT_NEAR(probe::cents(partial.hz, expected), 0.0, 10.0) << partial.hz << " Hz";
        }
    }
}
