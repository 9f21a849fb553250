#pragma once
// The built-in sample ID vocabulary: 103 single IDs and 22 families of pitched IDs
// ("saw-24", "epiano2-60-mf"), 561 IDs in all. Matching is exact and case-sensitive.
#include <juce_core/juce_core.h>
#include <vector>

namespace mvx::factory
{
struct Family
{
    const char* name;                 // the ID prefix before the first "-"
    std::vector<int> roots;           // MIDI notes that have a sample, ascending
    std::vector<const char*> layers;  // softest first; empty for a family without layers
};

// lo, lo + step, ... while not above hi; lo is always present.
std::vector<int> range(int lo, int hi, int step);

// Built once on first use; read-only afterwards.
const std::vector<Family>& families();
const juce::StringArray& singleIds();

// True when id is a family ID. root may be written even when the result is false; layer is the
// index into family->layers, or -1 for a family without layers.
bool parseFamily(const juce::String& id, const Family*& family, int& root, int& layer);
} // namespace mvx::factory
