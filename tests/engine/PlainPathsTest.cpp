// The wide paths (AVX, AVX2) give the plain paths' bits: the render dump's renders, shortened,
// made here on this processor's wide paths and in a fresh copy of the test binary started with
// MVX_PLAIN_PATHS=1, which takes the plain form of every vector kernel (sinc and cubic reads,
// their positions, filter lanes, the mix, the splice search, the spectral transform).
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
    family([&](const std::string& name, const std::vector<float>& x) { out.push_back({ name, x }); });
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
        r.samples.resize((size_t) in.readInt64());
        in.read(r.samples.data(), (int) (r.samples.size() * sizeof(float)));
        out.push_back(std::move(r));
    }
    return out;
}

// The renders whose bits differ, with how many samples and the largest difference; empty when
// every render is the same.
std::string differences(const Renders& wide, const Renders& plain)
{
    if (wide.size() != plain.size())
        return std::to_string(wide.size()) + " renders on the wide paths, " + std::to_string(plain.size())
               + " on the plain ones";
    std::string out;
    int differing = 0;
    for (size_t k = 0; k < wide.size(); ++k)
    {
        const auto& a = wide[k];
        const auto& b = plain[k];
        if (a.name != b.name || a.samples.size() != b.samples.size())
            return "render " + std::to_string(k) + " is '" + a.name + "' on the wide paths, '" + b.name
                   + "' on the plain ones";
        size_t count = 0, first = 0;
        double largest = 0.0;
        for (size_t i = 0; i < a.samples.size(); ++i)
            if (std::memcmp(&a.samples[i], &b.samples[i], sizeof(float)) != 0)
            {
                first = count++ == 0 ? i : first;
                largest = std::max(largest, std::abs((double) a.samples[i] - (double) b.samples[i]));
            }
        if (count > 0 && ++differing <= 8)
        {
            char by[32];
            std::snprintf(by, sizeof by, "%.3g", largest);
            out += "'" + a.name + "': " + std::to_string(count) + " samples differ, the first at " + std::to_string(first)
                   + ", by up to " + by + "\n";
        }
    }
    if (differing > 8)
        out += "and " + std::to_string(differing - 8) + " renders more\n";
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
void expectPlainPathsGiveTheWideBits()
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

TEST(PlainPaths, TheEngineSpreadIsTheWidePathsToTheBit)
{
    expectPlainPathsGiveTheWideBits<spread>();
}

TEST(PlainPaths, SpectralStretchingIsTheWidePathsToTheBit)
{
    expectPlainPathsGiveTheWideBits<spectral>();
}

TEST(PlainPaths, FactoryPresetsAtEveryQualityAreTheWidePathsToTheBit)
{
    expectPlainPathsGiveTheWideBits<presets>();
}
