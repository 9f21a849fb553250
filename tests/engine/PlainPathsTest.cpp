// The wide paths (AVX, AVX2 with FMA) against the plain ones: the render dump's renders,
// shortened, made here on this processor's wide paths and in a fresh copy of the test binary
// started with MVX_PLAIN_PATHS=1, which takes the plain form of every vector kernel (sinc and
// cubic reads, their positions, filter lanes, the mix, the splice search, the spectral
// transform). Renders whose reads a decision follows (spectral frames, the vintage quantiser)
// and Eco's are the same to the bit; in the others the wide sinc reads fuse their multiply-adds,
// which moves a read by rounding only: up to about 1e-6 of it (a float sum of up to 96 products
// whose terms outweigh it), so a render agrees within 2e-6 of full scale, or of its peak where
// that lies above it (voices in unison add their reads' rounding together).
#include "../../bench/compare/EngineRenders.h"
#include "processor/model/CpuFeatures.h"
#include "support/FreshProcess.h"
#include "support/ScopedEnv.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace
{
// The file of wide renders the plain child compares with; set only in the child's environment.
constexpr const char* kWideRenders = "MVX_TEST_WIDE_RENDERS";

struct Render
{
    std::string name;
    std::vector<float> samples;
    bool exact = true;
};
using Renders = std::vector<Render>;

// Every render a bit over a tenth of the dump's length: each setting's note-ons, restarts,
// releases and loop seams, in a few seconds.
constexpr double kScale = 0.06;

void spread(const mvx::renders::Sink& sink)
{
    mvx::Instrument piano;
    const bool havePiano = mvx::renders::loadPiano(piano);   // the package timgm6mb-soundfont
    mvx::renders::engineRenders(sink, kScale, havePiano ? &piano : nullptr);
}
void spectral(const mvx::renders::Sink& sink) { mvx::renders::spectralRenders(sink, kScale); }
void presets(const mvx::renders::Sink& sink) { mvx::renders::presetRenders(sink, 0.25); }

using Family = void (*)(const mvx::renders::Sink&);

template <Family family>
Renders renderAll()
{
    Renders out;
    family([&](const std::string& name, const std::vector<float>& x, bool exact) {
        out.push_back({ name, x, exact });
    });
    return out;
}

bool save(const juce::File& file, const Renders& renders)
{
    juce::FileOutputStream out(file);
    if (!out.openedOk())
        return false;
    out.writeInt((int) renders.size());
    for (const auto& r : renders)
    {
        out.writeString(juce::String(r.name));
        out.writeBool(r.exact);
        out.writeInt64((juce::int64) r.samples.size());
        out.write(r.samples.data(), r.samples.size() * sizeof(float));
    }
    return !out.getStatus().failed();
}

Renders load(const juce::File& file)
{
    Renders out;
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return out;
    const int count = in.readInt();
    for (int k = 0; k < count && !in.isExhausted(); ++k)
    {
        Render r;
        r.name = in.readString().toStdString();
        r.exact = in.readBool();
        r.samples.resize((size_t) in.readInt64());
        in.read(r.samples.data(), (int) (r.samples.size() * sizeof(float)));
        out.push_back(std::move(r));
    }
    return out;
}

// The renders that differ more than they may (bits, or 2e-6 of full scale or of their peak),
// with how many samples and the largest difference; empty when none does.
std::string differences(const Renders& wide, const Renders& plain)
{
    if (wide.size() != plain.size())
        return std::to_string(wide.size()) + " renders on the wide paths, " + std::to_string(plain.size())
               + " on the plain ones";
    std::string out;
    int failing = 0;
    for (size_t k = 0; k < wide.size(); ++k)
    {
        const auto& a = wide[k];
        const auto& b = plain[k];
        if (a.name != b.name || a.samples.size() != b.samples.size())
            return "render " + std::to_string(k) + " is '" + a.name + "' on the wide paths, '" + b.name
                   + "' on the plain ones";
        size_t count = 0, first = 0;
        double largest = 0.0, peak = 0.0;
        for (size_t i = 0; i < a.samples.size(); ++i)
        {
            peak = std::max(peak, (double) std::abs(a.samples[i]));
            if (std::memcmp(&a.samples[i], &b.samples[i], sizeof(float)) != 0)
            {
                first = count++ == 0 ? i : first;
                // a NaN on one side only: no finite difference covers it
                const double d = std::abs((double) a.samples[i] - (double) b.samples[i]);
                largest = std::max(largest, std::isnan(d) ? INFINITY : d);
            }
        }
        const double allowed = a.exact ? 0.0 : 2e-6 * std::max(1.0, peak);
        if (count > 0 && largest > allowed && ++failing <= 8)
        {
            char by[64];
            std::snprintf(by, sizeof by, "%.3g (peak %.3g)", largest, peak);
            out += "'" + a.name + "'" + (a.exact ? "" : " (within rounding)") + ": " + std::to_string(count)
                   + " samples differ, the first at " + std::to_string(first) + ", by up to " + by + "\n";
        }
    }
    if (failing > 8)
        out += "and " + std::to_string(failing - 8) + " renders more\n";
    return out;
}

// In the plain child: its renders against the parent's wide ones.
template <Family family>
const char* plainRendersAreTheWideOnes()
{
    static std::string failed;
    if (!mvx::cpu::plainPathsForced())
        return "the child does not run the plain paths";
    const Renders wide = load(juce::File(juce::String(std::getenv(kWideRenders))));
    if (wide.empty())
        return "the wide renders could not be read";
    failed = differences(wide, renderAll<family>());
    return failed.empty() ? nullptr : failed.c_str();
}

template <Family family>
void expectPlainPathsAgreeWithTheWideOnes()
{
    std::optional<mvx::test::ScratchFolder> scratch;
    mvx::test::ScopedEnv env;
    if (std::getenv(kWideRenders) == nullptr)   // the parent; the child goes straight to its check
    {
        if (!mvx::cpu::hasAvx())
            GTEST_SKIP() << "no wide paths here (no AVX, or MVX_PLAIN_PATHS is set)";
        scratch.emplace();
        const juce::File file = scratch->folder.getChildFile("wide.bin");
        ASSERT_TRUE(save(file, renderAll<family>()));
        env.set("MVX_PLAIN_PATHS", "1");
        env.set(kWideRenders, file.getFullPathName());
    }
    mvx::test::expectInFreshProcess(plainRendersAreTheWideOnes<family>);
}
} // namespace

TEST(PlainPaths, TheEngineSpreadAgreesWithTheWidePaths)
{
    expectPlainPathsAgreeWithTheWideOnes<spread>();
}

TEST(PlainPaths, SpectralStretchingIsTheWidePathsToTheBit)
{
    expectPlainPathsAgreeWithTheWideOnes<spectral>();
}

TEST(PlainPaths, FactoryPresetsAtEveryQualityAgreeWithTheWidePaths)
{
    expectPlainPathsAgreeWithTheWideOnes<presets>();
}
