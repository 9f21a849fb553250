// Pitch of the built-in tone families at their own roots: the factory's generators were not
// written with the detector in mind, so agreement is a check of both. A looped periodic tone
// sits a few cents off its key by design; the factory states that offset as its tune.
#include "factory/Factory.h"
#include "import/Analysis.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace mvx;

TEST(PitchCrossCheck, BuiltInToneFamiliesAgreeWithTheirRoots)
{
    // Bells and metal tones are inharmonic by design; the organ's lowest partial lies an octave
    // under its root, so its period is the sub-octave's. These are printed, not asserted.
    const juce::StringArray notAsserted { "bell", "bell2", "metal2", "organ" };
    int checked = 0, within = 0, rendered = 0;
    double worst = 0.0;
    juce::String worstId;
    for (const auto& family : factory::families())
    {
        const auto& roots = family.roots;
        for (size_t pick : { (size_t) 0, roots.size() / 2, roots.size() - 1 })
        {
            const int root = roots[pick];
            if (root < 20)
                continue;   // below 25 Hz nothing is detected
            juce::String id = juce::String(family.name) + "-" + juce::String(root);
            if (! family.layers.empty())
                id << "-" << family.layers.back();
            const SampleBufferPtr b = factory::makeSample(id);
            if (b == nullptr)
                continue;   // not rendered by this build of the factory
            ++rendered;
            SCOPED_TRACE(id.toStdString());
            const auto info = factory::sampleInfo(id);
            const auto p = analysis::detectPitch(*b, analysis::findTrim(*b));
            const bool asserted = ! notAsserted.contains(family.name);
            if (asserted)
                ++checked;
            if (! p.found)
            {
                std::cout << "[ agreement ] " << id << ": no pitch\n";
                continue;
            }
            const double cents = 1200.0 * std::log2(p.frequency / 440.0) + 6900.0;
            const double fromKey = cents - root * 100.0;
            const double fromTone = fromKey + info.tune;   // tune is what brings the tone onto its key
            std::cout << "[ agreement ] " << id << ": " << juce::String(p.frequency, 2) << " Hz, "
                      << juce::String(fromKey, 2) << " cents from the key, " << juce::String(fromTone, 2)
                      << " from the tone's own pitch (tune " << juce::String(info.tune, 2) << ")\n";
            if (! asserted)
                continue;
            within += std::abs(fromTone) <= 10.0 ? 1 : 0;
            if (std::abs(fromTone) > worst)
            {
                worst = std::abs(fromTone);
                worstId = id;
            }
            EXPECT_NEAR(fromTone, 0.0, 10.0);
        }
    }
    std::cout << "[ agreement ] built-in families: " << within << " of " << checked << " roots within 10 cents ("
              << rendered << " rendered), worst " << juce::String(worst, 2) << " cents (" << worstId << ")\n";
    if (rendered == 0)
        GTEST_SKIP() << "the factory renders no family yet";
    // Breathy low ensembles may miss the vote; whatever is found must be in tune.
    EXPECT_GE(within, 0.9 * checked);
}
